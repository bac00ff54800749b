// qdat_survey_sim: writes a simulated survey as a data file of the acquisition system.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "lib/sim_surveySimulator.h"
#include "platform/platform_error.h"

namespace {

// Help text printed to stdout by -h or --help, and to stderr after every error caught in main, so
// changes to options in parse should be mirrored here.
const char* const cUsage =
    "Usage: qdat_survey_sim [options]\n"
    "  -o, --output PATH        data file to write (default survey.json)\n"
    "      --truth PATH         also write the true gain A1, amounts and counts per spectrum (CSV)\n"
    "  -n, --spectra N          number of one-second spectra (default 300)\n"
    "      --size-mb X          write spectra until the file holds X MB (10^6 bytes); replaces -n\n"
    "      --channels N         MCA channels, 256 to 4096 (default 512)\n"
    "      --seed N             random seed (default 1)\n"
    "      --start-ms MS        time of the first reading, ms since 1970 (default 1718179200000)\n"
    "      --calibration FORM   scrambled (default), plain or none\n"
    "      --depth              add a depth counter\n"
    "      --legacy             write the line forms of older acquisition software (GPS and\n"
    "                           external data without descriptions, borehole results, and a\n"
    "                           scrambled calibration as a bare first line)\n"
    "      --no-markers         leave out the stop/start markers at the line turns\n"
    "      --origin LAT,LON     start of the first survey line in degrees (default 46.9,8.2;\n"
    "                           negative: south or west)\n"
    "Line shapes (the defaults write the acquisition system's own form):\n"
    "      --members LIST       order of a measurement's members (default id,eID,vT,v); leave\n"
    "                           out id for lines without it, e.g. vT,eID,v\n"
    "      --spaces             a space after every \":\" and \",\" between tokens\n"
    "      --crlf               CR LF line ends\n"
    "      --numbers FORM       scalar values as plain (default) numbers, in exponent form\n"
    "                           (4.712349150e+01) or mixed (each in one of several JSON forms)\n"
    "      --counts FORM        spectrum counts as integers (default) or decimals (12.0)\n"
    "      --bom                start the file with a UTF-8 byte-order mark\n"
    "  -h, --help               show this text\n";

// Result of parsing the command line: the simulator settings plus the two output paths and the
// help request.
struct TCommand {
    qdat::TSurveyOptions options;
    std::string output = "survey.json";
    // An empty path means no truth file is opened and the simulator gets an empty truth sink.
    std::string truth;
    bool help = false;
};

// Parses the whole of text as a T with std::from_chars, or throws naming the option; for example
// "300" gives 300, while "300x" fails because the parse stops before 'x'.
template <typename T>
T number(std::string_view option, std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejecting a partial parse matters here: from_chars alone would accept "12abc" as 12, and it
    // also refuses leading spaces and a leading '+'.
    if (error != std::errc() || end != text.data() + text.size())
        throw qdat::EQdatError("Invalid value '" + std::string(text) + "' for " + std::string(option) + ".");
    return value;
}

// Maps the --numbers word to the simulator's form; any other spelling, including other letter
// case, throws.
qdat::TSimNumberForm numberForm(std::string_view form) {
    if (form == "plain") return qdat::TSimNumberForm::nfPlain;
    if (form == "exponent") return qdat::TSimNumberForm::nfExponent;
    if (form == "mixed") return qdat::TSimNumberForm::nfMixed;
    throw qdat::EQdatError("Unknown number form '" + std::string(form) + "'.");
}

// True for counts written as decimals.
bool countForm(std::string_view form) {
    if (form == "integer") return false;
    if (form == "decimal") return true;
    throw qdat::EQdatError("Unknown count form '" + std::string(form) + "'.");
}

// Splits the text at the first comma into latitude and longitude; "46.9,8.2" gives 46.9 and 8.2,
// while "46.9,8.2,1" fails because "8.2,1" does not parse whole.
void setOrigin(qdat::TSurveyOptions& options, std::string_view option, std::string_view text) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        throw qdat::EQdatError("Invalid value '" + std::string(text) + "' for " + std::string(option) + ".");
    options.originLat = number<double>(option, text.substr(0, comma));
    options.originLon = number<double>(option, text.substr(comma + 1));
}

// Maps the --calibration word to the simulator's calibration form, throwing on any other word.
qdat::TSimCalibrationForm calibrationForm(std::string_view form) {
    if (form == "scrambled") return qdat::TSimCalibrationForm::scScrambled;
    if (form == "plain") return qdat::TSimCalibrationForm::scPlain;
    if (form == "none") return qdat::TSimCalibrationForm::scNone;
    throw qdat::EQdatError("Unknown calibration form '" + std::string(form) + "'.");
}

