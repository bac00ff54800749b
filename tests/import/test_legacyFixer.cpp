/*
 * Tests the legacy fixer, which rewrites old-style JSON lines in place and hands extra sensor
 * description lines to a callback. TFixerRun pairs a fixer with a fresh project and collects what
 * it injects. Its fix helper follows the importer's order: parse the line; if parsing fails, try
 * wrapping a bare calibration record and parse again; then let the fixer rewrite the value and
 * serialize it. Rewrite and inject tests compare exact texts. Import tests run whole texts or
 * fixtures, usually on both the fast and general paths, and check the reported errors, sensors,
 * quantities and stored values.
 */
#include <gtest/gtest.h>

#include "import/unit_legacyFixer.h"
#include "import_test_support.h"
#include "platform/platform_encrypt.h"

using namespace qdat;
using namespace qdat::test;

namespace {

using Errors = std::vector<TReportedError>;

// The fixer's callback appends each injected line to injected. The constructor points the fixer at
// this run's project, which the GPS test later fills with a sensor and quantity.
struct TFixerRun {
    TKelvorProject project;
    std::vector<std::string> injected;
    TLegacyFixer fixer{[this](const std::string& line) { injected.push_back(line); }};
    TFixerRun() { fixer.kelvorProject = &project; }

    // The line's text after the fixer, which sees it as the importer has it: parsed once, its
    // value rewritten in place.
    std::string fix(std::string line, int64_t lineNr = 1) {
        std::optional<TJSONValue> value = TJSONValue::parse(line);
        // A line that does not parse is tried again only when wrapBareCalibration changed it.
        // Whether it does depends on lineNr: record lines are wrapped only when lineNr is 0.
        if (!value && fixer.wrapBareCalibration(line, lineNr)) value = TJSONValue::parse(line);
        // Serialization happens only when fix reports a rewrite; otherwise the input text comes
        // back verbatim, so unchanged lines can be compared with themselves.
        if (value && fixer.fix(*value)) return value->toJSON();
        return line;
    }
};

// Linear search by quantity label, giving nullptr when the measurement holds no value for that
// label.
const TRecordData* dataOf(const TRecordMeasurement& m, const std::string& label) {
    for (const auto& d : m.data)
        if (d->quantity->qLabel == label) return d.get();
    return nullptr;
}

}  // namespace

// The concentration and uncertainty arrays become named members, and eID moves to the end as
// STABSPECTRO. Members after the first array element are dropped, and the string escapes are
// re-serialized. The value 1.1 comes out as 1.10000002384186, the single-precision value widened.
// The first call uses three pairs. In the second, five concentrations with four uncertainties give
// four pairs, the fourth named Cs137.
TEST(LegacyFixerRewrite, BoreholeMeasurements) {
    TFixerRun run;
    EXPECT_EQ(run.fix("[{\"id\":1,\"eID\":\"BoreHoleMeasurement\",\"v\":{\"Depth\":2,\"AConc\":[1.1,2,3],"
                      "\"SConc\":[0.5,0.25,0.125]},\"x\":\"\\u00e9/\"},{\"dropped\":1}]"),
              "[{\"id\":1,\"v\":{\"Depth\":2,\"K40\":1.10000002384186,\"sK40\":0.5,\"U238\":2,\"sU238\":0.25,"
              "\"Th232\":3,\"sTh232\":0.125},\"x\":\"\\u00E9\\/\",\"eID\":\"STABSPECTRO\"}]");
    EXPECT_EQ(run.fix("[{\"eID\":\"BoreHoleMeasurement\",\"v\":{\"AConc\":[1,2,3,4,5],\"SConc\":[5,6,7,8]}}]"),
              "[{\"v\":{\"K40\":1,\"sK40\":5,\"U238\":2,\"sU238\":6,\"Th232\":3,\"sTh232\":7,\"Cs137\":4,"
              "\"sCs137\":8},\"eID\":\"STABSPECTRO\"}]");
    // Lines that cannot be rewritten as the rule asks stay as they are.
    const std::vector<std::string> unchanged = {
        "[{\"eID\":\"BoreHoleMeasurement\",\"v\":{\"AConc\":[1,2,3]}}]",
        "[{\"eID\":\"BoreHoleMeasurement\",\"v\":{\"AConc\":[1,2,3,4],\"SConc\":[1,2,3]}}]",
        "[{\"eID\":\"BoreHoleMeasurement\",\"v\":{\"AConc\":[1,\"2\",3],\"SConc\":[1,2,3]}}]",
        "[{\"eID\":\"BoreHoleMeasurement\",\"v\":{\"AConc\":[1e39,0,0],\"SConc\":[0,0,0]}}]",  // beyond a single
        "[{\"eID\":\"BoreHoleMeasurement\",\"v\":[1]}]",
        "[{\"eID\":\"BoreHoleMeasurement\"}]",
        "[{\"eID\":\"JSON_external\",\"v\":\"text\"}]",
        "[{\"eID\":\"Other\",\"v\":{\"data\":{\"a\":1}}}]",
        "[]",
        "[5]",
        "{\"eID\":\"BoreHoleMeasurement\"}",
        "not json",
    };
    // Each of these comes back verbatim and injects nothing. They cover missing or shorter
    // uncertainty arrays, a string element, a value beyond single range, a v that is no object,
    // other sensor ids, a top level that is no array, and text that is no JSON.
    for (const auto& line : unchanged) EXPECT_EQ(run.fix(line), line);
    EXPECT_TRUE(run.injected.empty());
}

