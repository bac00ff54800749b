// Feeds the input as a project file to the project file reader, once with its measurement
// records read ahead on the fast way and once by the reading itself through the value tree:
// both must give the same project and the same messages. What was read is then written as a
// project file, which must read back without error and write again to the same bytes.
// Reproduce a crash with: fuzz_okp <crash-file>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// The project dump and the error-recording run are shared with the import tests.
#define QDAT_TEST_DATA_DIR ""
#include "../tests/import/import_test_support.h"
#include "export/unit_exporterOKP.h"

namespace {

constexpr size_t kMaxInput = 256 * 1024;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_okp: %s\n", what);
        std::abort();
    }
}

struct TOutcome {
    std::string dump;
    std::vector<qdat::test::TReportedError> errors;
};

TOutcome readOnce(const std::string& text, bool readAhead, qdat::TKelvorProject* keep = nullptr) {
    qdat::test::TProjectFileRun run(text, [readAhead](qdat::TImporterOKP& reader) {
        reader.readAheadWorkers = readAhead ? 2 : 0;
        reader.useFastPath = readAhead;
    });
    TOutcome outcome{qdat::test::dumpProject(run.project), std::move(run.errors)};
    if (keep != nullptr) {
        keep->setSystem(run.project.system().clone());
        keep->OCFStrings = std::move(run.project.OCFStrings);
        keep->sets = std::move(run.project.sets);
        keep->sensors = std::move(run.project.sensors);
        keep->units = std::move(run.project.units);
        keep->quantities = std::move(run.project.quantities);
        keep->measurements = std::move(run.project.measurements);
    }
    return outcome;
}

// The general number text has 15 digits: next to the largest doubles it rounds beyond them
// and no JSON reader takes it back. Such values cannot make the round trip.
bool writable(const qdat::TKelvorProject& project) {
    for (const auto& m : project.measurements)
        for (const auto& d : m->data)
            if (!(std::fabs(d->value) <= 1.79769313486231e308)) return false;
    return true;
}

// The project written as a project file, with the date of writing left out.
std::string written(qdat::TKelvorProject& project) {
    static const std::string path =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz_okp_" + std::to_string(getpid()) + ".okp";
    qdat::TExporterOKP exporter(project);
    bool failed = false;
    exporter.onError = [&](qdat::TExporterGeneric&, const std::string&) { failed = true; };
    exporter.start(path);
    exporter.waitFor();
    require(!failed && exporter.fatalException().empty(), "the project could not be written");
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t date = text.find("\"date\":");
    require(date != std::string::npos, "no date written");
    text.erase(date + 7, text.find(',', date) - date - 7);
    return text;
}

std::string withDate(std::string text) {
    text.insert(text.find("\"date\":") + 7, "0");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    qdat::TKelvorProject project;
    const TOutcome ahead = readOnce(text, true, &project);
    const TOutcome general = readOnce(text, false);
    require(ahead.dump == general.dump, "the two ways of reading give different projects");
    require(ahead.errors == general.errors, "the two ways of reading report different errors");
    const bool empty = project.sets.empty() && project.sensors.empty() && project.units.empty() &&
                       project.quantities.empty() && project.measurements.empty() && project.OCFStrings.empty();
    if (empty || !writable(project)) return 0;

    const std::string first = written(project);
    qdat::TKelvorProject again;
    const TOutcome back = readOnce(withDate(first), false, &again);
    require(back.errors.empty(), "a written project file does not read back");
    require(again.measurements.size() == project.measurements.size(), "measurements lost on the way back");
    require(written(again) == first, "the second writing differs from the first");
    return 0;
}
