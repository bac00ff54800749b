// Reads arbitrary text as a calibration string (plain or scrambled JSON, an object or one
// wrapped in an array). Either no object, a clean EQdatError, or an object whose JSON form and
// scrambled string both read back to the same JSON form.
// Reproduce a crash with: fuzz_calibrationString <crash-file>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "gammatools/gammatools_GammaTools.h"
#include "platform/platform_error.h"

namespace {

// Names the failed check before aborting.
#define check(ok) checkAt((ok), __LINE__)
void checkAt(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<qdat::TGammaTools> read;
    try {
        read = qdat::calibrationFromString(input);
    } catch (const qdat::EQdatError&) {
        return 0;
    }
    if (!read) return 0;
    check(read->FitEngine() != nullptr && read->FitEngine()->nuclideCount() == read->getNoOfSS());

    const std::string json = qdat::calibrationToJSON(*read);
    for (bool scrambled : {false, true}) {
        const auto back = qdat::calibrationFromString(qdat::calibrationToString(*read, scrambled));
        check(back != nullptr);
        check(qdat::calibrationToJSON(*back) == json);
    }
    return 0;
}
