#pragma once
// Phases of the end-to-end benchmark, one function each. A phase that needs a module which is
// not part of this build answers "not built yet" instead of a figure.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qdat {

struct TPhaseResult {
    std::string name;
    bool built = false;        // false: the module behind the phase does not exist yet
    bool valid = true;         // false: the phase ran but its own check of the result failed
    double seconds = 0.0;      // wall-clock time
    double cpuSeconds = 0.0;   // processor time (user and system); tells a loaded machine apart
    uint64_t inputBytes = 0;   // bytes of the survey the phase consumed
    uint64_t outputBytes = 0;  // bytes the phase wrote, for exports
    long peakKiB = 0;          // peak resident memory of the process that ran the phase
    std::string note;          // what the phase checked, or why it has no figure
};

struct TBenchSettings {
    std::string survey;      // data file to measure
    std::string outputDir;   // where exports go
    std::string parserPath;  // the built program; empty or missing: the whole run is not built yet
    bool allExports = true;  // false: the chain ends with the CSV export
};

// simdjson alone parses every line of the survey: the bound for any importer.
TPhaseResult parseBoundPhase(const TBenchSettings& settings);

// The library chain, in one process, as the program runs it without a template: the default
// template from a probe of the survey, the import with that template, synchronization, then
// the CSV export and, with allExports, the project file, GPX and GSF exports. The phases share the parser object and its project.
std::vector<TPhaseResult> libraryChainPhases(const TBenchSettings& settings);

// The project file that the library chain wrote (outputDir/chain.okp), read into a new project
// as the program reads a project file given as input; its own process measures its peak.
TPhaseResult projectFilePhase(const TBenchSettings& settings);

// `qdat_parser survey -o out.csv` as a separate process: import, synchronization, CSV export.
// The program run with "-o" and an output of this extension (".csv" or ".gsf").
TPhaseResult wholeRunPhase(const TBenchSettings& settings, const std::string& extension);

// Runs `phases` in a child process, so that each measurement has its own peak memory; sets
// peakKiB of every result. A child that dies gives one invalid result naming the signal.
std::vector<TPhaseResult> runIsolated(const std::function<std::vector<TPhaseResult>()>& phases);

}  // namespace qdat
