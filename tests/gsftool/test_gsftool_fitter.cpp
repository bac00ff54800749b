/*
 * Tests TGsfFitter and the TGsfFitTable it returns. The table holds per-row concentrations for
 * each nuclide, a per-row status, counts of failed and unsolved rows, and the first failure's row
 * and message. Fixture rows are exact combinations of the calibration's standard spectra with the
 * amounts from fixtureAmounts, so every mode must give those amounts back. The last tests store a
 * table into the GSF's output grid in the chosen units, then write the file through
 * saveGsfReplacing and read it back.
 */
#include "gsftool/gsftool_fitter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_runner.h"
#include "gammatools/gammatools_nuclides.h"
#include "gsftool/gsf_fixture.h"
#include "platform/platform_error.h"
#include "platform/folder_entries.h"

namespace qdat {
namespace {

using testing::fixtureAmounts;
using testing::makeFixtureGsf;

// Each mode and thread count must match the truth within 0.1 percent of each amount, with no
// failed or unsolved rows.
TEST(GsfFitter, GivesTheAmountsOfExactSpectraBackInEveryMode) {
    const auto gsf = makeFixtureGsf(40);
    for (TFitMode mode : {fmChiSquared, fmNNLS}) {
        const TGsfFitTable table = TGsfFitter(*gsf, {mode, 2}).run();
        ASSERT_EQ(table.rows(), 40);
        EXPECT_EQ(table.failedRows, 0);
        EXPECT_EQ(table.unsolvedRows, 0);
        for (int32_t r = 0; r < table.rows(); ++r) {
            const testing::TAmounts truth = fixtureAmounts(r);
            for (int j = 0; j < testing::kFixtureNuclides; ++j)
                EXPECT_NEAR(table.concentration(r, j), truth[static_cast<size_t>(j)], 1e-3 * truth[static_cast<size_t>(j)])
                    << "mode " << int(mode) << " row " << r << " nuclide " << j;
        }
    }
}

TEST(GsfFitter, TheWindowMethodSolvesTheWindowSums) {
    // Window sums of an exact combination give the amounts back as well.
    const auto gsf = makeFixtureGsf(3);
    // Window sums allow a looser absolute tolerance of 0.05 than the full-spectrum modes.
    const TGsfFitTable table = TGsfFitter(*gsf, {fmWindows, 1}).run();
    for (int j = 0; j < testing::kFixtureNuclides; ++j)
        EXPECT_NEAR(table.concentration(2, j), fixtureAmounts(2)[static_cast<size_t>(j)], 0.05);
}

// The results are compared with exact equality, so splitting the rows among one or three threads
// must not change a single value.
TEST(GsfFitter, ResultsDoNotDependOnTheNumberOfThreads) {
    const auto gsf = makeFixtureGsf(700);  // several blocks per thread
    const TGsfFitTable one = TGsfFitter(*gsf, {fmChiSquared, 1}).run();
    const TGsfFitTable three = TGsfFitter(*gsf, {fmChiSquared, 3}).run();
    for (int32_t r = 0; r < one.rows(); ++r)
        for (int32_t k = 0; k < one.valuesPerRow(); ++k) ASSERT_EQ(one.row(r)[k], three.row(r)[k]) << r << " " << k;
}

// One bad row must not stop the run: its exception is caught, counted and kept as the first
// failure.
TEST(GsfFitter, ARowThatRaisesIsReportedAndTheOthersAreFitted) {
    const auto gsf = makeFixtureGsf(600);
    gsf->getSpectra().Spectra[517] = std::make_unique<TGammaSpectrum>(1);  // too short to stabilize
    const TGsfFitTable table = TGsfFitter(*gsf, {fmChiSquared, 2}).run();
    EXPECT_EQ(table.failedRows, 1);
    EXPECT_EQ(table.firstFailedRow, 517);
    EXPECT_EQ(table.firstFailure, "Invalid number of channels in TGammaTools.Stabilize.");
    EXPECT_EQ(table.status[517], TRowFit::rfFailed);
    // The failed row's concentrations are NaN, and row 599, far after it, is still fitted.
    EXPECT_TRUE(std::isnan(table.concentration(517, 0)));
    EXPECT_NEAR(table.concentration(599, 0), fixtureAmounts(599)[0], 0.5);
}

// Three calibrations are refused when the fitter is built, before any row is fitted: one with no
// standards, one with more than 64, and one where the window method lacks a nuclide's window.
TEST(GsfFitter, RefusesCalibrationsItCannotFitWith) {
    TGSF empty;
    EXPECT_THROW(
        {
            try {
                // A default TGSF has a calibration with no standard spectra.
                TGsfFitter(empty, {});
            } catch (const EQdatError& e) {
                EXPECT_STREQ(e.what(), "The file's calibration has no standard spectra to fit with.");
                throw;
            }
        },
        EQdatError);
    TGSF many;
    // Sixty-five copies of one fixture standard, each marked as 40-K, go one past the 64-standard
    // limit.
    const TEnergySpectra standards(65, testing::fixtureStandardSpectra()[0]);
    many.gammaTools()->SetOCFdata("X", TStringList(true), 512, {0, 1, 0}, {10, 290}, 0, TStringList(true),
                                  TIntArray(65, kNuclideK40), TSingleArray(65, 1), standards, TSingleArray(65, 1),
                                  {0, 1, 0}, 0, 0, 0, {0.3f, 3.0f});
    try {
        TGsfFitter(many, {});
        FAIL() << "65 standard spectra";
    } catch (const EQdatError& e) {
        EXPECT_STREQ(e.what(), "The file's calibration has 65 standard spectra; the fit takes at most 64.");
    }
    const auto gsf = makeFixtureGsf(2);
    gsf->gammaTools()->setNuclideCode(3, kNuclideCo60);
    // The runtime is initialized again after the nuclide code changes, before the fitter reads it.
    gsf->gammaTools()->initializeRuntime();
    try {
        TGsfFitter(*gsf, {fmWindows, 1});
        FAIL() << "no window for cobalt";
    } catch (const EQdatError& e) {
        EXPECT_STREQ(e.what(), "The window method has no energy window for 60-Co (code 27060).");
    }
}

TEST(GsfFitter, StoredResultsReadBackInTheUnitsChosen) {
    testing::TScratchDir dir;
    const std::string name = (dir.path() / "f.gsf").string();
    const auto gsf = makeFixtureGsf(5);
    gsf->Tag(3, TGSF::kFailedStabilizationReason);
    const TGsfFitTable table = TGsfFitter(*gsf, {fmChiSquared, 1}).run();
    // Passing true stores the results in ppm, which asPPM confirms after the reload.
    storeFitResults(*gsf, table, true);
    saveGsfReplacing(*gsf, name);
    // Only the final file remains, with no temporary file beside it.
    EXPECT_EQ(test::folderEntries(dir.path()), std::set<std::string>{"f.gsf"});

    TGSF back;
    back.LoadFromFile(name);
    const TMPA& output = back.getOutput();
    ASSERT_EQ(output.rows(), 5);
    // The output grid holds the table's own columns, then two columns per nuclide for four
    // nuclides, then four more.
    ASSERT_EQ(output.cols(), back.cols() + 2 * 4 + 4);
    EXPECT_TRUE(back.asPPM());
    EXPECT_EQ(output.getHeaders()[back.cols()], "40-K");
    EXPECT_EQ(output.value(1, 4), back.value(1, 4));  // the table's own columns come first
    // Potassium is stored after conversion by Bq2PPM and must match the float product exactly.
    const float k = table.concentration(4, 0) * Bq2PPM(kNuclideK40, false);
    EXPECT_EQ(output.value(back.cols(), 4), static_cast<double>(k));
    EXPECT_EQ(output.value(back.cols() + 3, 4), static_cast<double>(table.concentration(4, 3)));  // Cs stays Bq/kg
    // A row's tag and reason carry over into the output grid.
    EXPECT_TRUE(output.IsTagged(3));
    EXPECT_EQ(output.GetReason(3), TGSF::kFailedStabilizationReason);
}

TEST(GsfFitter, AFailedReplaceLeavesNoTemporaryFileAndRaises) {
    testing::TScratchDir dir;
    // A non-empty directory with the target's name makes the final rename fail.
    dir.write("taken.gsf/inside", "x");  // a directory in the way
    const auto gsf = makeFixtureGsf(2);
    const std::string name = (dir.path() / "taken.gsf").string();
    try {
        saveGsfReplacing(*gsf, name);
        FAIL() << "renamed over a directory";
    } catch (const EQdatError& e) {
        EXPECT_STREQ(e.what(), "Writing to file taken.gsf failed.");
    }
    // The failed save leaves no temporary file, and the directory's content stays intact.
    EXPECT_EQ(test::folderEntries(dir.path()), std::set<std::string>{"taken.gsf"});
    EXPECT_EQ(dir.read("taken.gsf/inside"), "x");
}

}  // namespace
}  // namespace qdat
