/*
 * Tests TGsfInfo, which turns a GSF into text lines covering its grid and time range, calibration,
 * spectra, result grids, concentration unit, and stabilization groups including the failed ones.
 * Groups are either recomputed by the export's grouping rule or, when the gains do not follow that
 * rule, taken as runs of rows with equal gain and flag. The tests check single lines by searching
 * the joined text.
 */
#include "gsftool/gsftool_info.h"

#include <gtest/gtest.h>

#include "gsftool/gsf_fixture.h"

namespace qdat {
namespace {

// Adding a newline after every line lets one search span several summary lines.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

TEST(GsfInfo, SummarisesGridCalibrationSpectraAndResults) {
    const auto gsf = testing::makeFixtureGsf(120);
    gsf->InitializeOutputGrid();
    TStringList headers;
    headers.add("a");
    headers.add("b");
    gsf->createOutputEX("Averages", headers)->addRows(3);
    const std::string text = joined(TGsfInfo(*gsf).lines("f.gsf"));
    // The first 137 characters cover exactly the first four summary lines.
    EXPECT_EQ(text.substr(0, 137),
              "File: f.gsf\nRows: 120\nColumns: 5 (\"Spectrum No\",Timestamp,Lat,Lon,Stab)\n"
              "Time range: 2024-06-12 12:00:00 to 2024-06-12 12:01:59 (119.0 s)\n");
    for (const char* expected :
         {"Calibration:\n  OCF file information\n  Detector ID = FIXTURE1\n", "  Nuclide4 = Cs137\n",
          "Spectra: 120 of 301 channels, live time total 240.000 s\n", "Output grid: 0 rows, 17 columns\n",
          "Further result grid \"Averages\": 3 rows, 2 columns\n", "Concentration unit: Bq/kg\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST(GsfInfo, FindsTheExportsGroupsAndTheFailedOnes) {
    // Each fixture row holds far more than 10000 counts: groups are 30 rows of 2 s (60 s).
    const auto gsf = testing::makeFixtureGsf(100);
    // The gain steps every 30 rows, as the export's groups do, so 100 rows form the groups 0-29,
    // 30-59, 60-89 and 90-99.
    for (int32_t r = 0; r < 100; ++r) gsf->spectrum(r)->setStabilization(1.0f + 0.001f * (r / 30), true);
    // The second group is flagged as failed, which the summary shows as rows 30-59.
    for (int32_t r = 30; r < 60; ++r) gsf->spectrum(r)->setStabilization(1.0f, false);
    const TGsfInfo info(*gsf);
    EXPECT_TRUE(info.groupsRecomputed());
    ASSERT_EQ(info.groups().size(), 4u);
    EXPECT_EQ(info.groups()[3].first, 90);
    const std::string text = joined(info.lines("f.gsf"));
    EXPECT_NE(text.find("Stabilization: 4 groups, A1 from 1.00000 to 1.00300\nFailed groups: 1 (rows 30-59)\n"),
              std::string::npos)
        << text;

    // Gains that do not follow the export's groups: runs of equal gain and flag.
    gsf->spectrum(7)->setStabilization(2.0f, true);
    // A gain of 2.0 on row 7 splits the first group into runs 0-6, 7 and 8-29, so there are six
    // runs in all.
    const TGsfInfo runs(*gsf);
    EXPECT_FALSE(runs.groupsRecomputed());
    EXPECT_EQ(runs.groups().size(), 6u);
    EXPECT_NE(joined(runs.lines("f.gsf")).find("Stabilization: 6 groups (runs of rows with the same gain)"),
              std::string::npos);
}

TEST(GsfInfo, AHugeClaimedChannelCountShowsRunsInsteadOfSummingEveryRowOverIt) {
    // 3000 rows summed over 2^20 channels would be billions of additions.
    const auto gsf = testing::makeFixtureGsf(3000, false);
    // With 2^20 channels claimed, groups come from runs instead, and here every row shares one
    // gain and flag.
    gsf->getSpectra().MCAchannels = 1 << 20;
    const TGsfInfo info(*gsf);
    EXPECT_FALSE(info.groupsRecomputed());
    EXPECT_EQ(info.groups().size(), 1u);
}

TEST(GsfInfo, RangesText) {
    // A single-row range prints as one number, and the limit caps how many ranges are listed; the
    // rest are counted as "(n more)".
    EXPECT_EQ(TGsfInfo::rangesText({{3, 5}, {9, 9}, {12, 20}}, 5), "3-5, 9, 12-20");
    EXPECT_EQ(TGsfInfo::rangesText({{1, 1}, {3, 3}, {5, 6}}, 2), "1, 3, ... (1 more)");
    EXPECT_EQ(TGsfInfo::rangesText({}, 2), "");
}

TEST(GsfInfo, AnEmptyFileHasNothingToShow) {
    // A default TGSF has no rows, spectra or groups.
    const std::string text = joined(TGsfInfo(TGSF()).lines("e.gsf"));
    for (const char* expected : {"Rows: 0\nColumns: 0\nTime range: none\n", "Spectra: none\n",
                                 "Stabilization: 0 groups\nFailed groups: 0\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << text;
}

}  // namespace
}  // namespace qdat
