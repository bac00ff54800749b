/*
 * Checks the project exporter's file output: byte-exact text for a populated project and for an
 * empty one, escaping that keeps awkward strings valid US-ASCII JSON, and the errors for paths
 * that cannot be created or written. A fixture runs the exporter into a scratch directory and
 * reads the file back. withoutDate swaps the time-dependent date value for a fixed letter so the
 * rest compares as one string. The expected texts fix the layout: sections end in CR LF, items
 * within a section are separated by a comma and a bare LF, and every section is written even when
 * empty.
 */
#include "export/unit_exporterOKP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "export/export_testSupport.h"
#include "platform/platform_fileSystem.h"

namespace qdat {
namespace {

using namespace exporttest;

// The date line holds the time of writing; the test checks it apart and compares the rest.
std::string withoutDate(const std::string& text, double& writtenMs) {
    const std::string key = "\"date\":";
    const size_t start = text.find(key);
    const size_t end = text.find(",\r\n", start);
    // If the key or the line end after it is missing, the text comes back unchanged and writtenMs
    // keeps its value. A find starting at npos also yields npos, so a missing key needs no
    // separate check.
    if (start == std::string::npos || end == std::string::npos) return text;
    writtenMs = std::stod(text.substr(start + key.size(), end - start - key.size()));
    // Keeps the key and everything from the comma on, with D in place of the number; for example
    // "date":1234, followed by CR LF becomes "date":D, followed by CR LF.
    return text.substr(0, start + key.size()) + "D" + text.substr(end);
}

class ExporterOKPTest : public ::testing::Test {
protected:
    TScratchDir dir;

