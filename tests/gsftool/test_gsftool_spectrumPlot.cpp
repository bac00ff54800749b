/*
 * Checks TSpectrumPlot. parseRows turns text such as "3,5,8-9" into inclusive ranges checked
 * against the row count. The constructor fits the sum of the chosen rows' spectra with a
 * TGsfFitter and keeps the results. svg() draws them under a given title. A row whose spectrum
 * cannot be stabilized makes the constructor throw an error that names that row.
 */
#include "gsftool/gsftool_spectrumPlot.h"

#include <gtest/gtest.h>

#include "gsftool/gsf_fixture.h"
#include "platform/platform_error.h"

namespace qdat {
namespace {

TEST(SpectrumPlot, ReadsRowRanges) {
    EXPECT_EQ(TSpectrumPlot::parseRows("10-69", 100), (TRowRanges{{10, 69}}));
    EXPECT_EQ(TSpectrumPlot::parseRows("3,5,8-9", 10), (TRowRanges{{3, 3}, {5, 5}, {8, 9}}));
    // Each entry must be refused for 10 rows: empty parts, open or reversed ranges, a leading
    // space, three bounds, a row equal to the count (valid rows are 0 to 9), and a huge number.
    for (const char* bad : {"", "-", "5-", "-5", "1,,2", "a", "10", "9-3", " 1", "1-2-3", "99999999999"}) {
        EXPECT_THROW(TSpectrumPlot::parseRows(bad, 10), EQdatError) << bad;
    }
    try {
        TSpectrumPlot::parseRows("10", 10);
    } catch (const EQdatError& e) {
        EXPECT_STREQ(e.what(), "Invalid rows \"10\": give row numbers from 0 to 9, as 10-69 or 3,5,8-9.");
    }
}

TEST(SpectrumPlot, FitsTheSumOfTheRowsSpectra) {
    const auto gsf = testing::makeFixtureGsf(10);
    const TGsfFitter fitter(*gsf, {fmChiSquared, 1});
    const TSpectrumPlot plot(*gsf, fitter, {{2, 4}, {8, 8}}, false);
    EXPECT_FLOAT_EQ(plot.results().Livetime, 8.0f);
    // The summed amounts are the live-time weighted mean of the rows' amounts.
    float k = 0;
    // Dividing by 4 gives the plain mean, which equals the live-time weighted mean only when the
    // four rows have equal live times.
    for (int r : {2, 3, 4, 8}) k += testing::fixtureAmounts(r)[0] / 4;
    EXPECT_NEAR(plot.results().Conc[0], k, 1e-3 * k);
    const std::string svg = plot.svg("f.gsf: rows 2-4, 8");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find(">f.gsf: rows 2-4, 8</text>"), std::string::npos);
    EXPECT_NE(svg.find(">K40: "), std::string::npos);
}

TEST(SpectrumPlot, ARowThatCannotBeStabilizedIsNamed) {
    const auto gsf = testing::makeFixtureGsf(5);
    gsf->getSpectra().Spectra[3] = std::make_unique<TGammaSpectrum>(1);
    const TGsfFitter fitter(*gsf, {fmChiSquared, 1});
    try {
        // The constructor does the fitting, so it alone throws, with the stabilizer's message
        // prefixed by the failing row.
        TSpectrumPlot(*gsf, fitter, {{2, 4}}, false);
        FAIL();
    } catch (const EQdatError& e) {
        EXPECT_STREQ(e.what(), "row 3: Invalid number of channels in TGammaTools.Stabilize.");
    }
}

}  // namespace
}  // namespace qdat
