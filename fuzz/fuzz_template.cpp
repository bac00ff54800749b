// Reads the input as a template file. A template that reads must match its own sensors and
// quantities without crashing (a match limit may be reported), and once written and read back
// it must write the same text again. Reproduce a crash with: fuzz_template <crash-file>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "import/unit_importTemplate.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_template: %s\n", what);
        std::abort();
    }
}

bool read(qdat::TImportTemplate& t, const std::string& text) {
    std::istringstream in(text);
    const bool ok = t.readFromStream(in, "fuzz");
    require(ok == t.lastError().empty(), "success and lastError disagree");
    return ok;
}

std::string write(const qdat::TImportTemplate& t, bool serialsAsRegEx) {
    std::ostringstream out;
    t.writeToStream(out, serialsAsRegEx);
    return out.str();
}

void matchOwnEntries(const qdat::TImportTemplate& t) {
    try {
        for (const auto& sensor : t.sensors) static_cast<void>(t.hasSensor(*sensor));
        for (const auto& quantity : t.quantities) static_cast<void>(t.hasQuantity(*quantity));
        static_cast<void>(t.matchesId(t.synchronizer, t.synchronizer));
    } catch (const qdat::ERegexError&) {
        // a match that hits the limit is reported this way
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    qdat::TImportTemplate first;
    if (!read(first, std::string(reinterpret_cast<const char*>(data), size))) return 0;
    matchOwnEntries(first);
    static_cast<void>(write(first, true));
    const std::string written = write(first, false);

    qdat::TImportTemplate second;
    if (!read(second, written)) return 0;
    require(second.sensors.size() == first.sensors.size(), "sensor count changed");
    require(second.quantities.size() == first.quantities.size(), "quantity count changed");
    require(write(second, false) == written, "second writing differs");
    return 0;
}
