/*
 * Tests for the GSF exporter. TGSFSurvey adds rows with a spectrum, live time and a position,
 * together with a calibration string, and runs the exporter with the spectrum required and every
 * quantity exported. The written file is loaded again with TGSF to check its columns, spectra,
 * stabilization values, tags and reasons, and its calibration data. Other tests check how
 * calibration strings are read (plain or scrambled, first string only), and that failures leave no
 * file or temporary file behind. They also cover column-name collisions, the static makeSpectrum
 * and headerFor, and progress reporting.
 */
#include "export/unit_exporterGSF.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "export/export_testSupport.h"
#include "gammatools/gammatools_simSupport.h"
#include "gridfiles/unit_GSF.h"
#include "platform/folder_entries.h"
#include "platform/platform_encrypt.h"
#include "platform/platform_exportFileWriter.h"

namespace qdat {
namespace {

using namespace exporttest;

std::string plainCalibration() { return calibrationToJSON(*testing::simTools()); }

// The load result is not checked here; the later checks on headers and rows catch a failed load.
std::unique_ptr<TGSF> loadGSF(const std::string& path) {
    auto gsf = std::make_unique<TGSF>();
    gsf->LoadFromFile(path);
    return gsf;
}

std::vector<std::string> headersOf(const TMPA& grid) {
    std::vector<std::string> headers;
    for (int i = 0; i < grid.getHeaders().count(); ++i) headers.push_back(grid.getHeaders()[i]);
    return headers;
}

// A spectrometer with its spectrum and live time, a GPS receiver with two positions, and a
// depth counter; one row per second.
struct TGSFSurvey : TSurvey {
    // addRow adds values in the order spectrum, live time, Lat, Lon.
    // FlatNoiseTagsEveryRowAsAFailedGroup relies on that order when it edits the last entries of a
    // row.
    TRecordQuantity* spectrum = addQuantity(spectrometer, "Spectrum", 1.0f);
    TRecordQuantity* livetime = addQuantity(spectrometer, "Livetime", 0.001f);
    TRecordQuantity* lat = addQuantity(gps, "Lat", 1e-7f);
    TRecordQuantity* lon = addQuantity(gps, "Lon", 1e-7f);
    double t0 = dayNumber(2024, 5, 1, 10);

    TGSFSurvey() {
        spectrum->qType = "array";
        // The project starts with one calibration string, which the export reads.
        project.addOCFString(plainCalibration(), false);
    }

    // Row s is s seconds after t0. Lat rises and Lon falls by 1e-4 per second, so each row's
    // position is distinct.
    TRecordMeasurement* addRow(int s, const std::vector<float>& channels, double live = 1.0) {
        auto* m = addMeasurement(t0 + s / 86400.0);
        addArray(m, spectrum, channels);
        addValue(m, livetime, live);
        addValue(m, lat, 51.0 + s * 1e-4);
        addValue(m, lon, 7.0 - s * 1e-4);
        return m;
    }

    void select(TExporterGSF& exporter) {
        exporter.requiredQuantities().push_back(spectrum);
        // Every quantity is exported in project order, so quantities added later in a test come
        // after Lon in the columns.
        for (const auto& q : project.quantities) exporter.exportedQuantities().push_back(q.get());
    }

