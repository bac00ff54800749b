/*
 * Runs the qdat_gsf command line. run picks the command and handles help and version, then has
 * parse fill TGsfToolOptions from the arguments and dispatches to info, fit, plot or map, turning
 * any exception into one error line and kFailure. Each command loads the GSF through load. fit,
 * plot and map get concentrations either from results stored by "fit --write" or from a new fit
 * through makeFitter, fitWithProgress and reportFitFailures, whose exit code is returned even when
 * the output is written. kUsageText is the one source of both the full help and each command's
 * help.
 */
#include "gsftool/gsftool_frontEnd.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "gammatools/gammatools_nuclides.h"
#include "gsftool/gsftool_depthLog.h"
#include "gsftool/gsftool_fitCSV.h"
#include "gsftool/gsftool_info.h"
#include "gsftool/gsftool_mapModule.h"
#include "gsftool/gsftool_spectrumPlot.h"
#include "gsftool/gsftool_trackPlot.h"
#include "platform/platform_asciiText.h"
#include "platform/platform_error.h"
#include "platform/platform_exportFileWriter.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_memory.h"
#include "platform/platform_numberText.h"
#include "platform/platform_replacingFile.h"
#include "platform/platform_thread.h"
#include "platform/platform_version.h"

namespace qdat {

namespace {

// One entry per printed line. printUsage prints the nullptr entry as the version line and
// printCommandUsage skips it. printCommandUsage relies on the layout: usage forms begin with
// "Usage: " or seven spaces, a form continues on lines of 16 spaces and "[", option lines have "-"
// within the first five columns, and option continuations begin with 22 spaces.
const char* const kUsageText[] = {
    "Inspects a GSF gamma spectra file, fits its spectra into concentrations and draws the survey.",
    nullptr,  // version line
    "",
    "Usage: qdat_gsf info <file.gsf>",
    "       qdat_gsf fit <file.gsf> [-m chi2|nnls|windows] [--ppm] [-o <out.csv>] [-w] [-j <n>] [-q]",
    "       qdat_gsf plot <file.gsf> -o <out.svg|out.png> [-c <column>] [-s <rows>] [--log] [-m ...] [--ppm] [-j <n>] [-q]",
    "       qdat_gsf map <file.gsf> -o <folder> [-c <columns>] [--cell <m>] [--blank <m>]",
    "                [--method mincurv|nearest] [--crs EPSG:<n>] [--ppm] [-m ...] [-j <n>] [-q]",
    "",
    "info                  Rows, columns, time range, calibration, spectra, stabilization groups",
    "                      and result grids of the file.",
    "fit                   Fits every row's stabilized spectrum with the file's calibration.",
    "plot                  Draws the survey track coloured by a column, or a summed spectrum.",
    "map                   Grids concentrations, count rate and dose rate as GeoTIFFs with pictures,",
    "                      a ternary K-Th-U image and the spectra as GeoPackage points.",
    "-m, --method          Fit method: chi2 (default), nnls or windows.",
    "    --ppm             Concentrations in ppm (potassium in %) instead of Bq/kg.",
    "-o, --output-file     The CSV table (fit), SVG or PNG picture (plot) or folder (map) to write.",
    "-w, --write           Stores the fit results in the file's output grid.",
    "-c, --column          Column that colours the track; defaults to the first concentration.",
    "                      map: the columns to grid, comma separated (\"DoseRate\" for the dose rate);",
    "                      defaults to every concentration, the count rate and the dose rate.",
    "    --cell            map: cell size in metres; defaults to a quarter of the line spacing.",
    "    --blank           map: cells farther than this (m) from a spectrum get no value; twice the cell.",
    "    --method          map: mincurv (minimum curvature, default) or nearest; a fit method too.",
    "    --crs             map: the projected system as EPSG:<n>; defaults to the survey's UTM zone.",
    "-s, --spectrum        Rows whose summed spectrum is drawn, as 10-69 or 3,5,8-9.",
    "    --log             Draws a borehole's depth log: a track per component against \"Depth\".",
    "-j, --threads         Threads that fit; defaults to every core.",
    "-q, --quiet           No progress.",
    "-h, --help            Prints this text.",
    "-v, --version         Prints the program's version.",
    "",
    "Examples: qdat_gsf fit survey.gsf --ppm -o survey_conc.csv",
    "          qdat_gsf plot survey.gsf -o track.svg -c 232-Th",
    "          qdat_gsf map survey.gsf -o maps --ppm",
};

// Options whose value is the next argument. parse passes the lowercased option, so "-O" takes a
// value just as "-o" does.
bool takesValue(const std::string& option) {
    for (const char* o : {"-m", "--method", "-o", "--output-file", "-c", "--column", "-s", "--spectrum", "-j",
                          "--threads", "--cell", "--blank", "--crs"})
        if (option == o) return true;
    return false;
}

// Which commands an option applies to.
bool applies(const std::string& option, const std::string& command) {
    // -q serves every command and info takes nothing else. The fit options and -o belong to fit,
    // plot and map, and any command that reaches the last line is plot, which also takes -c, -s
    // and --log. For example, applies("--crs", "plot") is false while applies("--crs", "map") is
    // true.
    if (option == "-q" || option == "--quiet") return true;
    if (command == "info") return false;
    for (const char* o : {"-m", "--method", "--ppm", "-o", "--output-file", "-j", "--threads"})
        if (option == o) return true;
    if (command == "fit") return option == "-w" || option == "--write";
    if (command == "map")
        return option == "-c" || option == "--column" || option == "--cell" || option == "--blank" || option == "--crs";
    return option == "-c" || option == "--column" || option == "-s" || option == "--spectrum" || option == "--log";
}

// Whether the output names the input through another spelling of the path or a link. The
// error_code form returns false instead of throwing when the check fails, for example when the
// output does not exist yet.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// Hands writeFileWhole the common writing-failed message for fileName as the error to raise.
void writeWhole(const std::string& fileName, const std::string& text) {
    writeFileWhole(fileName, text, writingFailedMessage(fileName));
}

// Goes by the extension alone, in any case, so "Track.PNG" counts; in plot every other name gets
// the SVG text.
bool isPngName(const std::string& fileName) { return lowerAscii(extractFileExt(fileName)) == ".png"; }

// Comma-separated names for error messages, such as "K, U, Th". It is empty for an empty list, so
// callers check the count and use their own wording.
std::string joinedNames(const TStringList& names) {
    std::string text;
    for (int i = 0; i < names.count(); ++i) text += (i > 0 ? ", " : "") + names[i];
    return text;
}

// The option a line of the usage text describes ("-m, --method ..." -> "-m", "    --ppm ..." ->
// "--ppm"); empty for other lines.
std::string optionOfLine(const std::string& line) {
    // A line counts only when its first non-space character is "-" within the first five columns,
    // which keeps out the 22-space continuation lines; the option ends at the first comma or
    // space. For "-j, --threads ..." start is 0 and the comma at 2 gives "-j".
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start > 4 || line[start] != '-') return "";
    return line.substr(start, line.find_first_of(", ", start) - start);
}

bool isHelpOption(const std::string& argument) {
    const std::string option = lowerAscii(argument);
    return option == "-h" || option == "--help";
}

// The leading carriage return lets each update overwrite the previous percentage on the same
// console line. A progress of 0.5 reaches the "0.0" pattern as 50.
std::string progressText(float progress) { return "\r" + formatNumber("0.0", progress * 100.0) + "%"; }

// Results stored by "fit --write" in the same unit serve unless a method is asked for.
bool storedResultsServe(const TGSF& gsf, const TGsfToolOptions& options, int32_t resultCount) {
    // Needs the output grid in the shape storeFitResults leaves: as many rows as the grid, and the
    // grid's own columns followed by exactly resultCount result columns. With 5 own columns and 8
    // result headers the output must have 13 columns. The stored unit must match --ppm; oxide
    // units or an explicit -m force a new fit.
    const TMPA& output = gsf.getOutput();
    return !options.methodGiven && gsf.rows() > 0 && output.rows() == gsf.rows() &&
           output.cols() == gsf.cols() + resultCount && gsf.asPPM() == options.ppm && !gsf.asOxides();
}


// A length in metres for --cell and --blank: finite, above 0 and below 10^7.
bool parseMetres(const std::string& text, double& metres) {
    // from_chars must consume the whole text, so "25m", " 25" and "+25" are refused. The negated
    // comparisons also refuse NaN, and the upper bound refuses infinity. On failure metres keeps
    // its value.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || !(value < 1e7)) return false;
    metres = value;
    return true;
}

// "EPSG:32632" (or the bare number).
bool parseEpsg(const std::string& text, int& code) {
    // Lowercased so that "EPSG:" in any case is stripped. The rest must be a whole positive int,
    // so "EPSG:" alone, "EPSG:-4326" or a number beyond int's range fails and code keeps its
    // value.
    std::string digits = lowerAscii(text);
    if (digits.rfind("epsg:", 0) == 0) digits = digits.substr(5);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value <= 0) return false;
    code = value;
    return true;
}

