#include "gsftool/gsftool_frontEnd.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "gammatools/gammatools_nuclides.h"
#include "gsftool/gsftool_depthLog.h"
#include "gsftool/gsftool_fitCSV.h"
#include "gsftool/gsftool_info.h"
#include "gsftool/gsftool_pngPicture.h"
#include "gsftool/gsftool_spectrumPlot.h"
#include "gsftool/gsftool_trackPlot.h"
#include "export/unit_exportFileWriter.h"
#include "platform/platform_asciiText.h"
#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_heap.h"
#include "platform/platform_numberText.h"
#include "platform/platform_thread.h"
#include "platform/platform_version.h"

namespace qdat {

namespace {

const char* const kUsageText[] = {
    "Inspects a GSF gamma spectra file, fits its spectra into concentrations and draws the survey.",
    nullptr,  // version line
    "",
    "Usage: qdat_gsf info <file.gsf>",
    "       qdat_gsf fit <file.gsf> [-m chi2|nnls|windows] [--ppm] [-o <out.csv>] [-w] [-j <n>] [-q]",
    "       qdat_gsf plot <file.gsf> -o <out.svg|out.png> [-c <column>] [-s <rows>] [--log] [-m ...] [--ppm] [-j <n>] [-q]",
    "",
    "info                  Rows, columns, time range, calibration, spectra, stabilization groups",
    "                      and result grids of the file.",
    "fit                   Fits every row's stabilized spectrum with the file's calibration.",
    "plot                  Draws the survey track coloured by a column, or a summed spectrum.",
    "-m, --method          Fit method: chi2 (default), nnls or windows.",
    "    --ppm             Concentrations in ppm (potassium in %) instead of Bq/kg.",
    "-o, --output-file     The CSV table (fit) or SVG or PNG picture (plot) to write.",
    "-w, --write           Stores the fit results in the file's output grid.",
    "-c, --column          Column that colours the track; defaults to the first concentration.",
    "-s, --spectrum        Rows whose summed spectrum is drawn, as 10-69 or 3,5,8-9.",
    "    --log             Draws a borehole's depth log: a track per component against \"Depth\".",
    "-j, --threads         Threads that fit; defaults to every core.",
    "-q, --quiet           No progress.",
    "-h, --help            Prints this text.",
    "-v, --version         Prints the program's version.",
    "",
    "Examples: qdat_gsf fit survey.gsf --ppm -o survey_conc.csv",
    "          qdat_gsf plot survey.gsf -o track.svg -c 232-Th",
};

bool takesValue(const std::string& option) {
    for (const char* o : {"-m", "--method", "-o", "--output-file", "-c", "--column", "-s", "--spectrum", "-j",
                          "--threads"})
        if (option == o) return true;
    return false;
}

// Which commands an option applies to.
bool applies(const std::string& option, const std::string& command) {
    if (option == "-q" || option == "--quiet") return true;
    if (command == "info") return false;
    for (const char* o : {"-m", "--method", "--ppm", "-o", "--output-file", "-j", "--threads"})
        if (option == o) return true;
    if (command == "fit") return option == "-w" || option == "--write";
    return option == "-c" || option == "--column" || option == "-s" || option == "--spectrum" || option == "--log";
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

void writeWhole(const std::string& fileName, const std::string& text) {
    TExportFileWriter writer(fileName);
    writer.create();
    writer.write(text);
    writer.close();
}

bool isPngName(const std::string& fileName) { return lowerAscii(extractFileExt(fileName)) == ".png"; }

std::string joinedNames(const TStringList& names) {
    std::string text;
    for (int i = 0; i < names.count(); ++i) text += (i > 0 ? ", " : "") + names[i];
    return text;
}

// The option a line of the usage text describes ("-m, --method ..." -> "-m", "    --ppm ..." ->
// "--ppm"); empty for other lines.
std::string optionOfLine(const std::string& line) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start > 4 || line[start] != '-') return "";
    return line.substr(start, line.find_first_of(", ", start) - start);
}

bool isHelpOption(const std::string& argument) {
    const std::string option = lowerAscii(argument);
    return option == "-h" || option == "--help";
}

std::string progressText(float progress) { return "\r" + formatNumber("0.0", progress * 100.0) + "%"; }

// Results stored by "fit --write" in the same unit serve unless a method is asked for.
bool storedResultsServe(const TGSF& gsf, const TGsfToolOptions& options, int32_t resultCount) {
    const TMPA& output = gsf.getOutput();
    return !options.methodGiven && gsf.rows() > 0 && output.rows() == gsf.rows() &&
           output.cols() == gsf.cols() + resultCount && gsf.asPPM() == options.ppm && !gsf.asOxides();
}

}  // namespace