TEST(LegacyFixerRewrite, ExternalDataMovesUpAndIsDescribedOnce) {
    TFixerRun run;
    // The members of data move up after v's own members, so the order becomes z, y, a, b. Number
    // texts such as 1.50 keep their spelling.
    EXPECT_EQ(run.fix("[{\"vT\":1,\"eID\":\"JSON_external\",\"v\":{\"z\":0,\"data\":{\"a\":1.50,\"b\":[2]},\"y\":9}}]"),
              "[{\"vT\":1,\"eID\":\"JSON_external\",\"v\":{\"z\":0,\"y\":9,\"a\":1.50,\"b\":[2]}}]");
    ASSERT_EQ(run.injected.size(), 1u);
    // A single description lists every moved label as a number with an unknown unit, in the order
    // the rewritten v holds them.
    EXPECT_EQ(run.injected[0],
              "[{\"classID\":\"External\",\"eID\":\"JSON_external\",\"objectVersion\":\"1\",\"sensorConfig\":"
              "{\"Generator\":\"qDAT parser\"},\"sensorMeasures\":["
              "{\"measureDescriptor\":\"External\",\"measureLabel\":\"z\",\"measureType\":\"number\","
              "\"measureUnit\":\"unknown\",\"measureUnitEx\":\"unknown\",\"measureAccuracy\":1e-07},"
              "{\"measureDescriptor\":\"External\",\"measureLabel\":\"y\",\"measureType\":\"number\","
              "\"measureUnit\":\"unknown\",\"measureUnitEx\":\"unknown\",\"measureAccuracy\":1e-07},"
              "{\"measureDescriptor\":\"External\",\"measureLabel\":\"a\",\"measureType\":\"number\","
              "\"measureUnit\":\"unknown\",\"measureUnitEx\":\"unknown\",\"measureAccuracy\":1e-07},"
              "{\"measureDescriptor\":\"External\",\"measureLabel\":\"b\",\"measureType\":\"number\","
              "\"measureUnit\":\"unknown\",\"measureUnitEx\":\"unknown\",\"measureAccuracy\":1e-07}]}]");
    // A line with no data member stays as it is, and no second description is injected.
    EXPECT_EQ(run.fix("[{\"eID\":\"JSON_external\",\"v\":{\"q\":1}}]"), "[{\"eID\":\"JSON_external\",\"v\":{\"q\":1}}]");
    EXPECT_EQ(run.injected.size(), 1u);
}