// Splits at every comma without trimming. "K,Th" gives {"K", "Th"}, "K, Th" gives {"K", " Th"},
// and a trailing comma adds an empty name.
std::vector<std::string> splitNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        names.push_back(text.substr(start, comma - start));
    names.push_back(text.substr(start));
    return names;
}

}  // namespace

// Every byte below 0x20, and DEL, becomes '?', so a file name or error text cannot move the cursor
// or send escape sequences to the terminal. Bytes from 0x80 are kept, so UTF-8 names stay whole;
// "a\tb" becomes "a?b".
std::string consoleSafe(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

TGsfTool::TGsfTool(TConsoleWriter console) : console_(std::move(console)) {}

// Case-insensitive. fmDefault marks an unknown name, which parse reports as an error rather than
// using as a fit mode.
TFitMode TGsfTool::methodFromText(const std::string& text) {
    const std::string m = lowerAscii(text);
    if (m == "chi2") return fmChiSquared;
    if (m == "nnls") return fmNNLS;
    if (m == "windows") return fmWindows;
    return fmDefault;
}

void TGsfTool::printUsage() const {
    // The nullptr entry of kUsageText becomes "Version " followed by the program's version.
    for (const char* line : kUsageText) print(line ? line : std::string("Version ") + programVersion());
}

// A command's help is cut from the whole text, so that the two cannot disagree.
void TGsfTool::printCommandUsage(const std::string& command) const {
    // Walks the help text once, so each continuation line is printed exactly when its head line
    // (usage form, command line or option) was printed.
    bool usage = false;
    bool formShown = false;  // whether the usage form that continuation lines belong to is shown
    bool shown = false;      // whether the option line that continuation lines belong to is shown
    for (const char* entry : kUsageText) {
        if (!entry) continue;
        const std::string line = entry;
        // A line of 16 spaces and "[" continues a form only while still among the forms. usage
        // stays set across "Usage: " and the seven-space "qdat_gsf" forms that follow it, and it
        // ends at the first other line.
        const bool formContinued = usage && line.rfind("                [", 0) == 0;
        usage = formContinued || line.rfind("Usage: ", 0) == 0 || (usage && line.rfind("       qdat_gsf ", 0) == 0);
        if (formContinued) {
            if (formShown) print(line);
            continue;
        }
        if (usage) {
            // "Usage: " and the seven aligning spaces are both seven characters long, so the form
            // starts at 7 either way. The matching form is printed with "Usage: " in front even
            // when it is not the first one.
            const std::string form = line.substr(7);
            formShown = form.rfind("qdat_gsf " + command + " ", 0) == 0;
            if (formShown) print("Usage: " + form);
            continue;
        }
        // The command's own description line, such as "map   Grids ...", is printed after a blank
        // line. Setting shown lets its 22-space continuation lines follow.
        if (line.rfind(command + " ", 0) == 0) {
            print("");
            print(line);
            shown = true;
            continue;
        }
        const std::string option = optionOfLine(line);
        if (!option.empty()) {
            // -h is kept for every command even though applies does not list it; -v is not kept
            // for any command.
            shown = applies(option, command) || option == "-h";
            if (shown) print(line);
        } else if (shown && line.rfind("                      ", 0) == 0) {
            print(line);
        } else {
            // Blank lines, other commands' lines and the examples end the current block, so their
            // continuation lines stay hidden.
            shown = false;
        }
    }
}

void TGsfTool::status(const TGsfToolOptions& options, const std::string& text) const {
    // Progress and notes go through here and vanish with -q, while printError takes no options and
    // is never silenced. Callers put the line ends into the text themselves.
    if (!options.quiet) write(text);
}

// Options are matched after lowercasing, while values and the file name keep their case. Each
// option must be known and must apply to the command before its value is taken. The checks after
// the loop need the whole command line, such as fit needing -o or -w.
bool TGsfTool::parse(const std::vector<std::string>& args, TGsfToolOptions& options) const {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string option = lowerAscii(args[i]);
        // An empty argument also lands here as the file name; it is then reported as no file
        // given, or replaced by a later file argument.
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
        // The value is the next argument as given, even when it starts with "-", so "-o -q" writes
        // to a file named "-q".
        if (takesValue(option)) {
            if (i + 1 >= args.size()) {
                printError("The option " + option + " needs a value.");
                return false;
            }
            value = args[++i];
        }
        // For map, -m doubles as the grid method. mincurv or nearest select the grid method
        // without marking a fit method, so stored fit results can still serve; any other value
        // falls through to the fit-method branch.
        if (options.command == "map" && (lowerAscii(value) == "mincurv" || lowerAscii(value) == "nearest") &&
            (option == "-m" || option == "--method")) {
            options.nearest = lowerAscii(value) == "nearest";
        } else if (option == "--cell" || option == "--blank") {
            if (!parseMetres(value, option == "--cell" ? options.cell : options.blank)) {
                printError("The option " + option + " needs a length in metres above 0.");
                return false;
            }
        } else if (option == "--crs") {
            if (!parseEpsg(value, options.epsg)) {
                printError("The option --crs needs a coordinate system as EPSG:<code>, e.g. EPSG:32632.");
                return false;
            }
        } else if (option == "-m" || option == "--method") {
            options.mode = methodFromText(value);
            options.methodGiven = true;
            if (options.mode == fmDefault) {
                printError("Unknown " + std::string(options.command == "map" ? "method" : "fit method") + " \"" +
                           consoleSafe(value) + "\": use chi2, nnls or windows" +
                           (options.command == "map" ? " to fit, mincurv or nearest to grid." : "."));
                return false;
            }
        } else if (option == "-j" || option == "--threads") {
            unsigned n = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
            // from_chars refuses a sign or trailing text, so "-1", "4x" and "" fail, and so do 0
            // and anything above 256.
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
            // Only -q and --quiet reach this branch; every other known option is handled above.
            options.quiet = true;
        }
    }
    if (options.file.empty()) {
        printError("No GSF file given. Try qdat_gsf --help.");
        return false;
    }
    // fit writes nothing on its own; -o and -w may be given together.
    if (options.command == "fit" && options.output.empty() && !options.write) {
        printError("Nothing to write: give -o <out.csv>, --write or both.");
        return false;
    }
    // --log gets this far only for plot, and it draws every component itself, so a column or row
    // choice would have no effect.
    if (options.log && (!options.column.empty() || !options.rows.empty())) {
        printError("A depth log draws every component: --log takes no -c or -s.");
        return false;
    }
    if (options.command == "map" && options.output.empty()) {
        printError("The maps need a folder: give -o <folder>.");
        return false;
    }
    if (options.command == "plot" && options.output.empty()) {
        printError("The picture needs a name: give -o <out.svg>.");
        return false;
    }
    // The extension is compared in lowercase, so ".SVG" passes. map's -o names a folder and gets
    // no such test.
    if (options.command == "plot" && !isPngName(options.output) &&
        lowerAscii(extractFileExt(options.output)) != ".svg") {
        printError("The picture " + consoleSafe(options.output) +
                   " is written as SVG or PNG only: give it the extension .svg or .png.");
        return false;
    }
    // Keeps -o from naming the input under any path spelling. "fit --write" replaces the input
    // through saveGsfReplacing and is not affected by this check.
    if (!options.output.empty() && sameFile(options.output, options.file)) {
        printError("The output " + consoleSafe(options.output) + " would replace the GSF file it is made from.");
        return false;
    }
    return true;
}

