// CSV export of a survey: 20000 measurements with 512-channel spectra, channels rounded as
// the ".csv" output writes them. Reports bytes of output per second.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "export/unit_exporterCSV.h"
#include "model/unit_kelvorProject.h"

namespace {

using namespace qdat;

// The CSV check below relies on this: 511 commas between the channels of each data line.
constexpr int kChannels = 512;

// A project with one record set, an MCA and a GPS sensor and four quantities; each measurement
// holds a spectrum array plus live time, latitude and longitude. The project owns everything, and
// spectrum is kept to name the export's required quantity.
struct TBenchSurvey {
    TKelvorProject project;
    TRecordQuantity* spectrum = nullptr;

    explicit TBenchSurvey(int measurements) {
        project.sets.push_back(std::make_unique<TRecordSet>("Imported data.", "", nullptr, true, false, false));
        TRecordSet* set = project.sets.back().get();
        project.sensors.push_back(std::make_unique<TRecordSensor>("MCA", "", "1", "Spectrometer", nullptr));
        project.sensors.push_back(std::make_unique<TRecordSensor>("GPS", "", "1", "GPS", nullptr));
        // Appends a quantity to the project, which keeps ownership, and returns its raw pointer
        // for the data records.
        const auto quantity = [&](TRecordSensor* sensor, const char* label, float accuracy) {
            project.quantities.push_back(std::make_unique<TRecordQuantity>());
            TRecordQuantity* q = project.quantities.back().get();
            q->sensor = sensor;
            q->qLabel = label;
            q->setAccuracy(accuracy);
            return q;
        };
        spectrum = quantity(project.sensors[0].get(), "Spectrum", 1.0f);
        TRecordQuantity* live = quantity(project.sensors[0].get(), "Livetime", 0.001f);
        TRecordQuantity* lat = quantity(project.sensors[1].get(), "Lat", 1e-7f);
        TRecordQuantity* lon = quantity(project.sensors[1].get(), "Lon", 1e-7f);
        unsigned seed = 12345;
        for (int i = 0; i < measurements; ++i) {
            // i / 86400.0 steps the timestamp by one second of a day per measurement.
            auto m = std::make_unique<TRecordMeasurement>(45413.0 + i / 86400.0);
            auto array = std::make_unique<TRecordDataArray>(kChannels, spectrum, set, 0.0);
            for (float& c : array->values()) {
                // A linear congruential step that wraps modulo 2^32 as unsigned arithmetic; (seed
                // >> 16) % 400 gives whole counts from 0 to 399, so rounding the channels on
                // export leaves them unchanged.
                seed = seed * 1103515245u + 12345u;
                c = static_cast<float>((seed >> 16) % 400);  // counts of a one-second spectrum
            }
            m->addData(std::move(array));
            // Live time cycles through 0.980 to 0.986 over seven measurements.
            m->addData(std::make_unique<TRecordData>(live, set, 0.98 + i % 7 * 0.001));
            m->addData(std::make_unique<TRecordData>(lat, set, 52.1 + i * 1e-6));
            m->addData(std::make_unique<TRecordData>(lon, set, 13.4 + i * 1e-6));
            project.measurements.push_back(std::move(m));
        }
    }
};

// Exports as the parser object does for ".csv": ";" between values, "," inside spectra.
std::string exportCSV(TBenchSurvey& survey, const std::string& path) {
    TExporterCSV exporter(survey.project);
    exporter.valuesDelimiter = ";";
    exporter.roundSpectrumChannels = true;
    exporter.requiredQuantities() = {survey.spectrum};
    for (const auto& q : survey.project.quantities) exporter.exportedQuantities().push_back(q.get());
    std::string error;
    // The handler keeps the last error message; an empty string returned means the export reported
    // none.
    exporter.onError = [&](TExporterGeneric&, const std::string& m) { error = m; };
    exporter.start(path);
    // start runs the export on another thread; waiting here makes the file complete before its
    // size or content is read.
    exporter.waitFor();
    return error;
}

void BM_ExportCSV(benchmark::State& state) {
    TBenchSurvey survey(static_cast<int>(state.range(0)));
    // The process id in the name keeps concurrent runs from writing the same file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qdat_bench_" + std::to_string(getpid()) + ".csv")).string();
    // Check the answer first: one header and one line per measurement, 512 channels each.
    if (!exportCSV(survey, path).empty()) throw std::runtime_error("export failed");
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto lines = std::count(text.begin(), text.end(), '\n');
    const auto commas = std::count(text.begin(), text.end(), ',');
    // For 20000 measurements this expects 20001 lines and 20000 × 511 = 10220000 commas, so no
    // comma may appear outside the spectra.
    if (lines != state.range(0) + 1 || commas != state.range(0) * (kChannels - 1))
        throw std::runtime_error("unexpected CSV layout");
    for (auto _ : state) {
        if (!exportCSV(survey, path).empty()) throw std::runtime_error("export failed");
    }
    std::filesystem::remove(path);
    // The size of the first export stands for every iteration, which rewrites the same file.
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

// The exporter runs on its own thread: process CPU time is the time of the one core it uses,
// whatever else the machine is doing.
BENCHMARK(BM_ExportCSV)->Arg(20000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
