/*
 * Drives one command-line run. parseCommandLine sets parser options, loads any template and
 * gathers input and output names; checkInputsAndOutputs validates them; determineTemplate probes
 * the inputs for a template when none was given; runJob then starts the import. From there
 * handleStateChange, called by the parser, starts synchronization after the import and one export
 * per output file after that. Failures along the way set flags that exitStatus turns into a status
 * code. Options are matched without regard to case, and any argument that is not an option is
 * taken as an input name or pattern.
 */
#include "cli/cli_frontEnd.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "import/unit_importTemplate.h"
#include "model/unit_kelvorProject.h"
#include "platform/platform_asciiText.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_numberText.h"
#include "platform/platform_version.h"

namespace qdat {

namespace {

const char* const kUsage[] = {
    "Imports qDAT data, synchronizes the data and exports to various output formats.",
    nullptr,  // version line
    "",
    "Usage: qdat_parser <file(s)> [-q] [-v] [-t <file>] [-l] [-s <time>] [-p] [-o <file(s)>]",
    "",
    "<file(s)>             JSON file(s) to be process, *.json is allowed.",
    "-q, --quiet           Quiet mode.",
    "-v, --version         Prints the program's version.",
    "-t, --template        Selects a parsing template. When omitted, default settings are used.",
    "-l, --list-sensors    List the sensors found on import.",
    "-s, --max-time-diff   Maximum time difference for synchronizing in seconds. Defaults to 30.",
    "-p, --include-paused  Include paused records. Paused records are skipped by default.",
    "-e, --ignore-errors   Ignore errors when possible. By default, errors are printed and",
    "                      importing a file is aborted after 10 errors.",
    "-o, --output-file     Output file(s). Extension (*.gsf, *.okp, *.csv) determines the format.",
    "                      Defaults to project.csv when omitted.",
    "",
    "Examples: qdat_parser *.json -t template.parser -o my_project.csv",
};

const char* const kHelpTemplate = "Please provide a template using the --template parameter.";

bool isOutputExtension(std::string_view ext) {
    return ext == ".csv" || ext == ".gsf" || ext == ".okp" || ext == ".gpx";
}

// Why a probe's template cannot serve the run, or nullptr when it can.
const char* whyNoDefaultTemplate(const TQDATParser& probe, const TImportTemplate& tmpl) {
    if (tmpl.sensors.empty() || tmpl.quantities.empty())
        return probe.filesNotReadToEnd() > 0 ? "the file cannot be read" : "the file holds no data";
    if (tmpl.synchronizer.empty()) return "the file holds no spectrometer";
    return nullptr;
}

// An input as its messages name it: the last component, as the importer names files ("data"
// for "data/"), or the text as typed when that leaves nothing.
std::string inputName(std::string_view path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::string name = extractFileName(trimmed);
    return name.empty() ? std::string(path) : name;
}


}  // namespace

// Examples: "+12.5" loses its '+' and gives 12.5; "12s" stops from_chars before the end and gives
// 30; "-1" parses but is negative and gives 30; "abc" is turned away by the first-character test.
double parseSeconds(std::string_view text) {
    constexpr double kDefault = 30.0;
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Only plain decimal numbers: from_chars alone would also take "inf" and "nan".
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) ||
                            digits.front() == '.' || digits.front() == '-'))
        return kDefault;
    double value = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A negative limit would blank every synchronized value.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || !std::isfinite(value) || value < 0)
        return kDefault;
    return value;
}

TFrontEnd::TFrontEnd(TConsoleWriter console)
    : console_(std::move(console)), parser_(std::make_unique<TQDATParser>()) {}

void TFrontEnd::print(std::string_view text) const {
    std::string line(text);
    line += '\n';
    write(line);
}

int TFrontEnd::run(const std::vector<std::string>& args) {
    // Short-circuit order: the job runs only when parsing, the input/output checks and the
    // template all succeed, and each step relies on what the one before it set up.
    if (parseCommandLine(args) && checkInputsAndOutputs() && determineTemplate()) runJob();
    // Without the variable the process always exits with 0, whatever went wrong.
    return getEnvironmentVariable("QDAT_EXIT_STATUS") == "1" ? exitStatus() : 0;
}

