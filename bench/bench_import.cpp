// Import throughput against the parse-only bound, and the import's peak memory.
//
// A survey of about 10 MB and 100 MB is written into a temporary file by the survey simulator
// (qdat_survey_sim, when it is built next to this program: 512-channel spectra at 1 Hz, GPS
// at 5 Hz, a depth counter) or else by a small generator here (512-channel spectra at 1 Hz,
// GPS at 5 Hz); the counter "simulator" says which. ParseOnly reads the same lines with the same reader and parses
// each with simdjson alone (a reused DOM parser and padded buffer): the bound. Import runs the
// data-file importer on the file. Both check their answers before they report.
//
// The import's time excludes freeing the project, which the program does at its end.
// Peak memory: each size is imported once more in a forked child, whose growth of resident
// memory (peak during the import minus its size at the start) is reported as peak_MB and as a
// multiple of the file size (peak_x_input), with the page faults it took (page_faults).
// First-touch page faults of the records' memory can dominate the import's time on virtual
// machines; GLIBC_TUNABLES=glibc.malloc.hugetlb=1 lets malloc use transparent huge pages.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "import/unit_importerJSON.h"
#include "platform/platform_textReader.h"

using namespace qdat;

namespace {

struct TSurvey {
    std::string path;
    bool simulated = false;
    uint64_t bytes = 0;
    size_t lines = 0;
    size_t measurements = 0;  // lines whose first element has an object "v" (markers aside)
};

// Deterministic counts with the shape of a gamma spectrum: a falling continuum and a few peaks.
class TSurveyWriter {
public:
    explicit TSurveyWriter(std::ofstream& out) : out_(out) {}

    void header() {
        line("[{\"Hostname\":\"bench\",\"OrvaneID\":\"OV-1\",\"objectVersion\":\"1\",\"CarrierVersion\":\"1\","
             "\"PSUVersion\":\"1\"}]");
        line("[{\"classID\":\"Spectrometer\",\"eID\":\"SPECTRO_1234\",\"objectVersion\":\"1\",\"sensorConfig\":"
             "{\"channels\":512},\"sensorMeasures\":[{\"measureLabel\":\"Spectrum\",\"measureType\":\"array\","
             "\"measureUnit\":\"cnts\",\"measureAccuracy\":1},{\"measureLabel\":\"Livetime\",\"measureUnit\":\"s\"},"
             "{\"measureLabel\":\"Realtime\",\"measureUnit\":\"s\"},{\"measureLabel\":\"Total\"}]}]");
        line(kGpsDescription);
    }

    void second(int64_t t) {
        std::string s = "[{\"vT\":" + std::to_string(t) + ",\"eID\":\"SPECTRO_1234\",\"v\":{\"Spectrum\":[";
        int64_t total = 0;
        for (int i = 0; i < 512; ++i) {
            const double mean = 400.0 * std::exp(-i / 70.0) + 30.0 * std::exp(-std::pow((i - 146) / 4.0, 2)) +
                                12.0 * std::exp(-std::pow((i - 261) / 5.0, 2)) + 2.0;
            const int64_t c = static_cast<int64_t>(mean * (0.7 + 0.6 * uniform()));
            total += c;
            if (i) s += ',';
            s += std::to_string(c);
        }
        s += "],\"Livetime\":0.98" + std::to_string(t % 10) + ",\"Realtime\":1.0,\"Total\":" + std::to_string(total) +
             "}}]";
        line(s);
        for (int k = 0; k < 5; ++k) {
            char gps[256];
            std::snprintf(gps, sizeof gps,
                          "[{\"vT\":%lld,\"eID\":\"GPS_0001\",\"v\":{\"Lat\":%.7f,\"Lon\":%.7f,\"Height\":%.3f,"
                          "\"HeightMSL\":%.3f,\"noSat\":%d,\"hDOP\":%.2f}}]",
                          static_cast<long long>(t + 200 * k), 50.1 + 1e-5 * uniform(), 7.1 + 1e-5 * uniform(),
                          80 + 40 * uniform(), 150 + 40 * uniform(), 6 + static_cast<int>(6 * uniform()),
                          0.6 + uniform());
            line(gps);
        }
    }

    // GPS readings with every value in exponent form, as other acquisition programs write them.
    void gpsExponent(int64_t t) {
        char gps[320];
        std::snprintf(gps, sizeof gps,
                      "[{\"vT\":%lld,\"eID\":\"GPS_0001\",\"v\":{\"Lat\":%.9e,\"Lon\":%.9e,\"Height\":%.9e,"
                      "\"HeightMSL\":%.9e,\"noSat\":%.9e,\"hDOP\":%.9e}}]",
                      static_cast<long long>(t), 50.1 + 1e-5 * uniform(), 7.1 + 1e-5 * uniform(), 80 + 40 * uniform(),
                      150 + 40 * uniform(), 6.0 + static_cast<int>(6 * uniform()), 0.6 + uniform());
        line(gps);
    }