TEST(LegacyFixerRewrite, ExternalMemberNamesAreEscaped) {
    // The member names hold a quote, a backslash and a newline. The built description must parse,
    // and its labels must read back as the original names.
    const auto values = TJSONValue::parse("{\"a\\\"b\":1,\"back\\\\slash\":2,\"line\\nfeed\":3}");
    ASSERT_TRUE(values);
    const auto description = TJSONValue::parse(TLegacyFixer::buildExternalSensorDescription(*values));
    ASSERT_TRUE(description) << TLegacyFixer::buildExternalSensorDescription(*values);
    const TJSONValue& measures = *(*description)[0].find("sensorMeasures");
    ASSERT_EQ(measures.size(), 3u);
    EXPECT_EQ(measures[0].find("measureLabel")->asString(), "a\"b");
    EXPECT_EQ(measures[1].find("measureLabel")->asString(), "back\\slash");
    EXPECT_EQ(measures[2].find("measureLabel")->asString(), "line\nfeed");
}

TEST(LegacyFixerInject, GpsDescriptionUntilItsLatitudeExists) {
    TFixerRun run;
    const std::string line = "[{\"vT\":1,\"eID\":\"GPS_external\",\"v\":{\"Lat\":1}}]";
    // The GPS data line is not rewritten, but the default GPS description is injected ahead of it.
    EXPECT_EQ(run.fix(line), line);
    EXPECT_EQ(run.injected, std::vector<std::string>{TLegacyFixer::defaultGpsDescription()});
    // A description line for the sensor does not trigger another injection.
    run.fix("[{\"classID\":\"GPS\",\"eID\":\"GPS_external\",\"sensorConfig\":{}}]");  // a description itself
    EXPECT_EQ(run.injected.size(), 1u);
    auto* sensor = run.project.getSensor("GPS_external", true);
    // Once the project holds the sensor with its Lat quantity, the same data line injects nothing.
    run.project.getQuantity(sensor, "Lat", true);
    run.fix(line);
    EXPECT_EQ(run.injected.size(), 1u);
}

TEST(LegacyFixerInject, BareCalibrationOnlyAsTheFirstLine) {
    const std::string record = encryptString("[{\"FToolDiameter\":90,\"Name\":\"probe\"}]", fixerKeys().front());
    TFixerRun run;
    // On line number 0, a record that unscrambles to calibration content is wrapped into a
    // calibration object holding its text unchanged.
    EXPECT_EQ(run.fix(record, 0), "[{\"ocf_name\":\"Unknown\",\"encrypted_ocf_string\":\"" + record + "\"}]");
    EXPECT_EQ(run.fix(record, 1), record);
    const std::string otherRecord = encryptString("[{\"Other\":90}]", fixerKeys().front());
    // A record whose content differs from the calibration one is left as it is, even on the first
    // line.
    EXPECT_EQ(run.fix(otherRecord, 0), otherRecord);

    // A character outside the encoding's alphabet counts as "A": a record holding a quote and
    // a backslash instead still unscrambles, and its text is stored as it stands.
    std::string quoted;
    // Tries up to 1000 diameters until the encrypted text has at least two 'A' characters. It then
    // puts a quote and a backslash in their places. The import must still succeed and store that
    // text exactly, so the wrapping has to escape those two characters.
    for (int n = 0; quoted.empty() && n < 1000; ++n) {
        const std::string r = encryptString("[{\"FToolDiameter\":" + std::to_string(n) + "}]", fixerKeys().front());
        const size_t a = r.find('A');
        const size_t b = a == std::string::npos ? a : r.find('A', a + 1);
        if (b == std::string::npos) continue;
        quoted = r;
        quoted[a] = '"';
        quoted[b] = '\\';
    }
    ASSERT_FALSE(quoted.empty());
    TImportRun quotedRun;
    quotedRun.importText(quoted + "\n", "quoted.json");
    EXPECT_EQ(quotedRun.errors, Errors{});
    EXPECT_EQ(quotedRun.project.OCFStrings, std::vector<std::string>{quoted});

    // Imported as calibration data on the first line; invalid data on a later one.
    TImportRun import;
    import.importText(record + "\n" + record + "\n", "bare.json");
    EXPECT_EQ(import.project.OCFStrings, std::vector<std::string>{record});
    EXPECT_EQ(import.errors, (Errors{{1, "Invalid data on line 2 of file bare.json."}}));
}

