// A sequence of data lines through the legacy fixer and the importer, in memory. The first
// byte picks the settings (template, skipPaused, error limit); the rest is the file.
// Self-check: the simdjson fast path and the general path build the same project and report
// the same errors. Reproduce a crash with: fuzz_importer <crash-file>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/import/project_dump.h"
#include "import/unit_importTemplate.h"
#include "import/unit_importerJSON.h"
#include "platform/platform_textReader.h"

namespace {

const qdat::TImportTemplate& fuzzTemplate() {
    static qdat::TImportTemplate t;
    static const bool ok = [] {
        std::istringstream in(
            "Description=fuzz\nSynchronizer=^SPECTRO_[0-9]{4}$\n"
            "={\"classID\":\"Spectrometer\",\"eID\":\"^SPECTRO_[0-9]{4}$\",\"sensorConfig\":{},\"sensorMeasures\":"
            "[{\"measureLabel\":\"Spectrum\"},{\"measureLabel\":\"Livetime\",\"displayData\":false}]}\n"
            "={\"classID\":\"GPS\",\"eID\":\"GPS\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"Lat\"}]}\n"
            "={\"classID\":\"Kelvor\",\"eID\":\"(a+)+$\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"K40\"}]}\n");
        return t.readFromStream(in, "fuzz");
    }();
    if (!ok) std::abort();
    return t;
}

std::string importOnce(const std::string& text, uint8_t settings, bool fast) {
    qdat::TKelvorProject project;
    project.sets.push_back(std::make_unique<qdat::TRecordSet>("Imported data.", "", nullptr, true, false, false));
    std::string errors;
    qdat::TImporterJSON importer(&project);
    importer.useFastPath = fast;
    importer.skipPaused = (settings & 1) != 0;
    importer.maxLineErrorCount = (settings & 2) != 0 ? 10 : 1000000;
    importer.fixLegacyIssues = (settings & 4) == 0;
    if (settings & 8) importer.importTemplate = &fuzzTemplate();
    importer.onError = [&](qdat::TImporterGeneric&, uint32_t lineNr, const std::string& msg) {
        errors += std::to_string(lineNr) + ": " + msg + "\n";
    };
    qdat::TMemoryInputStream stream(text);
    importer.importStream(stream, "fuzz.json");
    return qdat::test::dumpProject(project) + errors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (256u << 10)) return 0;
    const uint8_t settings = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (importOnce(text, settings, true) != importOnce(text, settings, false)) std::abort();
    return 0;
}
