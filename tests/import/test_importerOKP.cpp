// The project file reader: what the writer wrote reads back record by record, hand-written
// files with awkward texts and orders, the growing window, and every error with its line.
#include "import/unit_importerOKP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "export/export_testSupport.h"
#include "export/unit_exporterOKP.h"
#include "import/import_test_support.h"
#include "lib/sim_surveySimulator.h"
#include "platform/platform_numberText.h"
#include "platform/platform_stream.h"
#include "sync/unit_synchronizer.h"

namespace qdat {
namespace {

using test::TProjectFileRun;
using test::TReportedError;
using Errors = std::vector<TReportedError>;

// The writer's file with its date line (the time of writing) blanked.
std::string writeProject(TKelvorProject& project) {
    // The exporter writes into a scratch directory and the text is read back from disk. A write
    // error only fails the expectation; the text is still returned so later comparisons can run.
    exporttest::TScratchDir dir;
    TExporterOKP exporter(project);
    const exporttest::TRunResult run = exporttest::runExporter(exporter, dir.file("p.okp"));
    EXPECT_TRUE(run.errors.empty());
    std::string text = exporttest::readFile(dir.file("p.okp"));
    const size_t date = text.find("\"date\":");
    // Seven is the length of "date": including the quotes and colon, so everything from there up
    // to the next comma becomes D. For example "date":1718179200000, becomes "date":D, and two
    // writes at different times compare equal.
    if (date != std::string::npos) text.replace(date + 7, text.find(',', date) - date - 7, "D");
    return text;
}

// Puts a fixed number back where writeProject left the letter D, so the text parses as JSON again.
// A text without "date":D is returned unchanged.
std::string withDate(std::string text) {
    const size_t date = text.find("\"date\":D");
    if (date != std::string::npos) text.replace(date + 7, 1, "1718179200000");
    return text;
}

// Each character outside US-ASCII as one "?", the writer's substitute (valid UTF-8 only).
std::string ascii(const std::string& text) {
    // Bytes below 0x80 are copied. A byte whose top two bits are not 10 starts a multi-byte
    // sequence and yields one "?". Continuation bytes (10xxxxxx) yield nothing, so the pair 0xC3
    // 0xA9 becomes a single "?".
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else if ((b & 0xC0) != 0x80)
            out.push_back('?');
    }
    // A text made only of ASCII bytes comes back unchanged.
    return out;
}

// Links between records are compared by index because the two projects hold different objects.
template <class T>
size_t positionOf(const std::vector<std::unique_ptr<T>>& list, const T* record) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == record) return i;
    // A record that is not in the list, including nullptr, maps to the largest size_t. A missing
    // link on both sides therefore compares equal.
    return std::numeric_limits<size_t>::max();
}

