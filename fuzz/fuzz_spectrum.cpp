// Reads arbitrary bytes as a gamma spectrum stream record. Either a clean EQdatError that leaves
// the receiving spectrum unchanged, or a record that writes back to the bytes it was read from,
// with two normalisations of the writer: the version is always written as 1325 and the stabValid
// byte as 0 or 1. The spectrum read is then put through its other operations.
// Reproduce a crash with: fuzz_spectrum <crash-file>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gammatools/Unit_GammaSpectrum.h"
#include "platform/platform_error.h"
#include "platform/platform_stream.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr size_t kVersionBytes = 4;
constexpr size_t kStabValidOffset = 20;
constexpr size_t kHeaderBytes = 25;

bool knownMessage(const std::string& message) {
    return message == "cannot read objectversion in Unit_GammaSpectrum" ||
           message == "Error in TGammaspectrum.SerializeFromStream - OCF file object newer than code" ||
           message == "Stream read error";
}

std::string record(const qdat::TGammaSpectrum& spectrum) {
    qdat::TMemoryStream stream;
    spectrum.serializeToStream(stream);
    return stream.bytes();
}

qdat::TGammaSpectrum marker() {
    qdat::TGammaSpectrum s(3);
    s.setData(1.5, 2.0f, {1, 2, 3}, 0.75f, true);
    return s;
}

// The bytes the writer gives for a record read from `read`.
std::string normalised(std::string read) {
    qdat::TMemoryStream version;
    qdat::writeInt32(version, qdat::TGammaSpectrum::kObjectVersion);
    read.replace(0, kVersionBytes, version.bytes());
    read[kStabValidOffset] = read[kStabValidOffset] != 0 ? 1 : 0;
    return read;
}

void exercise(const qdat::TGammaSpectrum& spectrum, const std::string& input) {
    int32_t lld = 0, uld = 0;
    if (input.size() >= kHeaderBytes + 8) {
        std::memcpy(&lld, input.data() + input.size() - 8, 4);
        std::memcpy(&uld, input.data() + input.size() - 4, 4);
    }
    static_cast<void>(spectrum.getTC(lld, uld));
    qdat::TMCASpectrum target(512);
    qdat::rebinSpectrum(spectrum.MCASpectrum(), target);
    const qdat::TStringList lines = spectrum.getDataAsStrings();
    check(lines.count() == 5 + spectrum.getLength());
    static_cast<void>(spectrum.getSpectrumAsCSV());
    qdat::TGammaSpectrum sum(512);
    sum.add(spectrum);
    sum.copyFrom(spectrum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    qdat::TMemoryStream stream(input);
    qdat::TGammaSpectrum spectrum = marker();
    try {
        spectrum.serializeFromStream(stream);
    } catch (const qdat::EQdatError& error) {
        check(knownMessage(error.what()));
        check(record(spectrum) == record(marker()));
        return 0;
    }
    const size_t consumed = static_cast<size_t>(stream.position());
    check(consumed == kHeaderBytes + 4 * static_cast<size_t>(spectrum.getLength()));
    const std::string written = record(spectrum);
    check(written == normalised(input.substr(0, consumed)));

    qdat::TMemoryStream again(written);
    qdat::TGammaSpectrum copy;
    copy.serializeFromStream(again);
    check(record(copy) == written);

    exercise(spectrum, input);
    return 0;
}