// Exit codes: kUsage for no arguments, an unknown command or a rejected command line; kSuccess for
// help and version; otherwise what the command returns, with kFailure for any exception it raises.
int TGsfTool::run(const std::vector<std::string>& args) {
    if (args.empty()) {
        printUsage();
        return kUsage;
    }
    // The command must come first. Only its name is lowercased here; parse lowercases each option
    // itself.
    const std::string command = lowerAscii(args[0]);
    if (command == "-h" || command == "--help") {
        printUsage();
        return kSuccess;
    }
    if (command == "-v" || command == "--version") {
        print(programVersion());
        return kSuccess;
    }
    if (command != "info" && command != "fit" && command != "plot" && command != "map") {
        printError("Unknown command \"" + consoleSafe(args[0]) + "\": use info, fit, plot or map.");
        return kUsage;
    }
    // Help is searched for before parsing, so "map x.gsf --bogus -h" prints map's help instead of
    // an error.
    for (size_t i = 1; i < args.size(); ++i)
        if (isHelpOption(args[i])) {
            printCommandUsage(command);
            return kSuccess;
        }
    TGsfToolOptions options;
    options.command = command;
    if (!parse(std::vector<std::string>(args.begin() + 1, args.end()), options)) return kUsage;
    // Every exception from loading, fitting or writing ends here as one sanitized error line.
    try {
        if (command == "info") return info(options);
        if (command == "fit") return fit(options);
        if (command == "map") return map(options);
        return plot(options);
    } catch (...) {
        printError(consoleSafe(TThread::currentExceptionMessage()));
        return kFailure;
    }
}