    // GPS readings the recogniser refuses: an escape in a member name, a member beside the four.
    void gpsUnusual(int64_t t) {
        char gps[320];
        std::snprintf(gps, sizeof gps,
                      "[{\"vT\":%lld,\"eID\":\"GPS_0001\",\"seq\":%lld,\"v\":{\"L\\u0061t\":%.7f,\"Lon\":%.7f,"
                      "\"Height\":%.3f,\"HeightMSL\":%.3f,\"noSat\":%d,\"hDOP\":%.2f}}]",
                      static_cast<long long>(t), static_cast<long long>(t / 1000), 50.1 + 1e-5 * uniform(),
                      7.1 + 1e-5 * uniform(), 80 + 40 * uniform(), 150 + 40 * uniform(),
                      6 + static_cast<int>(6 * uniform()), 0.6 + uniform());
        line(gps);
    }

    // Lines that are no measurements: markers, and descriptions of sensors already known.
    void markersAndDescriptions(int64_t t) {
        line("[{\"eID\":\"MARKER\",\"vT\":" + std::to_string(t) + ",\"v\":{\"type\":\"startStop\",\"value\":\"" +
             (t % 2000 == 0 ? "stop" : "start") + "\"}}]");
        line(kGpsDescription);
    }

    static constexpr const char* kGpsDescription =
        "[{\"classID\":\"GPS\",\"eID\":\"GPS_0001\",\"objectVersion\":\"1\",\"sensorConfig\":{},"
        "\"sensorMeasures\":[{\"measureLabel\":\"Lat\"},{\"measureLabel\":\"Lon\"},{\"measureLabel\":\"Height\"},"
        "{\"measureLabel\":\"HeightMSL\"},{\"measureLabel\":\"noSat\"},{\"measureLabel\":\"hDOP\"}]}]";

private:
    void line(const std::string& s) { out_ << s << '\n'; }
    double uniform() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    std::ofstream& out_;
    uint64_t state_ = 42;
};

// Runs qdat_survey_sim from this program's directory; false when it is not there or fails.
bool simulate(const std::string& path, int megabytes) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    const std::string simulator = (self.parent_path() / "qdat_survey_sim").string();
    if (!std::filesystem::exists(simulator, ec)) return false;
    const std::string size = std::to_string(megabytes);
    std::vector<std::string> args = {simulator, "--size-mb", size, "--depth", "--seed", "1", "-o", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, simulator.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Shapes of line beside the survey: what the general path takes.
enum TShape { shSurvey, shGpsExponent, shMarkersAndDescriptions, shGpsUnusual };

void generate(const std::string& path, int megabytes, TShape shape = shSurvey) {
    std::ofstream out(path, std::ios::binary);
    TSurveyWriter writer(out);
    writer.header();
    const uint64_t target = static_cast<uint64_t>(megabytes) * 1000000;
    for (int64_t t = 1700000000000; static_cast<uint64_t>(out.tellp()) < target; t += 1000) {
        if (shape == shGpsExponent)
            writer.gpsExponent(t);
        else if (shape == shMarkersAndDescriptions)
            writer.markersAndDescriptions(t);
        else if (shape == shGpsUnusual)
            writer.gpsUnusual(t);
        else
            writer.second(t);
    }
}

// The answers the benchmarks check: the line count and the measurement lines.
void count(TSurvey& s) {
    std::ifstream in(s.path, std::ios::binary);
    TTextReader reader(in);
    simdjson::dom::parser parser;
    std::string line;
    while (reader.readLine(line)) {
        if (line.empty()) continue;
        ++s.lines;
        simdjson::dom::element doc;
        if (parser.parse(line).get(doc) != simdjson::SUCCESS) continue;
        simdjson::dom::element first = doc.at(0).value_unsafe();
        std::string_view eId;
        const bool marker = first["eID"].get(eId) == simdjson::SUCCESS && eId == "MARKER";
        if (!marker && first["v"].is_object()) ++s.measurements;
    }
}

const TSurvey& survey(int megabytes, TShape shape = shSurvey) {
    static std::map<std::pair<int, TShape>, TSurvey> surveys;
    auto it = surveys.find({megabytes, shape});
    if (it != surveys.end()) return it->second;
    TSurvey s;
    s.path = (std::filesystem::temp_directory_path() /
              ("qdat_bench_survey_" + std::to_string(::getpid()) + "_" + std::to_string(megabytes) + "_" +
               std::to_string(shape) + ".json"))
                 .string();
    s.simulated = shape == shSurvey && simulate(s.path, megabytes);
    if (!s.simulated) generate(s.path, megabytes, shape);
    s.bytes = std::filesystem::file_size(s.path);
    count(s);
    static bool cleanup = (std::atexit([] {
                               for (const auto& [size, sv] : surveys) std::filesystem::remove(sv.path);
                           }),
                           true);
    static_cast<void>(cleanup);
    return surveys.emplace(std::make_pair(megabytes, shape), s).first->second;
}

std::unique_ptr<TKelvorProject> importOnce(const TSurvey& s) {
    auto project = std::make_unique<TKelvorProject>();
    project->sets.push_back(std::make_unique<TRecordSet>("Imported data.", "", nullptr, true, false, false));
    TImporterJSON importer(project.get());
    importer.skipPaused = false;  // every measurement line becomes a measurement
    size_t errors = 0;
    importer.onError = [&](TImporterGeneric&, uint32_t, const std::string&) { ++errors; };
    std::ifstream in(s.path, std::ios::binary);
    importer.importStream(in, "survey.json");
    if (errors != 0 || project->measurements.size() != s.measurements)
        throw std::runtime_error("import gave a wrong answer");
    return project;
}

// A "VmRSS:" or "VmHWM:" figure of /proc/self/status, in KiB.
long statusKiB(const char* field) {
    long value = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0) value = std::atol(line + n);
        std::fclose(f);
    }
    return value;
}

