// End-to-end runs of the built qdat_gsf on a simulated survey exported by qdat_parser, with
// the simulator's truth, and on damaged and hostile files.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "gsftool/csv_table.h"
#include "gridfiles/unit_GSF.h"
#include "platform/folder_entries.h"

namespace qdat {
namespace {

using testing::builtProgram;
using testing::runExecutable;
using testing::TProgramRun;
using testing::TScratchDir;

// Size of the survey shared by the suite; the fit test below requires more than three quarters of
// these spectra (2250) to come out as rows.
constexpr int kSimulatedSpectra = 3000;
// A fixed seed makes the simulated survey and its truth file the same on every run, so the
// statistical limits below are checked against one known sample.
constexpr const char* kSeed = "7";

using test::readTable;
using test::TTable;

// One simulated survey for every test: its data file, truth and GSF.
class GsfToolCli : public ::testing::Test {
protected:
    // Runs once for the whole suite: the simulator writes s.json and truth.csv, then the parser
    // turns s.json into s.gsf. Each ASSERT returns early, so no later step runs on a missing file.
    static void SetUpTestSuite() {
        dir_ = new TScratchDir;
        const TProgramRun sim = runExecutable(builtProgram("qdat_survey_sim"), *dir_,
                                              {"-n", std::to_string(kSimulatedSpectra), "--seed", kSeed, "-o",
                                               "s.json", "--truth", "truth.csv"});
        ASSERT_EQ(sim.status, 0);
        const TProgramRun parser = runExecutable(builtProgram("qdat_parser"), *dir_, {"s.json", "-o", "s.gsf", "-q"});
        ASSERT_EQ(parser.status, 0) << parser.out;
        ASSERT_TRUE(dir_->exists("s.gsf"));
    }
    // Releases the shared directory object and clears the pointer, so nothing in a later suite can
    // reach it.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Runs the built qdat_gsf with the shared directory as its working place, so relative file
    // names in args resolve there.
    static TProgramRun gsfTool(const std::vector<std::string>& args) {
        return runExecutable(builtProgram("qdat_gsf"), *dir_, args);
    }
    // Shared by every test in the suite; tests that change a file work on a copy (w.gsf) or on
    // files of their own, so s.gsf stays as exported for the others.
    static TScratchDir* dir_;
};

TScratchDir* GsfToolCli::dir_ = nullptr;

TEST_F(GsfToolCli, InfoSummarisesTheExportedSurvey) {
    const TProgramRun run = gsfTool({"info", "s.gsf"});
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* expected :
         {"File: s.gsf\nRows: ", "Calibration:\n  OCF file information\n  Detector ID = SIM_NAI_0815\n",
          "  Number of standard spectra = 5\n", " of 512 channels, live time total ", "Failed groups: 0\n",
          "Output grid: 0 rows, 29 columns\nFurther result grids: none\nConcentration unit: Bq/kg\n"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    // The exported groups need no stabilization report and no fallback to runs of rows; these
    // lines must be absent from the summary.
    EXPECT_EQ(run.out.find("Stabilization: 0 groups"), std::string::npos);
    EXPECT_EQ(run.out.find("runs of rows"), std::string::npos) << "the export's groups should be found";
}

// The acceptance of the fit: the simulator's truth. Pulls (fitted - true) / uncertainty of
// every row have a mean within 0.2 and a spread of 0.7 to 1.3; sums of 60 rows agree with the
// truth within 3 uncertainties in at least 99 % of the cases; NNLS gives no negative value.
TEST_F(GsfToolCli, FitsAgreeWithTheSimulatedTruth) {
    const TProgramRun fit = gsfTool({"fit", "s.gsf", "-o", "c.csv"});
    ASSERT_EQ(fit.status, 0) << fit.out;
    const TTable fitted = readTable(dir_->read("c.csv"));
    const TTable truth = readTable(dir_->read("truth.csv"));
    // Truth rows keyed by their integer vT value; the pointers stay valid because truth is not
    // changed for the rest of the test.
    std::map<int64_t, const std::vector<std::string>*> byTime;
    for (const auto& row : truth.rows) byTime[std::stoll(row[truth.column("vT")])] = &row;

    const size_t timestamp = fitted.column("Timestamp");
    std::vector<const std::vector<std::string>*> truthOf;
    for (const auto& row : fitted.rows) {
        // Shifts the fitted day number by 25569 days and scales it to milliseconds, rounding
        // rather than truncating, so it equals the truth's integer key: day 25569.5 gives
        // 43200000.
        const auto ms = std::llround((std::stod(row[timestamp]) - 25569.0) * 86400000.0);
        const auto it = byTime.find(ms);
        ASSERT_NE(it, byTime.end()) << "no true row at " << row[timestamp];
        truthOf.push_back(it->second);
    }
    // Rows may be dropped by the fit, but at least 2250 of the 3000 spectra must come back.
    ASSERT_GT(fitted.rows.size(), kSimulatedSpectra * 3 / 4);

    const struct {
        const char* truth;
        const char* fitted;
    } nuclides[] = {{"K40", "40-K (Bq/kg)"}, {"U238", "238-U (Bq/kg)"}, {"Th232", "232-Th (Bq/kg)"}};
    int groups = 0, agreeing = 0;
    for (const auto& n : nuclides) {
        const size_t c = fitted.column(n.fitted), s = fitted.column(std::string("S ") + n.fitted);
        const size_t t = truth.column(n.truth);
        std::vector<double> pulls;
        double sum = 0, trueSum = 0, variance = 0;
        // Rows are taken in blocks of 60 consecutive fitted rows; a trailing block shorter than 60
        // is not counted.
        for (size_t i = 0; i < fitted.rows.size(); ++i) {
            const double value = std::stod(fitted.rows[i][c]), sigma = std::stod(fitted.rows[i][s]);
            const double trueValue = std::stod((*truthOf[i])[t]);
            // A pull is the fit error in units of its own uncertainty; for a well-behaved fit the
            // pulls have a mean near 0 and a spread near 1.
            pulls.push_back((value - trueValue) / sigma);
            sum += value;
            trueSum += trueValue;
            variance += sigma * sigma;
            if ((i + 1) % 60 == 0) {
                ++groups;
                // A block agrees when its summed error is within 3 times the combined uncertainty,
                // the square root of the summed variances. With 2400 rows there are 40 blocks per
                // nuclide, so 120 blocks in all.
                agreeing += std::fabs(sum - trueSum) <= 3 * std::sqrt(variance);
                // The sums restart for the next block of 60.
                sum = trueSum = variance = 0;
            }
        }
        double mean = 0, spread = 0;
        for (double p : pulls) mean += p / pulls.size();
        // Sample standard deviation, divided by n - 1, of the pulls.
        for (double p : pulls) spread += (p - mean) * (p - mean) / (pulls.size() - 1);
        spread = std::sqrt(spread);
        EXPECT_LT(std::fabs(mean), 0.2) << n.truth;
        EXPECT_GT(spread, 0.7) << n.truth;
        EXPECT_LT(spread, 1.3) << n.truth;
        std::printf("%s: pull mean %.3f, spread %.3f\n", n.truth, mean, spread);
    }
    std::printf("60-row sums within 3 uncertainties: %d of %d\n", agreeing, groups);
    // Over all three nuclides together: with 120 blocks, 0.99 * 120 = 118.8, so at least 119 must
    // agree.
    EXPECT_GE(agreeing, 0.99 * groups);

    // NNLS in ppm units; -q must silence all output, so the progress lines are absent here.
    const TProgramRun nnls = gsfTool({"fit", "s.gsf", "-m", "nnls", "--ppm", "-o", "n.csv", "-q"});
    ASSERT_EQ(nnls.status, 0) << nnls.out;
    EXPECT_EQ(nnls.out, "");
    const TTable positive = readTable(dir_->read("n.csv"));
    for (const char* name : {"40-K (%)", "238-U (ppm)", "232-Th (ppm)", "137-Cs (Bq/kg)", "Cosmics"}) {
        const size_t c = positive.column(name);
        // Non-negative least squares must give no value below zero in any component column.
        for (const auto& row : positive.rows) ASSERT_GE(std::stod(row[c]), 0.0) << name;
    }
}

TEST_F(GsfToolCli, ShowsProgressAndWritesTheTable) {
    const TProgramRun run = gsfTool({"fit", "s.gsf", "-o", "p.csv"});
    ASSERT_EQ(run.status, 0);
    const TTable table = readTable(dir_->read("p.csv"));
    const std::string rows = std::to_string(table.rows.size());
    // rfind(text, 0) == 0 tests that the output starts with text: the row count line, then a
    // progress line that later ones overwrite with "\r".
    EXPECT_EQ(run.out.rfind("Fitting " + rows + " rows...\r\n0.0%", 0), 0u) << run.out;
    // The last progress value, 100.0%, ends its line before the summary that names the written
    // file and its row count.
    EXPECT_NE(run.out.find("\r100.0%\r\nWrote p.csv (" + rows + " rows)\n"), std::string::npos) << run.out;
    // Eighteen columns: position, value and "S " uncertainty pairs for each component, then count
    // rate, Chi2, Stab and Tag.
    const std::vector<std::string> header{
        "Row", "Timestamp", "Lat", "Lon", "40-K (Bq/kg)", "S 40-K (Bq/kg)", "238-U (Bq/kg)", "S 238-U (Bq/kg)",
        "232-Th (Bq/kg)", "S 232-Th (Bq/kg)", "137-Cs (Bq/kg)", "S 137-Cs (Bq/kg)", "Cosmics", "S Cosmics",
        "Countrate (cps)", "Chi2", "Stab", "Tag"};
    EXPECT_EQ(table.header, header);
    // splitLine keeps a line's trailing empty cell, so a row whose last cells are empty still has
    // as many cells as the header.
    for (const auto& row : table.rows) ASSERT_EQ(row.size(), header.size());
}

// --write changes the file it fits, so the test works on a copy and leaves s.gsf for the other
// tests.
TEST_F(GsfToolCli, StoresResultsInTheFileAndDrawsThem) {
    std::filesystem::copy_file(dir_->path() / "s.gsf", dir_->path() / "w.gsf",
                               std::filesystem::copy_options::overwrite_existing);
    // The folder's entries before the run; equal entries afterwards show --write leaves no
    // temporary file behind.
    const std::set<std::string> before = test::folderEntries(dir_->path());
    const TProgramRun write = gsfTool({"fit", "w.gsf", "--ppm", "--write", "-q"});
    ASSERT_EQ(write.status, 0) << write.out;
    EXPECT_EQ(test::folderEntries(dir_->path()), before) << "a temporary was left";
    const TProgramRun info = gsfTool({"info", "w.gsf"});
    EXPECT_NE(info.out.find("Concentration unit: ppm\n"), std::string::npos) << info.out;
    // The fit results are now stored, so the output grid no longer has 0 rows.
    EXPECT_EQ(info.out.find("Output grid: 0 rows"), std::string::npos) << info.out;

    // The column is given as "232-th"; the title below shows it is matched to the 232-Th result in
    // ppm.
    const TProgramRun plot = gsfTool({"plot", "w.gsf", "-o", "stored.svg", "-c", "232-th", "--ppm"});
    ASSERT_EQ(plot.status, 0) << plot.out;
    // With results stored, plot uses them rather than fitting again, and says so.
    EXPECT_EQ(plot.out, "Using the fit results stored in w.gsf\nWrote stored.svg\n");
    EXPECT_NE(dir_->read("stored.svg").find(">w.gsf: 232-Th (ppm)</text>"), std::string::npos);
}

// Pictures are read back by an XML parser and drawn by an SVG renderer (scripts/setup.sh
// installs both).
TEST_F(GsfToolCli, PicturesAreWellFormedAndRender) {
    // Three pictures: the default track, the HDOP column, and a summed spectrum of rows 0-59 and
    // 100-159. In each list args[3] is the -o value.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"plot", "s.gsf", "-o", "track.svg", "-q"},
          std::vector<std::string>{"plot", "s.gsf", "-o", "hdop.svg", "-c", "HDOP", "-q"},
          std::vector<std::string>{"plot", "s.gsf", "-o", "spectrum.svg", "-s", "0-59,100-159", "-q"}}) {
        const TProgramRun plot = gsfTool(args);
        ASSERT_EQ(plot.status, 0) << plot.out;
        const std::string& svg = args[3];
        // xmllint checks that the SVG is well-formed XML; rsvg-convert must then draw it to a PNG.
        const TProgramRun lint = runExecutable("xmllint", *dir_, {"--noout", svg});
        EXPECT_EQ(lint.status, 0) << svg << ": " << lint.out;
        const TProgramRun render = runExecutable("rsvg-convert", *dir_, {"-o", svg + ".png", svg});
        ASSERT_EQ(render.status, 0) << svg << " did not render";
        // Bytes 1 to 3 of a PNG file spell "PNG", so this shows the renderer wrote an image.
        EXPECT_EQ(dir_->read(svg + ".png").substr(1, 3), "PNG");
    }
    // The column given as HDOP is titled hDOP in the picture.
    EXPECT_NE(dir_->read("hdop.svg").find(">s.gsf: hDOP</text>"), std::string::npos);
    EXPECT_NE(dir_->read("spectrum.svg").find(">s.gsf: rows 0-59, 100-159, summed stabilized spectrum</text>"),
              std::string::npos);
}

// A survey with a depth counter gets its depth log; the survey without one gets a clear error
// and no picture, before any fit.
TEST_F(GsfToolCli, DrawsTheDepthLogOfAFileWithDepths) {
    // A separate small survey with a depth counter, so the shared survey keeps no Depth column for
    // the error case below.
    const TProgramRun sim = runExecutable(builtProgram("qdat_survey_sim"), *dir_,
                                          {"-n", "400", "--seed", "4", "--depth", "-o", "depth.json"});
    ASSERT_EQ(sim.status, 0) << sim.out;
    ASSERT_EQ(runExecutable(builtProgram("qdat_parser"), *dir_, {"depth.json", "-o", "depth.gsf", "-q"}).status, 0);
    const TProgramRun log = gsfTool({"plot", "depth.gsf", "--log", "-o", "log.svg", "--ppm", "-q"});
    ASSERT_EQ(log.status, 0) << log.out;
    const std::string svg = dir_->read("log.svg");
    size_t curves = 0;
    // Counts every element of class log-curve; each search starts one byte past the last match so
    // a match is not found twice.
    for (size_t at = svg.find("class=\"log-curve\""); at != std::string::npos; at = svg.find("class=\"log-curve\"", at + 1))
        ++curves;
    EXPECT_EQ(curves, 5u);  // 40-K, 238-U, 232-Th, 137-Cs, Cosmics
    for (const char* title : {">depth.gsf: depth log</text>", ">40-K (%)</text>", ">232-Th (ppm)</text>", ">Depth</text>"})
        EXPECT_NE(svg.find(title), std::string::npos) << title;
    EXPECT_EQ(runExecutable("xmllint", *dir_, {"--noout", "log.svg"}).status, 0);
    ASSERT_EQ(runExecutable("rsvg-convert", *dir_, {"-o", "log.png", "log.svg"}).status, 0);
    EXPECT_EQ(dir_->read("log.png").substr(1, 3), "PNG");
    // Results stored by fit --write draw the same log without fitting again.
    ASSERT_EQ(gsfTool({"fit", "depth.gsf", "--write", "--ppm", "-q"}).status, 0);
    const TProgramRun stored = gsfTool({"plot", "depth.gsf", "--log", "-o", "stored.svg", "--ppm"});
    ASSERT_EQ(stored.status, 0) << stored.out;
    EXPECT_EQ(stored.out, "Using the fit results stored in depth.gsf\nWrote stored.svg\n");
    // The picture drawn from stored results is byte for byte the one drawn after a fresh fit.
    EXPECT_EQ(dir_->read("stored.svg"), svg);

    // s.gsf has no Depth column: status 1, an error naming the file, and no picture written.
    const TProgramRun none = gsfTool({"plot", "s.gsf", "--log", "-o", "none.svg"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "\rError: s.gsf has no \"Depth\" column: a depth log needs one.\n");
    EXPECT_FALSE(dir_->exists("none.svg"));
}

// A .png picture is the SVG picture drawn: decoded, it has the SVG's pixel size and the same
// pixels as the reference renderer gives for the SVG.
TEST_F(GsfToolCli, PngPicturesAreTheSvgPicturesDrawn) {
    // Two cases: the default picture and the spectrum of rows 0-59; the empty string means no -s
    // option is passed.
    for (const char* rows : {"", "0-59"}) {
        std::vector<std::string> args{"plot", "s.gsf", "-q"};
        if (*rows != '\0') args.insert(args.end(), {"-s", rows});
        // Copies the shared arguments and appends the output name, so the PNG and the SVG differ
        // only in -o.
        auto with = [&args](const char* output) {
            std::vector<std::string> a = args;
            a.insert(a.end(), {"-o", output});
            return a;
        };
        ASSERT_EQ(gsfTool(with("drawn.png")).status, 0) << rows;
        ASSERT_EQ(gsfTool(with("drawn.svg")).status, 0) << rows;
        ASSERT_EQ(runExecutable("rsvg-convert", *dir_, {"-o", "reference.png", "drawn.svg"}).status, 0);
        const std::string png = dir_->read("drawn.png");
        ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << rows;

        const std::string svg = dir_->read("drawn.svg");
        auto attribute = [&svg](const std::string& name) {
            const size_t at = svg.find(" " + name + "=\"");
            // Reads the integer after the first ` name="` in the SVG; the + 3 skips the space, the
            // equals sign and the quote. It gives -1 when the attribute is absent, so the size
            // checks fail.
            return at == std::string::npos ? -1 : std::stoi(svg.substr(at + name.size() + 3));
        };
        auto decode = [](const std::filesystem::path& path) {
            // Owns the decoded image and destroys it with cairo_surface_destroy when the lambda's
            // result goes out of scope.
            std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> s(
                cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
            return s;
        };
        const auto drawn = decode(dir_->path() / "drawn.png");
        const auto reference = decode(dir_->path() / "reference.png");
        ASSERT_EQ(cairo_surface_status(drawn.get()), CAIRO_STATUS_SUCCESS) << rows;
        ASSERT_EQ(cairo_surface_status(reference.get()), CAIRO_STATUS_SUCCESS);
        const int width = cairo_image_surface_get_width(drawn.get());
        const int height = cairo_image_surface_get_height(drawn.get());
        EXPECT_EQ(width, attribute("width")) << rows;
        EXPECT_EQ(height, attribute("height")) << rows;
        ASSERT_EQ(width, cairo_image_surface_get_width(reference.get()));
        ASSERT_EQ(height, cairo_image_surface_get_height(reference.get()));
        const int stride = cairo_image_surface_get_stride(drawn.get());
        // Equal strides let both buffers be indexed with the same byte offsets.
        ASSERT_EQ(stride, cairo_image_surface_get_stride(reference.get()));
        const unsigned char* a = cairo_image_surface_get_data(drawn.get());
        const unsigned char* b = cairo_image_surface_get_data(reference.get());
        int64_t differing = 0, inked = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 4; ++x) {
                // Counts differing bytes, not pixels; any difference fails the test.
                differing += a[y * stride + x] != b[y * stride + x];
                // Bytes below 0x80 mark dark ink; more than 1000 of them show the picture is not
                // blank.
                inked += a[y * stride + x] < 0x80;
            }
        EXPECT_EQ(differing, 0) << rows;
        EXPECT_GT(inked, 1000) << rows << ": the picture is blank";
    }
}

// Command lines that cannot be understood give status 2 and one error line; each line starts with
// "\r" so it overwrites any progress text.
TEST_F(GsfToolCli, CommandLinesItCannotReadGiveStatusTwo) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"fit", "s.gsf"}, "\rError: Nothing to write: give -o <out.csv>, --write or both.\n"},
        {{"plot", "s.gsf"}, "\rError: The picture needs a name: give -o <out.svg>.\n"},
        {{"plot", "s.gsf", "-o", "x.jpg"},
         "\rError: The picture x.jpg is written as SVG or PNG only: give it the extension .svg or .png.\n"},
        {{"fit", "s.gsf", "-o", "./s.gsf"}, "\rError: The output ./s.gsf would replace the GSF file it is made from.\n"},
        {{"fit", "s.gsf", "-m", "best", "-o", "x.csv"}, "\rError: Unknown fit method \"best\": use chi2, nnls or windows.\n"},
        {{"info", "s.gsf", "--write"}, "\rError: The option --write does not apply to info.\n"},
        {{"draw", "s.gsf"}, "\rError: Unknown command \"draw\": use info, fit, plot or map.\n"},
        {{"info"}, "\rError: No GSF file given. Try qdat_gsf --help.\n"},
        {{"info", "a.gsf", "b.gsf"}, "\rError: Unexpected argument \"b.gsf\": give one GSF file.\n"},
        {{"fit", "s.gsf", "-o"}, "\rError: The option -o needs a value.\n"},
        {{"fit", "s.gsf", "-j", "0", "-o", "x.csv"}, "\rError: The option -j needs a number of threads from 1 to 256.\n"},
        {{"plot", "s.gsf", "--log", "-c", "hDOP", "-o", "x.svg"}, "\rError: A depth log draws every component: --log takes no -c or -s.\n"},
        {{"fit", "s.gsf", "--log", "-o", "x.csv"}, "\rError: The option --log does not apply to fit.\n"},
    };
    for (const auto& c : cases) {
        const TProgramRun run = gsfTool(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.out, c.message);
    }
    // Rejected commands write nothing, not even the named outputs.
    EXPECT_FALSE(dir_->exists("x.csv"));
    EXPECT_FALSE(dir_->exists("x.jpg"));
    // With no arguments the tool prints its usage and still exits with status 2.
    const TProgramRun usage = gsfTool({});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out.rfind("Inspects a GSF gamma spectra file", 0), 0u);
    EXPECT_EQ(gsfTool({"--version"}).out, std::string(QDAT_VERSION) + "\n");
}