    TRunResult run(const std::string& path) {
        TExporterGSF exporter(project);
        select(exporter);
        return runExporter(exporter, path);
    }
};

std::vector<float> ramp(size_t n, float scale = 1.0f) {
    std::vector<float> v(n);
    // A sawtooth from 0 to 16 times scale, repeating every 17 channels.
    for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>(i % 17);
    return v;
}

TEST(ExporterGSF, GridHoldsNumberTimeQuantitiesAndStabInThatOrder) {
    TGSFSurvey survey;
    // Each row s gets live time 1 + s and a 512-channel ramp scaled by 3.
    for (int s = 0; s < 5; ++s) survey.addRow(s, ramp(512, 3.0f), 1.0 + s);
    TScratchDir dir;
    const auto result = survey.run(dir.file("a.gsf"));
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();

    auto gsf = loadGSF(dir.file("a.gsf"));
    // The export's own columns surround the exported quantities: the row number and timestamp come
    // first and Stab comes last.
    EXPECT_EQ(headersOf(*gsf), (std::vector<std::string>{"Spectrum No", "Timestamp", "Spectrum", "Livetime", "Lat",
                                                          "Lon", "Stab"}));
    ASSERT_EQ(gsf->rows(), 5);
    ASSERT_EQ(gsf->getSpectra().count(), 5);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(gsf->value(0, r), r);
        EXPECT_DOUBLE_EQ(gsf->value(1, r), survey.t0 + r / 86400.0);
        EXPECT_EQ(gsf->value(2, r), 0.0) << "a spectrum quantity holds no cell value";
        EXPECT_EQ(gsf->value(3, r), 1.0 + r);
        EXPECT_DOUBLE_EQ(gsf->value(4, r), 51.0 + r * 1e-4);
        // The Stab column repeats the A1 value of the row's stabilized spectrum.
        EXPECT_EQ(gsf->value(6, r), gsf->spectrum(r)->A1);
        EXPECT_EQ(gsf->spectrum(r)->MCASpectrum(), ramp(512, 3.0f)) << "512 channels are stored unchanged";
        EXPECT_EQ(gsf->spectrum(r)->livetime, 1.0f + r);
        EXPECT_DOUBLE_EQ(gsf->spectrum(r)->timeStamp, survey.t0 + r / 86400.0);
    }
    // Too few counts and too little live time for more than one group.
    for (int r = 1; r < 5; ++r) EXPECT_EQ(gsf->spectrum(r)->A1, gsf->spectrum(0)->A1);
    // The results grid has no rows yet, but its headers already include the fit-result columns
    // beyond the data columns.
    EXPECT_EQ(gsf->getOutput().rows(), 0);
    EXPECT_EQ(gsf->getOutput().getHeaders().commaText(), gsf->getheadersIncludingFitResults().commaText());
    EXPECT_GT(gsf->getOutput().cols(), gsf->cols());
    // Only the target file remains in the folder, with no temporary file next to it.
    EXPECT_EQ(test::folderEntries(dir.file("")), std::set<std::string>{"a.gsf"});
}

TEST(ExporterGSF, PlainAndScrambledCalibrationGiveTheSameFileAndOnlyTheFirstStringCounts) {
    TScratchDir dir;
    std::vector<std::string> files;
    const std::string plain = plainCalibration();
    // Older software's bare record, kept scrambled by the fixer: an array of the one object.
    const std::string record = "[" + plain + "]";
    // The two encrypted cases must use different keys, or one case would repeat the other.
    ASSERT_NE(fixerKeys().back(), calibrationKey());
    // Each list is used as the project's calibration strings: plain, scrambled, plain followed by
    // garbage, a one-object record under either key, and the bare record. All of them must give
    // the same file as the first case.
    const std::vector<std::vector<std::string>> cases = {
        {plain},
        {calibrationToString(*testing::simTools(), true)},
        {plain, "garbage"},
        {encryptString(record, calibrationKey())},
        {encryptString(record, fixerKeys().back())},
        {record},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        TGSFSurvey survey;
        survey.project.OCFStrings = cases[c];
        for (int s = 0; s < 3; ++s) survey.addRow(s, ramp(512));
        const std::string path = dir.file("c" + std::to_string(c) + ".gsf");
        EXPECT_TRUE(survey.run(path).errors.empty()) << c;
        files.push_back(readFile(path));
    }
    ASSERT_FALSE(files[0].empty());
    for (size_t c = 1; c < files.size(); ++c) EXPECT_EQ(files[c], files[0]) << c;

    // A second string that is valid is not used either.
    TGSFSurvey survey;
    // The invalid first string decides the result, even though a valid one follows.
    survey.project.OCFStrings = {"garbage", plain};
    survey.addRow(0, ramp(512));
    EXPECT_EQ(survey.run(dir.file("x.gsf")).errors, std::vector<std::string>{TExporterGSF::kInvalidOCFData});
}

TEST(ExporterGSF, FailuresAreReportedAndLeaveNoFile) {
    struct TCase {
        const char* name;
        std::function<void(TGSFSurvey&, TExporterGSF&)> setUp;
        std::string file;
        std::string message;
    };
    auto oneChannel = testing::simTools();
    // A calibration of one channel is rejected as invalid.
    oneChannel->setMCAchannels(1);
    const std::string oneChannelText = calibrationToJSON(*oneChannel);
    const std::vector<TCase> cases = {
        {"no calibration string", [](TGSFSurvey& s, TExporterGSF&) { s.project.OCFStrings.clear(); }, "a.gsf",
         TExporterGSF::kNoOCFData},
        {"invalid calibration", [](TGSFSurvey& s, TExporterGSF&) { s.project.OCFStrings = {"{\"a\":1}"}; }, "a.gsf",
         TExporterGSF::kInvalidOCFData},
        {"calibration of one channel", [&](TGSFSurvey& s, TExporterGSF&) { s.project.OCFStrings = {oneChannelText}; },
         "a.gsf", TExporterGSF::kInvalidOCFData},
        {"record of two calibrations",
         [](TGSFSurvey& s, TExporterGSF&) {
             const std::string plain = plainCalibration();
             s.project.OCFStrings = {encryptString("[" + plain + "," + plain + "]", calibrationKey())};
         },
         "a.gsf", TExporterGSF::kInvalidOCFData},
        {"record under a key no reader holds",
         [](TGSFSurvey& s, TExporterGSF&) {
             s.project.OCFStrings = {encryptString("[" + plainCalibration() + "]", importerKeys().front())};
         },
         "a.gsf", TExporterGSF::kInvalidOCFData},
        {"no required quantity", [](TGSFSurvey&, TExporterGSF& e) { e.requiredQuantities().clear(); }, "a.gsf",
         TExporterGSF::kNoSpectra},
        {"missing folder", [](TGSFSurvey&, TExporterGSF&) {}, "missing/a.gsf", writingFailedMessage("a.gsf")},
    };
    for (const auto& c : cases) {
        TGSFSurvey survey;
        for (int s = 0; s < 3; ++s) survey.addRow(s, ramp(512));
        TScratchDir dir;
        TExporterGSF exporter(survey.project);
        survey.select(exporter);
        // setUp runs after select, so it can undo the required quantity or swap the calibration
        // strings.
        c.setUp(survey, exporter);
        const auto result = runExporter(exporter, dir.file(c.file));
        EXPECT_EQ(result.errors, std::vector<std::string>{c.message}) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.file(c.file))) << c.name;
        // Beyond the target, no temporary file may be left in the folder either.
        EXPECT_TRUE(test::folderEntries(dir.file("")).empty()) << c.name;
    }
}

