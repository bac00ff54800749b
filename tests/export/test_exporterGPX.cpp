/*
 * Tests for the GPX exporter. A track point is expected for each measurement that has the required
 * spectrum plus Lat and Lon values on the gps sensor. Height becomes the elevation and the day
 * number becomes a UTC time. Whole exports are compared against fixed header and footer texts, and
 * one export is checked against the GPX schema with xmllint when that tool is installed. The
 * static formatTime and decimalText are tested on their own, and write failures must be reported.
 */
#include "export/unit_exporterGPX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "export/export_testSupport.h"

namespace qdat {
namespace {

using namespace exporttest;

// The header ends in CR LF and so does each track point. The footer has no line end.
constexpr const char* kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><gpx version=\"1.1\" "
    "creator=\"qDAT parser\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\r\n";
constexpr const char* kFooter = "</trkseg></trk></gpx>";

class ExporterGPXTest : public ::testing::Test {
protected:
    TSurvey survey;
    TScratchDir dir;
    TRecordQuantity* spectrum = survey.addQuantity(survey.spectrometer, "Spectrum", 1.0f);
    TRecordQuantity* lat = survey.addQuantity(survey.gps, "Lat", 1e-6f);
    TRecordQuantity* lon = survey.addQuantity(survey.gps, "Lon", 1e-6f);
    TRecordQuantity* height = survey.addQuantity(survey.gps, "Height", 0.1f, survey.metre);
    const double t0 = dayNumber(2024, 5, 1, 10);

    // A value of exactly -99999 means the position part is left out; any other value is stored as
    // given.
    TRecordMeasurement* point(double secondsAfterStart, double latitude, double longitude,
                              bool withSpectrum = true) {
        auto* m = survey.addMeasurement(t0 + secondsAfterStart / 86400.0);
        if (withSpectrum) survey.addArray(m, spectrum, {1, 2});
        if (latitude > -99999.0) survey.addValue(m, lat, latitude);
        if (longitude > -99999.0) survey.addValue(m, lon, longitude);
        return m;
    }

    std::string exportTrack(const std::string& name = "track.gpx") {
        TExporterGPX exporter(survey.project);
        exporter.requiredQuantities() = {spectrum};
        const std::string path = dir.file(name);
        const TRunResult run = runExporter(exporter, path);
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        // A run counts as complete only if progress was reported and the last report is 1.0.
        EXPECT_FALSE(run.progress.empty() || run.progress.back() != 1.0f);
        return readFile(path);
    }
};

// Only the first two measurements give points. The other cases leave out a part, store -99998,
// lack the spectrum, use the label "lat", or keep Lat and Lon on another sensor. The 0.7 s
// fraction is dropped from 12:00:00, and -0.00004 is written without an exponent.
TEST_F(ExporterGPXTest, WritesOneTrackPointPerPositionedMeasurement) {
    survey.addValue(point(0, 52.5, 13.25), height, 34.5);
    point(7200.7, 52.25, -0.00004);  // 12:00:00.7, no height, a longitude west of Greenwich
    point(20, 52.0, -99999.0);       // no longitude: no point
    point(30, -99998.0, 13.0);       // the marker counts as missing
    point(40, 52.0, 13.0, false);    // no spectrum: not exported
    auto* lower = point(50, -99999.0, 13.0);
    // The lower-case label is not matched, so this measurement gives no point.
    survey.addValue(lower, survey.addQuantity(survey.gps, "lat"), 52.0);  // labels are exact
    auto* foreign = point(60, -99999.0, -99999.0);
    auto* depthCounter = survey.addSensor("D-1", "Depth");
    survey.addValue(foreign, survey.addQuantity(depthCounter, "Lat"), 52.0);
    survey.addValue(foreign, survey.addQuantity(depthCounter, "Lon"), 13.0);

    EXPECT_EQ(exportTrack(),
              std::string(kHeader) +
                  "<trkpt lat=\"52.5\" lon=\"13.25\"><ele>34.5</ele>"
                  "<time>2024-05-01T10:00:00Z</time></trkpt>\r\n"
                  "<trkpt lat=\"52.25\" lon=\"-0.00004\"><time>2024-05-01T12:00:00Z</time></trkpt>\r\n" +
                  kFooter);
}

// Measurements without any position still leave a valid, empty track segment.
TEST_F(ExporterGPXTest, ProjectWithoutGPSGivesHeaderAndFooter) {
    survey.addArray(survey.addMeasurement(t0), spectrum, {1});
    EXPECT_EQ(exportTrack(), std::string(kHeader) + kFooter);
}

TEST_F(ExporterGPXTest, ValidatesAgainstTheGPXSchema) {
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
    for (int i = 0; i < 50; ++i) {
        // Points 0.2 s apart, with longitudes from -25e-6 to 24e-6 so they cross zero. Every third
        // point gets an elevation, either -12.25 or the tiny 1e-5, which must still be written in
        // a form the schema accepts.
        auto* m = point(i * 0.2, 51.5 + i * 1e-6, (i - 25) * 1e-6);  // across the meridian
        if (i % 3 == 0) survey.addValue(m, height, i % 2 ? -12.25 : 1e-5);
    }
    point(100, 12.0, -99999.0);
    exportTrack("schema.gpx");
    const std::string report = dir.file("xmllint.txt");
    const std::string command = "xmllint --noout --nonet --schema '" QDAT_TEST_DATA_DIR
                                "/gpx-1.1.xsd' '" + dir.file("schema.gpx") + "' >'" + report +
                                "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(report);
}

// Day number 0 is 1899-12-30 at midnight. The time is first rounded to whole milliseconds, so
// 23:59:59.9996 carries over into the next year, and the fraction is then dropped. Negative, NaN
// and far-too-large day numbers give an empty string.
TEST(ExporterGPXText, TimeOfADayNumber) {
    struct Case {
        double dayNumber;
        std::string text;
    };
    const std::vector<Case> cases = {
        {dayNumber(2024, 5, 1, 12, 0, 0.7), "2024-05-01T12:00:00Z"},      // fraction dropped
        {dayNumber(2024, 12, 31, 23, 59, 59.9996), "2025-01-01T00:00:00Z"},  // whole ms first
        {dayNumber(2000, 2, 29, 1, 2, 3), "2000-02-29T01:02:03Z"},
        {0.0, "1899-12-30T00:00:00Z"},
        {-1.0, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {3e6, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TExporterGPX::formatTime(c.dayNumber), c.text) << c.dayNumber;
}

// Values are written in plain decimal form without an exponent and without trailing zeros, for
// example 1.5e20 as all 21 digits.
TEST(ExporterGPXText, DecimalsWithoutExponent) {
    struct Case {
        double value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {52.5, "52.5"},
        {0, "0"},
        {-0.00004, "-0.00004"},
        {1.23456789012345e-5, "0.0000123456789012345"},
        {1e-7, "0.0000001"},
        {1.5e20, "150000000000000000000"},
        {-1.25e15, "-1250000000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(TExporterGPX::decimalText(c.value), c.text) << c.value;
}

// Both failures must produce exactly one message with the file name.
TEST_F(ExporterGPXTest, ReportsFilesThatCannotBeCreatedOrWritten) {
    point(0, 52.5, 13.25);
    for (const auto& [path, message] : std::vector<std::pair<std::string, std::string>>{
             {dir.file("missing/track.gpx"), "Writing to file track.gpx failed."},
             {"/dev/full", "Writing to file full failed."}}) {
        TExporterGPX exporter(survey.project);
        EXPECT_EQ(runExporter(exporter, path).errors, std::vector<std::string>{message});
    }
}

}  // namespace
}  // namespace qdat
