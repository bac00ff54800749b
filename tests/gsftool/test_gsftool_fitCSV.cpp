/*
 * Checks that TGsfFitCSV turns a fit table into a header and one comma-separated line per row, in
 * Bq/kg or with potassium in percent and uranium and thorium in ppm. It also checks that rows
 * which could not be fitted keep their identifying cells and leave the fitted ones empty, and that
 * a file that cannot be written is reported by its base name. Each test builds a fixture GSF, fits
 * it with chi-squared on one thread, and passes the GSF and the table to the writer.
 */
#include "gsftool/gsftool_fitCSV.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/cli_runner.h"
#include "gsftool/gsf_fixture.h"
#include "platform/platform_error.h"

namespace qdat {
namespace {

TEST(GsfFitCSV, WritesOneLinePerRowInTheUnitsChosen) {
    const auto gsf = testing::makeFixtureGsf(3);
    // The tag on row 1 shows up in the last cell of its line, which the check below expects to be
    // 4.
    gsf->Tag(1, TGSF::kFailedStabilizationReason);
    const TGsfFitTable table = TGsfFitter(*gsf, {fmChiSquared, 1}).run();

    const TGsfFitCSV bq(*gsf, table, false);
    EXPECT_EQ(bq.headerLine(),
              "Row,Timestamp,Lat,Lon,40-K (Bq/kg),S 40-K (Bq/kg),238-U (Bq/kg),S 238-U (Bq/kg),232-Th (Bq/kg),"
              "S 232-Th (Bq/kg),137-Cs (Bq/kg),S 137-Cs (Bq/kg),Countrate (cps),Chi2,Stab,Tag\n");
    std::string line;
    bq.appendRow(line, 1);
    EXPECT_EQ(line.substr(0, 35), "1,45455.50001157,46.9,8.2001,302.00") << line;
    EXPECT_EQ(line.substr(line.size() - 11), ",1.00000,4\n") << line;
    // Fifteen commas give sixteen cells, one for each header column.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 15) << line;

    const TGsfFitCSV ppm(*gsf, table, true);
    EXPECT_NE(ppm.headerLine().find(",40-K (%),S 40-K (%),238-U (ppm),S 238-U (ppm),232-Th (ppm),"), std::string::npos);
    // Caesium has no ppm unit here and stays in Bq/kg.
    EXPECT_NE(ppm.headerLine().find(",137-Cs (Bq/kg),"), std::string::npos);
    line.clear();
    ppm.appendRow(line, 0);
    // 300 Bq/kg of potassium are 0.949 %, 40 Bq/kg of uranium 3.252 ppm, 30 Bq/kg of thorium
    // 7.317 ppm.
    const auto cell = [&line](int index) {
        size_t from = 0;
        for (int i = 0; i < index; ++i) from = line.find(',', from) + 1;
        return line.substr(from, line.find(',', from) - from);
    };
    EXPECT_EQ(cell(4), "0.949") << line;
    EXPECT_EQ(cell(6), "3.252") << line;
    EXPECT_EQ(cell(8), "7.317") << line;
    EXPECT_EQ(cell(10), "10.00") << line;
}

TEST(GsfFitCSV, LeavesTheCellsOfUnfittedRowsEmpty) {
    const auto gsf = testing::makeFixtureGsf(2, false);
    // A one-channel spectrum cannot be stabilized, so row 0 is not fitted.
    gsf->getSpectra().Spectra[0] = std::make_unique<TGammaSpectrum>(1);  // too short to stabilize
    const TGsfFitTable table = TGsfFitter(*gsf, {fmChiSquared, 1}).run();
    const TGsfFitCSV csv(*gsf, table, false);
    // The fixture was built without a position, so no Lat or Lon columns follow the timestamp.
    EXPECT_EQ(csv.headerLine().substr(0, 23), "Row,Timestamp,40-K (Bq/");
    std::string line;
    csv.appendRow(line, 0);
    // The fitted cells between the timestamp and Stab are empty, while Stab and Tag are still
    // printed.
    EXPECT_EQ(line, "0,45455.50000000,,,,,,,,,,,0.00000,0\n");
}

TEST(GsfFitCSV, AFileThatCannotBeWrittenIsReported) {
    const auto gsf = testing::makeFixtureGsf(1);
    const TGsfFitTable table = TGsfFitter(*gsf, {fmChiSquared, 1}).run();
    testing::TScratchDir dir;
    try {
        // The folder "missing" does not exist, so opening the file fails.
        TGsfFitCSV(*gsf, table, false).write((dir.path() / "missing" / "c.csv").string());
        FAIL();
    } catch (const EQdatError& e) {
        EXPECT_STREQ(e.what(), "Writing to file c.csv failed.");
    }
}

}  // namespace
}  // namespace qdat