// Each command's help shows its own usage line and exactly the options that command takes.
TEST_F(GsfToolCli, EachCommandsHelpListsItsOwnOptions) {
    // For each command, shown texts must appear in its help and hidden ones must not; "fit  " with
    // two spaces matches the command list of the general help.
    const struct {
        std::vector<std::string> args;
        const char* usage;
        std::vector<const char*> shown, hidden;
    } cases[] = {
        {{"info", "--help"}, "Usage: qdat_gsf info <file.gsf>\n", {"-q, --quiet", "-h, --help"},
         {"-m, --method", "-o, --output-file", "-w, --write", "-c, --column", "fit  "}},
        {{"FIT", "s.gsf", "-H"}, "Usage: qdat_gsf fit <file.gsf> [-m chi2|nnls|windows]",
         {"-m, --method", "--ppm", "-o, --output-file", "-w, --write", "-j, --threads", "fit  "},
         {"-c, --column", "-s, --spectrum", "info  ", "plot  ", "-v, --version"}},
        {{"plot", "--help"}, "Usage: qdat_gsf plot <file.gsf> -o <out.svg|out.png>",
         {"-c, --column", "-s, --spectrum", "--log", "-m, --method", "10-69 or 3,5,8-9"},
         {"-w, --write", "--cell", "Usage: qdat_gsf fit", "Examples:"}},
        {{"map", "--help"}, "Usage: qdat_gsf map <file.gsf> -o <folder> [-c <columns>]",
         {"\n                [--method mincurv|nearest]", "--cell", "--blank", "--crs", "-c, --column", "--ppm"},
         {"-w, --write", "-s, --spectrum", "--log", "Usage: qdat_gsf plot"}},
    };
    for (const auto& c : cases) {
        const TProgramRun run = gsfTool(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0];
        EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
        for (const char* text : c.shown) EXPECT_NE(run.out.find(text), std::string::npos) << c.args[0] << ": " << text;
        for (const char* text : c.hidden) EXPECT_EQ(run.out.find(text), std::string::npos) << c.args[0] << ": " << text;
    }
    // The general help lists every command and options of several commands.
    const TProgramRun whole = gsfTool({"--help"});
    EXPECT_EQ(whole.status, 0);
    for (const char* text : {"Usage: qdat_gsf info", "qdat_gsf fit", "qdat_gsf plot", "-w, --write", "-c, --column"})
        EXPECT_NE(whole.out.find(text), std::string::npos) << text;
}

