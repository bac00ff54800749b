// Feeds the input as one data file (a sequence of lines, so that descriptions and measurements
// meet) through the legacy fixer and the importer, once on the simdjson fast path and once on
// the general path: both must give the same project and the same messages. A probe of the
// same lines (records judged, not kept) must report the same messages and name the sensors
// of the import's measurements, in the order they first carry data. Every line the recogniser
// of ordinary measurement lines accepts must import without error, with its sensor and every
// member described.
// A probe of the same lines from a file, with the file's second half read ahead on another
// thread, must report what the probe that reads them in one pass reports.
// Reproduce a crash with: fuzz_importer <crash-file>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The project dump and the error-recording run are shared with the import tests.
#define QDAT_TEST_DATA_DIR ""
#include "../tests/import/import_test_support.h"
#include "import/unit_measurementLineScanner.h"
#include "platform/platform_json.h"

namespace {

constexpr size_t kMaxInput = 256 * 1024;

struct TOutcome {
    std::string dump;
    std::vector<qdat::test::TReportedError> errors;
    std::string dataSensors;  // eIds, one per line, in the order they first carry data
};

std::string sensorsWithData(const qdat::TKelvorProject& project) {
    std::vector<const qdat::TRecordSensor*> seen;
    for (const auto& measurement : project.measurements)
        for (const auto& data : measurement->data) {
            const qdat::TRecordSensor* sensor = data->quantity ? data->quantity->sensor : nullptr;
            if (sensor != nullptr && std::find(seen.begin(), seen.end(), sensor) == seen.end()) seen.push_back(sensor);
        }
    std::string text;
    for (const qdat::TRecordSensor* sensor : seen) text += sensor->eId + "\n";
    return text;
}

TOutcome importOnce(const std::string& text, bool fastPath) {
    qdat::test::TImportRun run;
    run.importText(text, "fuzz.json", [fastPath](qdat::TImporterJSON& importer) {
        importer.useFastPath = fastPath;
        importer.readAheadWorkers = fastPath ? 2 : 0;  // both ways of reading, compared
        importer.maxLineErrorCount = 1000;
    });
    return {qdat::test::dumpProject(run.project), std::move(run.errors), sensorsWithData(run.project)};
}

TOutcome probeOnce(const std::string& text, bool fastPath) {
    qdat::test::TImportRun run;
    run.probe = true;
    run.importText(text, "fuzz.json", [fastPath](qdat::TImporterJSON& importer) {
        importer.useFastPath = fastPath;
        importer.readAheadWorkers = fastPath ? 2 : 0;  // both ways of reading, compared
        importer.maxLineErrorCount = 1000;
    });
    if (!run.project.measurements.empty()) {
        std::fprintf(stderr, "fuzz_importer: the probe kept measurements\n");
        std::abort();
    }
    std::string sensors;
    for (const qdat::TRecordSensor* sensor : run.dataSensors) sensors += sensor->eId + "\n";
    return {"", std::move(run.errors), sensors};
}

// The lines as a file named like the in-memory one (messages name it), in a directory of
// this process's own.
struct TScratchFile {
    std::string directory, path;
    TScratchFile() {
        char name[] = "/tmp/fuzz_importer_XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        directory = name;
        path = directory + "/fuzz.json";
    }
    ~TScratchFile() {
        std::remove(path.c_str());
        std::remove(directory.c_str());
    }
};

const std::string& fileOf(const std::string& text) {
    static const TScratchFile file;
    std::ofstream(file.path, std::ios::binary | std::ios::trunc) << text;
    return file.path;
}

TOutcome probeFileWithSecondHalfAhead(const std::string& text) {
    qdat::test::TImportRun run;
    run.probe = true;
    run.importFile(fileOf(text), [&text](qdat::TImporterJSON& importer) {
        importer.maxLineErrorCount = 1000;
        importer.probeSplitSize = 1;
        importer.probeKeepBytes = text.size() % 2 == 0 ? text.size() : 64;  // also the probe reading the rest itself
    });
    std::string sensors;
    for (const qdat::TRecordSensor* sensor : run.dataSensors) sensors += sensor->eId + "\n";
    return {"", std::move(run.errors), sensors};
}

// Abort unless the test alone (which checks arrays and texts many bytes at a time) and the
// reading of the parts (one byte at a time) judge the line alike, with the same member names.
void checkScannersAgree(const std::string& line) {
    std::string_view eId, eIdWithNames;
    std::vector<std::string_view> names;
    qdat::TOrdinaryMeasurement parts;
    const bool tested = qdat::scanOrdinaryMeasurement(line, eId);
    const bool named = qdat::scanOrdinaryMeasurement(line, eIdWithNames, names);
    const bool read = qdat::readOrdinaryMeasurement(line, parts);
    bool same = tested == named && named == read;
    if (same && read) {
        same = eId == parts.eId && eIdWithNames == parts.eId && names.size() == parts.members.size();
        for (size_t i = 0; same && i < names.size(); ++i) same = names[i] == parts.members[i].name;
    }
    if (!same) {
        std::fprintf(stderr, "fuzz_importer: the recogniser's forms disagree (%d %d %d): %s\n", tested, named, read,
                     line.c_str());
        std::abort();
    }
}

// Abort unless a line the recogniser accepts is valid JSON and imports without error, on
// both paths, once its sensor is described with a quantity for every member of "v".
void checkRecognisedLine(const std::string& line) {
    std::string_view eId;
    if (!qdat::scanOrdinaryMeasurement(line, eId)) return;
    const std::optional<qdat::TJSONValue> json = qdat::TJSONValue::parse(line);
    if (!json) {
        std::fprintf(stderr, "fuzz_importer: recognised line is not JSON: %s\n", line.c_str());
        std::abort();
    }
    // Member names and the id hold no quotes or backslashes: they go into the text as they are.
    std::string description = "[{\"classID\":\"Fuzz\",\"eID\":\"" + std::string(eId) +
                              "\",\"objectVersion\":\"1\",\"sensorConfig\":{},\"sensorMeasures\":[";
    bool first = true;
    for (const auto& member : (*json)[0].find("v")->members()) {
        description += (first ? "" : ",") + std::string("{\"measureLabel\":\"") + member.first + "\"}";
        first = false;
    }
    description += "]}]\n";
    for (const bool fastPath : {true, false}) {
        const TOutcome outcome = importOnce(description + line + "\n", fastPath);
        if (!outcome.errors.empty()) {
            std::fprintf(stderr, "fuzz_importer: recognised line fails: %s\n%s\n", line.c_str(),
                         outcome.errors.front().message.c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TOutcome fast = importOnce(text, true);
    const TOutcome general = importOnce(text, false);
    if (fast.dump != general.dump || fast.errors != general.errors) {
        std::fprintf(stderr, "fuzz_importer: paths differ\n--- fast\n%s--- general\n%s", fast.dump.c_str(),
                     general.dump.c_str());
        for (const auto& e : fast.errors) std::fprintf(stderr, "fast  %u %s\n", e.lineNr, e.message.c_str());
        for (const auto& e : general.errors) std::fprintf(stderr, "gen   %u %s\n", e.lineNr, e.message.c_str());
        std::abort();
    }
    // Lines as the reader splits them: at CR, LF or CR LF.
    checkScannersAgree(text);
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string line = text.substr(start, end - start);
        checkScannersAgree(line);
        checkRecognisedLine(line);
        start = end + 1;
    }
    const TOutcome split = probeFileWithSecondHalfAhead(text);
    if (split.dataSensors != fast.dataSensors || split.errors != fast.errors) {
        std::fprintf(stderr, "fuzz_importer: the probe with its second half read ahead differs\n--- probe\n%s--- import\n%s",
                     split.dataSensors.c_str(), fast.dataSensors.c_str());
        for (const auto& e : split.errors) std::fprintf(stderr, "split %u %s\n", e.lineNr, e.message.c_str());
        for (const auto& e : fast.errors) std::fprintf(stderr, "fast  %u %s\n", e.lineNr, e.message.c_str());
        std::abort();
    }
    for (const bool fastPath : {true, false}) {
        const TOutcome probe = probeOnce(text, fastPath);
        if (probe.dataSensors != fast.dataSensors || probe.errors != fast.errors) {
            std::fprintf(stderr, "fuzz_importer: the probe (%s path) differs\n--- probe\n%s--- import\n%s",
                         fastPath ? "fast" : "general", probe.dataSensors.c_str(), fast.dataSensors.c_str());
            std::abort();
        }
    }
    return 0;
}