// The number the writer's text of a value denotes: the value rounded by the quantity's pattern.
double written(const TRecordQuantity& q, double value) {
    // The value goes through the same pattern the writer uses and is parsed back, giving the exact
    // double the file's text stands for. If parsing fails, result stays NaN.
    const std::string text = formatNumber(q.floatFormat(), value);
    double result = NAN;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

// Parses the text straight into a float rather than through a double. The rounding then matches a
// reader that turns a decimal text into a single in one step.
float writtenSingle(const TRecordQuantity& q, float value) {
    const std::string text = formatNumber(q.floatFormat(), static_cast<double>(value));
    float result = NAN;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

// Record by record, except what a project file does not keep: sets' parents, sensors' names,
// file numbers, digits beyond a quantity's pattern, characters outside US-ASCII in record
// texts. `original` has been written, so its ids are its positions.
void expectReadBack(const TKelvorProject& original, const TKelvorProject& read) {
    // System texts are expected to lose only their non-ASCII characters.
    const TRecordSystem &a = original.system(), &b = read.system();
    EXPECT_EQ(b.hostName, ascii(a.hostName));
    EXPECT_EQ(b.orvaneId, ascii(a.orvaneId));
    EXPECT_EQ(b.objectVersion, ascii(a.objectVersion));
    EXPECT_EQ(b.carrierVersion, ascii(a.carrierVersion));
    EXPECT_EQ(b.psuVersion, ascii(a.psuVersion));
    EXPECT_EQ(read.OCFStrings, original.OCFStrings);
    // A read project reports version "1.0" whatever the original held, as the writer's file
    // carries that version.
    EXPECT_EQ(read.fileVersion, "1.0");

    ASSERT_EQ(read.sets.size(), original.sets.size());
    for (size_t i = 0; i < read.sets.size(); ++i) {
        const TRecordSet &x = *original.sets[i], &y = *read.sets[i];
        EXPECT_EQ(y.id, x.id);
        EXPECT_EQ(y.sLabel, ascii(x.sLabel));
        EXPECT_EQ(y.description, ascii(x.description));
        EXPECT_EQ(y.script, ascii(x.script));
        // The three flags are checked as one tuple, so a failure prints all three side by side.
        EXPECT_EQ(std::make_tuple(y.raw, y.synchronized, y.processed), std::make_tuple(x.raw, x.synchronized, x.processed));
        // Parents are not in the file, so every read set has none, even when the original set had
        // one.
        EXPECT_EQ(y.parent, nullptr);
    }
    ASSERT_EQ(read.sensors.size(), original.sensors.size());
    for (size_t i = 0; i < read.sensors.size(); ++i) {
        const TRecordSensor &x = *original.sensors[i], &y = *read.sensors[i];
        EXPECT_EQ(std::make_tuple(y.id, y.eId, y.classID, y.objectVersion),
                  std::make_tuple(x.id, ascii(x.eId), ascii(x.classID), ascii(x.objectVersion)));
        // ASSERT stops this test before either configuration is dereferenced when one is missing.
        ASSERT_TRUE(y.sensorConfig && x.sensorConfig);
        EXPECT_EQ(*y.sensorConfig, *x.sensorConfig);
        // Sensor names are not written, so the reader leaves them empty.
        EXPECT_EQ(y.name, "");
    }
    ASSERT_EQ(read.units.size(), original.units.size());
    for (size_t i = 0; i < read.units.size(); ++i)
        EXPECT_EQ(std::make_tuple(read.units[i]->id, read.units[i]->uLabel, read.units[i]->uLabelEx),
                  std::make_tuple(original.units[i]->id, ascii(original.units[i]->uLabel),
                                  ascii(original.units[i]->uLabelEx)));
    ASSERT_EQ(read.quantities.size(), original.quantities.size());
    for (size_t i = 0; i < read.quantities.size(); ++i) {
        const TRecordQuantity &x = *original.quantities[i], &y = *read.quantities[i];
        EXPECT_EQ(std::make_tuple(y.id, y.qLabel, y.descriptor, y.qType, y.synchronisationMethod),
                  std::make_tuple(x.id, ascii(x.qLabel), ascii(x.descriptor), ascii(x.qType), x.synchronisationMethod));
        EXPECT_EQ(std::make_tuple(y.minimum, y.maximum, y.resolution, y.accuracy(), y.floatFormat()),
                  std::make_tuple(x.minimum, x.maximum, x.resolution, x.accuracy(), x.floatFormat()));
        // The index is streamed on failure, so a mismatch names the quantity.
        EXPECT_EQ(positionOf(read.sensors, y.sensor), positionOf(original.sensors, x.sensor)) << i;
        EXPECT_EQ(positionOf(read.units, y.qUnit), positionOf(original.units, x.qUnit)) << i;
    }
    ASSERT_EQ(read.measurements.size(), original.measurements.size());
    for (size_t i = 0; i < read.measurements.size(); ++i) {
        const TRecordMeasurement &x = *original.measurements[i], &y = *read.measurements[i];
        SCOPED_TRACE("measurement " + std::to_string(i));
        EXPECT_EQ(y.id, x.id);
        // The original timestamp is taken to whole milliseconds and back. Any part of a day finer
        // than a millisecond is allowed to differ.
        EXPECT_EQ(y.timestamp, millisecondsToDayNumber(dayNumberToMilliseconds(x.timestamp)));
        // File numbers are not written and read as 0.
        EXPECT_EQ(y.fileNr, 0);
        ASSERT_EQ(y.data.size(), x.data.size());
        for (size_t k = 0; k < y.data.size(); ++k) {
            const TRecordData &d = *x.data[k], &e = *y.data[k];
            EXPECT_EQ(e.id, d.id);
            EXPECT_EQ(positionOf(read.quantities, e.quantity), positionOf(original.quantities, d.quantity));
            EXPECT_EQ(positionOf(read.sets, e.dSet.get()), positionOf(original.sets, d.dSet.get()));
            // The data record's kind must survive: a scalar stays a scalar and an array stays an
            // array.
            const auto* da = dynamic_cast<const TRecordDataArray*>(&d);
            const auto* ea = dynamic_cast<const TRecordDataArray*>(&e);
            ASSERT_EQ(ea != nullptr, da != nullptr);
            if (da == nullptr) {
                EXPECT_EQ(e.value, written(*d.quantity, d.value));
                continue;
            }
            // Array lengths must match before channels are compared one by one. The ASSERT stops
            // at the first wrong channel instead of reporting thousands.
            ASSERT_EQ(ea->values().size(), da->values().size());
            for (size_t c = 0; c < ea->values().size(); ++c)
                ASSERT_EQ(ea->values()[c], writtenSingle(*d.quantity, da->values()[c])) << "channel " << c;
        }
    }
}

// --- Round trips ---------------------------------------------------------------------------

// A survey of the simulator, imported and synchronized on its spectra.
void simulatedProject(const TSurveyOptions& options, TKelvorProject& project) {
    // The simulator hands its output in blocks. They are joined into one text and imported as a
    // survey file named survey.json.
    TSurveySimulator simulator(options);
    std::string data;
    simulator.run([&](std::string_view block) { data.append(block); });
    test::TImportRun run;
    run.importText(data, "survey.json");
    // An import error ends this helper early. The caller's checks on the project then fail.
    ASSERT_EQ(run.errors, Errors{});
    // The system is cloned while the other records are moved. The run keeps its own system object.
    project.setSystem(run.project.system().clone());
    project.OCFStrings = run.project.OCFStrings;
    project.sets = std::move(run.project.sets);
    project.sensors = std::move(run.project.sensors);
    project.units = std::move(run.project.units);
    project.quantities = std::move(run.project.quantities);
    project.measurements = std::move(run.project.measurements);
    // The synchronizer works on the whole project. When several quantities are raw spectra, the
    // last one found becomes the sync quantity.
    TSynchronizer synchronizer(project);
    for (const auto& q : project.quantities)
        if (q->isRawSpectrum()) synchronizer.syncQuantity = q.get();
    synchronizer.start();
    // Blocks until synchronization is done, so the project is complete before it is written.
    synchronizer.waitFor();
}

TEST(ImporterOKP, SimulatedSurveysReadBackRecordByRecordAndWriteAgainByteForByte) {
    // Each case names itself and changes the simulator's options from their defaults.
    struct TCase {
        const char* name;
        std::function<void(TSurveyOptions&)> options;
    };
    const TCase cases[] = {
        {"ordinary", [](TSurveyOptions&) {}},
        {"legacy lines", [](TSurveyOptions& o) { o.legacyLines = true; }},
        {"depth counter", [](TSurveyOptions& o) { o.depthCounter = true; }},
        {"1024 channels", [](TSurveyOptions& o) { o.channels = 1024; }},
        {"4096 channels, plain calibration",
         [](TSurveyOptions& o) {
             o.channels = 4096;
             o.calibration = TSimCalibrationForm::scPlain;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSurveyOptions options;
        // Every case simulates 40 spectra. A case's own lambda runs after this and could override
        // it.
        options.spectra = 40;
        c.options(options);
        TKelvorProject original;
        simulatedProject(options, original);
        // After synchronization the project holds more measurements than spectra, and exactly two
        // sets.
        ASSERT_GT(original.measurements.size(), 40u);
        ASSERT_EQ(original.sets.size(), 2u);

        const std::string first = writeProject(original);
        // Read ahead on the fast way, and by the reading itself through the value tree.
        for (const bool readAhead : {true, false}) {
            TProjectFileRun read(withDate(first), [readAhead](TImporterOKP& r) {
                r.readAheadWorkers = readAhead ? 2 : 0;
                r.useFastPath = readAhead;
            });
            EXPECT_EQ(read.errors, Errors{});
            expectReadBack(original, read.project);
            // Writing the read project again must reproduce the first file byte for byte, date
            // aside.
            EXPECT_EQ(writeProject(read.project), first);
        }
    }
}

// Every record kind, more than 128 of each descriptor, and texts that a byte-counting reader
// would stumble over.
struct THostileProject {
    // Filled entirely in the constructor; the test only writes and reads it.
    TKelvorProject project;

    THostileProject() {
        // One text carries structural JSON characters, escapes, control bytes, DEL, multi-byte
        // UTF-8 and trailing closers. It goes into nearly every text field, so any reader that
        // counts bytes or scans for delimiters inside strings goes wrong.
        const std::string hostile = "a{b}[c]:d,e \"q\" \\ / \x01\t\n\r\x7F \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 }}]";
        project.setSystem(std::make_unique<TRecordSystem>("host" + hostile, "{", "}", "\"", "\\"));
        // The calibration texts include an empty one and one that looks like JSON itself.
        project.OCFStrings = {hostile, "QUJD+/9zZ0", "", "{\"FToolDiameter\":1.5}"};
        // Two hundred each of sets, sensors and units, so ids run well past 127.
        for (int i = 0; i < 200; ++i) {
            // The raw, synchronized and processed flags follow divisibility by 2, 3 and 5, so all
            // eight combinations occur.
            project.sets.push_back(std::make_unique<TRecordSet>("set " + std::to_string(i) + hostile, hostile,
                                                                nullptr, i % 2 == 0, i % 3 == 0, i % 5 == 0));
            project.sets.back()->script = hostile;
            // Each set's parent is the one before it, a chain the reader cannot keep.
            if (i > 0) project.sets.back()->parent = project.sets[i - 1].get();
            auto config = std::make_unique<TJSONValue>(TJSONValue::makeObject());
            config->addMember(hostile, TJSONValue::makeString(hostile));
            // Each configuration also holds an array with the sensor's index, so every
            // configuration differs.
            config->addMember("n", TJSONValue::makeArray()).addElement(TJSONValue::makeNumber(int64_t{i}));
            project.sensors.push_back(std::make_unique<TRecordSensor>(
                "S" + std::to_string(i) + hostile, "a name", "1" + hostile, i == 7 ? "Spectrometer" : "GPS",
                std::move(config)));
            project.units.push_back(std::make_unique<TRecordUnit>("u" + hostile, std::to_string(i) + hostile));
        }
        for (int i = 0; i < 300; ++i) {
            // The last sensors, units and sets, far beyond 127; one quantity without either.
            TRecordSensor* sensor = i == 3 ? nullptr : project.sensors[199 - i % 200].get();
            TRecordUnit* unit = i == 3 || i == 4 ? nullptr : project.units[199 - i % 200].get();
            auto q = std::make_unique<TRecordQuantity>(sensor, "q" + std::to_string(i) + hostile, "number", hostile,
                                                       unit, -1.5f, 3.0e38f, 1e-7f, 0.0f,
                                                       static_cast<TSynchronisationMethod>(i % 4));
            // Accuracy alternates between two values, so the written patterns differ between
            // quantities.
            q->setAccuracy(i % 3 == 0 ? 1.0f : 0.001f);
            project.quantities.push_back(std::move(q));
        }
        for (int i = 0; i < 50; ++i) {
            // Measurement i is i seconds after the base day. The extra 1e-9 day is about 86
            // microseconds, below a millisecond, so it must vanish in the round trip.
            auto m = std::make_unique<TRecordMeasurement>(45455.0 + i / 86400.0 + 1e-9);
            m->id = 1000 + i;
            // Measurements use the last quantities (299 down to 250) and the last sets (199 down
            // to 150).
            TRecordQuantity* q = project.quantities[299 - i].get();
            m->addData(std::make_unique<TRecordData>(q, project.sets[199 - i].get(), 1234.56789 * i - 7));
            // A scalar without a set checks that a missing set survives the round trip.
            m->addData(std::make_unique<TRecordData>(q, nullptr, -0.0005 * i));  // no set
            auto spectrum = std::make_unique<TRecordDataArray>(uint16_t(4096), project.quantities[i].get(),
                                                               project.sets[150].get(), 0.0);
            // Every value is a whole number of eighths below 125, exact in a float. For c = 1 and
            // i = 0, 7919 % 1000 = 919 gives 114.875.
            for (size_t c = 0; c < 4096; ++c) spectrum->values()[c] = static_cast<float>((c * 7919 + i) % 1000) / 8;
            m->addData(std::move(spectrum));
            // An array with no channels at all.
            m->addData(std::make_unique<TRecordDataArray>(uint16_t(0), project.quantities[1].get(), nullptr, 0.0));
            project.measurements.push_back(std::move(m));
        }
        // Day 1.0 with no data records, at the end of the list.
        project.measurements.push_back(std::make_unique<TRecordMeasurement>(1.0));  // no data at all
    }
};

// The hostile project goes through the same write, read and write again as the simulated ones.
TEST(ImporterOKP, HostileProjectReadsBackRecordByRecordAndWritesAgainByteForByte) {
    THostileProject hostile;
    const std::string first = writeProject(hostile.project);
    TProjectFileRun read(withDate(first));
    EXPECT_EQ(read.errors, Errors{});
    expectReadBack(hostile.project, read.project);
    // Missing links come back missing rather than pointing at some record.
    EXPECT_EQ(read.project.quantities[3]->sensor, nullptr);
    EXPECT_EQ(read.project.quantities[4]->qUnit, nullptr);
    // The sets' parents are the one loss the second file shows.
    EXPECT_EQ(writeProject(read.project), std::regex_replace(first, std::regex("\"parent\":[0-9]+,"), ""));
}

// --- Hand-written files ----------------------------------------------------------------------

const std::string kSensor = R"({"id":0,"classID":"GPS","eID":"G","objectVersion":"1","sensorConfig":{}})";
const std::string kUnit = R"({"id":0,"label":"m","label_ex":"metre"})";
const std::string kQuantity = R"({"id":0,"measureLabel":"Lat","sensor_id":0,"unit_id":0,"measureAccuracy":0.01})";

// Builds a whole project file with CRLF line ends around the given sets, quantities and
// measurements. The text in extra goes just before the measurements section and must end with its
// own separator.
std::string projectFile(const std::string& sets, const std::string& quantities, const std::string& measurements,
                        const std::string& extra = "") {
    return "{\r\n\"file_content\":\"KelvorProject\",\r\n\"file_version\":\"1.0\",\r\n\"date\":86400000,\r\n"
           "\"sets\":[\r\n" + sets + "\r\n],\r\n\"sensors\":[\r\n  " + kSensor + "\r\n],\r\n\"units\":[\r\n  " + kUnit +
           "\r\n],\r\n\"quantities\":[\r\n" + quantities + "\r\n],\r\n" + extra + "\"measurements\":[\r\n" +
           measurements + "\r\n]\r\n}";
}

const std::string kSet = R"(  {"id":0,"label":"Imported data.","description":"","raw":true})";

// Every text here holds characters that end a record or a text in JSON: braces, brackets, commas,
// colons and escaped quotes. A reader splitting records by scanning would cut them.
TEST(ImporterOKP, TextsWithBracesQuotesAndSeparatorsReadBackIntact) {
    const std::string set =
        R"(  {"id":0,"label":"} ]","description":"{\"a\":[1,2]}, x: \\\"","script":"}}}{{{ ,:[ \\"})";
    // One calibration text starts after a bare LF, inside a file that otherwise uses CRLF.
    const std::string ocf = "\"ocf_files\":[\"a,b\",\"{c}\",\n  \"[d]:\\\"e\\\\\"],\r\n";
    TProjectFileRun run(projectFile(set, "  " + kQuantity, R"(  {"id":0,"vT":1000,"data":[{"s":0,"q":0,"v":1.5}]})", ocf));
    EXPECT_EQ(run.errors, Errors{});
    ASSERT_EQ(run.project.sets.size(), 1u);
    EXPECT_EQ(run.project.sets[0]->sLabel, "} ]");
    EXPECT_EQ(run.project.sets[0]->description, "{\"a\":[1,2]}, x: \\\"");
    EXPECT_EQ(run.project.sets[0]->script, "}}}{{{ ,:[ \\");
    EXPECT_EQ(run.project.OCFStrings, (std::vector<std::string>{"a,b", "{c}", "[d]:\"e\\"}));
    ASSERT_EQ(run.project.measurements.size(), 1u);
    EXPECT_EQ(run.project.measurements[0]->data[0]->value, 1.5);
}

// file_content is an object and junk nests arrays and a "]" text. Neither may disturb the sections
// around them.
TEST(ImporterOKP, KeysInAnyOrderUnknownKeysIgnoredAndTheLastMemberTaken) {
    const std::string text =
        "{\"file_content\":{\"x\":[{\"y\":1}]},\"quantities\":[" + kQuantity + "],\"junk\":[[{\"id\":9}],\"]\"],"
        "\"units\":[" + kUnit + "],\"ocf_files\":[\"one\",\"two\",\"two\"],\"sensors\":[" + kSensor +
        "],\"sets\":[" + kSet + "],\"measurements\":[{\"vT\":2000,\"data\":[{\"q\":0,\"v\":[1,2.5]}]}],"
        "\"file_version\" : \"2.1\" ,\"date\": 172800000 }\n\n";
    TProjectFileRun run(text);
    EXPECT_EQ(run.errors, Errors{});
    // The quantity came before its sensor and unit: it has neither.
    ASSERT_EQ(run.project.quantities.size(), 1u);
    EXPECT_EQ(run.project.quantities[0]->sensor, nullptr);
    EXPECT_EQ(run.project.quantities[0]->qUnit, nullptr);
    EXPECT_EQ(run.project.OCFStrings, (std::vector<std::string>{"one", "two", "two"}));
    EXPECT_EQ(run.project.fileVersion, "2.1");
    // 172800000 ms is two days, read as day number 25571.0, so day 25569 stands for millisecond 0.
    EXPECT_EQ(run.project.fileDate, 25571.0);
    ASSERT_EQ(run.project.measurements.size(), 1u);
    const TRecordMeasurement& m = *run.project.measurements[0];
    // A measurement without an id reads as -1.
    EXPECT_EQ(m.id, -1);
    EXPECT_EQ(m.timestamp, millisecondsToDayNumber(2000));
    ASSERT_EQ(m.data.size(), 1u);
    const auto* array = dynamic_cast<const TRecordDataArray*>(m.data[0].get());
    ASSERT_NE(array, nullptr);
    // A bracketed "v" becomes an array of singles.
    EXPECT_EQ(std::vector<float>(array->values().begin(), array->values().end()), (std::vector<float>{1, 2.5f}));
    EXPECT_EQ(array->dSet, nullptr);  // written without "s": kept without a set
}

// A reference that cannot be read leaves the quantity without it, in its place: the data
// records after it still find their quantity by position.
TEST(ImporterOKP, QuantityWithAnUnreadableReferenceKeepsItsPlace) {
    // A text id and a fractional id both count as unreadable. Unit 7 is readable but matches no
    // unit.
    const std::string quantities =
        R"(  {"id":0,"measureLabel":"A","sensor_id":"zero","unit_id":1.5},)" "\n"
        R"(  {"id":1,"measureLabel":"B","sensor_id":0,"unit_id":7},)" "\n"
        R"(  {"id":2,"measureLabel":"C","sensor_id":0,"unit_id":0})";
    // The data records name quantities 2 and 0 by their place in the list.
    TProjectFileRun run(projectFile(kSet, quantities, R"(  {"vT":0,"data":[{"s":0,"q":2,"v":3},{"q":0,"v":4}]})"));
    EXPECT_EQ(run.errors, Errors{});
    const auto& q = run.project.quantities;
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0]->sensor, nullptr);
    EXPECT_EQ(q[0]->qUnit, nullptr);
    EXPECT_EQ(q[1]->sensor, run.project.sensors[0].get());
    EXPECT_EQ(q[1]->qUnit, nullptr);  // no unit has id 7
    EXPECT_EQ(q[2]->qUnit, run.project.units[0].get());
    const auto& data = run.project.measurements.at(0)->data;
    EXPECT_EQ(data[0]->quantity, q[2].get());
    EXPECT_EQ(data[1]->quantity, q[0].get());
}