// A failure after the grid was built (here: the target is a folder) keeps what was there and
// leaves no temporary file.
TEST(ExporterGSF, AFailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
    TGSFSurvey survey;
    survey.addRow(0, ramp(512));
    TScratchDir dir;
    // The target path is a folder that is not empty, so it cannot be replaced by the finished
    // file.
    std::filesystem::create_directories(dir.file("a.gsf/inside"));
    const auto result = survey.run(dir.file("a.gsf"));
    EXPECT_EQ(result.errors, std::vector<std::string>{writingFailedMessage("a.gsf")});
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a.gsf/inside")));
    EXPECT_EQ(test::folderEntries(dir.file("")), std::set<std::string>{"a.gsf"});
}

// Labels of the export's own columns, in any letter case, keep the export going: the quantity's
// column gets a free name and the collision is reported.
TEST(ExporterGSF, LabelsOfTheExportsOwnColumnsAreRenamedAndReported) {
    TGSFSurvey survey;
    // These labels differ from the export's own column names only in letter case, or not at all.
    // These quantities have no values in the rows.
    survey.addQuantity(survey.gps, "STAB");
    survey.addQuantity(survey.gps, "timestamp");
    survey.addQuantity(survey.gps, "Spectrum No");
    for (int s = 0; s < 2; ++s) survey.addRow(s, ramp(512));
    TScratchDir dir;
    const auto result = survey.run(dir.file("a.gsf"));
    // One message per renamed column, in quantity order, all in errors, even though the file is
    // still written with every row.
    EXPECT_EQ(result.errors,
              (std::vector<std::string>{
                  "The quantity STAB is written to a.gsf as column STAB (2), since the export writes a column of that name.",
                  "The quantity timestamp is written to a.gsf as column timestamp (2), since the export writes a column of that name.",
                  "The quantity Spectrum No is written to a.gsf as column Spectrum No (2), since the export writes a column of that name."}));
    auto gsf = loadGSF(dir.file("a.gsf"));
    EXPECT_EQ(headersOf(*gsf), (std::vector<std::string>{"Spectrum No", "Timestamp", "Spectrum", "Livetime", "Lat", "Lon",
                                                          "STAB (2)", "timestamp (2)", "Spectrum No (2)", "Stab"}));
    EXPECT_EQ(gsf->rows(), 2);
}