// Read errors of any kind are rewrapped by gsfReadFailure with the file name.
std::unique_ptr<TGSF> TGsfTool::load(const TGsfToolOptions& options) const {
    auto gsf = std::make_unique<TGSF>();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(options.file, ec);
    // What a GSF holds in memory is about its size on disk, a little more for the allocations.
    if (!ec) prepareHeapFor(static_cast<size_t>(bytes + bytes / 8));
    try {
        gsf->LoadFromFile(options.file, TGSF::TChannelPlace::cpLeftInFile);
    } catch (...) {
        throw EQdatError(gsfReadFailure(options.file, TThread::currentExceptionMessage()));
    }
    return gsf;
}

// The calibration is checked before any line is printed, so an unreadable one fails the command
// without a partial listing.
int TGsfTool::info(const TGsfToolOptions& options) const {
    const std::unique_ptr<TGSF> gsf = load(options);
    if (!calibrationReadable(*gsf)) throw EQdatError(calibrationFailure(options.file));
    for (const std::string& line : TGsfInfo(*gsf).lines(options.file)) print(consoleSafe(line));
    return kSuccess;
}

// Errors the fitter's constructor raises about the calibration get the file name in front. Other
// exceptions pass unchanged to run.
std::unique_ptr<TGsfFitter> TGsfTool::makeFitter(const TGSF& gsf, const TGsfToolOptions& options) const {
    try {
        return std::make_unique<TGsfFitter>(gsf, TGsfFitOptions{options.mode, options.threads});
    } catch (const EQdatError& e) {
        throw EQdatError(options.file + ": " + e.what());
    }
}