// Records in forms the writer does not write (white space, exponents, fractions where integers
// stand) read as the writer's forms do, on every way of reading.
TEST(ImporterOKP, EveryFormOfARecordReadsAsTheWritersForm) {
    // Each inner list holds texts of one record that must read to the same project. The first
    // text, read on the slow path, sets the expected dump.
    const std::string quantity = "  " + kQuantity;
    // 16777217 lies between the singles 16777216 and 16777218. The first case checks it rounds the
    // same in every form.
    const std::vector<std::vector<std::string>> cases = {
        {R"({"id":5,"vT":1000,"data":[{"id":2,"s":0,"q":0,"v":[1,0.5,16777217,-3.25]},{"q":0,"v":7}]})",
         R"({ "id" : 5 , "vT" : 1000 , "data" : [ { "id" : 2 , "s" : 0 , "q" : 0 , "v" : [ 1e0 , 5E-1 , 16777217 , -3.25 ] } , { "q" : 0 , "v" : 7 } ] })",
         R"({"id":5.0,"vT":1E3,"data":[{"id":2.0,"s":0e1,"q":0.0,"v":[1.0,5e-1,16777217.0,-325e-2]},{"q":0,"s":null,"v":7E0}]})"},
        // Halfway between two singles: the text decides, not a double.
        {R"({"vT":0,"data":[{"q":0,"v":[16777218]}]})", R"({"vT":0,"data":[{"q":0,"v":[16777217.000000000000000000000000001]}]})"},
        {R"({"vT":-5,"data":[{"q":0,"v":[-0,0,1e-50,-1E-50]},{"q":0,"v":-0},{"q":0,"v":-0.0}]})",
         R"({"vT":-5,"data":[{"q":0,"v":[-0.0,0,1e-50,-1E-50]},{"q":0,"v":-0E5},{"q":0,"v":-0}]})"},
        {R"({"vT":1,"data":[{"q":0,"v":123456789012345678},{"q":0,"v":[1234567,12345678901]},{"q":0,"v":0.1000000000000000055511151231257827}]})",
         R"({"vT":1,"data":[{"q":0,"v":1.23456789012345678e17},{"q":0,"v":[1234567.0,12345678901]},{"q":0,"v":0.1}]})"},
        // Counts of every length, the last ones at the record's end.
        {R"({"vT":1,"data":[{"q":0,"v":[0,9,10,99,100,999,1000,9999,10000,99999,100000,999999,1000000,4294967295]},{"q":0,"v":[7]}]})",
         R"({"vT":1,"data":[{"q":0,"v":[0.0,9.0,1e1,99.0,1e2,999.0,1e3,9999.0,1e4,99999.0,1e5,999999.0,1e6,4294967295.0]},{"q":0,"v":[7.0]}]})"},
    };
    for (const auto& forms : cases) {
        // The expected project comes from the first form read through the value tree.
        const std::string expected = test::dumpProject(
            TProjectFileRun(projectFile(kSet, quantity, "  " + forms[0]), [](TImporterOKP& r) { r.useFastPath = false; })
                .project);
        // A dump without a measurement would make every form compare equal for nothing.
        ASSERT_NE(expected.find("measurement"), std::string::npos) << forms[0];
        for (const std::string& form : forms)
            for (const bool fastPath : {true, false}) {
                TProjectFileRun run(projectFile(kSet, quantity, "  " + form), [fastPath](TImporterOKP& r) {
                    r.useFastPath = fastPath;
                    r.readAheadWorkers = fastPath ? 2 : 0;
                });
                EXPECT_EQ(run.errors, Errors{}) << form;
                EXPECT_EQ(test::dumpProject(run.project), expected) << form << (fastPath ? " (fast)" : "");
            }
    }
}