// A line the fixer cannot rewrite reaches the importer as it is; the lines after it are read.
TEST(LegacyFixerImport, UnrewritableBoreholeLineKeepsTheRestOfTheFile) {
    // On both paths, the third line, whose value exceeds single range, yields neither a
    // measurement nor an error. The lines on either side of it are still stored.
    const std::string file =
        R"([{"classID":"S","eID":"S1","objectVersion":"1","sensorConfig":{},"sensorMeasures":[{"measureLabel":"A"}]}])" "\n"
        R"([{"id":1,"eID":"S1","vT":5,"v":{"A":1}}])" "\n"
        R"([{"id":2,"eID":"BoreHoleMeasurement","vT":6,"v":{"AConc":[1e39,0,0],"SConc":[0,0,0]}}])" "\n"
        R"([{"id":3,"eID":"S1","vT":7,"v":{"A":2}}])" "\n";
    for (const bool fastPath : {true, false}) {
        TImportRun run;
        EXPECT_NO_THROW(run.importText(file, "bh.json", [&](TImporterJSON& i) { i.useFastPath = fastPath; }));
        EXPECT_EQ(run.errors, Errors{});
        EXPECT_EQ(run.project.measurements.size(), 2u);
    }
}

// Lines whose value only the tree's own parser gives (an integer beyond 64 bits) are rewritten
// and read as those the document parser takes.
TEST(LegacyFixerImport, LinesTheDocumentParserRefusesAreFixedAlike) {
    // Builds two lines, one borehole and one external, with extra inserted into each.
    const auto file = [](const std::string& extra) {
        return R"([{"MSGUID":"A3B10F94-9390-420C-8273-0500E07F1E2C","id":1,)" + extra +
               R"("eID":"BoreHoleMeasurement","vT":5,"v":{"Depth":2,"AConc":[1.5,2,3],"SConc":[4,5,6]}}])" "\n" +
               R"([{"vT":6,)" + extra + R"("eID":"JSON_external","v":{"data":{"T":17.5,"P":953}}}])" "\n";
    };
    for (const bool fastPath : {true, false}) {
        SCOPED_TRACE(fastPath ? "fast" : "general");
        const auto configure = [&](TImporterJSON& i) { i.useFastPath = fastPath; };
        TImportRun plain, refused;
        plain.importText(file(""), "bh.json", configure);
        // Inserting an integer beyond 64 bits must not change the result: the errors stay empty
        // and the project dump equals the plain run's.
        refused.importText(file(R"("Big":18446744073709551616,)"), "bh.json", configure);
        EXPECT_EQ(plain.errors, Errors{});
        EXPECT_EQ(refused.errors, Errors{});
        ASSERT_EQ(refused.project.measurements.size(), 2u);
        EXPECT_EQ(dumpProject(refused.project), dumpProject(plain.project));
    }
}

