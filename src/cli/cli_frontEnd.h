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
#include "platform/platform_console.h"

namespace qdat {

class TFrontEnd {
public:
    explicit TFrontEnd(TConsoleWriter console = stdoutWriter());

    // The main sequence after start-up; returns the exit status: 0, or with the setting
    // QDAT_EXIT_STATUS=1 what exitStatus() says.
    int run(const std::vector<std::string>& args);
    // 1 when an input was not read to its end, a template did not load or an output was not
    // written; else 2 when the command line left nothing to do; else 0.
    int exitStatus() const;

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
    bool probeForTemplate();
    bool checkTemplate(bool multiSensor);

    TConsoleWriter console_;
    std::unique_ptr<TQDATParser> parser_;
    std::vector<std::string> outputFiles_;
    bool quiet_ = false;
    bool listSensors_ = false;
    std::string lastProgressText_;
    // Inputs named on the command line that are not imported, with why; told once the
    // command line has been accepted.
    std::vector<std::string> skippedInputs_;
    bool inputLost_ = false;
    bool templateFailed_ = false;
    bool outputLost_ = false;
    bool nothingToDo_ = false;
};

// Seconds as typed after "-s", in the "." number format; 30 when it is not a number, or is
// negative or not finite.
double parseSeconds(std::string_view text);

}  // namespace qdat