// The first status puts the row count on its own line and starts "0.0%". last begins as that same
// text, so a callback that would print an unchanged percentage is skipped. The closing "\r\n"
// moves past the progress line. The callback runs on the calling thread, so last is never shared.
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

// Unsolved rows are only a note, silenced by -q, and leave the exit code alone. Rows that raised
// errors print one error naming the first of them, such as "3 of 1200 rows could not be fitted;
// row 17: ...", and give kFailure.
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

// The CSV is written before failures are reported, so it holds every row, with empty cells for
// failed ones, even when the command ends with kFailure.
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
        // storeFitResults sets the --ppm unit on every result grid; saveGsfReplacing then puts the
        // new file in place of the old.
        storeFitResults(*gsf, table, options.ppm);
        saveGsfReplacing(*gsf, options.file);
        status(options, "Stored the fit results in " + options.file + "\n");
    }
    return result;
}

// A grid column named by -c is taken first. Otherwise it takes the fit result named by -c or,
// without -c, the first result header. result changes only when a fit runs, and then to
// reportFitFailures' code.
std::vector<double> TGsfTool::columnValues(TGSF& gsf, const TGsfToolOptions& options, std::string& title,
                                           int& result) const {
    std::vector<double> values;
    // indexOf gives a negative index when -c names no grid column; an empty -c skips the lookup.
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
    // Result index k covers concentrations [0, n), uncertainties [n, 2n), the count rate and its
    // uncertainty [2n, 2n + 2), and then the values without a unit. With n = 4: k = 5 is nuclide
    // 1's uncertainty (5 % 4) in its unit, k = 9 is in cps, and k = 10 has no unit.
    const int32_t code = k < 2 * n ? tools.getNuclideCode(k % n) : 0;
    const std::string unit = k < 2 * n ? TGsfFitCSV::unitOf(code, options.ppm) : k < 2 * n + 2 ? "cps" : "";
    title = unit.empty() ? results[k] : results[k] + " (" + unit + ")";
    // factor turns the table's Bq/kg into the title's unit. Stored results already match that
    // unit, as storedResultsServe requires, so the stored branch does not scale them.
    const float factor = tools.fitValueFactor(k, options.ppm);

    const TMPA& output = gsf.getOutput();
    if (storedResultsServe(gsf, options, results.count())) {
        status(options, "Using the fit results stored in " + options.file + "\n");
        values = output.getColumn(gsf.cols() + k);
        return values;
    }
    const std::unique_ptr<TGsfFitter> fitter = makeFitter(gsf, options);
    const TGsfFitTable table = fitWithProgress(*fitter, options, gsf.rows());
    result = reportFitFailures(table, options);
    // Rows that were not solved, whether unsolved or failed, stay NaN and are drawn without a
    // value.
    values.resize(static_cast<size_t>(gsf.rows()), NAN);
    for (int32_t r = 0; r < gsf.rows(); ++r)
        if (table.status[static_cast<size_t>(r)] == TRowFit::rfSolved) values[static_cast<size_t>(r)] = table.row(r)[k] * factor;
    return values;
}