struct TPeak {
    long growthKiB = -1;  // resident memory: peak during the import minus the start
    long pageFaults = -1;  // minor faults taken by the import
};

// Imports the survey once in a child process and measures what the import alone costs.
TPeak importPeak(const TSurvey& s) {
    int fds[2];
    if (pipe(fds) != 0) return TPeak{};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Start from the child's own live memory: give back the free heap inherited from the
        // parent and reset the high-water mark to the present size.
        malloc_trim(0);
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const long start = statusKiB("VmRSS:");
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        TPeak peak;
        try {
            auto project = importOnce(s);
            getrusage(RUSAGE_SELF, &after);
            peak.growthKiB = statusKiB("VmHWM:") - start;
            peak.pageFaults = after.ru_minflt - before.ru_minflt;
        } catch (...) {
        }
        if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    TPeak peak;
    if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = TPeak{};
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return peak;
}

void BM_ParseOnly(benchmark::State& state) {
    const TSurvey& s = survey(static_cast<int>(state.range(0)));
    simdjson::dom::parser parser;
    std::vector<char> buffer;
    for (auto _ : state) {
        std::ifstream in(s.path, std::ios::binary);
        TTextReader reader(in);
        std::string line;
        size_t parsed = 0;
        while (reader.readLine(line)) {
            if (line.empty()) continue;
            if (buffer.size() < line.size() + simdjson::SIMDJSON_PADDING)
                buffer.resize(line.size() + simdjson::SIMDJSON_PADDING);
            std::memcpy(buffer.data(), line.data(), line.size());
            simdjson::dom::element doc;
            if (parser.parse(buffer.data(), line.size(), false).get(doc) == simdjson::SUCCESS) ++parsed;
        }
        if (parsed != s.lines) state.SkipWithError("parse-only gave a wrong answer");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
    state.counters["input_MB"] = static_cast<double>(s.bytes) / 1e6;
    state.counters["simulator"] = s.simulated;
}

// Imports the survey once per iteration; false when an import failed.
bool timeImports(benchmark::State& state, const TSurvey& s) {
    for (auto _ : state) {
        try {
            auto project = importOnce(s);
            // Freeing the project is not part of the import (the program does it at its end).
            state.PauseTiming();
            project.reset();
            state.ResumeTiming();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return false;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
    return true;
}

void BM_Import(benchmark::State& state) {
    const TSurvey& s = survey(static_cast<int>(state.range(0)));
    if (!timeImports(state, s)) return;
    const TPeak peak = importPeak(s);
    state.counters["input_MB"] = static_cast<double>(s.bytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak.growthKiB) * 1024 / 1e6;
    state.counters["peak_x_input"] = static_cast<double>(peak.growthKiB) * 1024 / static_cast<double>(s.bytes);
    state.counters["page_faults"] = static_cast<double>(peak.pageFaults);
    state.counters["simulator"] = s.simulated;
}

// Surveys of one other line shape, 10 MB (state.range(0): 1 GPS readings in exponent form,
// 2 markers and sensor descriptions, 3 GPS readings the recogniser refuses; the last two
// take the general path).
void BM_ImportShape(benchmark::State& state) {
    const TSurvey& s = survey(10, static_cast<TShape>(state.range(0)));
    if (!timeImports(state, s)) return;
    state.counters["lines"] = static_cast<double>(s.lines);
    state.counters["us_per_line"] = benchmark::Counter(static_cast<double>(s.lines) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_ImportShape)->Arg(shGpsExponent)->Arg(shMarkersAndDescriptions)->Arg(shGpsUnusual)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseOnly)->Arg(10)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Import)->Arg(10)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseOnly)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Import)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
