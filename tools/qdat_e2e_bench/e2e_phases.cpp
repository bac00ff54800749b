/*
 * Measures the end-to-end benchmark's phases, each as one TPhaseResult: a simdjson-only pass over
 * the survey read through TLineReader, the library chain of template probe, import,
 * synchronization and exports sharing one TChainState, the reading back of the project file that
 * chain wrote, and the whole program run as a forked child. Wall time comes from steady_clock, and
 * processor time from the process CPU clock or, for the child program, from wait4's rusage.
 * runIsolated runs a group of phases in a forked child and returns their results through a pipe as
 * tab-separated lines, so each group reports the peak memory of its own process. The chain phases
 * must run in order: import needs the template, synchronization a successful import, and each
 * export a successful synchronization.
 */
#include "e2e_phases.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <simdjson.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "cli/Unit_qDATparser.h"
#include "import/unit_importTemplate.h"
#include "import/unit_importerOKP.h"
#include "model/unit_kelvorProject.h"

namespace qdat {

namespace {

using TClock = std::chrono::steady_clock;

// Uses steady_clock, so a change to the system clock during a phase cannot stretch or shrink the
// figure.
double secondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// Counts every thread of this process, user and system, so work done by importer threads shows up
// in the phase's cpu figure.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Adds user and system time of a waited-for child; microseconds become fractions, so 1 s and
// 250000 µs give 1.25.
double cpuSecondsOf(const rusage& usage) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Returns 0 when stat fails, for example for a file that was never written; callers treat 0 as no
// output.
uint64_t fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Leaves built false, so the report prints "not built yet"; the note reads, for example, "needs
// the qdat_parser program".
TPhaseResult notBuiltYet(const char* name, const char* needs) {
    TPhaseResult r;
    r.name = name;
    r.note = std::string("needs ") + needs;
    return r;
}

// Reads a file in large blocks and hands over every line with simdjson's padding readable
// behind it, without copying the line.
class TLineReader {
public:
    // A failed open leaves fd_ at -1; isOpen reports that, and the destructor then closes nothing.
    explicit TLineReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {}
    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;
    ~TLineReader() {
        if (fd_ >= 0) close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    uint64_t bytesRead() const { return bytesRead_; }

    template <typename Visit>
    bool forEachLine(Visit visit) {
        // Reads only ever fill up to size minus SIMDJSON_PADDING, so at least that many bytes past
        // the end of any line stay inside the vector; this is what allows parse to be called with
        // realloc_if_needed false.
        buffer_.resize(cBlock + simdjson::SIMDJSON_PADDING);
        size_t begin = 0, end = 0;
        bool atEnd = false;
        // [begin, end) is the unread window. The loop runs until end of file has been seen and
        // every buffered byte is consumed, so a last line without a newline is still visited.
        while (!atEnd || begin < end) {
            const char* newline = static_cast<const char*>(memchr(buffer_.data() + begin, '\n', end - begin));
            // Without a newline the window holds only part of a line, so it moves to the front and
            // more data is read behind it.
            if (!newline && !atEnd) {
                // Keep the partial line, then fill the rest of the block.
                std::memmove(buffer_.data(), buffer_.data() + begin, end - begin);
                end -= begin;
                begin = 0;
                // The vector doubles when less than half a block (2 MiB) of room is left behind
                // the kept partial line; a 3 MiB partial line leaves 1 MiB of a 4 MiB block, so
                // the buffer grows, and any line length fits.
                if (buffer_.size() - simdjson::SIMDJSON_PADDING - end < cBlock / 2)
                    buffer_.resize(buffer_.size() * 2);
                const ssize_t n = read(fd_, buffer_.data() + end, buffer_.size() - simdjson::SIMDJSON_PADDING - end);
                // A read error ends the walk with false; bytesRead_ then falls short of the file
                // size, which parseBoundPhase also checks.
                if (n < 0) return false;
                // A zero-byte read means end of file; the next pass then hands over whatever is
                // left as the last line.
                if (n == 0) atEnd = true;
                end += static_cast<size_t>(n);
                bytesRead_ += static_cast<uint64_t>(n);
                continue;
            }
            // At end of file with no newline left, the rest of the window is the final line.
            const size_t lineEnd = newline ? static_cast<size_t>(newline - buffer_.data()) : end;
            size_t length = lineEnd - begin;
            // Drops one trailing CR, so CRLF files yield the same lines. Lines that are empty
            // after this are not passed to visit.
            if (length && buffer_[begin + length - 1] == '\r') --length;
            if (length) visit(buffer_.data() + begin, length);
            // The pointer handed to visit points into buffer_ and stays valid only until the next
            // memmove or resize, so visit must not keep it.
            begin = newline ? lineEnd + 1 : end;
        }
        return true;
    }

private:
    static constexpr size_t cBlock = size_t{4} << 20;
    int fd_;
    std::vector<char> buffer_;
    uint64_t bytesRead_ = 0;
};

// --- the library chain ---------------------------------------------------------------------
// The parser object drives the chain as the program does: it owns the project and the
// template, and each function below times its one step on it, on the benchmark's thread.
struct TChainState {
    // One parser object carries the template, the imported project and its sets from phase to
    // phase; the functions below only add work to it.
    TQDATParser parser;
    std::string firstError;
    bool imported = false;
    bool synchronized = false;