// One track per standard spectrum, holding only its concentration, for the depth log. Titles are
// appended to the caller's vector in the same order. With no standard spectra, makeFitter raises
// the fitter's error.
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
        const float factor = tools.fitValueFactor(j, options.ppm);
        std::vector<double>& track = values[static_cast<size_t>(j)];
        track.resize(static_cast<size_t>(gsf.rows()), NAN);
        for (int32_t r = 0; r < gsf.rows(); ++r)
            if (table.status[static_cast<size_t>(r)] == TRowFit::rfSolved)
                track[static_cast<size_t>(r)] = table.concentration(r, j) * factor;
    }
    return values;
}

// The picture is built in memory as SVG and written only at the end, converted to PNG when the
// name asks for it. result carries kFailure from failed rows, but the picture is still written.
int TGsfTool::plot(const TGsfToolOptions& options) const {
    const std::unique_ptr<TGSF> gsf = load(options);
    if (gsf->rows() == 0) throw EQdatError(options.file + " has no rows to draw.");
    // A picture that cannot be written is told so before a long fit.
    if (isPngName(options.output)) TGsfMapModule::load();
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
    writeWhole(options.output, isPngName(options.output) ? TGsfMapModule::load().svgAsPng(svg) : svg);
    status(options, "Wrote " + options.output + "\n");
    return result;
}