TEST(ExporterGSF, HeaderForTakesTheFirstFreeSuffix) {
    TStringList taken;
    for (const char* h : {"Stab", "stab (2)", "Lat"}) taken.add(h);
    EXPECT_EQ(TExporterGSF::headerFor("Lon", taken), "Lon");
    // "STAB" matches "Stab" and "stab (2)" regardless of case, so the first free suffix is (3).
    // "Lon" is free and stays unchanged.
    EXPECT_EQ(TExporterGSF::headerFor("STAB", taken), "STAB (3)");
}

TEST(ExporterGSF, NoExportedMeasurementStillWritesTheColumns) {
    TGSFSurvey survey;
    auto* m = survey.addMeasurement(survey.t0);
    // The measurement lacks the required spectrum, so the file has all seven columns but no rows
    // and no spectra.
    survey.addValue(m, survey.lat, 1.0);  // no spectrum: not exported
    TScratchDir dir;
    ASSERT_TRUE(survey.run(dir.file("a.gsf")).errors.empty());
    auto gsf = loadGSF(dir.file("a.gsf"));
    EXPECT_EQ(headersOf(*gsf).back(), "Stab");
    EXPECT_EQ(gsf->cols(), 7);
    EXPECT_EQ(gsf->rows(), 0);
    EXPECT_EQ(gsf->getSpectra().count(), 0);
}