    std::string exportProject(TKelvorProject& project, const std::vector<TRecordQuantity*>& required = {}) {
        TExporterOKP exporter(project);
        exporter.requiredQuantities() = required;
        const std::string path = dir.file("project.okp");
        const TRunResult run = runExporter(exporter, path);
        // gtest evaluates a streamed message only when the expectation fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        return readFile(path);
    }
};

TEST_F(ExporterOKPTest, WritesTheProjectByteForByte) {
    TKelvorProject project;
    project.setSystem(std::make_unique<TRecordSystem>("host", "orv", "1", "2", "3"));
    project.sets.push_back(std::make_unique<TRecordSet>("Imported data.", "", nullptr, true, false, false));
    project.sets.push_back(std::make_unique<TRecordSet>("Synchronized data", "", nullptr, false, true, false));
    // Set 1 names set 0 as its parent, which the file writes as "parent":0 on the second set only;
    // the first set has no parent key.
    project.sets[1]->parent = project.sets[0].get();
    auto config = std::make_unique<TJSONValue>(TJSONValue::makeObject());
    config->addMember("rate", TJSONValue::makeNumber(int64_t{5}));
    project.sensors.push_back(std::make_unique<TRecordSensor>("D-1", "", "1", "Depth", std::move(config)));
    TRecordUnit* metre = project.getUnit("m", "metre", true);
    project.quantities.push_back(std::make_unique<TRecordQuantity>(
        project.sensors[0].get(), "Depth", "number", "", metre, 0.0f, 100.0f, 0.0f, 0.0f, smInterpolate));
    TRecordQuantity* depth = project.quantities[0].get();
    depth->setAccuracy(0.01f);
    // The expected text shows this quantity as id 0, and its data entries refer to it as "q":0, so
    // references follow the new index.
    depth->id = 9;  // re-indexed before writing
    project.addOCFString("AbC+/9z", false);
    for (int i = 0; i < 3; ++i) {
        // Day numbers 25570, 25571 and 25572. The expected vT values of the two kept measurements
        // differ by 172800000 ms, which is exactly two days.
        project.measurements.push_back(std::make_unique<TRecordMeasurement>(25570.0 + i));
        if (i != 1)  // the middle one lacks the required quantity
            project.measurements.back()->addData(std::make_unique<TRecordData>(depth, project.sets[0].get(), 1.5 * i));
    }

    double writtenMs = 0;
    // Only measurements carrying depth are written, and each keeps its position as id, so the
    // output jumps from id 0 to id 2.
    const std::string text = withoutDate(exportProject(project, {depth}), writtenMs);
    // The accuracy 0.01f is a float widened to double, hence 0.00999999977648258. Data values are
    // written with two decimals: 1.5 × 0 and 1.5 × 2 give 0.00 and 3.00.
    EXPECT_EQ(text,
              "{\r\n"
              "\"file_content\":\"KelvorProject\",\r\n"
              "\"file_version\":\"1.0\",\r\n"
              "\"date\":D,\r\n"
              "\"system\":{\"Hostname\":\"host\",\"OrvaneID\":\"orv\",\"objectVersion\":\"1\","
              "\"CarrierVersion\":\"2\",\"PSUVersion\":\"3\"},\r\n"
              "\"sets\":[\r\n"
              "  {\"id\":0,\"label\":\"Imported data.\",\"description\":\"\",\"raw\":true,"
              "\"synchronized\":false,\"processed\":false,\"script\":\"\"},\n"
              "  {\"id\":1,\"parent\":0,\"label\":\"Synchronized data\",\"description\":\"\","
              "\"raw\":false,\"synchronized\":true,\"processed\":false,\"script\":\"\"}\r\n"
              "],\r\n"
              "\"sensors\":[\r\n"
              "  {\"id\":0,\"classID\":\"Depth\",\"eID\":\"D-1\",\"objectVersion\":\"1\","
              "\"sensorConfig\":{\"rate\":5}}\r\n"
              "],\r\n"
              "\"units\":[\r\n"
              "  {\"id\":0,\"label\":\"m\",\"label_ex\":\"metre\"}\r\n"
              "],\r\n"
              "\"quantities\":[\r\n"
              "  {\"id\":0,\"measureLabel\":\"Depth\",\"measureDescriptor\":\"\",\"sensor_id\":0,"
              "\"unit_id\":0,\"measureType\":\"number\",\"measureLow\":0,\"measureHigh\":100,"
              "\"measureResolution\":0,\"measureAccuracy\":0.00999999977648258,"
              "\"synchronisation_method\":0}\r\n"
              "],\r\n"
              "\"ocf_files\":[\r\n"
              "  \"AbC+/9z\"\r\n"
              "],\r\n"
              "\"measurements\":[\r\n"
              "  {\"id\":0,\"vT\":86400000,\"data\":[{\"s\":0,\"q\":0,\"v\":0.00}]},\n"
              "  {\"id\":2,\"vT\":259200000,\"data\":[{\"s\":0,\"q\":0,\"v\":3.00}]}\r\n"
              "]\r\n"
              "}");
    // The written date is milliseconds since the Unix epoch; it must lie within a minute of now
    // and be a whole number.
    const double nowMs = (nowDayNumber() - kUnixEpochDayNumber) * kMillisecondsPerDay;
    EXPECT_NEAR(writtenMs, nowMs, 60000.0);
    EXPECT_EQ(writtenMs, std::round(writtenMs));
}

TEST_F(ExporterOKPTest, EmptyProjectStillWritesEverySection) {
    TKelvorProject project;
    double writtenMs = 0;
    // With nothing in the project, the system object still lists all five keys with empty strings,
    // and each array section holds an empty line between its brackets.
    EXPECT_EQ(withoutDate(exportProject(project), writtenMs),
              "{\r\n\"file_content\":\"KelvorProject\",\r\n\"file_version\":\"1.0\",\r\n\"date\":D,\r\n"
              "\"system\":{\"Hostname\":\"\",\"OrvaneID\":\"\",\"objectVersion\":\"\","
              "\"CarrierVersion\":\"\",\"PSUVersion\":\"\"},\r\n"
              "\"sets\":[\r\n\r\n],\r\n\"sensors\":[\r\n\r\n],\r\n\"units\":[\r\n\r\n],\r\n"
              "\"quantities\":[\r\n\r\n],\r\n\"ocf_files\":[\r\n\r\n],\r\n"
              "\"measurements\":[\r\n\r\n]\r\n}");
}

TEST_F(ExporterOKPTest, AwkwardTextsLeaveValidASCIIJSON) {
    TKelvorProject project;
    project.sets.push_back(std::make_unique<TRecordSet>("Imported data.", "\xC2\xB5Sv/h at 20 \xC2\xB0""C",
                                                        nullptr, true, false, false));
    project.sets[0]->script = "line 1\nline\t2\r\n";
    project.fileVersion = "0.9";  // the file always says 1.0
    // Holds a backslash, brackets, a colon, commas and multi-byte UTF-8 characters, all of which
    // must survive the trip into the file and back.
    const std::string plainCalibration =
        "{\"FToolDiameter\":1.5,\"name\":\"Det [A]: x, y \\\\ \xE2\x82\xAC \xF0\x9F\x98\x80\"}";
    const std::string scrambled = "QUJD+/9zZ0";
    project.addOCFString(plainCalibration, false);
    project.addOCFString(scrambled, false);

    const std::string text = exportProject(project);
    // ASSERT stops at the first byte outside US-ASCII instead of reporting every one.
    for (const char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "not US-ASCII";
    const auto parsed = TJSONValue::parse(text);  // strict: CR LF and LF between tokens only
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->find("file_version")->asString(), "1.0");
    const TJSONValue& set = (*parsed->find("sets"))[0];
    EXPECT_EQ(set.find("script")->asString(), "line 1\nline\t2\r\n");
    EXPECT_EQ(set.find("description")->asString(), "?Sv/h at 20 ?C");  // one "?" per character
    const TJSONValue& ocf = *parsed->find("ocf_files");
    ASSERT_EQ(ocf.size(), 2u);
    EXPECT_EQ(ocf[0].asString(), plainCalibration);
    EXPECT_EQ(ocf[1].asString(), scrambled);
    // A reader that counts braces and separators byte by byte sees none inside the texts,
    // and a scrambled text stands between its quotes unchanged.
    const size_t block = text.find("\"ocf_files\":[\r\n") + 15;
    const std::string lines = text.substr(block, text.find("\r\n],", block) - block);
    const std::string first = lines.substr(0, lines.find(",\n"));
    // Index 3 skips the two spaces and the opening quote. The raw calibration begins with a brace,
    // so this passes only if every structural character inside the string is written in escaped
    // form.
    EXPECT_EQ(first.find_first_of("{}[]:,", 3), std::string::npos) << first;
    // The second item, after the comma and LF, must be the scrambled text verbatim between quotes.
    EXPECT_EQ(lines.substr(lines.find(",\n") + 2), "  \"" + scrambled + "\"");
}

TEST_F(ExporterOKPTest, ReportsFilesThatCannotBeCreatedOrWritten) {
    TSurvey survey;
    survey.raw->id = 7;
    struct Case {
        std::string path, message;
        int32_t setId;  // the project is re-indexed only once the file exists
    };
    // A path under a missing folder fails at creation, so the raw set keeps id 7. /dev/full opens
    // but refuses writes, and by then re-indexing has set the id to 0. Both messages name only the
    // file, not its folder.
    const std::vector<Case> cases = {
        {dir.file("missing/data.okp"), "Writing to file data.okp failed.", 7},
        {"/dev/full", "Writing to file full failed.", 0},
    };
    for (const Case& c : cases) {
        // Each case builds a new exporter on the same project, so the id check sees what that run
        // left behind.
        TExporterOKP exporter(survey.project);
        EXPECT_EQ(runExporter(exporter, c.path).errors, std::vector<std::string>{c.message});
        EXPECT_EQ(survey.raw->id, c.setId) << c.path;
    }
}

}  // namespace
}  // namespace qdat