std::string consoleSafe(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

TGsfTool::TGsfTool(TConsoleWriter console) : console_(std::move(console)) {}

TFitMode TGsfTool::methodFromText(const std::string& text) {
    const std::string m = lowerAscii(text);
    if (m == "chi2") return fmChiSquared;
    if (m == "nnls") return fmNNLS;
    if (m == "windows") return fmWindows;
    return fmDefault;
}

void TGsfTool::printUsage() const {
    for (const char* line : kUsageText) print(line ? line : std::string("Version ") + programVersion());
}

// A command's help is cut from the whole text, so that the two cannot disagree.
void TGsfTool::printCommandUsage(const std::string& command) const {
    bool usage = false;
    bool shown = false;  // whether the option line that continuation lines belong to is shown
    for (const char* entry : kUsageText) {
        if (!entry) continue;
        const std::string line = entry;
        usage = line.rfind("Usage: ", 0) == 0 || (usage && line.rfind("       qdat_gsf ", 0) == 0);
        if (usage) {
            const std::string form = line.substr(7);
            if (form.rfind("qdat_gsf " + command + " ", 0) == 0) print("Usage: " + form);
            continue;
        }
        if (line.rfind(command + " ", 0) == 0) {
            print("");
            print(line);
            shown = true;
            continue;
        }
        const std::string option = optionOfLine(line);
        if (!option.empty()) {
            shown = applies(option, command) || option == "-h";
            if (shown) print(line);
        } else if (shown && line.rfind("                      ", 0) == 0) {
            print(line);
        } else {
            shown = false;
        }
    }
}

void TGsfTool::status(const TGsfToolOptions& options, const std::string& text) const {
    if (!options.quiet) write(text);
}

bool TGsfTool::parse(const std::vector<std::string>& args, TGsfToolOptions& options) const {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string option = lowerAscii(args[i]);
        if (option.empty() || option[0] != '-') {
            if (!options.file.empty()) {
                printError("Unexpected argument \"" + consoleSafe(args[i]) + "\": give one GSF file.");
                return false;
            }
            options.file = args[i];
            continue;
        }
        const bool known = takesValue(option) || option == "--ppm" || option == "-w" || option == "--write" ||
                           option == "-q" || option == "--quiet" || option == "--log";
        if (!known) {
            printError("Unknown option \"" + consoleSafe(args[i]) + "\". Try qdat_gsf --help.");
            return false;
        }
        if (!applies(option, options.command)) {
            printError("The option " + option + " does not apply to " + options.command + ".");
            return false;
        }
        std::string value;
        if (takesValue(option)) {
            if (i + 1 >= args.size()) {
                printError("The option " + option + " needs a value.");
                return false;
            }
            value = args[++i];
        }
        if (option == "-m" || option == "--method") {
            options.mode = methodFromText(value);
            options.methodGiven = true;
            if (options.mode == fmDefault) {
                printError("Unknown fit method \"" + consoleSafe(value) + "\": use chi2, nnls or windows.");
                return false;
            }
        } else if (option == "-j" || option == "--threads") {
            unsigned n = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (error != std::errc() || end != value.data() + value.size() || n < 1 || n > 256) {
                printError("The option " + option + " needs a number of threads from 1 to 256.");
                return false;
            }
            options.threads = n;
        } else if (option == "-o" || option == "--output-file") {
            options.output = value;
        } else if (option == "-c" || option == "--column") {
            options.column = value;
        } else if (option == "-s" || option == "--spectrum") {
            options.rows = value;
        } else if (option == "--ppm") {
            options.ppm = true;
        } else if (option == "-w" || option == "--write") {
            options.write = true;
        } else if (option == "--log") {
            options.log = true;
        } else {
            options.quiet = true;
        }
    }
    if (options.file.empty()) {
        printError("No GSF file given. Try qdat_gsf --help.");
        return false;
    }
    if (options.command == "fit" && options.output.empty() && !options.write) {
        printError("Nothing to write: give -o <out.csv>, --write or both.");
        return false;
    }
    if (options.log && (!options.column.empty() || !options.rows.empty())) {
        printError("A depth log draws every component: --log takes no -c or -s.");
        return false;
    }
    if (options.command == "plot" && options.output.empty()) {
        printError("The picture needs a name: give -o <out.svg>.");
        return false;
    }
    if (options.command == "plot" && !isPngName(options.output) &&
        lowerAscii(extractFileExt(options.output)) != ".svg") {
        printError("The picture " + consoleSafe(options.output) +
                   " is written as SVG or PNG only: give it the extension .svg or .png.");
        return false;
    }
    if (!options.output.empty() && sameFile(options.output, options.file)) {
        printError("The output " + consoleSafe(options.output) + " would replace the GSF file it is made from.");
        return false;
    }
    return true;
}