int TFrontEnd::exitStatus() const {
    // Any loss of input, template or output outranks nothingToDo_, so a run with both reports 1,
    // not 2.
    if (inputLost_ || templateFailed_ || outputLost_ || parser_->filesNotReadToEnd() > 0 ||
        parser_->outputsNotWritten() > 0)
        return 1;
    return nothingToDo_ ? 2 : 0;
}

void TFrontEnd::printUsage() const {
    for (const char* line : kUsage) {
        if (line)
            print(line);
        else
            print(std::string("Version ") + programVersion());
    }
}

void TFrontEnd::printVersion() const { print(programVersion()); }

bool TFrontEnd::parseCommandLine(const std::vector<std::string>& args) {
    // Only these two flags are reset here; the failure flags keep what earlier calls set.
    quiet_ = false;
    listSensors_ = false;
    if (args.empty()) {
        nothingToDo_ = true;
        printUsage();
        return false;
    }
    // Advances the caller's index past the value it returns; an option given last yields an empty
    // string, which parseSeconds turns into 30.
    auto valueAfter = [&](size_t& i) -> std::string {
        ++i;
        return i < args.size() ? args[i] : std::string();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string option = lowerAscii(args[i]);
        // Help and version end parsing with false, so run does nothing more and the exit status
        // stays 0.
        if (option == "-h" || option == "--help") {
            printUsage();
            return false;
        }
        if (option == "-v" || option == "--version") {
            printVersion();
            return false;
        }
        if (option == "-s" || option == "--max-time-diff") {
            // The parser's limit is kept in days: the default 30 s becomes 30 / 86400 ≈ 0.000347.
            parser_->maxSyncTimeDiff = static_cast<float>(parseSeconds(valueAfter(i)) / 86400.0);
        } else if (option == "-t" || option == "--template") {
            if (!loadTemplate(valueAfter(i))) {
                templateFailed_ = true;
                print("Unable to load the template.");
            }
        } else if (option == "-o" || option == "--output-file") {
            // Skips the names addOutputFiles took. For example, "-o a.csv b.gsf x.json" adds two
            // outputs, and x.json is then read as an input.
            i += static_cast<size_t>(addOutputFiles(args, i + 1));
        } else if (option == "-p" || option == "--include-paused") {
            parser_->skipPaused = false;
        } else if (option == "-e" || option == "--ignore-errors") {
            parser_->ignoreErrors = true;
        } else if (option == "-q" || option == "--quiet") {
            quiet_ = true;
        } else if (option == "-l" || option == "--list-sensors") {
            listSensors_ = true;
        } else {
            // Anything unrecognized, including unknown dashed options, is treated as an input name
            // or pattern.
            addInputFiles(args[i]);
        }
    }
    return true;
}

bool TFrontEnd::loadTemplate(const std::string& fileName) {
    // Drops any earlier template first, so a second -t replaces rather than combines.
    parser_->setTemplate(nullptr);
    auto tmpl = std::make_unique<TImportTemplate>();
    TImportTemplate* raw = tmpl.get();
    // The parser owns the template from here on; raw stays valid until the template is replaced.
    parser_->setTemplate(std::move(tmpl));
    if (!raw->readFromFile(fileName)) {
        // A wrong pattern is named, so the user can mend the template; other failures keep
        // the one documented message.
        const std::string why = raw->lastError();
        parser_->setTemplate(nullptr);
        // rfind at position 0 is a prefix test.
        if (why.rfind("Invalid regular expression", 0) == 0) print(why);
        return false;
    }
    return true;
}

