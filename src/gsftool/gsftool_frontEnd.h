#pragma once
// The command line of qdat_gsf: "info", "fit" and "plot" on a GSF file. Progress and errors go
// to the console as the parser's front end writes them ("Error: <message>" lines); the exit
// status is 0 on success, 1 when the work failed and 2 for a command line it cannot read.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gammatools/gammatools_FitEngine.h"
#include "gridfiles/unit_GSF.h"
#include "gsftool/gsftool_fitter.h"
#include "platform/platform_console.h"

namespace qdat {

struct TGsfToolOptions {
    std::string command;  // "info", "fit", "plot", "map"; empty for help and version
    std::string file;
    std::string output;
    std::string column;
    std::string rows;
    TFitMode mode = fmChiSquared;
    bool methodGiven = false;
    bool ppm = false;
    bool write = false;
    bool quiet = false;
    bool log = false;  // plot: a depth log
    unsigned threads = 0;
    // map
    double cell = 0;
    double blank = 0;
    bool nearest = false;
    int epsg = 0;
};

class TGsfTool {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kFailure = 1;
    static constexpr int kUsage = 2;

    explicit TGsfTool(TConsoleWriter console = stdoutWriter());
    int run(const std::vector<std::string>& args);

    // Reads the arguments after the command; false (with the error printed) when they do
    // not make a command.
    bool parse(const std::vector<std::string>& args, TGsfToolOptions& options) const;
    // "chi2", "nnls", "windows"; fmDefault for anything else.
    static TFitMode methodFromText(const std::string& text);

private:
    int info(const TGsfToolOptions& options) const;
    int fit(const TGsfToolOptions& options) const;
    int plot(const TGsfToolOptions& options) const;
    int map(const TGsfToolOptions& options) const;
    // Every fit result column (getFitresultHeaders), one value per row: those stored by
    // "fit --write" in the unit asked for unless a method is given, else fitted now.
    std::vector<std::vector<double>> fitResults(TGSF& gsf, const TGsfToolOptions& options, int& result) const;

    // Raises gsfReadFailure's message.
    std::unique_ptr<TGSF> load(const TGsfToolOptions& options) const;
    TGsfFitTable fitWithProgress(const TGsfFitter& fitter, const TGsfToolOptions& options, int32_t rows) const;
    // The values of a grid column or fit result named by --column (the first concentration
    // without it), one per row, and their title with the unit.
    // result becomes kFailure when rows of a fit raised errors (reported already).
    std::vector<double> columnValues(TGSF& gsf, const TGsfToolOptions& options, std::string& title,
                                     int& result) const;
    // One value per row for each fitted concentration, and the titles with their units.
    std::vector<std::vector<double>> componentValues(TGSF& gsf, const TGsfToolOptions& options,
                                                     std::vector<std::string>& titles, int& result) const;
    // Raises the fitter's refusal with the file's name in front.
    std::unique_ptr<TGsfFitter> makeFitter(const TGSF& gsf, const TGsfToolOptions& options) const;
    int reportFitFailures(const TGsfFitTable& table, const TGsfToolOptions& options) const;

    void write(const std::string& text) const { console_(text); }
    void print(const std::string& text) const { console_(text + "\n"); }
    void printError(const std::string& message) const { console_("\rError: " + message + "\n"); }
    void status(const TGsfToolOptions& options, const std::string& text) const;
    void printUsage() const;
    void printCommandUsage(const std::string& command) const;

    TConsoleWriter console_;
};

// Replaces control characters, which a file's texts may hold, by "?" for the console.
std::string consoleSafe(const std::string& text);

}  // namespace qdat
