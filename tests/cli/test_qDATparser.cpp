// The parser object in-process: phases, events and the default template.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "cli/Unit_qDATparser.h"
#include "cli/cli_runner.h"
#include "cli/line_shapes.h"
#include "import/unit_importTemplate.h"
#include "model/unit_kelvorProject.h"
#include "platform/platform_thread.h"

namespace qdat {
namespace {

using testing::fixture;
using testing::TScratchDir;

// Collects each callback's arguments in call order so that tests can compare whole sequences.
struct TRecorder {
    std::vector<float> progress;
    std::vector<std::string> errors;
    std::vector<std::pair<TParseState, TParseState>> states;
    std::vector<std::pair<std::string, int32_t>> files;

    // Each lambda captures this, so the recorder has to exist for as long as the parser may call
    // it.
    void attach(TQDATParser& p) {
        p.onProgress = [this](TQDATParser&, float v) { progress.push_back(v); };
        p.onError = [this](TQDATParser&, const std::string& m) { errors.push_back(m); };
        p.onStateChange = [this](TQDATParser&, TParseState a, TParseState b) { states.emplace_back(a, b); };
        p.onFileImported = [this](TQDATParser&, const std::string& f, int32_t n) { files.emplace_back(f, n); };
    }
};

class QDATParser : public ::testing::Test {
protected:
    // waitForThreads makes each call finish its work before returning, which the tests rely on
    // when they read results right after a call.
    void SetUp() override {
        for (const char* name : {"survey_a.json", "survey_b.json", "gps_only.json", "bad_lines.json"})
            dir.write(name, fixture(std::string("cli/") + name));
        dir.write("empty.json", "");
        parser.waitForThreads = true;
        recorder.attach(parser);
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
    // An ASSERT inside this void helper only returns from the helper, and the test goes on without
    // the template.
    void useSurveyTemplate() {
        auto tmpl = std::make_unique<TImportTemplate>();
        dir.write("survey.parser", fixture("cli/survey.parser"));
        ASSERT_TRUE(tmpl->readFromFile(path("survey.parser")));
        parser.setTemplate(std::move(tmpl));
    }

    TScratchDir dir;
    TQDATParser parser;
    TRecorder recorder;
};

// The default 30 s is held in days. getFile on an empty list must throw an exception with exactly
// this text; FAIL catches a call that returns.
TEST_F(QDATParser, StartsWithThirtySecondsAndNoFiles) {
    TQDATParser fresh;
    EXPECT_FLOAT_EQ(fresh.maxSyncTimeDiff, 30.0f / 86400.0f);
    EXPECT_EQ(fresh.fileCount(), 0);
    EXPECT_EQ(fresh.parseState(), psIdle);
    try {
        fresh.getFile(0);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds in TQDATParser.getFile");
    }
}

// With four files, file k's end is reported as (k + 1) / 4, so 0.25, 0.5, 0.75 and 1.0 must each
// appear and the whole sequence must never go back. survey_a gives 24 measurements (4 s × 6 per
// second), survey_b 18 (3 s), and the empty file 0. The whole batch is one idle→importing→idle
// pair.
TEST_F(QDATParser, ImportsFilesInOrderWithScaledProgressAndPerFileCounts) {
    for (const char* name : {"survey_a.json", "empty.json", "survey_b.json", "survey_a.json"}) parser.addFile(path(name));
    parser.importFiles();
    // Four files: file k's own progress p is reported as (p + k) / 4, its end as (k + 1) / 4.
    for (float expected : {0.25f, 0.5f, 0.75f, 1.0f})
        EXPECT_NE(std::find(recorder.progress.begin(), recorder.progress.end(), expected), recorder.progress.end())
            << expected;
    EXPECT_TRUE(std::is_sorted(recorder.progress.begin(), recorder.progress.end()));
    ASSERT_EQ(recorder.files.size(), 4u);
    // 5 GPS readings and 1 spectrum per second; the repeated file adds its measurements again.
    EXPECT_EQ(recorder.files[0], std::make_pair(path("survey_a.json"), 24));
    EXPECT_EQ(recorder.files[1].second, 0);
    EXPECT_EQ(recorder.files[2].second, 18);
    EXPECT_EQ(recorder.files[3].second, 24);
    const std::vector<std::pair<TParseState, TParseState>> states{{psIdle, psImporting}, {psImporting, psIdle}};
    EXPECT_EQ(recorder.states, states);
}

// A second import of the same file leaves 24 measurements, not 48, and a single import set, while
// the template set before survives.
TEST_F(QDATParser, EachImportStartsFromAClearedProjectAndKeepsTheTemplate) {
    useSurveyTemplate();
    parser.addFile(path("survey_a.json"));
    parser.importFiles();
    parser.importFiles();
    const TKelvorProject& project = parser.kelvorProject();
    ASSERT_EQ(project.sets.size(), 1u);
    EXPECT_EQ(project.sets[0]->sLabel, "Imported data.");
    EXPECT_EQ(project.sets[0]->description, "Data imported by the qDAT parser.");
    EXPECT_EQ(project.measurements.size(), 24u);
    EXPECT_NE(parser.getTemplate(), nullptr);
}

// With ignoreErrors no error reaches onError, and the file's 12 good measurements are still
// imported.
TEST_F(QDATParser, IgnoreErrorsImportsEverythingSilently) {
    parser.ignoreErrors = true;
    parser.addFile(path("bad_lines.json"));
    parser.importFiles();
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_EQ(parser.kelvorProject().measurements.size(), 12u);
}

// OUT.CSV is written as CSV because the extension is compared in lower case.
TEST_F(QDATParser, ExportToFileDispatchesOnTheLowerCaseExtension) {
    useSurveyTemplate();
    parser.addFile(path("survey_a.json"));
    parser.importFiles();
    recorder.states.clear();
    parser.exportToFile(path("OUT.CSV"));
    const std::vector<std::pair<TParseState, TParseState>> states{{psIdle, psExporting}, {psExporting, psIdle}};
    EXPECT_EQ(recorder.states, states);
    EXPECT_TRUE(recorder.errors.empty());
    // A name no writer takes is an export that fails at once: it is said, and the phase ends
    // as every export ends, so that a chain of outputs goes on.
    recorder.states.clear();
    parser.exportToFile(path("notes.txt"));
    EXPECT_EQ(recorder.states, states);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"No writer for the file type of notes.txt, unable to export."});
    EXPECT_FALSE(dir.exists("notes.txt"));
    const std::string csv = dir.read("OUT.CSV");
    // The first ';' of the header lies at index 9, the length of "Timestamp", so the header begins
    // with that column. The spectrum's channels are comma-separated within their cell.
    EXPECT_EQ(csv.substr(0, csv.find('\n')).find(';'), std::string("Timestamp").size()) << csv;
    EXPECT_NE(csv.find("0,1,2,3,4,5,6,7"), std::string::npos) << csv;
}

// Synchronizing fails first and the CSV export fails next, in that order. The project file is
// still written and the parser ends idle.
TEST_F(QDATParser, WithoutSpectraCsvReportsAndProjectFileStillRuns) {
    useSurveyTemplate();
    parser.addFile(path("gps_only.json"));
    parser.importFiles();
    parser.synchronize();
    parser.exportToCSV(path("x.csv"), ";", ",", -1, true);
    parser.exportToOKP(path("x.okp"));
    const std::vector<std::string> errors{
        "The spectra specified in the template were not found, unable to synchronize the project.",
        "No spectra found, unable to export."};
    EXPECT_EQ(recorder.errors, errors);
    EXPECT_FALSE(dir.exists("x.csv"));
    EXPECT_TRUE(dir.exists("x.okp"));
    EXPECT_EQ(parser.parseState(), psIdle);
}

// With waitForThreads false, importFiles returns while workers run. The loop delivers their
// pending notifications until the state reaches idle. 42 = 24 + 18.
TEST_F(QDATParser, WorkersThatFreeThemselvesEndInIdle) {
    useSurveyTemplate();
    parser.waitForThreads = false;
    parser.addFile(path("survey_a.json"));
    parser.addFile(path("survey_b.json"));
    parser.importFiles();
    while (parser.parseState() != psIdle) {
        TThread::processPendingNotifications();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(parser.kelvorProject().measurements.size(), 42u);
    EXPECT_EQ(recorder.files.size(), 2u);
}

// After a survey: a Kelvor module with data, and a described sensor that sends none.
const char* const kKelvorAndIdleSensor =
    "[{\"classID\":\"Kelvor\",\"eID\":\"KELVOR_1\",\"objectVersion\":\"1\",\"sensorConfig\":{},"
    "\"sensorMeasures\":[{\"measureLabel\":\"StabSpectrum\"}]}]\n"
    "[{\"classID\":\"Depth\",\"eID\":\"DEPTH_1\",\"objectVersion\":\"1\",\"sensorConfig\":{},"
    "\"sensorMeasures\":[{\"measureLabel\":\"Depth\"}]}]\n"
    "[{\"eID\":\"KELVOR_1\",\"vT\":1700000009000,\"v\":{\"StabSpectrum\":[1,2]}}]\n";

// mixed.json adds to survey_a a Kelvor module with data and a depth sensor that sends nothing. The
// template takes the first spectrometer as synchronizer and keeps only the spectrometer and the
// GPS, and every quantity must point into the template's own sensor list and have a unit.
TEST_F(QDATParser, DefaultTemplateTakesUsedSensorsAndTheFirstSpectrometer) {
    dir.write("mixed.json", fixture("cli/survey_a.json") + kKelvorAndIdleSensor);
    parser.addFile(path("mixed.json"));
    parser.importFiles();
    std::unique_ptr<TImportTemplate> tmpl = parser.createDefaultTemplate();
    EXPECT_EQ(tmpl->synchronizer, "SPECTRO_0815");
    EXPECT_TRUE(tmpl->useRegEx);
    ASSERT_EQ(tmpl->sensors.size(), 2u);  // the silent depth counter and the Kelvor module are left out
    EXPECT_EQ(tmpl->sensors[0]->eId, "SPECTRO_0815");
    EXPECT_EQ(tmpl->sensors[1]->eId, "GPS_0001");
    ASSERT_EQ(tmpl->quantities.size(), 4u);
    for (const auto& q : tmpl->quantities) {
        EXPECT_TRUE(q->displayData);
        ASSERT_NE(q->sensor, nullptr);
        EXPECT_TRUE(std::any_of(tmpl->sensors.begin(), tmpl->sensors.end(),
                                [&](const auto& s) { return s.get() == q->sensor; }));
        ASSERT_NE(q->qUnit, nullptr);
    }
    EXPECT_EQ(tmpl->quantities[0]->qUnit->uLabel, "cnt");
    EXPECT_EQ(parser.getSpectrometerCount(), 1);
    // The template owns copies: it stays usable once the project is gone.
    parser.clear();
    EXPECT_EQ(tmpl->quantities[1]->qUnit->uLabelEx, "second(s)");
    EXPECT_EQ(tmpl->quantities[1]->sensor->classID, "Spectrometer");
}

}  // namespace
}  // namespace qdat