// --- The window ------------------------------------------------------------------------------

TEST(ImporterOKP, RecordsLongerThanTheWindowAreReadWholeAndProgressComesPerWindow) {
    // Twelve arrays of 4096 six-digit numbers, each about seven bytes with its comma, make a
    // record of roughly 340 KB.
    std::string spectrum = R"({"id":0,"vT":5,"data":[)";
    for (int k = 0; k < 12; ++k) {  // twelve 4096-channel arrays: about 300 KB in one record
        spectrum += std::string(k ? "," : "") + R"({"s":0,"q":0,"v":[)";
        for (int c = 0; c < 4096; ++c) spectrum += (c ? "," : "") + std::to_string(100000 + c + k);
        spectrum += "]}";
    }
    spectrum += "]}";
    // The record must span more than four windows.
    ASSERT_GT(spectrum.size(), 4 * TImporterOKP::windowSize);
    // Two such records, so the second starts inside a window the first one left off.
    const std::string text = projectFile(kSet, "  " + kQuantity, "  " + spectrum + ",\n  " + spectrum);
    TProjectFileRun run(text);
    EXPECT_EQ(run.errors, Errors{});
    ASSERT_EQ(run.project.measurements.size(), 2u);
    const auto& data = run.project.measurements[1]->data;
    ASSERT_EQ(data.size(), 12u);
    const auto* last = dynamic_cast<const TRecordDataArray*>(data[11].get());
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->values().size(), 4096u);
    // Array 11, channel 4095 holds 100000 + 4095 + 11.
    EXPECT_EQ(last->values()[4095], 100000.0f + 4095 + 11);
    // One event per window read, ending at 1.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    // The text yields at least one progress event per two windows.
    EXPECT_GE(run.progress.size(), text.size() / (2 * TImporterOKP::windowSize));
}

