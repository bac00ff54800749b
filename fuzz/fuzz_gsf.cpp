// Reads the input as a GSF stream (its MPA section, spectra, output grid, log, result grids and
// calibration). A GSF that reads must keep one spectrum per row and one header per column, must
// answer its lookups without crashing, must leave the stream's bytes as they were, and once
// written must read back to the same GSF: the same bytes up to the calibration, which ends the
// stream, and a calibration with the same JSON form (a calibration read from its binary form
// may hold values its text form cannot carry, such as NaN); written again, it must give the
// same bytes. A failed read must leave the object it read into as it was.
// Reproduce a crash with: fuzz_gsf <crash-file>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gridfiles/unit_GSF.h"
#include "platform/platform_error.h"
#include "platform/platform_stream.h"

namespace {

constexpr size_t kMaxInput = 512 * 1024;
// Seeds hold a calibration of this detector, so the correction of old files can be reached.
constexpr const char* kCorrectedDetector = "FUZZ01";

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_gsf: %s\n", what);
        std::abort();
    }
}

std::string written(const qdat::TGSF& gsf) {
    qdat::TMemoryStream m;
    gsf.serializeToStream(m);
    return m.bytes();
}

// The stream `all` of gsf without its last section, the calibration.
std::string withoutCalibration(const qdat::TGSF& gsf, const std::string& all) {
    qdat::TMemoryStream m;
    gsf.gammaTools()->serializeToStream(m);
    return all.substr(0, all.size() - m.bytes().size());
}


void useGSF(qdat::TGSF& gsf) {
    require(gsf.getSpectra().count() == gsf.rows(), "spectra count differs from row count");
    require(gsf.getHeaders().count() == gsf.cols(), "header count differs from column count");
    require(gsf.getOutput().getHeaders().count() == gsf.getOutput().cols(), "output grid headers");
    for (int i = 0; i < gsf.getOutputEXdescriptors().count(); ++i) {
        const qdat::TMPA* grid = gsf.getOutputEX(i);
        require(grid != nullptr && gsf.getOutputEX(gsf.getOutputEXdescriptors()[i]) != nullptr, "result grid lookup");
    }
    static_cast<void>(gsf.hasBackground());
    static_cast<void>(gsf.indexOf(1));
    static_cast<void>(gsf.getheadersIncludingFitResults());
    if (gsf.rows() == 0) return;
    const qdat::TGammaSpectrum& last = *gsf.spectrum(gsf.rows() - 1);
    static_cast<void>(last.getTC(0, last.getLength()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    qdat::TMemoryStream in(input);
    qdat::TGSF first;
    first.cosmicsCorrectionDetectorID = kCorrectedDetector;
    const std::string empty = written(first);
    try {
        first.serializeFromStream(in);
    } catch (const qdat::EQdatError&) {
        require(in.bytes() == input, "a failed read changed the stream");
        require(written(first) == empty, "a failed read changed the object");
        return 0;
    }
    require(in.bytes() == input, "reading changed the stream");
    useGSF(first);

    const std::string firstBytes = written(first);
    qdat::TMemoryStream again(firstBytes);
    qdat::TGSF second;
    second.serializeFromStream(again);
    const std::string bytes = written(second);
    require(withoutCalibration(second, bytes) == withoutCalibration(first, firstBytes),
            "the GSF read back writes other bytes");
    require(qdat::calibrationToJSON(*second.gammaTools()) == qdat::calibrationToJSON(*first.gammaTools()),
            "the calibration read back has another JSON form");
    qdat::TGSF third;
    qdat::TMemoryStream thirdStream(bytes);
    third.serializeFromStream(thirdStream);
    require(written(third) == bytes, "the GSF read a second time writes other bytes");
    return 0;
}