// The command line is valid but the work fails: status 1.
TEST_F(GsfToolCli, WorkThatFailsIsReportedWithStatusOne) {
    const TProgramRun missing = gsfTool({"info", "none.gsf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out.rfind("\rError: Reading none.gsf failed: Cannot open file", 0), 0u) << missing.out;

    const TProgramRun column = gsfTool({"plot", "s.gsf", "-o", "x.svg", "-c", "Uranium"});
    EXPECT_EQ(column.status, 1);
    // The error lists the grid's columns and then the columns the fit gives, so a mistyped name
    // can be corrected.
    EXPECT_NE(column.out.find("\rError: No column \"Uranium\" in s.gsf; the grid has Spectrum No, Timestamp, "),
              std::string::npos)
        << column.out;
    EXPECT_NE(column.out.find("Stab, the fit gives 40-K, 238-U, 232-Th, 137-Cs, Cosmics, S 40-K, "), std::string::npos);

    // Rows beyond the survey's last row are rejected with the valid range.
    const TProgramRun rows = gsfTool({"plot", "s.gsf", "-o", "x.svg", "-s", "5-100000"});
    EXPECT_EQ(rows.status, 1);
    EXPECT_NE(rows.out.find("\rError: Invalid rows \"5-100000\": give row numbers from 0 to "), std::string::npos);

    const TProgramRun windows = gsfTool({"fit", "s.gsf", "-m", "windows", "-o", "x.csv", "-q"});
    // The windows method is accepted and fits the survey without error.
    EXPECT_EQ(windows.status, 0) << windows.out;
}

// Maps and PNG pictures come from a module loaded on demand: everything else runs without it,
// and those commands alone fail, naming the module's file.
TEST_F(GsfToolCli, OnlyMapsAndPngNeedTheMapModule) {
    // Reads the program file as bytes, to search for the names of libraries it links.
    const std::string program = dir_->read(builtProgram("qdat_gsf"));
    // A library the program links is named in its string table, between two NULs.
    for (const char* library : {"libgdal.so", "libgmt.so", "librsvg-2.so", "libcairo.so"})
        EXPECT_EQ(program.find(std::string(1, '\0') + library), std::string::npos) << "qdat_gsf itself links " << library;

    // A copy of the program with no module beside it nor in the library folder beside its own.
    const std::filesystem::path bin = dir_->path() / "alone" / "bin";
    // A copy of the program in alone/bin, with no module beside it and none in alone/lib.
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(builtProgram("qdat_gsf"), bin / "qdat_gsf",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string alone = (bin / "qdat_gsf").string();
    const auto run = [&](const std::vector<std::string>& args) { return runExecutable(alone, *dir_, args); };
    EXPECT_EQ(run({"--help"}).status, 0);
    EXPECT_EQ(run({"info", "s.gsf"}).status, 0);
    EXPECT_EQ(run({"plot", "s.gsf", "-o", "alone.svg", "-c", "hDOP", "-q"}).status, 0);
    EXPECT_TRUE(dir_->exists("alone.svg"));
    // The error names the module's path under the lib folder beside the copy's bin folder.
    const std::string installed = (dir_->path() / "alone" / "lib").string() + "/";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"plot", "s.gsf", "-o", "alone.png", "-c", "hDOP", "-q"}, {"map", "s.gsf", "-o", "alone-maps", "-q"}}) {
        const TProgramRun missing = run(args);
        EXPECT_EQ(missing.status, 1) << args[0];
        // Each command that needs the module fails with status 1, and the error starts with that
        // folder and ends with the missing file's name.
        EXPECT_EQ(missing.out.rfind("\rError: The map and PNG module " + installed, 0), 0u) << missing.out;
        EXPECT_NE(missing.out.find("/qdat/qdat_gsf_maps.so is missing: No such file or directory.\n"),
                  std::string::npos)
            << missing.out;
    }
    // Neither failed command leaves a partial output behind.
    EXPECT_FALSE(dir_->exists("alone.png"));
    EXPECT_FALSE(dir_->exists("alone-maps"));

    // A damaged module beside the program is the one named.
    { std::ofstream(bin / "qdat_gsf_maps.so") << "not a library\n"; }
    // A file that is no library, placed beside the program, is tried and named in the error.
    const TProgramRun broken = run({"map", "s.gsf", "-o", "alone-maps", "-q"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out.rfind("\rError: The map and PNG module " + (bin / "qdat_gsf_maps.so").string() +
                                   " cannot be loaded: ",
                               0),
              0u)
        << broken.out;
    // Commands that do not need the module still work with the damaged module present.
    EXPECT_EQ(run({"info", "s.gsf"}).status, 0);
}

// Reads four bytes at offset as a little-endian int32, lowest byte first: bytes 01 02 00 00 give
// 513.
int32_t int32At(const std::string& bytes, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
    return static_cast<int32_t>(v);
}

// Files that are no GSF file, and a GSF file cut short where each of its parts begins to be
// lost: the file is named and the fault said, with status 1.
TEST_F(GsfToolCli, FilesThatAreNoGsfFileOrAreCutShortAreNamed) {
    const std::string survey = dir_->read("s.gsf");
    // The grid comes first: version, header text, column and row counts, cells, tags.
    const int32_t headerBytes = int32At(survey, 2);
    const int64_t cols = int32At(survey, 6 + headerBytes), rows = int32At(survey, 10 + headerBytes);
    // End of the grid: 14 bytes of counts and length fields, plus 8 bytes per cell and 4 per row.
    // With a 100-byte header, 20 columns and 3000 rows: 14 + 100 + 480000 + 12000 = 492114.
    const size_t gridEnd = static_cast<size_t>(14 + headerBytes + cols * rows * 8 + rows * 4);
    // The grid must end before the middle of the file, so the cut points below fall in order:
    // grid, backgrounds, spectra, calibration.
    ASSERT_LT(gridEnd, survey.size() / 2);
    const struct {
        const char* name;
        std::string content;
        std::string message;
    } cases[] = {
        {"data.json", dir_->read("s.json"), "data.json is no GSF file."},
        {"empty.gsf", "", "empty.gsf is empty: no GSF file."},
        {"one.gsf", survey.substr(0, 1), "one.gsf is no GSF file."},
        {"header.gsf", survey.substr(0, 40), "header.gsf is cut short: it ends inside its data."},
        {"grid.gsf", survey.substr(0, gridEnd), "grid.gsf holds a grid only: an MPA file, or a GSF file cut short."},
        {"backgrounds.gsf", survey.substr(0, gridEnd + 100), "backgrounds.gsf is cut short: it ends inside its data."},
        {"spectra.gsf", survey.substr(0, survey.size() / 2),
         "spectra.gsf is cut short or damaged: its spectra do not match its rows."},
        {"calibration.gsf", survey.substr(0, survey.size() - 40),
         "calibration.gsf is cut short or damaged: its calibration cannot be read."},
    };
    // Each damaged file is read by info and must give status 1 with exactly its one error line.
    for (const auto& c : cases) {
        dir_->write(c.name, c.content);
        const TProgramRun run = gsfTool({"info", c.name});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out, "\rError: " + c.message + "\n");
    }
    // The other commands read the file the same way.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"fit", "data.json", "-o", "x.csv"},
                                                 std::vector<std::string>{"plot", "data.json", "-o", "x.svg"}}) {
        const TProgramRun run = gsfTool(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.out, "\rError: data.json is no GSF file.\n");
    }
}