namespace qdat {
namespace {

using testing::fixture;
using testing::TScratchDir;

// The template text of one import of the file, the way the front end's probe runs it.
std::string defaultTemplateText(const std::string& file, bool keepMeasurements, size_t& measurements,
                                int32_t& spectrometers) {
    // This is the probe setup: paused data kept, and with keepMeasurements false the import keeps
    // no measurements but still learns the sensors.
    TQDATParser parser;
    parser.waitForThreads = true;
    parser.skipPaused = false;
    parser.keepMeasurements = keepMeasurements;
    parser.addFile(file);
    parser.importFiles();
    measurements = parser.kelvorProject().measurements.size();
    spectrometers = parser.getSpectrometerCount();
    std::ostringstream text;
    parser.createDefaultTemplate()->writeToStream(text, false);
    return text.str();
}

// For each file, the template from a probe import must equal, text for text, the template from a
// full import, with the same spectrometer count.
TEST(QDATParserProbe, GivesTheTemplateOfTheFullImport) {
    TScratchDir dir;
    const char* const fixtures[] = {
        "cli/survey_a.json",          "cli/two_spectrometers.json",  "cli/bad_lines.json",
        "cli/gps_only.json",          "import/paused.json",          "import/legacy_borehole.json",
        "import/legacy_external.json", "import/legacy_gps.json",
        "import/filter.json",         "import/survey.json",          "import/timestamps.json",
    };
    std::vector<std::string> files;
    for (const char* name : fixtures) {
        // Replacing '/' with '_' keeps every fixture flat in the scratch directory and keeps
        // import/survey.json apart from other survey files.
        std::string flat = name;
        std::replace(flat.begin(), flat.end(), '/', '_');
        dir.write(flat, fixture(name));
        files.push_back((dir.path() / flat).string());
    }
    // A Kelvor module with data and a described sensor without any come after the survey.
    dir.write("mixed.json", fixture("cli/survey_a.json") + kKelvorAndIdleSensor);
    files.push_back((dir.path() / "mixed.json").string());
    // Ten errors end the import before the spectrometer is described.
    const std::string survey = fixture("cli/survey_a.json");
    // The first four lines of survey_a are read separately. The spectrometer line is read only to
    // leave it out, so aborted.json holds the system, GPS description and GPS data, then ten error
    // lines, then the whole survey.
    std::istringstream lines(survey);
    std::string system, spectrometer, gps, gpsData;
    std::getline(lines, system);
    std::getline(lines, spectrometer);
    std::getline(lines, gps);
    std::getline(lines, gpsData);
    dir.write("aborted.json", system + "\n" + gps + "\n" + gpsData + "\n" + fixture("import/ten_errors.json") + survey);
    files.push_back((dir.path() / "aborted.json").string());
    // The example survey in the line shapes of other acquisition systems, twice over, so that
    // the probe reads its second half ahead.
    const std::string example = fixture("../../examples/survey.json") + fixture("../../examples/survey.json");
    const std::pair<const char*, std::string> shapes[] = {
        {"reversed.json", testing::withMembersReversed(example)},
        {"spaced_crlf.json", testing::withCRLF(testing::withSpacesAfterSeparators(example))},
        {"without_ids.json", testing::withoutMeasurementIds(example)},
        {"exponents.json", testing::withMeasurementNumbersInExponentForm(example)},
    };
    for (const auto& [name, text] : shapes) {
        dir.write(name, text);
        files.push_back((dir.path() / name).string());
    }

    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        size_t fullMeasurements = 0, probeMeasurements = 0;
        int32_t fullSpectrometers = 0, probeSpectrometers = 0;
        const std::string full = defaultTemplateText(file, true, fullMeasurements, fullSpectrometers);
        const std::string probe = defaultTemplateText(file, false, probeMeasurements, probeSpectrometers);
        EXPECT_EQ(probe, full);
        EXPECT_EQ(probeSpectrometers, fullSpectrometers);
        EXPECT_EQ(probeMeasurements, 0u);
        EXPECT_GT(fullMeasurements, 0u);  // so that the comparison sees used sensors
    }
}

}  // namespace
}  // namespace qdat