TEST(ImporterOKP, EmptyFileReadsNothingAndReportsNothing) {
    // An empty text, white space only, and an empty object after a UTF-8 byte order mark.
    for (const char* text : {"", "  \r\n", "\xEF\xBB\xBF{}"}) {
        TProjectFileRun run(text);
        EXPECT_EQ(run.errors, Errors{});
        EXPECT_TRUE(run.project.sets.empty());
        // Only the empty text gives no progress at all; the other two report some.
        EXPECT_EQ(run.progress.empty(), text[0] == '\0');
    }
}

// --- Errors ----------------------------------------------------------------------------------

struct TBadFile {
    const char* name;
    std::string text;
    // lineOf turns this into a zero-based line number.
    std::string at;  // the bad record's start, its last occurrence; empty: the last line
    std::string message;
    // Measurements read before the error, which the project keeps.
    size_t measurements;  // read before the error, and kept
};

// Counts newlines before the last occurrence of at, or before the end when at is empty. With at =
// "{\"id\":1" on the third line, the result is 2.
uint32_t lineOf(const std::string& text, const std::string& at) {
    const size_t end = at.empty() ? text.size() : text.rfind(at);
    return static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

TEST(ImporterOKP, AReadingThatStopsSaysWhereAndKeepsWhatCameBefore) {
    const std::string good = R"(  {"vT":1,"data":[{"s":0,"q":0,"v":1}]})";
    const std::string q = "  " + kQuantity;
    const std::string twoGood = projectFile(kSet, q, good + ",\n" + good);
    // The bad measurement's start. Each case appends the rest, so the error falls on the line
    // after the good measurement.
    const std::string bad = "  {\"vT\":2";
    const auto withBad = [&](const std::string& record) { return projectFile(kSet, q, good + ",\n" + bad + record); };
    // Inserts a units section holding an empty object just before the final brace, after the
    // measurements.
    const auto unitsAfter = [](std::string text) { return text.insert(text.size() - 1, ",\"units\":[{}]"); };
    // Adds calibration texts, a version and a date after the measurements. The checks below
    // require that none of them is applied once an earlier measurement fails.
    const auto valuesAfter = [](std::string text) {
        return text.insert(text.size() - 1, ",\"ocf_files\":[\"late\"],\"file_version\":\"late\",\"date\":1");
    };
    // Each case gives the file, the text at the start of the bad record, the message and the
    // measurements kept.
    const TBadFile cases[] = {
        {"invalid JSON", withBad(",\"data\":[}"), bad, "Invalid data", 1},
        {"control character in a text", withBad(R"(,"data":[{"q":0,"v":1,"n":"a)" "\x01" R"("}]})"), bad, "Invalid data", 1},
        {"quantity beyond the list", withBad(R"(,"data":[{"s":0,"q":1,"v":1}]})"), bad, "Quantity 1 not found", 1},
        {"set beyond the list", withBad(R"(,"data":[{"s":-1,"q":0,"v":1}]})"), bad, "Set -1 not found", 1},
        {"data without a quantity", withBad(R"(,"data":[{"v":1}]})"), bad, "Quantity -1 not found", 1},
        {"data without a value", withBad(R"(,"data":[{"q":0}]})"), bad, "Value 'v' not found", 1},
        {"measurement without data", withBad("}"), bad, "Value 'data' not found", 1},
        {"array holding a text", withBad(R"(,"data":[{"q":0,"v":[1,"2"]}]})"), bad,
         "Conversion from TJSONString to Single is not supported", 1},
        {"sensor without configuration", "{\"sensors\":[\n" + kSensor + ",\n{\"id\":1,\"eID\":\"x\"}],\"measurements\":[]}",
         "{\"id\":1", "Value 'sensorConfig' not found", 0},
        {"unit without id", "{\"units\":[\n\n{\"label\":\"m\",\"label_ex\":\"\"}]}", "{\"label\"", "Value 'id' not found", 0},
        {"system with a text of the wrong kind", "{\"system\":{\"Hostname\":[]}}", "{\"Hostname", "Invalid data", 0},
        {"calibration text that is no text", "{\"ocf_files\":[\n\"a\",1]}", "\"ocf_files", "Invalid data", 0},
        {"unclosed record", twoGood.substr(0, twoGood.rfind("v\":1}")), "  {\"vT\":1", "Unexpected end of file", 1},
        {"unclosed project", twoGood.substr(0, twoGood.rfind("\r\n]")), "", "Unexpected end of file", 2},
        {"unclosed text", "{\"sets\":[],\n\"file_version\":\"1.0", "", "Unexpected end of file", 0},
        {"second object", twoGood + "\n{}", "{}", "Invalid data", 2},
        {"text after the object", twoGood + " x", " x", "Invalid data", 2},
        {"unbalanced bracket", "{\"sets\":[]],\n\"units\":[]}", "]]", "Invalid data", 0},
        {"object for a key", "{\"sets\":[],\n{\"id\":1}}", "{\"id", "Invalid data", 0},
        {"key without value", "{\"sets\":[],\n\"units\"}", "\"units", "Invalid data", 0},
        // The first error in file order is the one reported, though records are read ahead.
        {"bad measurement before text after the object", withBad(R"(,"data":[{"q":9,"v":1}]})") + "\nx", bad,
         "Quantity 9 not found", 1},
        {"bad measurement before a bad descriptor", unitsAfter(withBad(R"(,"data":[{"q":9,"v":1}]})")), bad,
         "Quantity 9 not found", 1},
        // Found by fuzzing: what follows a failed measurement was taken while it was read ahead.
        {"bad measurement before calibration texts, version and date", valuesAfter(withBad(R"(,"data":[{"q":9,"v":1}]})")),
         bad, "Quantity 9 not found", 1},
    };
    // Each case runs with two read-ahead workers and with none; the outcome must be the same.
    for (const TBadFile& c : cases) {
        for (const unsigned workers : {2u, 0u}) {
            SCOPED_TRACE(std::string(c.name) + ", read-ahead workers " + std::to_string(workers));
            TProjectFileRun run(c.text, [workers](TImporterOKP& r) { r.readAheadWorkers = workers; });
            const uint32_t line = lineOf(c.text, c.at);
            // Exactly one error. Its line field is zero-based, while the message counts from 1.
            EXPECT_EQ(run.errors, (Errors{{line, c.message + " on line " + std::to_string(line + 1) + " of file x.okp."}}));
            EXPECT_EQ(run.project.measurements.size(), c.measurements);
            // No values that follow the failure may end up in the project.
            EXPECT_TRUE(run.project.OCFStrings.empty());
            EXPECT_NE(run.project.fileVersion, "late");
            EXPECT_NE(run.project.fileDate, millisecondsToDayNumber(1));
        }
    }
}

TEST(ImporterOKP, RecordLongerThanTheBoundStopsTheReading) {
    const std::string good = R"(  {"vT":1,"data":[{"s":0,"q":0,"v":1}]})";
    // The "v" text alone is 3000 bytes, so the record exceeds 1000 but fits within 3100.
    const std::string longRecord = R"(  {"vT":2,"data":[{"s":0,"q":0,"v":")" + std::string(3000, 'x') + "\"}]}";
    const std::string text = projectFile(kSet, "  " + kQuantity, good + ",\n" + longRecord + ",\n" + good);
    const uint32_t line = lineOf(text, longRecord);
    // With a bound of 1000, reading stops at the long record. Only the good record before it is
    // kept.
    TProjectFileRun run(text, [](TImporterOKP& r) { r.maxRecordSize = 1000; });
    EXPECT_EQ(run.errors, (Errors{{line, "Record longer than 1000 bytes on line " + std::to_string(line + 1) + " of file x.okp."}}));
    EXPECT_EQ(run.project.measurements.size(), 1u);
    // With a bound of 3100, all three records are read without error.
    TProjectFileRun whole(text, [](TImporterOKP& r) { r.maxRecordSize = 3100; });
    EXPECT_EQ(whole.errors, Errors{});
    EXPECT_EQ(whole.project.measurements.size(), 3u);
}

