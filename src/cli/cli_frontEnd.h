#pragma once
// The command-line front end and its console runner: reads the arguments, checks inputs and
// outputs, settles the template and chains import, synchronization and every export.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Unit_qDATparser.h"

namespace qdat {

// Where the front end writes; every write is flushed at once so progress shows while a
// worker runs.
using TConsoleWriter = std::function<void(std::string_view text)>;
TConsoleWriter stdoutWriter();

class TFrontEnd {
public:
    explicit TFrontEnd(TConsoleWriter console = stdoutWriter());

    // The main sequence after start-up; returns the exit status (always 0).
    int run(const std::vector<std::string>& args);

    bool parseCommandLine(const std::vector<std::string>& args);
    bool checkInputsAndOutputs();
    bool determineTemplate();
    void runJob();

    TQDATParser& parser() { return *parser_; }
    const std::vector<std::string>& outputFiles() const { return outputFiles_; }
    std::vector<std::string>& outputFiles() { return outputFiles_; }
    bool quiet() const { return quiet_; }
    bool listSensors() const { return listSensors_; }

    // Console printers wired to the parser object's events.
    void printProgress(float progress);
    void printError(const std::string& errorStr);
    void handleStateChange(TParseState oldState, TParseState newState);
    void printSensors();

private:
    void write(std::string_view text) const { console_(text); }
    void print(std::string_view text) const;
    void printUsage() const;
    void printVersion() const;
    bool loadTemplate(const std::string& fileName);
    int32_t addOutputFiles(const std::vector<std::string>& args, size_t first);
    void addInputFiles(const std::string& pattern);

    TConsoleWriter console_;
    std::unique_ptr<TQDATParser> parser_;
    std::vector<std::string> outputFiles_;
    bool quiet_ = false;
    bool listSensors_ = false;
    std::string lastProgressText_;
};

// Seconds as typed after "-s", in the "." number format; 30 when it is not a number.
double parseSeconds(std::string_view text);

}  // namespace qdat