// With a first required quantity that is no spectrum the spectra stay unstabilised.
TEST(ExporterGSF, NoStabilizationWithoutASpectrumFirst) {
    TGSFSurvey survey;
    survey.addRow(0, ramp(512));
    TScratchDir dir;
    TExporterGSF exporter(survey.project);
    // Live time is required first. The export still writes the row, but with identity
    // stabilization parameters and the ramp unchanged. Only Lat is exported, so only Lat appears
    // between the export's own columns.
    exporter.requiredQuantities() = {survey.livetime, survey.spectrum};
    exporter.exportedQuantities() = {survey.lat};
    ASSERT_TRUE(runExporter(exporter, dir.file("a.gsf")).errors.empty());
    auto gsf = loadGSF(dir.file("a.gsf"));
    EXPECT_EQ(headersOf(*gsf), (std::vector<std::string>{"Spectrum No", "Timestamp", "Lat"}));
    EXPECT_EQ(gsf->gammaTools()->StabPars, (TStabPar{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(gsf->spectrum(0)->MCASpectrum(), ramp(512));
}

TEST(ExporterGSF, MakeSpectrumUsesTheSpectrumSensorOnly) {
    TGSFSurvey survey;
    TRecordSensor* second = survey.addSensor("MCA-2", "Spectrometer");
    TRecordQuantity* spectrum2 = survey.addQuantity(second, "Spectrum");
    // A second spectrometer with its own spectrum and live time; its values must be ignored.
    TRecordQuantity* live2 = survey.addQuantity(second, "Livetime");

    struct TCase {
        const char* name;
        std::function<void(TRecordMeasurement*)> fill;
        std::vector<float> channels;
        float livetime;
    };
    const std::vector<float> big = ramp(1024, 2.0f);
    std::vector<float> rebinned(512);
    // The expected result of halving 1024 channels: the sum of each pair of neighbouring channels.
    for (size_t i = 0; i < 512; ++i) rebinned[i] = big[2 * i] + big[2 * i + 1];
    // An empty array or a single value gives 512 zero channels. When no live time is stored, it
    // comes out as 0. Values of the second sensor are ignored even when added after the first
    // sensor's values.
    const std::vector<TCase> cases = {
        {"512 channels", [&](auto* m) { survey.addArray(m, survey.spectrum, ramp(512)); survey.addValue(m, survey.livetime, 1.5); },
         ramp(512), 1.5f},
        {"1024 channels halve", [&](auto* m) { survey.addArray(m, survey.spectrum, big); }, rebinned, 0.0f},
        {"second spectrometer comes later",
         [&](auto* m) {
             survey.addArray(m, survey.spectrum, ramp(512));
             survey.addValue(m, survey.livetime, 0.9);
             survey.addArray(m, spectrum2, ramp(512, 5.0f));
             survey.addValue(m, live2, 7.0);
         },
         ramp(512), 0.9f},
        {"empty array", [&](auto* m) { survey.addArray(m, survey.spectrum, {}); survey.addValue(m, survey.livetime, 1.0); },
         std::vector<float>(512, 0.0f), 1.0f},
        {"scalar spectrum value", [&](auto* m) { survey.addValue(m, survey.spectrum, 12.0); },
         std::vector<float>(512, 0.0f), 0.0f},
    };
    for (const auto& c : cases) {
        // Each case uses a new measurement half a day after t0. The expected timestamp checks that
        // makeSpectrum takes its time from the measurement.
        auto* m = survey.addMeasurement(survey.t0 + 0.5);
        c.fill(m);
        const auto s = TExporterGSF::makeSpectrum(*m, survey.spectrum);
        EXPECT_EQ(s->MCASpectrum(), c.channels) << c.name;
        EXPECT_EQ(s->livetime, c.livetime) << c.name;
        EXPECT_EQ(s->timeStamp, survey.t0 + 0.5) << c.name;
    }
    auto* m = survey.addMeasurement(survey.t0);
    survey.addArray(m, survey.spectrum, big);
    const auto s = TExporterGSF::makeSpectrum(*m, survey.spectrum);
    // Halving must keep the total count of all channels.
    EXPECT_FLOAT_EQ(std::accumulate(s->MCASpectrum().begin(), s->MCASpectrum().end(), 0.0f),
                    std::accumulate(big.begin(), big.end(), 0.0f));
}

// An empty or scalar spectrum keeps its row, with zero channels.
TEST(ExporterGSF, RowsWithoutChannelsAreKept) {
    TGSFSurvey survey;
    survey.addRow(0, {});
    survey.addRow(1, ramp(512));
    TScratchDir dir;
    ASSERT_TRUE(survey.run(dir.file("a.gsf")).errors.empty());
    auto gsf = loadGSF(dir.file("a.gsf"));
    ASSERT_EQ(gsf->rows(), 2);
    EXPECT_EQ(gsf->spectrum(0)->MCASpectrum(), std::vector<float>(512, 0.0f));
}

// Rows of 512 channels are saved from the project's arrays, the others from their rebinned
// copies: either way each row's record is its own spectrum.
TEST(ExporterGSF, SavedSpectraAreTheRowsOwnWhateverTheirChannelCount) {
    TGSFSurvey survey;
    // Rows of 512, 1024, 0, 512, 256 and 512 channels. Comparing each saved record with
    // makeSpectrum of the same row shows that records stay matched to their rows when some rows
    // are rebinned.
    const std::vector<std::vector<float>> rows = {ramp(512), ramp(1024, 2.0f), {}, ramp(512, 3.0f), ramp(256, 0.5f),
                                                  ramp(512, 4.0f)};
    std::vector<TRecordMeasurement*> measurements;
    for (size_t i = 0; i < rows.size(); ++i)
        measurements.push_back(survey.addRow(static_cast<int>(i), rows[i], 1.0 + static_cast<double>(i)));
    TScratchDir dir;
    ASSERT_TRUE(survey.run(dir.file("a.gsf")).errors.empty());
    auto gsf = loadGSF(dir.file("a.gsf"));
    ASSERT_EQ(gsf->rows(), static_cast<int32_t>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto expected = TExporterGSF::makeSpectrum(*measurements[i], survey.spectrum);
        const TGammaSpectrum& saved = *gsf->spectrum(static_cast<int32_t>(i));
        EXPECT_EQ(saved.MCASpectrum(), expected->MCASpectrum());
        EXPECT_EQ(saved.livetime, expected->livetime);
        EXPECT_EQ(saved.timeStamp, expected->timeStamp);
    }
}

TEST(ExporterGSF, FileCarriesToolDiameterAndCalibrationIdentifier) {
    auto tools = testing::simTools();
    // These tool values must show up in the file unchanged.
    tools->ToolDiameter = 76;
    tools->OcfGUID = "{0F6A5E4B-1C2D-4E3F-8A9B-0C1D2E3F4A5B}";
    TGSFSurvey survey;
    survey.project.OCFStrings = {calibrationToJSON(*tools)};
    survey.addRow(0, ramp(512));
    TScratchDir dir;
    ASSERT_TRUE(survey.run(dir.file("a.gsf")).errors.empty());
    auto gsf = loadGSF(dir.file("a.gsf"));
    EXPECT_EQ(gsf->gammaTools()->ToolDiameter, 76);
    EXPECT_EQ(gsf->gammaTools()->OcfGUID, tools->OcfGUID);
    EXPECT_EQ(gsf->getDetectorID(), tools->detectorID);
}

// Progress runs from 0 up to 2/3 and never back; the export reports nothing beyond. (The
// throttle's clock is driven so that every report passes, however fast the export runs.)
TEST(ExporterGSF, ProgressRisesToTwoThirds) {
    TGSFSurvey survey;
    for (int s = 0; s < 8000; ++s) survey.addRow(s, ramp(512));
    TScratchDir dir;
    TExporterGSF exporter(survey.project);
    survey.select(exporter);
    // Each call to the clock moves it 1000 units ahead, so the throttle lets every report through.
    exporter.progressThrottle = TProgressThrottle([now = int64_t{0}]() mutable { return now += 1000; });
    const auto result = runExporter(exporter, dir.file("a.gsf"));
    ASSERT_TRUE(result.errors.empty());
    // More than two reports are required, so the check for rising values covers intermediate
    // reports too.
    ASSERT_GT(result.progress.size(), 2u);
    EXPECT_EQ(result.progress.front(), 0.0f);
    EXPECT_GT(result.progress.back(), 0.5f);
    for (size_t i = 1; i < result.progress.size(); ++i) EXPECT_LE(result.progress[i - 1], result.progress[i]);
    EXPECT_LE(result.progress.back(), 2.0f / 3.0f + 1e-6f);
}

// Spectra that look nothing like the calibration's standard spectra fail their groups.
TEST(ExporterGSF, FlatNoiseTagsEveryRowAsAFailedGroup) {
    TGSFSurvey survey;
    uint32_t state = 12345;
    for (int s = 0; s < 300; ++s) {
        std::vector<float> channels(512);
        for (float& v : channels) {
            // A 32-bit generator that wraps around. Its top four bits add 0 to 15, so every
            // channel holds a count from 40 to 55 with no peaks.
            state = state * 1664525u + 1013904223u;
            v = static_cast<float>(40 + (state >> 28));
        }
        survey.addRow(s, channels);
    }
    // Rows the export has no value for in some cell: the last has no position at all, the
    // first its latitude twice but no longitude. Their bit joins that of the failed group.
    auto& first = survey.project.measurements.front()->data;
    // The first row's last entry, its Lon, is replaced by a second Lat value with no set. That row
    // has Lat twice and no Lon.
    first.back() = std::make_unique<TRecordData>(survey.lat, nullptr, 51.0);
    auto& last = survey.project.measurements.back()->data;
    // Removes Lon, then Lat, from the last row, so it has no position at all.
    last.pop_back();
    last.pop_back();
    TScratchDir dir;
    ASSERT_TRUE(survey.run(dir.file("a.gsf")).errors.empty());
    auto gsf = loadGSF(dir.file("a.gsf"));
    ASSERT_EQ(gsf->rows(), 300);
    for (int r = 0; r < gsf->rows(); ++r) {
        EXPECT_TRUE(gsf->IsTagged(r)) << r;
        const bool missing = r == 0 || r == 299;
        EXPECT_EQ(gsf->GetReason(r),
                  TGSF::kFailedStabilizationReason | (missing ? TGSF::kMissingValuesReason : 0)) << r;
        EXPECT_FALSE(gsf->spectrum(r)->stabValid) << r;
    }
    // A missing value is written as 0 in its cell.
    EXPECT_EQ(gsf->value(gsf->getHeaders().indexOf("Lon"), 0), 0.0);
}

// A row's cells all filled give no bit; the spectrum's own column never counts as missing.
TEST(ExporterGSF, RowsWithEveryValueCarryNoMissingValuesBit) {
    TGSFSurvey survey;
    // Rows whose cells are all filled get no missing-values bit, whatever their stabilization
    // result.
    for (int s = 0; s < 20; ++s) survey.addRow(s, ramp(512, 3.0f));
    TScratchDir dir;
    ASSERT_TRUE(survey.run(dir.file("a.gsf")).errors.empty());
    auto gsf = loadGSF(dir.file("a.gsf"));
    ASSERT_EQ(gsf->rows(), 20);
    for (int r = 0; r < gsf->rows(); ++r) EXPECT_EQ(gsf->GetReason(r) & TGSF::kMissingValuesReason, 0) << r;
}

}  // namespace
}  // namespace qdat