int TGsfTool::run(const std::vector<std::string>& args) {
    if (args.empty()) {
        printUsage();
        return kUsage;
    }
    const std::string command = lowerAscii(args[0]);
    if (command == "-h" || command == "--help") {
        printUsage();
        return kSuccess;
    }
    if (command == "-v" || command == "--version") {
        print(programVersion());
        return kSuccess;
    }
    if (command != "info" && command != "fit" && command != "plot") {
        printError("Unknown command \"" + consoleSafe(args[0]) + "\": use info, fit or plot.");
        return kUsage;
    }
    for (size_t i = 1; i < args.size(); ++i)
        if (isHelpOption(args[i])) {
            printCommandUsage(command);
            return kSuccess;
        }
    TGsfToolOptions options;
    options.command = command;
    if (!parse(std::vector<std::string>(args.begin() + 1, args.end()), options)) return kUsage;
    try {
        if (command == "info") return info(options);
        if (command == "fit") return fit(options);
        return plot(options);
    } catch (...) {
        printError(consoleSafe(TThread::currentExceptionMessage()));
        return kFailure;
    }
}

std::unique_ptr<TGSF> TGsfTool::load(const TGsfToolOptions& options) const {
    auto gsf = std::make_unique<TGSF>();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(options.file, ec);
    // What a GSF holds in memory is about its size on disk, a little more for the allocations.
    if (!ec) prepareHeapFor(static_cast<size_t>(bytes + bytes / 8));
    try {
        gsf->LoadFromFile(options.file);
    } catch (...) {
        throw EQdatError(gsfReadFailure(options.file, TThread::currentExceptionMessage()));
    }
    return gsf;
}

int TGsfTool::info(const TGsfToolOptions& options) const {
    const std::unique_ptr<TGSF> gsf = load(options);
    if (!calibrationReadable(*gsf)) throw EQdatError(calibrationFailure(options.file));
    for (const std::string& line : TGsfInfo(*gsf).lines(options.file)) print(consoleSafe(line));
    return kSuccess;
}

std::unique_ptr<TGsfFitter> TGsfTool::makeFitter(const TGSF& gsf, const TGsfToolOptions& options) const {
    try {
        return std::make_unique<TGsfFitter>(gsf, TGsfFitOptions{options.mode, options.threads});
    } catch (const EQdatError& e) {
        throw EQdatError(options.file + ": " + e.what());
    }
}