// Every seed of the grid files' fuzz corpus, whole and cut short at many places, through every
// command: a clean error with status 1, or a result; never a crash.
TEST_F(GsfToolCli, DamagedFilesGiveCleanErrors) {
    // The fuzz corpus of GSF seeds, found relative to the test data folder.
    const std::filesystem::path corpus = std::filesystem::path(QDAT_TEST_DATA_DIR) / ".." / ".." / "fuzz" / "corpus" / "gsf";
    std::vector<std::string> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string survey = dir_->read("s.gsf");
    // Two cut-short copies of the real survey are added to the corpus seeds.
    inputs.push_back(survey.substr(0, survey.size() / 2));
    inputs.push_back(survey.substr(0, 100));
    ASSERT_GE(inputs.size(), 8u);
    int failures = 0, runs = 0;
    for (const std::string& whole : inputs) {
        // Six cut lengths per input; substr clamps a cut longer than the input, so for short seeds
        // the cuts at 40 and 3 may give the whole input.
        for (size_t cut : {whole.size(), whole.size() * 7 / 8, whole.size() / 2, whole.size() / 5, size_t{40}, size_t{3}}) {
            dir_->write("d.gsf", whole.substr(0, cut));
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"info", "d.gsf"}, std::vector<std::string>{"fit", "d.gsf", "-o", "d.csv", "-q"},
                  std::vector<std::string>{"plot", "d.gsf", "-o", "d.svg", "-q"}}) {
                const TProgramRun run = gsfTool(args);
                ++runs;
                // Any status other than 0 or 1 stops the test at once, naming the command and cut.
                ASSERT_TRUE(run.status == 0 || run.status == 1) << args[0] << " at " << cut << ": " << run.status;
                if (run.status == 1) {
                    ++failures;
                    EXPECT_EQ(run.out.find("\rError: "), 0u) << run.out;
                }
            }
        }
    }
    // Most of the damaged inputs must be rejected, not just a few.
    EXPECT_GT(failures, runs / 2);
}

