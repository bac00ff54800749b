#pragma once
// Helpers shared by the import tests: fixture paths, a project with the import set, an
// importer run that records every error, and an exact text dump of a project.
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "import/unit_importerJSON.h"
#include "import/unit_importerOKP.h"
#include "import/unit_templateProbe.h"
#include "model/unit_kelvorProject.h"
#include "platform/platform_stream.h"
#include "platform/platform_textReader.h"
#include "../platform/process_status.h"
#include "project_dump.h"

namespace qdat::test {

inline std::string importFixture(const std::string& name) { return std::string(QDAT_TEST_DATA_DIR) + "/import/" + name; }

struct TReportedError {
    uint32_t lineNr;
    std::string message;
    bool operator==(const TReportedError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TReportedError& e) {
    return os << "{" << e.lineNr << ", \"" << e.message << "\"}";
}

using TConfigure = std::function<void(TImporterJSON&)>;

struct TImportRun {
    TKelvorProject project;
    std::vector<TReportedError> errors;
    std::string fatal;
    bool probe = false;  // read as the default-template probe, which notes dataSensors
    std::vector<const TRecordSensor*> dataSensors;

    TImportRun() { project.sets.push_back(std::make_unique<TRecordSet>("Imported data.", "", nullptr, true, false, false)); }

    std::unique_ptr<TImporterJSON> newImporter() {
        if (probe) return std::make_unique<TProbeJSON>(&project, dataSensors);
        return std::make_unique<TImporterJSON>(&project);
    }

    void prepare(TImporterJSON& importer, const TConfigure& configure) {
        importer.onError = [this](TImporterGeneric&, uint32_t lineNr, const std::string& msg) {
            errors.push_back({lineNr, msg});
        };
        if (configure) configure(importer);
    }

    // On a worker thread, as the parser object runs it.
    void importFile(const std::string& path, const TConfigure& configure = {}) {
        const std::unique_ptr<TImporterJSON> importer = newImporter();
        prepare(*importer, configure);
        importer->start(path);
        importer->waitFor();
        fatal = importer->fatalException();
    }

    void importText(const std::string& text, const std::string& name, const TConfigure& configure = {}) {
        TMemoryInputStream stream(text);
        importStream(stream, name, configure);
    }

    // On the calling thread.
    void importStream(std::istream& stream, const std::string& name, const TConfigure& configure = {}) {
        const std::unique_ptr<TImporterJSON> importer = newImporter();
        prepare(*importer, configure);
        importer->importStream(stream, name);
        fatal = importer->fatalException();
    }
};

// One reading of an in-memory project file (named x.okp) into a fresh project.
struct TProjectFileRun {
    TKelvorProject project;
    std::vector<TReportedError> errors;
    std::vector<float> progress;

    // With `probeSensors`, read as the default-template probe, which notes them there.
    explicit TProjectFileRun(std::string text, const std::function<void(TImporterOKP&)>& configure = {},
                             std::vector<const TRecordSensor*>* probeSensors = nullptr) {
        std::unique_ptr<TImporterOKP> owned = probeSensors != nullptr
                                                  ? std::make_unique<TProbeOKP>(&project, *probeSensors)
                                                  : std::make_unique<TImporterOKP>(&project);
        TImporterOKP& reader = *owned;
        reader.onError = [this](TImporterGeneric&, uint32_t lineNr, const std::string& msg) {
            errors.push_back({lineNr, msg});
        };
        reader.onProgress = [this](TImporterGeneric&, float p) { progress.push_back(p); };
        // A second between ticks: no report is held back.
        reader.progressThrottle = TProgressThrottle([now = int64_t{0}]() mutable { return now += 1000; });
        if (configure) configure(reader);
        TMemoryStream stream(std::move(text));
        reader.importStream(stream, "dir/x.okp");
    }
};

}  // namespace qdat::test