TEST(LegacyFixerImport, BoreholeFileGetsItsSensor) {
    TImportRun run;
    // Checks the sensor, the 16 quantities and the values rewritten from the fixture's borehole
    // lines.
    run.importFile(importFixture("legacy_borehole.json"));
    EXPECT_EQ(run.errors, Errors{});
    ASSERT_EQ(run.project.sensors.size(), 1u);
    const TRecordSensor& sensor = *run.project.sensors[0];
    EXPECT_EQ(sensor.eId, "STABSPECTRO");
    EXPECT_EQ(sensor.classID, "Kelvor");
    EXPECT_EQ(sensor.objectVersion, "1.0");
    ASSERT_NE(sensor.sensorConfig->find("MCAconfig"), nullptr);
    EXPECT_EQ(sensor.sensorConfig->find("MCAconfig")->find("Channels")->asInteger(), 512);
    ASSERT_EQ(run.project.quantities.size(), 16u);
    const TRecordQuantity& stab = *run.project.quantities[15];
    EXPECT_EQ(stab.qLabel, "StabSpectrum");
    EXPECT_TRUE(stab.isStabSpectrum());
    EXPECT_EQ(stab.qUnit->uLabel, "cnts");
    // The largest 32-bit unsigned count, stored as a float.
    EXPECT_EQ(stab.maximum, 4294967295.0f);
    const TRecordQuantity& a1 = *run.project.quantities[13];
    EXPECT_EQ(a1.qLabel, "A1");
    EXPECT_EQ(a1.qUnit->uLabel, "");
    EXPECT_EQ(a1.minimum, std::numeric_limits<float>::lowest());
    EXPECT_EQ(run.project.quantities[14]->minimum, 0.0f);  // "Q"
    // Lines 3 and 4 cannot be rewritten: their sensor id is unknown, so they are dropped.
    ASSERT_EQ(run.project.measurements.size(), 2u);
    const TRecordMeasurement& first = *run.project.measurements[0];
    // The first stored measurement has three pairs and no Cs137; the second has four pairs.
    ASSERT_EQ(first.data.size(), 7u);
    EXPECT_EQ(dataOf(first, "Depth")->value, 12.5);
    EXPECT_EQ(dataOf(first, "K40")->value, 101.5);
    EXPECT_EQ(dataOf(first, "sTh232")->value, 3.5);
    EXPECT_EQ(dataOf(first, "Cs137"), nullptr);
    const TRecordMeasurement& second = *run.project.measurements[1];
    ASSERT_EQ(second.data.size(), 9u);
    // These values are 1.1 and 0.4 rounded to single precision and widened.
    EXPECT_EQ(dataOf(second, "K40")->value, 1.10000002384186);
    EXPECT_EQ(dataOf(second, "Cs137")->value, 4.0);
    EXPECT_EQ(dataOf(second, "sCs137")->value, 0.400000005960464);
}

TEST(LegacyFixerImport, ExternalAndGpsFilesGetTheirSensors) {
    TImportRun external;
    external.importFile(importFixture("legacy_external.json"));
    EXPECT_EQ(external.errors, (Errors{{2, "Unknown data on line 3 of file legacy_external.json."}}));
    ASSERT_EQ(external.project.quantities.size(), 2u);
    EXPECT_EQ(external.project.quantities[0]->qLabel, "a");
    EXPECT_EQ(external.project.quantities[1]->qLabel, "b");
    ASSERT_EQ(external.project.measurements.size(), 2u);
    EXPECT_EQ(dataOf(*external.project.measurements[0], "b")->value, 2.0);
    EXPECT_EQ(dataOf(*external.project.measurements[1], "a")->value, 3.0);
    EXPECT_EQ(dataOf(*external.project.measurements[1], "b")->value, 5.0);
    EXPECT_EQ(external.project.measurements[1]->data.size(), 2u);  // "c" came too late

    TImportRun gps;
    gps.importFile(importFixture("legacy_gps.json"));
    EXPECT_EQ(gps.errors, Errors{});
    ASSERT_EQ(gps.project.sensors.size(), 1u);
    EXPECT_EQ(gps.project.sensors[0]->classID, "GPS");
    EXPECT_EQ(gps.project.sensors[0]->sensorConfig->toJSON(),
              "{\"Enabled\":true,\"ID\":\"GPS\",\"eID\":\"GPS_external\",\"interval\":200,"
              "\"port\":\"External-serial\",\"type\":\"External-Serial\"}");
    ASSERT_EQ(gps.project.quantities.size(), 7u);
    // The resolution is compared with the single-precision value of 1e-7.
    EXPECT_EQ(gps.project.quantities[1]->resolution, 1e-7f);
    EXPECT_EQ(gps.project.quantities[5]->qUnit->uLabel, "");  // "noSat"
    ASSERT_EQ(gps.project.measurements.size(), 2u);
    EXPECT_EQ(gps.project.measurements[0]->data.size(), 4u);

    // With fixLegacyIssues off nothing is rewritten or injected.
    TImportRun plain;
    // With rewriting off, the GPS lines get no description, so no sensor or measurement is stored.
    plain.importFile(importFixture("legacy_gps.json"), [](TImporterJSON& i) { i.fixLegacyIssues = false; });
    EXPECT_TRUE(plain.project.sensors.empty());
    EXPECT_TRUE(plain.project.measurements.empty());
}
