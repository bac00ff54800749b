// Reads arbitrary bytes as a calibration stream (the binary layouts and the text behind the
// marker). Either a clean EQdatError, or an object whose stream form reads back to an object
// with the same JSON form and binary-only fields, which writes the same bytes again.
// Reproduce a crash with: fuzz_calibrationStream <crash-file>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gammatools/gammatools_GammaTools.h"
#include "platform/platform_error.h"
#include "platform/platform_stream.h"

namespace {

// Names the failed check before aborting.
#define check(ok) checkAt((ok), __LINE__)
void checkAt(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

std::string streamBytes(const qdat::TGammaTools& c) {
    qdat::TMemoryStream stream;
    c.serializeToStream(stream);
    return stream.bytes();
}

void exercise(const qdat::TGammaTools& c) {
    const int n = c.getNoOfSS();
    check(static_cast<int>(c.NuclideCts().size()) == n && static_cast<int>(c.NuclideSpectra().size()) == n &&
          static_cast<int>(c.Scalingfactors().size()) == n);
    check(c.FitEngine() != nullptr && c.FitEngine()->nuclideCount() == n);
    for (int i = 0; i < n; ++i) {
        static_cast<void>(c.getNuclideCounts(i, -1, -1));
        check(c.nuclideCode2index(c.getNuclideCode(i)) >= i);
    }
    static_cast<void>(c.getResolutionAsPercent(662.0f));
    check(c.getOCFinfoAsStrings().count() == 4 + c.Calibrationdata.count() + n);
}

template <class Range>
bool finite(const Range& values) {
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// Whether the text form carries every float of c unchanged (it writes a non-finite one as 0).
bool finiteFloats(const qdat::TGammaTools& c) {
    bool ok = finite(c.StabPars) && finite(c.NuclideCts()) && finite(c.Scalingfactors()) &&
              finite(c.Resolution) && std::isfinite(c.Stabinterval.Min) && std::isfinite(c.Stabinterval.Max);
    for (const qdat::TEnergySpectrum& s : c.NuclideSpectra()) ok = ok && finite(s);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    qdat::TMemoryStream input(std::string(reinterpret_cast<const char*>(data), size));
    qdat::TGammaTools read;
    try {
        read.serializeFromStream(input);
    } catch (const qdat::EQdatError&) {
        return 0;
    }
    if (!read.isValid()) {
        check(read.Json() && read.getNoOfSS() == 0 && read.FitEngine() == nullptr);
        return 0;
    }
    exercise(read);

    const std::string written = streamBytes(read);
    qdat::TGammaTools back;
    qdat::TMemoryStream again(written);
    back.serializeFromStream(again);
    check(back.isValid() && back.Json() && back.ObjVersion() == 2019);
    check(qdat::calibrationToJSON(back) == qdat::calibrationToJSON(read));
    check(std::bit_cast<uint32_t>(back.TypicalCountRate) == std::bit_cast<uint32_t>(read.TypicalCountRate));
    check(std::bit_cast<uint64_t>(back.reservedDate) == std::bit_cast<uint64_t>(read.reservedDate));
    check(back.reservedInt == read.reservedInt);
    // Texts that are not valid UTF-8 come back with replacement characters from the text
    // form, non-finite floats as 0; otherwise the second write gives the first one's bytes,
    // and in any case the third gives the second's.
    const std::string rewritten = streamBytes(back);
    const bool sameTexts = back.detectorID == read.detectorID && back.Calibrationdata == read.Calibrationdata &&
                           back.NuclideNames == read.NuclideNames && back.OcfGUID == read.OcfGUID;
    if (sameTexts && finiteFloats(read)) check(rewritten == written);
    qdat::TGammaTools third;
    qdat::TMemoryStream thirdStream(rewritten);
    third.serializeFromStream(thirdStream);
    check(streamBytes(third) == rewritten);
    return 0;
}