int32_t TFrontEnd::addOutputFiles(const std::vector<std::string>& args, size_t first) {
    int32_t added = 0;
    // Takes names until the first one without an output extension; that name stays for the
    // caller's loop.
    for (size_t i = first; i < args.size() && isOutputExtension(extractFileExt(args[i])); ++i) {
        outputFiles_.push_back(args[i]);
        ++added;
    }
    // Tests the whole list, so a later -o with no valid names after an earlier good one prints
    // nothing.
    if (outputFiles_.empty()) print("Invalid output format. *.csv, *.okp and *.gsf are allowed.");
    return added;
}

// Only regular files are imported: a directory cannot be, and opening a FIFO or a device (such
// as /dev/stdout after "-o") for reading can wait for ever. A name without wildcards names
// one input, so its absence is told; a pattern that matches nothing is not.
void TFrontEnd::addInputFiles(const std::string& pattern) {
    const std::string dir = extractFilePath(pattern);
    std::vector<std::string> paths;
    // Matches are joined to the pattern's directory, so they can be opened from the current
    // directory.
    for (const std::string& name : findMatchingFiles(pattern, true)) paths.push_back(dir + name);
    if (paths.empty() && pattern.find_first_of("*?") == std::string::npos) paths.push_back(pattern);
    for (const std::string& path : paths) {
        if (regularFileExists(path))
            parser_->addFile(path);
        else if (fileExists(path) || directoryExists(path))
            skippedInputs_.push_back("The file " + inputName(path) + " is not a regular file and will be skipped.");
        else
            skippedInputs_.push_back("File " + inputName(path) + " does not exist.");
    }
}

bool TFrontEnd::checkInputsAndOutputs() {
    // With no -o, the output is project.csv in the current directory.
    if (outputFiles_.empty()) outputFiles_.push_back("project.csv");
    for (const std::string& name : outputFiles_) {
        const std::string dir = extractFilePath(name);
        // Runs before any skipped input is reported, so a missing output directory ends the run
        // without those messages.
        if (!dir.empty() && !directoryExists(dir)) {
            outputLost_ = true;
            print("Output directory does not exist.");
            return false;
        }
    }
    for (const std::string& message : skippedInputs_) printError(message);
    inputLost_ = !skippedInputs_.empty();
    // Inputs that were skipped still count as lost even when other files remain to import.
    if (parser_->fileCount() == 0) {
        nothingToDo_ = true;
        print("No files to process.");
        return false;
    }
    // A project file is a whole project: there is nothing to merge it with.
    for (int32_t i = 0; i < parser_->fileCount() && parser_->fileCount() > 1; ++i)
        if (isProjectFile(parser_->getFile(i))) {
            nothingToDo_ = true;
            print("A project file (*.okp) cannot be combined with other input files.");
            return false;
        }
    return true;
}

bool TFrontEnd::determineTemplate() {
    bool multiSensor = false;
    // Also reached after a failed -t, because loadTemplate clears the template; templateFailed_
    // still marks that run.
    if (!parser_->getTemplate()) {
        print("No parsing template provided. Determining default configuration from the first file...\r\n");
        multiSensor = probeForTemplate();
    }
    const bool ok = checkTemplate(multiSensor);
    if (!ok) templateFailed_ = true;
    return ok;
}

// The first input that gives a usable template gives the run's: one empty or unreadable file
// at the start of a day (a recording stopped at once) must not cost the whole day. Each file
// passed over is named, with why; the last one is left to the checks after. True when a file
// of a multi-sensor system stops the search.
bool TFrontEnd::probeForTemplate() {
    for (int32_t i = 0; i < parser_->fileCount(); ++i) {
        // A separate parser per file, so probing leaves the run's parser and its file list
        // untouched.
        TQDATParser probe;
        probe.addFile(parser_->getFile(i));
        probe.skipPaused = false;
        // Keeping no measurements saves memory, since only the structure is needed to build a
        // template.
        probe.keepMeasurements = false;
        probe.waitForThreads = true;
        probe.importFiles();
        // Stops without setting a template; checkTemplate then reports the multi-sensor case.
        if (probe.getSpectrometerCount() > 1) return true;
        std::unique_ptr<TImportTemplate> tmpl = probe.createDefaultTemplate();
        const char* why = whyNoDefaultTemplate(probe, *tmpl);
        // The last file's template is taken even when unusable, so checkTemplate, not this loop,
        // reports the final failure.
        if (why == nullptr || i + 1 == parser_->fileCount()) {
            parser_->setTemplate(std::move(tmpl));
            return false;
        }
        print("Unable to determine the default configuration from " + inputName(parser_->getFile(i)) + " (" +
              why + "), trying the next file...");
    }
    // Reached only when there are no inputs.
    return false;
}