// --- The thread, the probe -------------------------------------------------------------------

TEST(ImporterOKP, OnItsThreadReportsAMissingFileAndReadsAnExistingOne) {
    // The scratch directory holds one real file. The missing one is never created.
    exporttest::TScratchDir dir;
    {
        // The stream is a temporary, so the file is written and closed before the reader starts.
        std::ofstream(dir.file("p.okp"), std::ios::binary)
            << projectFile(kSet, "  " + kQuantity, R"(  {"vT":1,"data":[{"s":0,"q":0,"v":1}]})");
    }
    for (const auto& [name, errors, measurements] :
         {std::make_tuple("p.okp", Errors{}, size_t{1}),
          std::make_tuple("missing.okp", Errors{{0, "File missing.okp does not exist."}}, size_t{0})}) {
        TKelvorProject project;
        // The reader is started on its own thread here, not through TProjectFileRun.
        TImporterOKP reader(&project);
        Errors reported;
        // Errors are collected through the callback.
        reader.onError = [&](TImporterGeneric&, uint32_t line, const std::string& msg) { reported.push_back({line, msg}); };
        reader.start(dir.file(name));
        reader.waitFor();
        EXPECT_EQ(reader.fatalException(), "");
        EXPECT_EQ(reported, errors);
        EXPECT_EQ(project.measurements.size(), measurements);
    }
}