// The last spectrum of a survey has no GPS or depth reading after it, so the export had no
// position for it: its row carries the missing-values bit (the cells keep 0.0, the row stays
// untagged), and the fit table leaves those cells empty rather than placing it at 0 / 0.
TEST(GsfToolMissingValues, RowsWithoutAPositionAreMarkedAndLeftEmpty) {
    // A scratch folder of its own and a survey with depths, so the shared survey is untouched.
    TScratchDir dir;
    ASSERT_EQ(runExecutable(builtProgram("qdat_survey_sim"), dir, {"-n", "400", "--depth", "-o", "d.json"}).status, 0);
    const TProgramRun parser = runExecutable(builtProgram("qdat_parser"), dir, {"d.json", "-o", "d.gsf", "-q"});
    ASSERT_TRUE(dir.exists("d.gsf")) << parser.out;
    TGSF gsf;
    gsf.LoadFromFile((dir.path() / "d.gsf").string());
    const int32_t rows = gsf.rows(), last = rows - 1;
    ASSERT_GT(rows, 300);
    std::vector<bool> missing(static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r) {
        // The missing-values bit of the row's reason marks a row without a position.
        missing[static_cast<size_t>(r)] = (gsf.GetReason(r) & TGSF::kMissingValuesReason) != 0;
        EXPECT_FALSE(gsf.IsTagged(r)) << r;
    }
    EXPECT_TRUE(missing[static_cast<size_t>(last)]);
    // Only a few rows, fewer than 5, may lack a position.
    EXPECT_LT(std::count(missing.begin(), missing.end(), true), 5);
    for (const char* name : {"Lat", "Lon", "Depth"}) EXPECT_EQ(gsf.value(gsf.getHeaders().indexOf(name), last), 0.0);

    const TProgramRun fit = runExecutable(builtProgram("qdat_gsf"), dir, {"fit", "d.gsf", "-o", "d.csv", "-q"});
    ASSERT_EQ(fit.status, 0) << fit.out;
    const TTable table = readTable(dir.read("d.csv"));
    ASSERT_EQ(table.rows.size(), static_cast<size_t>(rows));
    for (const char* name : {"Lat", "Lon", "Depth"}) {
        const size_t c = table.column(name);
        for (int32_t r = 0; r < rows; ++r) {
            const std::string& cell = table.rows[static_cast<size_t>(r)][c];
            // A cell is left empty only when its row is marked and the stored value is 0.0; marked
            // rows with real values keep them.
            if (missing[static_cast<size_t>(r)] && gsf.value(gsf.getHeaders().indexOf(name), r) == 0.0)
                EXPECT_EQ(cell, "") << name << " of row " << r;
            else
                EXPECT_NE(cell, "") << name << " of row " << r;
        }
    }
    // The last row stays untagged: its Tag cell is "0".
    EXPECT_EQ(table.rows[static_cast<size_t>(last)][table.column("Tag")], "0");

    // The track leaves out the rows without a place.
    const TProgramRun plot = runExecutable(builtProgram("qdat_gsf"), dir, {"plot", "d.gsf", "-o", "d.svg", "-q"});
    ASSERT_EQ(plot.status, 0) << plot.out;
    int32_t placed = 0;
    // Counts rows with a place, using the same test as the table above, for the count the picture
    // must state.
    for (int32_t r = 0; r < rows; ++r) placed += !(missing[static_cast<size_t>(r)] && gsf.value(gsf.getHeaders().indexOf("Lat"), r) == 0.0);
    EXPECT_LT(placed, rows);
    // The picture states how many of the rows it placed.
    EXPECT_NE(dir.read("d.svg").find(">" + std::to_string(placed) + " of " + std::to_string(rows) + " rows, "),
              std::string::npos);
}

}  // namespace
}  // namespace qdat