namespace qdat {
namespace {

using testing::fixture;
using testing::TScratchDir;

// A project file of survey_a.json as the program writes it: imported with the default template,
// synchronized, then written.
std::string projectFileOf(const TScratchDir& dir, const std::string& name, std::string& templateText) {
    // The template text comes from a probe import, then it is read back and used for a full
    // import, synchronize and project-file export. The stored template text is returned through
    // templateText.
    dir.write("survey_a.json", fixture("cli/survey_a.json"));
    size_t measurements = 0;
    int32_t spectrometers = 0;
    templateText = defaultTemplateText((dir.path() / "survey_a.json").string(), false, measurements, spectrometers);
    TQDATParser parser;
    parser.waitForThreads = true;
    std::istringstream text(templateText);
    auto tmpl = std::make_unique<TImportTemplate>();
    EXPECT_TRUE(tmpl->readFromStream(text, "default"));
    parser.setTemplate(std::move(tmpl));
    parser.addFile((dir.path() / "survey_a.json").string());
    parser.importFiles();
    parser.synchronize();
    parser.exportToOKP((dir.path() / name).string());
    return (dir.path() / name).string();
}

// The capitalised name Survey.OKP is still read as a project file. It brings its own two sets and
// no import set before them, and only its 4 measurements with spectra. The single file event
// carries that count, and progress ends at 1.
TEST(QDATParserProjectFile, IsReadWholeWithItsOwnSetsWhateverTheLetterCase) {
    TScratchDir dir;
    std::string templateText;
    const std::string file = projectFileOf(dir, "Survey.OKP", templateText);
    TQDATParser parser;
    parser.waitForThreads = true;
    TRecorder recorder;
    recorder.attach(parser);
    parser.addFile(file);
    parser.importFiles();
    EXPECT_EQ(recorder.errors, std::vector<std::string>{});
    const TKelvorProject& project = parser.kelvorProject();
    ASSERT_EQ(project.sets.size(), 2u);  // no import set of its own before the file's
    EXPECT_EQ(project.sets[0]->sLabel, "Imported data.");
    EXPECT_EQ(project.sets[1]->sLabel, "Synchronized data");
    EXPECT_EQ(project.measurements.size(), 4u);  // the measurements carrying spectra
    ASSERT_EQ(recorder.files.size(), 1u);
    EXPECT_EQ(recorder.files[0], std::make_pair(file, 4));
    EXPECT_EQ(recorder.progress.back(), 1.0f);
}

// Without a template a project file gives the template its data file gave: the sensors the
// file lists (those the first run kept) and its first spectrometer; the probe reads no
// measurements.
// What a template decides by: the synchronizer, the sensors and the quantities with their
// units (the records' ids, which a project file keeps, play no part).
std::string templateSummary(const std::string& templateText) {
    TImportTemplate tmpl;
    std::istringstream text(templateText);
    EXPECT_TRUE(tmpl.readFromStream(text, "t"));
    std::string summary = "synchronizer " + tmpl.synchronizer + "\n";
    for (const auto& sensor : tmpl.sensors) summary += "sensor " + sensor->eId + " " + sensor->classID + "\n";
    // A missing sensor or unit is written as "-", so templates are compared without dereferencing
    // null.
    for (const auto& q : tmpl.quantities)
        summary += "quantity " + (q->sensor ? q->sensor->eId : "-") + " " + q->qLabel + " " + q->qType + " " +
                   (q->qUnit ? q->qUnit->uLabel + "/" + q->qUnit->uLabelEx : "-") + " " + q->floatFormat() +
                   (q->displayData ? " shown" : " hidden") + "\n";
    return summary;
}

// Probing the project file must give the same synchronizer, sensors and quantities as the template
// of the data file it was written from, with no measurements kept and one spectrometer.
TEST(QDATParserProjectFile, ProbeGivesTheTemplateOfTheDataFile) {
    TScratchDir dir;
    std::string fromDataFile;
    const std::string file = projectFileOf(dir, "survey.okp", fromDataFile);
    size_t measurements = 0;
    int32_t spectrometers = 0;
    const std::string fromProjectFile = defaultTemplateText(file, false, measurements, spectrometers);
    EXPECT_EQ(templateSummary(fromProjectFile), templateSummary(fromDataFile));
    // The GPS longitude quantity with its unit, six-decimal format and shown flag must be present,
    // so the comparison cannot pass on two empty summaries.
    EXPECT_NE(templateSummary(fromDataFile).find("quantity GPS_0001 Lon number deg/degree 0.000000 shown"),
              std::string::npos)
        << templateSummary(fromDataFile);
    EXPECT_EQ(measurements, 0u);
    EXPECT_EQ(spectrometers, 1);
}

}  // namespace
}  // namespace qdat