// Walks the arguments once, left to right; a repeated option overwrites the earlier value, and -h
// does not stop the loop, so a bad later argument still throws.
TCommand parse(int argc, char** argv) {
    TCommand c;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Consumes the next argument as this option's value by advancing i, so the loop does not
        // read the value as an option; it throws when the option is last.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) throw qdat::EQdatError("Missing value for " + std::string(arg) + ".");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") c.help = true;
        else if (arg == "-o" || arg == "--output") c.output = value();
        else if (arg == "--truth") c.truth = value();
        else if (arg == "-n" || arg == "--spectra") c.options.spectra = number<int64_t>(arg, value());
        else if (arg == "--size-mb") c.options.sizeMB = number<double>(arg, value());
        else if (arg == "--channels") c.options.channels = number<int32_t>(arg, value());
        else if (arg == "--seed") c.options.seed = number<uint64_t>(arg, value());
        else if (arg == "--start-ms") c.options.startMs = number<int64_t>(arg, value());
        else if (arg == "--calibration") c.options.calibration = calibrationForm(value());
        else if (arg == "--depth") c.options.depthCounter = true;
        else if (arg == "--legacy") c.options.legacyLines = true;
        else if (arg == "--no-markers") c.options.markers = false;
        else if (arg == "--origin") setOrigin(c.options, arg, value());
        else if (arg == "--members") c.options.shape.members = qdat::parseMemberOrder(value());
        else if (arg == "--spaces") c.options.shape.spaces = true;
        else if (arg == "--crlf") c.options.shape.crlf = true;
        else if (arg == "--numbers") c.options.shape.numbers = numberForm(value());
        else if (arg == "--counts") c.options.shape.decimalCounts = countForm(value());
        else if (arg == "--bom") c.options.shape.byteOrderMark = true;
        else throw qdat::EQdatError("Unknown option '" + std::string(arg) + "'.");
    }
    // Options not given keep the defaults of TCommand and TSurveyOptions.
    return c;
}

// Owns one file opened for writing and turns every failed open, write or close into an EQdatError
// carrying the path and the errno text.
class TOutputFile {
public:
    // Binary mode keeps the bytes exactly as the simulator produces them, so CR LF line ends from
    // --crlf are not altered on any platform.
    explicit TOutputFile(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
        if (!file_) fail();
    }
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    // Closes a file still open, for example when an exception leaves main early; a close error
    // here goes unreported.
    ~TOutputFile() {
        if (file_) std::fclose(file_);
    }
    void write(std::string_view block) {
        if (std::fwrite(block.data(), 1, block.size(), file_) != block.size()) fail();
    }
    // Clearing file_ before a possible throw keeps the destructor from closing the same stream
    // again.
    void close() {
        const int result = std::fclose(file_);
        file_ = nullptr;
        if (result != 0) fail();
    }

private:
    // Reads errno, so it must run right after the failing C library call.
    [[noreturn]] void fail() const {
        throw qdat::EQdatError("Cannot write " + path_ + ": " + std::strerror(errno) + ".");
    }
    std::string path_;
    std::FILE* file_;
};

}  // namespace

// Parses options, opens the data file and the optional truth file, streams the simulation into
// them, closes both and prints a summary; any failure ends with exit code 2.
int main(int argc, char** argv) {
    try {
        const TCommand command = parse(argc, argv);
        if (command.help) {
            std::cout << cUsage;
            return 0;
        }
        qdat::TSurveySimulator simulator(command.options);
        TOutputFile data(command.output);
        std::unique_ptr<TOutputFile> truth;
        // Stays empty unless a truth path was given; the simulator receives it either way.
        qdat::TTextBuffer::TSink truthSink;
        if (!command.truth.empty()) {
            truth = std::make_unique<TOutputFile>(command.truth);
            // Captures the owning pointer by reference; it stays valid because truth lives until
            // main returns.
            truthSink = [&truth](std::string_view block) { truth->write(block); };
        }
        simulator.run([&data](std::string_view block) { data.write(block); }, truthSink);
        // Explicit closes make flush errors throw and end in exit code 2 instead of being lost in
        // the destructor.
        data.close();
        if (truth) truth->close();
        // The summary goes to stderr, leaving stdout only for the help text.
        std::cerr << "Wrote " << simulator.spectraWritten() << " spectra, " << simulator.bytesWritten()
                  << " bytes to " << command.output << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "qdat_survey_sim: " << e.what() << "\n" << cUsage;
        return 2;
    }
}