TGsfFitTable TGsfTool::fitWithProgress(const TGsfFitter& fitter, const TGsfToolOptions& options, int32_t rows) const {
    status(options, "Fitting " + std::to_string(rows) + " rows...\r\n0.0%");
    std::string last = progressText(0);
    TGsfFitTable table = fitter.run([&](float progress) {
        const std::string text = progressText(progress);
        if (text == last) return;
        last = text;
        status(options, text);
    });
    status(options, "\r\n");
    return table;
}

int TGsfTool::reportFitFailures(const TGsfFitTable& table, const TGsfToolOptions& options) const {
    if (table.unsolvedRows > 0)
        status(options, std::to_string(table.unsolvedRows) + " of " + std::to_string(table.rows()) +
                            " rows had no solution; their results are left empty.\n");
    if (table.failedRows == 0) return kSuccess;
    printError(options.file + ": " + std::to_string(table.failedRows) + " of " + std::to_string(table.rows()) +
               " rows could not be fitted; row " + std::to_string(table.firstFailedRow) + ": " +
               consoleSafe(table.firstFailure));
    return kFailure;
}

int TGsfTool::fit(const TGsfToolOptions& options) const {
    const std::unique_ptr<TGSF> gsf = load(options);
    const std::unique_ptr<TGsfFitter> fitter = makeFitter(*gsf, options);
    const TGsfFitTable table = fitWithProgress(*fitter, options, gsf->rows());
    if (!options.output.empty()) {
        TGsfFitCSV(*gsf, table, options.ppm).write(options.output);
        status(options, "Wrote " + options.output + " (" + std::to_string(table.rows()) + " rows)\n");
    }
    const int result = reportFitFailures(table, options);
    if (options.write) {
        // Rows that raised errors would store no results: the file is left as it was.
        if (result != kSuccess) {
            printError(options.file + " was not changed.");
            return result;
        }
        storeFitResults(*gsf, table, options.ppm);
        saveGsfReplacing(*gsf, options.file);
        status(options, "Stored the fit results in " + options.file + "\n");
    }
    return result;
}

std::vector<double> TGsfTool::columnValues(TGSF& gsf, const TGsfToolOptions& options, std::string& title,
                                           int& result) const {
    std::vector<double> values;
    const int32_t own = options.column.empty() ? -1 : gsf.getHeaders().indexOf(options.column);
    if (own >= 0) {
        title = gsf.getHeaders()[own];
        values = gsf.getColumn(own);
        // Drawn without a value (grey), not as 0.0.
        for (int32_t r = 0; r < gsf.rows(); ++r)
            if (TGsfFitCSV::isMissing(gsf, own, r)) values[static_cast<size_t>(r)] = NAN;
        return values;
    }
    const TGammaTools& tools = *gsf.gammaTools();
    const TStringList results = tools.getFitresultHeaders();
    const int32_t n = tools.getNoOfSS();
    // Without standard spectra there is no default: the fitter says why.
    if (options.column.empty() && n == 0) makeFitter(gsf, options);
    const std::string name = options.column.empty() ? results[0] : options.column;
    const int32_t k = results.indexOf(name);
    if (name.empty() || k < 0) {
        throw EQdatError("No column \"" + name + "\" in " + options.file + "; the grid has " +
                         (gsf.cols() > 0 ? joinedNames(gsf.getHeaders()) : "no columns") + ", the fit gives " +
                         (n > 0 ? joinedNames(results) : "nothing (no standard spectra)") + ".");
    }
    const int32_t code = k < 2 * n ? tools.getNuclideCode(k % n) : 0;
    const std::string unit = k < 2 * n ? TGsfFitCSV::unitOf(code, options.ppm) : k < 2 * n + 2 ? "cps" : "";
    title = unit.empty() ? results[k] : results[k] + " (" + unit + ")";
    const float factor = k < 2 * n && options.ppm ? Bq2PPM(code, false) : 1.0f;

    const TMPA& output = gsf.getOutput();
    if (storedResultsServe(gsf, options, results.count())) {
        status(options, "Using the fit results stored in " + options.file + "\n");
        values = output.getColumn(gsf.cols() + k);
        return values;
    }
    const std::unique_ptr<TGsfFitter> fitter = makeFitter(gsf, options);
    const TGsfFitTable table = fitWithProgress(*fitter, options, gsf.rows());
    result = reportFitFailures(table, options);
    values.resize(static_cast<size_t>(gsf.rows()), NAN);
    for (int32_t r = 0; r < gsf.rows(); ++r)
        if (table.status[static_cast<size_t>(r)] == TRowFit::rfSolved) values[static_cast<size_t>(r)] = table.row(r)[k] * factor;
    return values;
}