namespace qdat {
namespace {

// The README shows the first lines of the example survey's concentrations and its track, and
// examples/ keeps both pictures: they must be what the programs make of the example today.
TEST(GsfToolExample, TheReadmeAndTheExamplePicturesShowWhatTheProgramsGive) {
    using testing::fixture;
    // The example's data and parser template are copied into a scratch folder and turned into
    // survey.gsf.
    TScratchDir dir;
    dir.write("survey.json", fixture("../../examples/survey.json"));
    dir.write("survey.parser", fixture("../../examples/survey.parser"));
    ASSERT_EQ(runExecutable(builtProgram("qdat_parser"), dir, {"survey.json", "-t", "survey.parser", "-o", "survey.gsf", "-q"}).status, 0);
    // Runs qdat_gsf and checks its status only; the outputs are compared below.
    const auto tool = [&dir](const std::vector<std::string>& args) {
        const TProgramRun run = runExecutable(builtProgram("qdat_gsf"), dir, args);
        EXPECT_EQ(run.status, 0) << run.out;
    };
    tool({"fit", "survey.gsf", "-o", "survey_concentrations.csv", "-q"});
    tool({"plot", "survey.gsf", "-o", "survey_track.svg", "-q"});
    tool({"plot", "survey.gsf", "-o", "survey_spectrum.svg", "-s", "0-59", "-q"});
    // The generated pictures must be byte for byte the ones kept in examples/.
    EXPECT_EQ(dir.read("survey_track.svg"), fixture("../../examples/survey_track.svg"));
    EXPECT_EQ(dir.read("survey_spectrum.svg"), fixture("../../examples/survey_spectrum.svg"));

    const std::string readme = fixture("../../README.md");
    const size_t intro = readme.find("The concentrations CSV starts like this");
    ASSERT_NE(intro, std::string::npos);
    // The block starts after the first "```\n" fence following the intro; the + 4 skips the fence
    // and its newline.
    const size_t block = readme.find("```\n", intro) + 4;
    const std::string shown = readme.substr(block, readme.find("```", block) - block);
    // The CSV must begin with exactly the text the README shows, up to the closing fence.
    EXPECT_EQ(dir.read("survey_concentrations.csv").substr(0, shown.size()), shown);
    EXPECT_NE(readme.find("](examples/survey_track.svg)"), std::string::npos);
}

}  // namespace
}  // namespace qdat