bool TFrontEnd::checkTemplate(bool multiSensor) {
    if (multiSensor) {
        print("Multi sensor system detected, unable to generate a default template.");
        print(kHelpTemplate);
        return false;
    }
    const TImportTemplate* tmpl = parser_->getTemplate();
    if (!tmpl) {
        print("Unable to generate a default template.");
        print(kHelpTemplate);
        return false;
    }
    // A template that loaded or was generated still needs a synchronizer, sensors and quantities
    // before a run can use it.
    if (tmpl->synchronizer.empty() || tmpl->sensors.empty() || tmpl->quantities.empty()) {
        print("Invalid template.");
        return false;
    }
    return true;
}

void TFrontEnd::runJob() {
    // The callbacks are wired before importFiles, because the state changes they handle drive
    // every later stage.
    parser_->onProgress = [this](TQDATParser&, float progress) { printProgress(progress); };
    parser_->onStateChange = [this](TQDATParser&, TParseState oldState, TParseState newState) {
        handleStateChange(oldState, newState);
    };
    parser_->onError = [this](TQDATParser&, const std::string& msg) { printError(msg); };
    parser_->waitForThreads = true;
    parser_->importFiles();
}

void TFrontEnd::printProgress(float progress) {
    // With the "0.0" pattern, 0.4567 becomes "45.7%".
    std::string text = formatNumber("0.0", static_cast<double>(progress) * 100.0);
    text += '%';
    // Skips redrawing identical text; lastProgressText_ is updated even in quiet mode.
    if (text == lastProgressText_) return;
    lastProgressText_ = text;
    if (!quiet_) write("\r" + text);
}

void TFrontEnd::printError(const std::string& errorStr) {
    // The leading carriage return writes the error over the current progress line.
    if (!quiet_) print("\rError: " + errorStr);
}

void TFrontEnd::printSensors() {
    if (quiet_) return;
    print("Sensors found on import:");
    for (const auto& sensor : parser_->kelvorProject().sensors) print(" - " + sensor->eId);
    print("");
}

void TFrontEnd::handleStateChange(TParseState oldState, TParseState newState) {
    if (!quiet_) {
        // Any stage that ends finishes its progress line at 100.0% before the next stage's
        // heading.
        if (oldState != psIdle) write("\r100.0%");
        switch (newState) {
            case psIdle:
                write("\r\n");
                print("");
                break;
            case psImporting:
                write("Importing " + std::to_string(parser_->fileCount()) + " file(s)...\r\n0.0%");
                break;
            case psSynchronising:
                write("Synchronizing...\r\n0.0%");
                break;
            case psExporting: {
                const std::string first = outputFiles_.empty() ? std::string() : outputFiles_.front();
                // The export in progress is still at the front here; it is removed only once its
                // state returns to idle.
                write("Exporting to " + extractFileName(first) + "...\r\n0.0%");
                break;
            }
        }
    }
    // Finishing the import starts synchronization; finishing synchronization starts the first
    // export.
    if (oldState == psImporting && newState == psIdle) {
        if (listSensors_) printSensors();
        parser_->synchronize();
    } else if ((oldState == psSynchronising || oldState == psExporting) && newState == psIdle) {
        // Removes the output just written, so the front is always the next one to export; when the
        // list is empty, the chain stops.
        if (oldState == psExporting) outputFiles_.erase(outputFiles_.begin());
        if (!outputFiles_.empty()) parser_->exportToFile(outputFiles_.front());
    }
}

}  // namespace qdat