TEST(ImporterOKP, ProbeNotesEverySensorAndPassesMeasurementsOver) {
    // A second sensor, a spectrometer with id 1.
    const std::string sensors = kSensor + ",\n  " + R"({"id":1,"classID":"Spectrometer","eID":"S","sensorConfig":{}})";
    std::string text = projectFile(kSet, "  " + kQuantity, R"(  {"vT":1,"data":[{"s":0,"q":0,"v":1}]})");
    // The single sensor in the file is replaced by the two.
    text.replace(text.find(kSensor), kSensor.size(), sensors);
    std::vector<const TRecordSensor*> noted;
    // Passing a list as the third argument makes the run a probe that notes sensors.
    TProjectFileRun run(text, {}, &noted);
    EXPECT_EQ(run.errors, Errors{});
    // The probe reads sensors and quantities but keeps no measurements.
    EXPECT_TRUE(run.project.measurements.empty());
    ASSERT_EQ(run.project.sensors.size(), 2u);
    EXPECT_EQ(noted, (std::vector<const TRecordSensor*>{run.project.sensors[0].get(), run.project.sensors[1].get()}));
    EXPECT_EQ(run.project.quantities.size(), 1u);
}

// Keys match only when quoted and spelled exactly, white space around them aside. Unquoted or
// differently cased keys, and file_content, give no section.
TEST(ImporterOKP, SectionsByKey) {
    const std::pair<const char*, TFileSection> cases[] = {
        {"\"measurements\"", fsMeasurements}, {" \r\n\t\"system\" ", fsSystem}, {"\"sets\"", fsSets},
        {"\"sensors\"", fsSensors},           {"\"units\"", fsUnits},          {"\"quantities\"", fsQuantities},
        {"\"ocf_files\"", fsOCFFiles},        {"\"date\"", fsDate},            {"\"file_version\"", fsVersion},
        {"\"file_content\"", fsNone},         {"sets", fsNone},                {"\"Sets\"", fsNone},
    };
    for (const auto& [key, section] : cases) EXPECT_EQ(sectionOfKey(key), section) << key;
}

}  // namespace
}  // namespace qdat