// Every result column for map, in header order and already in the --ppm unit. Stored columns are
// used as kept; fitted ones are scaled by fitValueFactor, with NaN for rows not solved. The stored
// test is storedResultsServe's, plus at least one standard spectrum.
std::vector<std::vector<double>> TGsfTool::fitResults(TGSF& gsf, const TGsfToolOptions& options, int& result) const {
    const TGammaTools& tools = *gsf.gammaTools();
    const TStringList headers = tools.getFitresultHeaders();
    const int32_t n = tools.getNoOfSS();
    std::vector<std::vector<double>> columns(static_cast<size_t>(headers.count()));
    const TMPA& output = gsf.getOutput();
    const bool stored = !options.methodGiven && n > 0 && gsf.rows() > 0 && output.rows() == gsf.rows() &&
                        output.cols() == gsf.cols() + headers.count() && gsf.asPPM() == options.ppm &&
                        !gsf.asOxides();
    if (stored) {
        status(options, "Using the fit results stored in " + options.file + "\n");
        for (int32_t k = 0; k < headers.count(); ++k) columns[static_cast<size_t>(k)] = output.getColumn(gsf.cols() + k);
        return columns;
    }
    const std::unique_ptr<TGsfFitter> fitter = makeFitter(gsf, options);
    const TGsfFitTable table = fitWithProgress(*fitter, options, gsf.rows());
    result = reportFitFailures(table, options);
    for (int32_t k = 0; k < headers.count(); ++k) {
        const float factor = tools.fitValueFactor(k, options.ppm);
        std::vector<double>& column = columns[static_cast<size_t>(k)];
        column.assign(static_cast<size_t>(gsf.rows()), NAN);
        for (int32_t r = 0; r < gsf.rows(); ++r)
            if (table.status[static_cast<size_t>(r)] == TRowFit::rfSolved)
                column[static_cast<size_t>(r)] = table.row(r)[k] * factor;
    }
    return columns;
}

