// A survey runs through the synchronizer and the three writers as the parser object chains
// them; independent readers then take the files back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "export/export_testSupport.h"
#include "export/unit_exporterCSV.h"
#include "export/unit_exporterGPX.h"
#include "export/unit_exporterOKP.h"
#include "sync/unit_synchronizer.h"

namespace qdat {
namespace {

using namespace exporttest;

// Keeps empty parts, so text ending in the separator gives a last "" ("a;b;" gives {"a", "b",
// ""}), and empty text gives {""}.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + separator.size())
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

TEST(ExportEndToEnd, SynchronizedSurveyReadsBackFromEveryFormat) {
    TSurvey survey;
    auto* spectrum = survey.addQuantity(survey.spectrometer, "Spectrum", 1.0f);
    auto* lat = survey.addQuantity(survey.gps, "Lat", 1e-7f);
    auto* lon = survey.addQuantity(survey.gps, "Lon", 1e-7f);
    auto* height = survey.addQuantity(survey.gps, "Height", 0.1f, survey.metre);
    // Times are day numbers, so a second is 1/86400.
    const double t0 = dayNumber(2024, 5, 1, 10);
    constexpr int seconds = 30;
    // GPS at 5 Hz moving north-west across the meridian, one spectrum per second.
    for (int s = 0; s < seconds; ++s) {
        for (int k = 0; k < 5; ++k) {
            // GPS fixes come every 0.2 s at s, s+0.2 … s+0.8; the spectrum at s+0.5 falls between
            // the fixes at s+0.4 and s+0.6.
            const double t = s + 0.2 * k;
            auto* m = survey.addMeasurement(t0 + t / 86400.0);
            survey.addValue(m, lat, 51.5 + t * 1e-5);
            survey.addValue(m, lon, 0.0001 - t * 1e-5);
            survey.addValue(m, height, 20.0 + t);
        }
        auto* m = survey.addMeasurement(t0 + (s + 0.5) / 86400.0);
        survey.addArray(m, spectrum, {float(s), 2, 3, 4});
    }
    survey.project.addOCFString("{\"FToolDiameter\":0.05}", false);

    TSynchronizer synchronizer(survey.project);
    // Each spectrum measurement gets GPS values synchronized to its time.
    synchronizer.syncQuantity = spectrum;
    std::vector<std::string> errors;
    synchronizer.onError = [&](TSynchronizer&, const std::string& m) { errors.push_back(m); };
    synchronizer.start();
    synchronizer.waitFor();
    ASSERT_TRUE(errors.empty());

    TScratchDir dir;
    // CSV as ".csv" is written: ";" between values, "," inside spectra, rounded channels.
    TExporterCSV csv(survey.project);
    csv.valuesDelimiter = ";";
    csv.roundSpectrumChannels = true;
    // Only rows that carry a spectrum are written.
    csv.requiredQuantities() = {spectrum};
    for (const auto& q : survey.project.quantities) csv.exportedQuantities().push_back(q.get());
    ASSERT_TRUE(runExporter(csv, dir.file("survey.csv")).errors.empty());
    const std::vector<std::string> lines = split(readFile(dir.file("survey.csv")), "\r\n");
    // 30 rows plus the header, plus the empty part that split leaves after the last "\r\n", gives
    // 32.
    ASSERT_EQ(lines.size(), seconds + 2u);  // header, rows, nothing after the last line end
    EXPECT_EQ(lines[0], "Timestamp;Spectrum;Lat;Lon;Height (m)");
    EXPECT_EQ(lines.back(), "");
    for (int s = 0; s < seconds; ++s) {
        const std::vector<std::string> cells = split(lines[s + 1], ";");
        ASSERT_EQ(cells.size(), 6u) << lines[s + 1];
        EXPECT_EQ(cells[1], std::to_string(s) + ",2,3,4");
        const double t = s + 0.5;
        // Interpolated at s+0.5, e.g. s=0 gives 51.500005.
        EXPECT_NEAR(std::stod(cells[2]), 51.5 + t * 1e-5, 1e-7);
        EXPECT_NEAR(std::stod(cells[3]), 0.0001 - t * 1e-5, 1e-7);
        EXPECT_NEAR(std::stod(cells[4]), 20.0 + t, 0.05);
    }

    TExporterOKP okp(survey.project);
    ASSERT_TRUE(runExporter(okp, dir.file("survey.okp")).errors.empty());
    const auto project = TJSONValue::parse(readFile(dir.file("survey.okp")));
    ASSERT_TRUE(project.has_value());
    // The imported set plus the one the synchronizer added.
    ASSERT_EQ(project->find("sets")->size(), 2u);
    EXPECT_EQ((*project->find("sets"))[1].find("label")->asString(), "Synchronized data");
    const TJSONValue& measurements = *project->find("measurements");
    // 30 seconds × (5 GPS + 1 spectrum) = 180.
    ASSERT_EQ(measurements.size(), seconds * 6u);
    size_t synchronizedValues = 0;
    for (const TJSONValue& m : measurements.elements())
        for (const TJSONValue& d : m.find("data")->elements()) synchronizedValues += d.find("s")->asInteger() == 1;
    // Lat, Lon and Height once per spectrum, 30 × 3 = 90, each marked by "s" = 1.
    EXPECT_EQ(synchronizedValues, seconds * 3u);
    EXPECT_EQ((*project->find("ocf_files"))[0].asString(), "{\"FToolDiameter\":0.05}");

    TExporterGPX gpx(survey.project);
    gpx.requiredQuantities() = {spectrum};
    ASSERT_TRUE(runExporter(gpx, dir.file("survey.gpx")).errors.empty());
    const std::string track = readFile(dir.file("survey.gpx"));
    // Splitting on n points gives n+1 parts.
    EXPECT_EQ(split(track, "<trkpt ").size(), seconds + 1u);  // a point per synchronized spectrum
    // Skips only the schema check; the checks above have already run.
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
    // "--nonet" forbids fetching anything; the schema comes from the test data.
    const std::string command = "xmllint --noout --nonet --schema '" QDAT_TEST_DATA_DIR
                                "/gpx-1.1.xsd' '" + dir.file("survey.gpx") + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace qdat
