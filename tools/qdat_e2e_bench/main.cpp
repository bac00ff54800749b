// qdat_e2e_bench: the end-to-end benchmark. For each survey it measures the parse-only bound
// (simdjson alone), the library phases (import, synchronization, each export) and the whole
// program run, and prints every figure next to its target: one table row per survey, and the
// full report (project file read back, GSF, growth) for the surveys of the detailed shape.
// bench/e2e/run.sh drives it.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "e2e_phases.h"

namespace {

using qdat::TBenchSettings;
using qdat::TPhaseResult;

// Printed with exit status 0 for help; for a bad option or no survey it goes to stderr with status
// 2.
const char* const cUsage =
    "Usage: qdat_e2e_bench [--parser PATH] [--out DIR] [--repeat N] [--detail SHAPE] [SHAPE=]SURVEY...\n"
    "  Measures every SURVEY (of each shape, give the smaller first) and prints a table with a\n"
    "  row per survey. Surveys of the detailed shape (default current) and surveys given without\n"
    "  a shape also get every export, the project file read back and the whole -o out.gsf run,\n"
    "  and the largest of a shape is compared with the smallest for linear growth. --parser\n"
    "  names the built qdat_parser, --out the folder for outputs (default .), --repeat the runs\n"
    "  per measurement (default 3; medians are reported).\n";

// Decimal megabytes: 1 MB is 10^6 bytes, not 2^20.
constexpr double cMB = 1e6;

// Targets, met against the bound measured in the same run: on every survey of 25 MB and more,
// the whole run and the peak also on smaller ones (with the limits for small surveys).
constexpr double cTargetFromMB = 25.0;
// Import MB/s must reach 70 % of the bound's MB/s; with a bound of 200 MB/s the import needs 140
// MB/s.
constexpr double cImportShareOfBound = 0.70;
// The probe for the default template may take at most half the bound's time.
constexpr double cProbeTimesBound = 0.5;
// The whole-run time limits are multiples of the bound's time: 1.5 from 25 MB on and 2.0 below;
// wholeRunLimit picks one per survey.
constexpr double cWholeRunTimesBound = 1.5;
constexpr double cSmallWholeRunTimesBound = 2.0;
// Older software's lines are rewritten before they are read: a looser bound for that shape.
const char* const cLegacyShape = "legacy";
// Replaces both size-dependent limits for surveys whose shape is exactly "legacy".
constexpr double cLegacyWholeRunTimesBound = 3.0;
// The CSV export's output bytes per second, judged only in the detailed report.
constexpr double cCsvOutputMBs = 200.0;
// Peak memory limits as multiples of the input's size: 2.0 from 25 MB on, 2.5 below; the
// project-file read always uses 2.5.
constexpr double cPeakTimesInput = 2.0;
constexpr double cSmallPeakTimesInput = 2.5;
// For growth from the smallest to the largest survey of a shape: time and peak may each grow at
// most 11 times.
constexpr double cLinearGrowth = 11.0;
// The whole run may take at most 1.2 times the sum of its phases as measured in the library chain.
constexpr double cWholeRunTimesPhases = 1.2;
// The GSF export may take at most 4 times the CSV export in the same chain.
constexpr double cGsfTimesCsvExport = 4.0;
// The whole GSF run may take at most 1.25 times the whole CSV run.
constexpr double cGsfWholeRunTimesCsvRun = 1.25;

// The phases the whole run consists of, each measured alone in the library chain: the probe
// for the default template, the import, the synchronization and the CSV export. The sum is
// also shown without the probe, as the run with a template given would be.
const char* const cWholeRunPhases[] = {"default template", "import", "synchronization", "export CSV"};

// Holds the medians of one survey's repeats. projectFile and wholeGSF stay default, and so not
// built, unless detailed; shape is filled by main after measure returns.
struct TSurveyReport {
    std::string shape;
    bool detailed = true;
    std::string survey;
    uint64_t bytes = 0;
    TPhaseResult bound;
    std::vector<TPhaseResult> chain;
    TPhaseResult projectFile;
    TPhaseResult whole;
    TPhaseResult wholeGSF;
};

// Median time of the runs; the largest peak; invalid if any run was.
TPhaseResult combine(std::vector<TPhaseResult> runs) {
    // Sorting by seconds picks the median by position: index 1 of 3 runs, and index 2 of 4, the
    // upper of the two middle ones.
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    // runs must not be empty: with no runs, index 0 does not exist.
    TPhaseResult r = runs[runs.size() / 2];
    for (const TPhaseResult& run : runs) {
        r.peakKiB = std::max(r.peakKiB, run.peakKiB);
        // Any invalid run makes the combined result invalid, with the note of the last invalid run
        // in time order.
        if (!run.valid) {
            r.valid = false;
            r.note = run.note;
        }
    }
    return r;
}

// Zero or negative seconds give 0 rather than a division; 50,000,000 bytes in 0.25 s give 200
// MB/s.
double mbPerSecond(uint64_t bytes, double seconds) { return seconds > 0.0 ? bytes / cMB / seconds : 0.0; }
// Converts KiB to decimal MB: 100,000 KiB gives 102.4 MB.
double peakMB(const TPhaseResult& r) { return r.peakKiB * 1024.0 / cMB; }

// The load averages at the start, shown beside the cpu figures; "unknown" when /proc/loadavg
// cannot be opened or read.
std::string loadAverage() {
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    char text[64] = "unknown";
    if (file) {
        if (!std::fgets(text, sizeof text, file)) std::snprintf(text, sizeof text, "unknown");
        std::fclose(file);
    }
    // The first three fields: the averages over 1, 5 and 15 minutes.
    std::string load(text);
    size_t end = 0;
    // Each pass finds the next space: "0.52 0.48 0.40 1/234 5678" ends at the third space, giving
    // "0.52 0.48 0.40". If fewer spaces exist, end becomes npos and the whole text is kept.
    for (int field = 0; field < 3 && end != std::string::npos; ++field) end = load.find(' ', end + (field ? 1 : 0));
    return load.substr(0, end);
}

std::string verdict(bool met) { return met ? "ok" : "MISSED"; }

// Both values are always passed; patterns with one conversion ignore b. Output longer than 159
// characters is cut.
std::string format(const char* pattern, double a, double b = 0.0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// cTargetFromMB * cMB is 25,000,000 bytes; a survey that could not be stat'ed has 0 bytes and
// counts as small.
bool targetsApply(const TSurveyReport& report) { return report.bytes >= cTargetFromMB * cMB; }

// The legacy shape gets 3.0 at any size; any other gets 1.5 from 25 MB on and 2.0 below.
double wholeRunLimit(const TSurveyReport& report) {
    if (report.shape == cLegacyShape) return cLegacyWholeRunTimesBound;
    return targetsApply(report) ? cWholeRunTimesBound : cSmallWholeRunTimesBound;
}
double peakLimit(const TSurveyReport& report) {
    return targetsApply(report) ? cPeakTimesInput : cSmallPeakTimesInput;
}

// Seconds of the whole run's phases in the library chain, from `first` of them on; 0 when
// one of them has no valid figure.
double sumOfWholeRunPhases(const TSurveyReport& report, size_t first = 0) {
    // Looks phases up by name, not position. With first 1 the probe is left out, as in a run given
    // a template.
    double sum = 0.0;
    for (size_t i = first; i < std::size(cWholeRunPhases); ++i) {
        const char* name = cWholeRunPhases[i];
        const auto phase = std::find_if(report.chain.begin(), report.chain.end(),
                                        [&](const TPhaseResult& r) { return r.name == name; });
        if (phase == report.chain.end() || !phase->built || !phase->valid) return 0.0;
        sum += phase->seconds;
    }
    return sum;
}

// The target text and the verdict for a phase, or "" where the issue sets none.
std::string judge(const TPhaseResult& r, const TSurveyReport& report) {
    // The bound's rate is the yardstick for the import target; the other targets compare seconds
    // directly.
    const double boundRate = mbPerSecond(report.bound.inputBytes, report.bound.seconds);
    if (r.name == "import") {
        // Import MB/s over the bound's MB/s: 140 MB/s against 200 MB/s gives 0.70, which meets the
        // target.
        const double share = mbPerSecond(r.inputBytes, r.seconds) / boundRate;
        return format("%.0f %% of the bound's MB/s (target >= 70 %%): ", 100.0 * share) +
               verdict(share >= cImportShareOfBound);
    }
    if (r.name == "export CSV") {
        const double rate = mbPerSecond(r.outputBytes, r.seconds);
        return format("%.0f MB/s of output (target >= 200): ", rate) + verdict(rate >= cCsvOutputMBs);
    }
    if (r.name == "export GSF") {
        const auto csv = std::find_if(report.chain.begin(), report.chain.end(),
                                      [](const TPhaseResult& p) { return p.name == "export CSV"; });
        // Without a valid CSV export with a positive time there is nothing to compare the GSF
        // export with, so no target is shown.
        if (csv == report.chain.end() || !csv->valid || csv->seconds <= 0.0) return "";
        const double times = r.seconds / csv->seconds;
        return format("%.2f x the CSV export (target <= 4): ", times) + verdict(times <= cGsfTimesCsvExport);
    }
    if (r.name == "whole run gsf") {
        // Peak memory divided by the survey's size: a 150 MB peak on a 100 MB survey gives 1.50.
        const double memory = peakMB(r) * cMB / report.bytes;
        std::string text = format("%.2f x the bound's time", r.seconds / report.bound.seconds);
        // The comparison with the CSV run appears only when that run was valid and took measurable
        // time.
        if (report.whole.valid && report.whole.seconds > 0.0) {
            const double times = r.seconds / report.whole.seconds;
            text += format("; %.2f x the whole CSV run (target <= %.2f): ", times, cGsfWholeRunTimesCsvRun) +
                    verdict(times <= cGsfWholeRunTimesCsvRun);
        }
        return text + format("; peak %.2f x the input (target <= %.1f): ", memory, peakLimit(report)) +
               verdict(memory <= peakLimit(report));
    }
    if (r.name == "default template") {
        // Probe seconds over bound seconds: 0.2 s against 0.5 s gives 0.40, within 0.5.
        const double times = r.seconds / report.bound.seconds;
        return format("%.2f x the bound's time (target <= 0.5): ", times) + verdict(times <= cProbeTimesBound);
    }
    if (r.name == "read project file") {
        const auto import = std::find_if(report.chain.begin(), report.chain.end(),
                                         [](const TPhaseResult& p) { return p.name == "import"; });
        // The project file is compared with the import by read rate, because the two inputs differ
        // in size.
        const double importRate = import != report.chain.end() ? mbPerSecond(import->inputBytes, import->seconds) : 0.0;
        const double rate = mbPerSecond(r.inputBytes, r.seconds);
        // Unlike the whole runs, this peak is set against the project file's size and always held
        // to the small-survey limit of 2.5.
        const double memory = peakMB(r) * cMB / r.inputBytes;
        return format("%.2f x the import's MB/s (target >= 1): ", rate / importRate) + verdict(rate >= importRate) +
               format("; peak %.2f x the project file (target <= 2.5): ", memory) +
               verdict(memory <= cSmallPeakTimesInput);
    }
    if (r.name == "whole run") {
        const double times = r.seconds / report.bound.seconds;
        const double memory = peakMB(r) * cMB / report.bytes;
        const double limit = wholeRunLimit(report);
        std::string text = format("%.2f x the bound's time (target <= %.1f): ", times, limit) + verdict(times <= limit) +
                           format("; peak %.2f x the input (target <= %.1f): ", memory, peakLimit(report)) +
                           verdict(memory <= peakLimit(report));
        // Also a sum of 0.000 s is left out, because sumOfWholeRunPhases returns 0 when any of the
        // phases lacks a valid figure.
        const double phases = sumOfWholeRunPhases(report);
        if (phases > 0.0)
            text += format("; %.2f x the sum of its phases, %.3f s (target <= 1.2): ", r.seconds / phases, phases) +
                    verdict(r.seconds <= cWholeRunTimesPhases * phases);
        // Shown without a verdict: the run being judged does include the probe.
        const double withoutProbe = sumOfWholeRunPhases(report, 1);
        if (withoutProbe > 0.0)
            text += format(" (%.2f x the sum without the default template, %.3f s)", r.seconds / withoutProbe,
                           withoutProbe);
        return text;
    }
    return "";
}

// Prints one of three forms: "not built yet" with dashes, CHECK FAILED with its times and note, or
// the full row followed by judge's target text.
void printRow(const TPhaseResult& r, const TSurveyReport& report) {
    if (!r.built) {
        std::printf("  %-20s %9s %9s  not built yet (%s)\n", r.name.c_str(), "-", "-", r.note.c_str());
        return;
    }
    if (!r.valid) {
        std::printf("  %-20s %9.3f %9.3f  CHECK FAILED: %s\n", r.name.c_str(), r.seconds, r.cpuSeconds,
                    r.note.c_str());
        return;
    }
    // Phases without output bytes print a padded "-", so the columns still line up.
    const std::string out = r.outputBytes ? format("%9.1f", mbPerSecond(r.outputBytes, r.seconds)) : "        -";
    std::printf("  %-20s %9.3f %9.3f %9.1f %s %9.1f  %s\n", r.name.c_str(), r.seconds, r.cpuSeconds,
                mbPerSecond(r.inputBytes, r.seconds), out.c_str(), peakMB(r), judge(r, report).c_str());
}

// Prints the detailed report in a fixed order: bound with its counts, every chain phase, project
// file, whole CSV run and whole GSF run.
void printReport(const TSurveyReport& report) {
    std::printf("\n%s: %.1f MB\n", report.survey.c_str(), report.bytes / cMB);
    std::printf("  %-20s %9s %9s %9s %9s %9s\n", "phase", "time (s)", "cpu (s)", "MB/s in", "MB/s out",
                "peak MB");
    printRow(report.bound, report);
    if (report.bound.valid) std::printf("  %-20s %s\n", "", report.bound.note.c_str());
    for (const TPhaseResult& r : report.chain) printRow(r, report);
    printRow(report.projectFile, report);
    printRow(report.whole, report);
    printRow(report.wholeGSF, report);
}

// --- the matrix table ---------------------------------------------------------------------

const TPhaseResult* phaseNamed(const TSurveyReport& report, const char* name) {
    // Returns a pointer into report.chain, valid while the report is unchanged, or null when the
    // chain lacks that phase.
    const auto phase = std::find_if(report.chain.begin(), report.chain.end(),
                                    [&](const TPhaseResult& r) { return r.name == name; });
    return phase == report.chain.end() ? nullptr : &*phase;
}

// Requires positive seconds, so the ratios in the matrix row never divide by zero.
bool usable(const TPhaseResult* r) { return r && r->built && r->valid && r->seconds > 0.0; }

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}
// The cells of a phase without a figure: "-" if it was not built, "FAILED" if its check failed.
std::string blank(const TPhaseResult* r, size_t width) {
    // Fills the width of all the phase's columns with one cell, for example 20 for the template's
    // 7 and 13.
    return padded(r && r->built && !r->valid ? "FAILED" : "-", width);
}
// A figure and, where its target applies, the verdict.
std::string judged(const char* pattern, double value, size_t width, bool applies, bool met) {
    // A width of 0 means no padding, used for the last column; the verdict follows only where the
    // target applies.
    return padded(format(pattern, value) + (applies ? " " + verdict(met) : ""), width);
}
std::string figure(const char* pattern, double value, size_t width) { return judged(pattern, value, width, false, false); }

void printMatrixRow(const TSurveyReport& report) {
    const TPhaseResult* bound = &report.bound;
    const TPhaseResult* probe = phaseNamed(report, "default template");
    const TPhaseResult* import = phaseNamed(report, "import");
    const TPhaseResult* sync = phaseNamed(report, "synchronization");
    const TPhaseResult* csv = phaseNamed(report, "export CSV");
    const TPhaseResult* whole = &report.whole;
    const bool large = targetsApply(report);
    // The shape column is 13 wide and MB 7 wide, matching the header's first two widths.
    std::string row = padded(report.shape, 13) + padded(format("%.1f", report.bytes / cMB), 7);
    // Without a usable bound no ratio can be formed, so the row ends with the bound's note.
    if (!usable(bound)) {
        std::printf("%sbound FAILED: %s\n", row.c_str(), bound->note.c_str());
        return;
    }
    row += figure("%.3f", bound->seconds, 7) + figure("%.3f", bound->cpuSeconds, 7);
    if (usable(probe)) {
        const double times = probe->seconds / bound->seconds;
        // The template verdict appears only from 25 MB on, because large is false below that.
        row += figure("%.3f", probe->seconds, 7) + judged("%.2f", times, 13, large, times <= cProbeTimesBound);
    } else {
        row += blank(probe, 20);
    }
    if (usable(import)) {
        // Bound seconds over import seconds: 0.5 s against 0.7 s gives 71 %, which meets the 70 %
        // target.
        const double share = bound->seconds / import->seconds;  // same bytes: the ratio of the MB/s
        row += figure("%.3f", import->seconds, 7) + figure("%.3f", import->cpuSeconds, 7) +
               judged("%.0f %%", 100.0 * share, 13, large, share >= cImportShareOfBound);
    } else {
        row += blank(import, 27);
    }
    row += usable(sync) ? figure("%.3f", sync->seconds, 7) : blank(sync, 7);
    row += usable(csv) ? figure("%.3f", csv->seconds, 7) : blank(csv, 7);
    if (usable(whole)) {
        const double times = whole->seconds / bound->seconds;
        const double limit = wholeRunLimit(report);
        const double memory = peakMB(*whole) * cMB / report.bytes;
        // Unlike the template and import ratios, the whole run's time and peak are judged at every
        // size, each against the limit that size and shape select.
        row += figure("%.3f", whole->seconds, 7) + figure("%.3f", whole->cpuSeconds, 7) +
               judged("%.2f", times, 14, true, times <= limit) +
               judged("%.2f", memory, 0, true, memory <= peakLimit(report));
    } else {
        row += blank(whole, 0);
    }
    std::printf("%s\n", row.c_str());
    // Notes of failed checks go on lines of their own, indented past the shape column, so the row
    // keeps its width.
    for (const TPhaseResult* r : {probe, import, sync, csv, whole})
        if (r && r->built && !r->valid) std::printf("%13s%s: %s\n", "", r->name.c_str(), r->note.c_str());
}

void printMatrix(const std::vector<TSurveyReport>& reports, int repeat) {
    std::printf("\nMatrix: median of %d run(s) each; times in s (wall, cpu where shown), the whole run and its\n"
                "peak from `qdat_parser survey.json -o out.csv`. Targets: template <= %.1f x the bound's time,\n"
                "import >= %.0f %% of the bound's MB/s (both from %.0f MB on), whole run <= %.1f x the bound\n"
                "(%.1f x below %.0f MB; %.1f x for the %s shape), peak <= %.1f x the input (%.1f x below).\n",
                repeat, cProbeTimesBound, 100.0 * cImportShareOfBound, cTargetFromMB, cWholeRunTimesBound,
                cSmallWholeRunTimesBound, cTargetFromMB, cLegacyWholeRunTimesBound, cLegacyShape, cPeakTimesInput,
                cSmallPeakTimesInput);
    // The widths match the row cells: 13 and 7 for shape and MB, then bound 7+7, template 7+13,
    // import 7+7+13, sync 7, CSV 7, whole 7+7+14, and peak.
    const char* const header = "%-13s%-7s%-7s%-7s%-7s%-13s%-7s%-7s%-13s%-7s%-7s%-7s%-7s%-14s%s\n";
    std::printf(header, "", "", "bound", "bound", "templ.", "templ.", "import", "import", "import", "sync", "CSV",
                "whole", "whole", "whole", "peak");
    std::printf(header, "shape", "MB", "s", "cpu s", "s", "x bound", "s", "cpu s", "of bound", "s", "s", "s",
                "cpu s", "x bound", "x input");
    for (const TSurveyReport& report : reports) printMatrixRow(report);
}

void printGrowth(const TSurveyReport& small, const TSurveyReport& large) {
    std::printf("\nGrowth from %.1f MB to %.1f MB (%.2f x the input; target: at most 11 x in time and memory)\n",
                small.bytes / cMB, large.bytes / cMB, static_cast<double>(large.bytes) / small.bytes);
    auto row = [](const TPhaseResult& a, const TPhaseResult& b, bool judged) {
        if (!a.built || !b.built || !a.valid || !b.valid) {
            std::printf("  %-20s not built yet\n", b.name.c_str());
            return;
        }
        // Ratios of the larger survey over the smaller: 9.5 x time and 8 x peak on ten times the
        // input are both within 11.
        const double time = b.seconds / a.seconds, memory = static_cast<double>(b.peakKiB) / a.peakKiB;
        std::printf("  %-20s time %.2f x, peak memory %.2f x%s\n", b.name.c_str(), time, memory,
                    judged ? (": " + verdict(time <= cLinearGrowth && memory <= cLinearGrowth)).c_str() : "");
    };
    row(small.bound, large.bound, false);
    for (size_t i = 0; i < small.chain.size() && i < large.chain.size(); ++i)
        row(small.chain[i], large.chain[i], small.chain[i].name == "import");
    row(small.projectFile, large.projectFile, false);
    // Besides the import, only the whole CSV run is judged for growth; the bound, project file and
    // GSF run are shown without a verdict.
    row(small.whole, large.whole, true);
    row(small.wholeGSF, large.wholeGSF, false);
}

// Each repeat runs the bound in its own child, the chain in another, then the whole CSV run;
// detailed surveys add the project-file read, which uses the chain.okp just written, and the whole
// GSF run.
TSurveyReport measure(const TBenchSettings& settings, int repeat) {
    TSurveyReport report;
    report.survey = settings.survey;
    report.detailed = settings.allExports;
    struct stat info {};
    if (stat(settings.survey.c_str(), &info) == 0) report.bytes = static_cast<uint64_t>(info.st_size);

    std::vector<TPhaseResult> bounds;
    std::vector<std::vector<TPhaseResult>> chains;
    std::vector<TPhaseResult> projectFiles;
    std::vector<TPhaseResult> wholes, wholesGSF;
    for (int i = 0; i < repeat; ++i) {
        // An empty result means the child could not be started or waited for, and that repeat of
        // the bound is dropped.
        auto bound = qdat::runIsolated([&] { return std::vector<TPhaseResult>{qdat::parseBoundPhase(settings)}; });
        if (!bound.empty()) bounds.push_back(bound.front());
        chains.push_back(qdat::runIsolated([&] { return qdat::libraryChainPhases(settings); }));
        wholes.push_back(qdat::wholeRunPhase(settings, ".csv"));
        if (!report.detailed) continue;
        auto projectFile = qdat::runIsolated([&] { return std::vector<TPhaseResult>{qdat::projectFilePhase(settings)}; });
        if (!projectFile.empty()) projectFiles.push_back(projectFile.front());
        wholesGSF.push_back(qdat::wholeRunPhase(settings, ".gsf"));
    }
    report.bound = combine(bounds);
    // Phases are combined by position, and the first repeat's chain fixes how many there are;
    // shorter chains contribute only the positions they have.
    for (size_t phase = 0; phase < chains.front().size(); ++phase) {
        std::vector<TPhaseResult> runs;
        for (const auto& chain : chains)
            if (phase < chain.size()) runs.push_back(chain[phase]);
        report.chain.push_back(combine(runs));
    }
    report.whole = combine(wholes);
    if (report.detailed) {
        report.projectFile = combine(projectFiles);
        report.wholeGSF = combine(wholesGSF);
    }
    return report;
}

// Cores this process may run on (taskset narrows them), not the machine's.
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Falls back to the count of online processors when the affinity mask cannot be read.
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

struct TSurveyArgument {
    std::string shape;
    std::string path;
};

// "SHAPE=PATH", or a path alone: then named after its file and measured in full.
TSurveyArgument surveyArgument(std::string_view arg) {
    // A '=' at position 0 is not a separator, so "=x.json" is taken as a path;
    // "current=/data/s.json" gives shape "current".
    const size_t equals = arg.find('=');
    if (equals != std::string_view::npos && equals > 0) return {std::string(arg.substr(0, equals)), std::string(arg.substr(equals + 1))};
    return {"", std::string(arg)};
}

}  // namespace