// The fit results and dose rate come from a fit when -c is absent or names a column the grid
// lacks; grid columns are added as layers when -c is given. The chosen layers, the K, U and Th
// layer indices and the point columns then go to the map writer.
int TGsfTool::map(const TGsfToolOptions& options) const {
    const std::unique_ptr<TGSF> gsf = load(options);
    if (gsf->rows() == 0) throw EQdatError(options.file + " has no rows to map.");
    // The places first: a file that cannot be mapped is told so before a long fit.
    const TGsfMapModule& module = TGsfMapModule::load();
    const std::unique_ptr<TGsfMapWriter> map = module.openMap(
        *gsf, options.file, TMapOptions{options.cell, options.blank, options.nearest, options.epsg, options.threads});
    const TGammaTools& tools = *gsf->gammaTools();
    const TStringList results = tools.getFitresultHeaders();
    const int32_t n = tools.getNoOfSS();
    const std::vector<std::string> wanted = options.column.empty() ? std::vector<std::string>{} : splitNames(options.column);
    bool needsFit = wanted.empty();
    // A fit runs only if some wanted name is not a grid column. -c naming only grid columns maps
    // them without fitting, and fitted stays empty.
    for (const std::string& name : wanted) needsFit = needsFit || gsf->getHeaders().indexOf(name) < 0;
    int result = kSuccess;
    std::vector<std::vector<double>> fitted;
    if (needsFit) fitted = fitResults(*gsf, options, result);

    // Every quantity the file can be mapped by, the default ones first.
    TMapSet available;
    int32_t codeColumn[3] = {-1, -1, -1};  // 40-K, 238-U, 232-Th among the fit results
    std::vector<std::string> defaults;
    // Fit layers are pushed first, so a name that is both a fit result and a grid column resolves
    // to the fit result in findLayer.
    for (int32_t k = 0; k < n && !fitted.empty(); ++k) {
        const int32_t code = tools.getNuclideCode(k);
        const std::string unit = TGsfFitCSV::unitOf(code, options.ppm);
        available.layers.push_back({results[k], unit.empty() ? results[k] : results[k] + " (" + unit + ")",
                                    fitted[static_cast<size_t>(k)]});
        defaults.push_back(results[k]);
        if (code == kNuclideK40) codeColumn[0] = k;
        if (code == kNuclideU238) codeColumn[1] = k;
        if (code == kNuclideTh232) codeColumn[2] = k;
    }
    if (!fitted.empty()) {
        // Index 2n of the results is the count rate, the last of the default layers before the
        // dose rate.
        available.layers.push_back({results[2 * n], results[2 * n] + " (cps)", fitted[static_cast<size_t>(2 * n)]});
        defaults.push_back(results[2 * n]);
    }
    // The dose rate needs K-40, U-238 and Th-232 all among the standard spectra. Each value is
    // brought back to Bq/kg, ppm values being divided by Bq2PPM, and weighted with doseRatePerBq.
    // A NaN in any of the three, as in a row without a solution, makes that row's dose NaN.
    if (!fitted.empty() && codeColumn[0] >= 0 && codeColumn[1] >= 0 && codeColumn[2] >= 0) {
        std::vector<double> dose(static_cast<size_t>(gsf->rows()));
        const int32_t codes[3] = {kNuclideK40, kNuclideU238, kNuclideTh232};
        for (size_t r = 0; r < dose.size(); ++r) {
            double sum = 0;
            for (int i = 0; i < 3; ++i) {
                const double value = fitted[static_cast<size_t>(codeColumn[i])][r];
                sum += doseRatePerBq(codes[i]) * (options.ppm ? value / Bq2PPM(codes[i], false) : value);
            }
            dose[r] = sum;
        }
        available.layers.push_back({"DoseRate", "Dose rate (nGy/h)", std::move(dose)});
        defaults.push_back("DoseRate");
    }
    // Grid columns are offered only when -c is given; the defaults never include them.
    for (int32_t c = 0; c < gsf->cols(); ++c)
        if (!wanted.empty())
            available.layers.push_back({gsf->getHeaders()[c], gsf->getHeaders()[c], module.columnValues(*gsf, c)});

    TMapSet set;
    const auto findLayer = [&](const std::string& name) -> const TMapLayer* {
        for (const TMapLayer& layer : available.layers)
            if (layer.name == name) return &layer;
        return nullptr;
    };
    // Layers are copied in the order asked for. A name that is not found raises an error listing
    // every available name.
    for (const std::string& name : wanted.empty() ? defaults : wanted) {
        const TMapLayer* layer = findLayer(name);
        if (!layer) {
            TStringList list;
            for (const TMapLayer& l : available.layers) list.add(l.name);
            throw EQdatError("No column \"" + consoleSafe(name) + "\" to map in " + options.file + "; there are " +
                             (list.count() > 0 ? joinedNames(list) : "none") + ".");
        }
        set.layers.push_back(*layer);
    }
    // The K, U and Th indices are set only for layers that are among those mapped, found by
    // comparing names with the fit result headers.
    for (size_t i = 0; i < set.layers.size(); ++i) {
        const auto k = static_cast<int32_t>(i);
        if (codeColumn[0] >= 0 && set.layers[i].name == results[codeColumn[0]]) set.potassium = k;
        if (codeColumn[1] >= 0 && set.layers[i].name == results[codeColumn[1]]) set.uranium = k;
        if (codeColumn[2] >= 0 && set.layers[i].name == results[codeColumn[2]]) set.thorium = k;
    }
    // The points carry every grid column and fit result.
    for (int32_t c = 0; c < gsf->cols(); ++c) set.pointColumns.push_back({gsf->getHeaders()[c], module.columnValues(*gsf, c)});
    // fitted is empty when no fit ran, so the points then carry only the grid columns.
    for (size_t k = 0; k < fitted.size(); ++k) set.pointColumns.push_back({results[static_cast<int32_t>(k)], fitted[k]});

    std::error_code error;
    // create_directories reports no error for a folder that already exists; is_directory also
    // refuses a path that exists as something other than a folder.
    std::filesystem::create_directories(options.output, error);
    if (error || !std::filesystem::is_directory(options.output))
        throw EQdatError("The folder " + options.output + " cannot be made: " + error.message());
    // The writer's notes go through status, so -q silences them too.
    map->write(set, options.output, [&](const std::string& text) { status(options, text); });
    return result;
}

}  // namespace qdat