    // Each phase stops its clock and inspects the project right after its call returns, so the
    // parser runs with waitForThreads set.
    TChainState() {
        parser.waitForThreads = true;
        // Keeps only the first message. firstError is never cleared, so an error in one phase also
        // makes every later phase of the same chain invalid.
        parser.onError = [this](TQDATParser&, const std::string& msg) {
            if (firstError.empty()) firstError = msg;
        };
    }
};

// A phase that could not run because an earlier one failed.
TPhaseResult skipped(const char* name, const char* why) {
    // built true with valid false makes the report print CHECK FAILED with the reason, not "not
    // built yet".
    TPhaseResult r;
    r.name = name;
    r.built = true;
    r.valid = false;
    r.note = why;
    return r;
}

// The template comes from a separate probe parser that imports the survey without keeping
// measurements; the timed span covers that probe import and createDefaultTemplate, and the result
// is installed into the shared parser.
TPhaseResult templatePhase(const TBenchSettings& settings, TChainState& state) {
    TPhaseResult r;
    r.name = "default template";
    r.built = true;
    const double cpuStart = processCpuSeconds();
    const auto start = TClock::now();
    TQDATParser probe;
    probe.addFile(settings.survey);
    probe.skipPaused = false;
    probe.keepMeasurements = false;
    probe.waitForThreads = true;
    probe.importFiles();
    state.parser.setTemplate(probe.createDefaultTemplate());
    r.seconds = secondsSince(start);
    r.cpuSeconds = processCpuSeconds() - cpuStart;
    const TImportTemplate* tmpl = state.parser.getTemplate();
    // Valid only with a template that names a synchronizer and has at least one quantity.
    r.valid = tmpl && !tmpl->synchronizer.empty() && !tmpl->quantities.empty();
    r.note = r.valid ? "synchronizer " + tmpl->synchronizer + ", " + std::to_string(tmpl->sensors.size()) +
                           " sensors, " + std::to_string(tmpl->quantities.size()) + " quantities"
                     : "no usable default template";
    return r;
}

TPhaseResult importPhase(const TBenchSettings& settings, TChainState& state) {
    // importPhase needs the template installed by templatePhase; without it the phase is recorded
    // as skipped.
    if (!state.parser.getTemplate()) return skipped("import", "no template");
    TPhaseResult r;
    r.name = "import";
    r.built = true;
    // The file is added before the clock starts, so only importFiles is timed.
    state.parser.addFile(settings.survey);
    const double cpuStart = processCpuSeconds();
    const auto start = TClock::now();
    state.parser.importFiles();
    r.seconds = secondsSince(start);
    r.cpuSeconds = processCpuSeconds() - cpuStart;
    const size_t measurements = state.parser.kelvorProject().measurements.size();
    // Success needs both no reported error and at least one measurement; later phases go by
    // state.imported.
    state.imported = state.firstError.empty() && measurements > 0;
    r.valid = state.imported;
    r.note = state.firstError.empty() ? std::to_string(measurements) + " measurements" : state.firstError;
    return r;
}

TPhaseResult synchronizationPhase(const TBenchSettings&, TChainState& state) {
    if (!state.imported) return skipped("synchronization", "the import failed");
    TPhaseResult r;
    r.name = "synchronization";
    r.built = true;
    // Sets are counted beforehand: success means exactly one set was added, for example 2 sets
    // before and 3 after.
    const size_t sets = state.parser.kelvorProject().sets.size();
    const double cpuStart = processCpuSeconds();
    const auto start = TClock::now();
    state.parser.synchronize();
    r.seconds = secondsSince(start);
    r.cpuSeconds = processCpuSeconds() - cpuStart;
    state.synchronized = state.firstError.empty() && state.parser.kelvorProject().sets.size() == sets + 1;
    r.valid = state.synchronized;
    r.note = state.firstError.empty() ? "set \"" + state.parser.kelvorProject().sets.back()->sLabel + "\" added"
                                      : state.firstError;
    return r;
}

TPhaseResult exportPhase(const TBenchSettings& settings, TChainState& state, const char* name,
                         const char* extension) {
    // Each export needs a successful synchronization; otherwise it is recorded as skipped with
    // that reason.
    if (!state.synchronized) return skipped(name, "the synchronization failed");
    TPhaseResult r;
    r.name = name;
    r.built = true;
    // The output is outputDir + "/chain" + extension, such as "./chain.csv"; projectFilePhase
    // later reads the ".okp" one.
    const std::string path = settings.outputDir + "/chain" + extension;
    // Deletes the previous output first, so a file left from an earlier run cannot pass the size
    // check below.
    std::remove(path.c_str());
    const double cpuStart = processCpuSeconds();
    const auto start = TClock::now();
    state.parser.exportToFile(path);
    r.seconds = secondsSince(start);
    r.cpuSeconds = processCpuSeconds() - cpuStart;
    r.outputBytes = fileSize(path);
    r.valid = state.firstError.empty() && r.outputBytes > 0;
    r.note = state.firstError.empty() ? "wrote " + path : state.firstError;
    return r;
}

// Writes one line per result, with fields in the order readResults expects; bools print as 1 or 0
// and precision 17 keeps the doubles exact on the way back.
void writeResults(int fd, const std::vector<TPhaseResult>& results) {
    std::ostringstream out;
    out.precision(17);
    for (const TPhaseResult& r : results)
        out << r.name << '\t' << r.built << '\t' << r.valid << '\t' << r.seconds << '\t' << r.cpuSeconds << '\t'
            << r.inputBytes << '\t' << r.outputBytes << '\t' << r.note << '\n';
    const std::string text = out.str();
    size_t written = 0;
    // write may write fewer bytes than asked, so the loop resumes at the offset reached; it stops
    // without a report on an error or a zero-byte write.
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

// Splits each line at tabs in the order writeResults uses. Fields that are missing become empty
// and parse to false or 0, and the note takes the rest of the line, so tabs inside it survive.
std::vector<TPhaseResult> readResults(const std::string& text) {
    std::vector<TPhaseResult> results;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TPhaseResult r;
        std::string built, valid, seconds, cpu, input, output;
        std::getline(fields, r.name, '\t');
        std::getline(fields, built, '\t');
        std::getline(fields, valid, '\t');
        std::getline(fields, seconds, '\t');
        std::getline(fields, cpu, '\t');
        std::getline(fields, input, '\t');
        std::getline(fields, output, '\t');
        std::getline(fields, r.note);
        r.built = built == "1";
        r.valid = valid == "1";
        r.seconds = std::strtod(seconds.c_str(), nullptr);
        r.cpuSeconds = std::strtod(cpu.c_str(), nullptr);
        r.inputBytes = std::strtoull(input.c_str(), nullptr, 10);
        r.outputBytes = std::strtoull(output.c_str(), nullptr, 10);
        results.push_back(r);
    }
    return results;
}

}  // namespace

// One dom::parser is reused for every line, and each line parses in place thanks to the reader's
// padding. A line counts as a record when it parses and its element 0 is an object.
TPhaseResult parseBoundPhase(const TBenchSettings& settings) {
    TPhaseResult r;
    r.name = "parse-only bound";
    r.built = true;
    TLineReader reader(settings.survey);
    if (!reader.isOpen()) {
        r.valid = false;
        r.note = "cannot open " + settings.survey;
        return r;
    }
    simdjson::dom::parser parser;
    uint64_t lines = 0, records = 0, failed = 0, channels = 0;
    const double cpuStart = processCpuSeconds();
    const auto start = TClock::now();
    const bool read = reader.forEachLine([&](const char* text, size_t length) {
        ++lines;
        simdjson::dom::element doc;
        simdjson::dom::object first;
        if (parser.parse(text, length, false).get(doc) != simdjson::SUCCESS ||
            doc.at(0).get_object().get(first) != simdjson::SUCCESS) {
            // The first line of a legacy survey is a scrambled record, not JSON.
            if (lines > 1) ++failed;
            return;
        }
        ++records;
        // Touch the spectra, as every importer must.
        simdjson::dom::array spectrum;
        // The channel count is the sum of sizes of the "Spectrum" array under "v" in each record's
        // first object; records without it add nothing.
        if (first["v"]["Spectrum"].get(spectrum) == simdjson::SUCCESS) channels += spectrum.size();
    });
    r.seconds = secondsSince(start);
    r.cpuSeconds = processCpuSeconds() - cpuStart;
    r.inputBytes = reader.bytesRead();
    // Valid only if the read succeeded, no line after the first failed, at least one record was
    // found, and the bytes read equal the file's size, proving the whole file was consumed.
    r.valid = read && failed == 0 && records > 0 && r.inputBytes == fileSize(settings.survey);
    r.note = std::to_string(lines) + " lines, " + std::to_string(records) + " records, " +
             std::to_string(channels) + " spectrum channels" +
             (failed ? ", " + std::to_string(failed) + " lines not JSON" : "");
    return r;
}

// The order is fixed: each phase looks at the flag set by the one before in the shared state, so
// one failure turns every later phase into a skipped entry.
std::vector<TPhaseResult> libraryChainPhases(const TBenchSettings& settings) {
    TChainState state;
    std::vector<TPhaseResult> results;
    results.push_back(templatePhase(settings, state));
    results.push_back(importPhase(settings, state));
    results.push_back(synchronizationPhase(settings, state));
    results.push_back(exportPhase(settings, state, "export CSV", ".csv"));
    if (settings.allExports) {
        results.push_back(exportPhase(settings, state, "export project file", ".okp"));
        results.push_back(exportPhase(settings, state, "export GPX", ".gpx"));
        results.push_back(exportPhase(settings, state, "export GSF", ".gsf"));
    }
    // Each built phase without an input figure gets the survey's size; the report divides it by
    // the phase's time to show MB/s in. Skipped phases are built too, so they get it as well.
    for (TPhaseResult& r : results)
        if (r.built && r.inputBytes == 0) r.inputBytes = fileSize(settings.survey);
    return results;
}

// Reads outputDir/chain.okp, the file exportPhase wrote, so the library chain must have run first
// with allExports.
TPhaseResult projectFilePhase(const TBenchSettings& settings) {
    TPhaseResult r;
    r.name = "read project file";
    r.built = true;
    const std::string path = settings.outputDir + "/chain.okp";
    r.inputBytes = fileSize(path);
    TKelvorProject project;
    std::string firstError;
    {
        TImporterOKP reader(&project);
        reader.onError = [&](TImporterGeneric&, uint32_t, const std::string& msg) {
            if (firstError.empty()) firstError = msg;
        };
        const double cpuStart = processCpuSeconds();
        const auto start = TClock::now();
        reader.start(path);
        reader.waitFor();
        r.seconds = secondsSince(start);
        r.cpuSeconds = processCpuSeconds() - cpuStart;
    }
    // The chain writes only measurements that carry its spectra, and every one of them does.
    size_t withSpectrum = 0;
    // hasRawSpectrumQuantity's bool adds 1 or 0, so withSpectrum counts measurements that carry
    // one.
    for (const auto& m : project.measurements) withSpectrum += m->hasRawSpectrumQuantity();
    r.valid = firstError.empty() && r.inputBytes > 0 && withSpectrum > 0 && withSpectrum == project.measurements.size();
    r.note = firstError.empty() ? std::to_string(project.measurements.size()) + " measurements from " + path : firstError;
    return r;
}

TPhaseResult wholeRunPhase(const TBenchSettings& settings, const std::string& extension) {
    // ".csv" gives "whole run" and ".gsf" gives "whole run gsf", because substr(1) drops the dot.
    const std::string name = extension == ".csv" ? "whole run" : "whole run " + extension.substr(1);
    // An empty or non-executable parserPath makes the phase "not built yet" instead of a failure.
    if (settings.parserPath.empty() || access(settings.parserPath.c_str(), X_OK) != 0)
        return notBuiltYet(name.c_str(), "the qdat_parser program");
    TPhaseResult r;
    r.name = name;
    r.built = true;
    r.inputBytes = fileSize(settings.survey);
    const std::string csv = settings.outputDir + "/whole_run" + extension;
    const std::string log = settings.outputDir + "/whole_run" + extension + ".log";
    // The old output is removed first, so only a file written by this run counts toward
    // outputBytes.
    std::remove(csv.c_str());

    const auto start = TClock::now();
    const pid_t child = fork();
    // In the child, stdout and stderr go to the log file, then the parser program replaces the
    // process; if exec fails, the child exits with 127, which counts as a failed run below.
    if (child == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execl(settings.parserPath.c_str(), settings.parserPath.c_str(), settings.survey.c_str(), "-o", csv.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 returns this one child's resource use, so cpu time and peak memory below belong to the
    // program run alone, not to the benchmark.
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        r.valid = false;
        r.note = "could not run " + settings.parserPath;
        return r;
    }
    r.seconds = secondsSince(start);
    r.cpuSeconds = cpuSecondsOf(usage);
    // On Linux ru_maxrss is given in kilobytes, matching peakKiB.
    r.peakKiB = usage.ru_maxrss;
    r.outputBytes = fileSize(csv);
    // Valid only when the program exited normally with status 0 and the output file is non-empty.
    r.valid = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.outputBytes > 0;
    r.note = r.valid ? "wrote " + csv : "no " + extension + " written, see " + log;
    return r;
}

// A failed pipe, fork or wait returns an empty vector; callers decide whether such a repeat is
// dropped.
std::vector<TPhaseResult> runIsolated(const std::function<std::vector<TPhaseResult>()>& phases) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    // Flushes every stdio stream before forking, so output still buffered in the parent cannot
    // also be written by the child's copy.
    std::fflush(nullptr);
    const pid_t child = fork();
    // The child ends with _exit, so its copy of the parent's stdio buffers and exit handlers never
    // run.
    if (child == 0) {
        close(pipeFds[0]);
        writeResults(pipeFds[1], phases());
        close(pipeFds[1]);
        _exit(0);
    }
    // The parent closes its write end, so read returns 0 once the child has closed its own. All
    // output is read before wait4, so a child writing more than a pipe holds cannot stall waiting
    // on the parent.
    close(pipeFds[1]);
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], block, sizeof block)) > 0) text.append(block, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return {};
    std::vector<TPhaseResult> results = readResults(text);
    // writeResults runs only after phases() returns, so a child that dies inside a phase has sent
    // nothing, and the added entry is named "benchmark child".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        TPhaseResult crashed;
        crashed.name = results.empty() ? "benchmark child" : results.back().name;
        crashed.built = true;
        crashed.valid = false;
        crashed.note = WIFSIGNALED(status) ? std::string("died of ") + strsignal(WTERMSIG(status)) : "failed";
        results.push_back(crashed);
    }
    // Each result in the group gets the child's peak, so every phase run in one child shows the
    // group's largest figure.
    for (TPhaseResult& r : results) r.peakKiB = usage.ru_maxrss;
    return results;
}

}  // namespace qdat