// Exit status: 0 when every bound, chain phase and whole CSV run was valid, 1 otherwise, and 2 for
// bad usage.
int main(int argc, char** argv) {
    TBenchSettings base;
    base.outputDir = ".";
    int repeat = 3;
    std::string detail = "current";
    std::vector<TSurveyArgument> surveys;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // An option takes a value only when another argument follows; a final "--out" falls
        // through to the usage branch.
        if (arg == "--parser" && hasValue) base.parserPath = argv[++i];
        else if (arg == "--out" && hasValue) base.outputDir = argv[++i];
        else if (arg == "--repeat" && hasValue) repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--detail" && hasValue) detail = argv[++i];
        else if (arg == "-h" || arg == "--help" || arg.starts_with("-")) {
            // "-h" and "--help" print usage to stdout with status 0; any other argument starting
            // with '-' prints it to stderr with status 2.
            std::fputs(cUsage, arg.starts_with("-h") || arg == "--help" ? stdout : stderr);
            return arg == "-h" || arg == "--help" ? 0 : 2;
        } else surveys.push_back(surveyArgument(arg));
    }
    if (surveys.empty()) {
        std::fputs(cUsage, stderr);
        return 2;
    }
    std::printf("End-to-end benchmark: %d of the machine's %ld cores, %d run(s) per measurement, medians;\n"
                "MB = 10^6 bytes.\n",
                usableCores(), sysconf(_SC_NPROCESSORS_ONLN), repeat);
    std::printf("Targets hold from 25 MB on (the whole run and the peak at every size); the parse-only bound\n"
                "is measured in the same run.\n");
    std::printf("Figures are wall-clock time; cpu is the processor time of the same run, which shows how\n"
                "much other load on the machine stretched it. Load average at the start: %s\n",
                loadAverage().c_str());

    std::vector<TSurveyReport> reports;
    bool allValid = true;
    for (const TSurveyArgument& survey : surveys) {
        TBenchSettings settings = base;
        settings.survey = survey.path;
        // A survey given without a shape, or with the shape named by --detail, gets every export
        // and the full report.
        settings.allExports = survey.shape.empty() || survey.shape == detail;
        reports.push_back(measure(settings, repeat));
        TSurveyReport& report = reports.back();
        // Without a shape the file name after the last '/' is used; a path without '/' gives npos
        // + 1 = 0 and is kept whole.
        report.shape = survey.shape.empty() ? survey.path.substr(survey.path.rfind('/') + 1) : survey.shape;
        if (report.detailed) printReport(report);
        else std::printf("\nMeasured %s (%.1f MB): %s\n", report.shape.c_str(), report.bytes / cMB, report.survey.c_str());
        std::fflush(stdout);
        // The project-file read and the whole GSF run do not affect the exit status.
        allValid = allValid && report.bound.valid && report.whole.valid;
        for (const TPhaseResult& r : report.chain) allValid = allValid && r.valid;
    }
    // Growth within each detailed shape, from its first survey to its last.
    for (size_t first = 0; first < reports.size(); ++first) {
        if (!reports[first].detailed) continue;
        const auto sameShape = [&](const TSurveyReport& r) { return r.detailed && r.shape == reports[first].shape; };
        // Only the first detailed survey of each shape starts a comparison; later ones of the same
        // shape are skipped here.
        if (std::find_if(reports.begin(), reports.begin() + first, sameShape) != reports.begin() + first) continue;
        const auto last = std::find_if(reports.rbegin(), reports.rend(), sameShape);
        // Growth is printed only when the shape has at least two surveys, from its first to its
        // last, which the usage asks to be the smallest and largest.
        if (&*last != &reports[first]) printGrowth(reports[first], *last);
    }
    printMatrix(reports, repeat);
    return allValid ? 0 : 1;
}