std::vector<std::vector<double>> TGsfTool::componentValues(TGSF& gsf, const TGsfToolOptions& options,
                                                           std::vector<std::string>& titles, int& result) const {
    const TGammaTools& tools = *gsf.gammaTools();
    const TStringList results = tools.getFitresultHeaders();
    const int32_t n = tools.getNoOfSS();
    std::vector<std::vector<double>> values(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        const int32_t code = tools.getNuclideCode(j);
        const std::string unit = TGsfFitCSV::unitOf(code, options.ppm);
        titles.push_back(unit.empty() ? results[j] : results[j] + " (" + unit + ")");
    }
    if (n > 0 && storedResultsServe(gsf, options, results.count())) {
        status(options, "Using the fit results stored in " + options.file + "\n");
        for (int32_t j = 0; j < n; ++j) values[static_cast<size_t>(j)] = gsf.getOutput().getColumn(gsf.cols() + j);
        return values;
    }
    const std::unique_ptr<TGsfFitter> fitter = makeFitter(gsf, options);
    const TGsfFitTable table = fitWithProgress(*fitter, options, gsf.rows());
    result = reportFitFailures(table, options);
    for (int32_t j = 0; j < n; ++j) {
        const float factor = options.ppm ? Bq2PPM(tools.getNuclideCode(j), false) : 1.0f;
        std::vector<double>& track = values[static_cast<size_t>(j)];
        track.resize(static_cast<size_t>(gsf.rows()), NAN);
        for (int32_t r = 0; r < gsf.rows(); ++r)
            if (table.status[static_cast<size_t>(r)] == TRowFit::rfSolved)
                track[static_cast<size_t>(r)] = table.concentration(r, j) * factor;
    }
    return values;
}

int TGsfTool::plot(const TGsfToolOptions& options) const {
    const std::unique_ptr<TGSF> gsf = load(options);
    if (gsf->rows() == 0) throw EQdatError(options.file + " has no rows to draw.");
    const std::string name = extractFileName(options.file);
    std::string svg;
    int result = kSuccess;
    if (options.log) {
        TDepthLog::depthColumn(*gsf, options.file);  // before any fit: without depths, no log
        std::vector<std::string> titles;
        const std::vector<std::vector<double>> components = componentValues(*gsf, options, titles, result);
        svg = TDepthLog::fromGsf(*gsf, components, titles, name + ": depth log", options.file).svg();
    } else if (!options.rows.empty()) {
        const TRowRanges rows = TSpectrumPlot::parseRows(options.rows, gsf->rows());
        const std::unique_ptr<TGsfFitter> fitter = makeFitter(*gsf, options);
        std::unique_ptr<TSpectrumPlot> picture;
        try {
            picture = std::make_unique<TSpectrumPlot>(*gsf, *fitter, rows, options.ppm);
        } catch (const EQdatError& e) {
            throw EQdatError(options.file + ": " + e.what());
        }
        svg = picture->svg(name + ": rows " + TGsfInfo::rangesText(rows, 5) + ", summed stabilized spectrum");
    } else {
        std::string title;
        const std::vector<double> values = columnValues(*gsf, options, title, result);
        TTrackPlot picture = TTrackPlot::fromGsf(*gsf, values, name + ": " + title, title);
        svg = picture.svg();
    }
    writeWhole(options.output, isPngName(options.output) ? renderSvgAsPng(svg) : svg);
    status(options, "Wrote " + options.output + "\n");
    return result;
}

}  // namespace qdat
