/*
 * Tests TImporterJSON end to end, through the TImportRun helper and through direct calls to
 * importStream and start. The covered cases are reading line-oriented JSON fixtures into a
 * TKelvorProject, error wording and line numbers, the error limit, pause markers, timestamps,
 * mixing files from different systems, encrypted files, failing streams, text encodings, limits on
 * array length, template filtering and threaded progress. The last test shows that the simdjson
 * fast path, the general path and the in-place reading mode (no read-ahead workers) produce the
 * same project dump and the same errors. Small helpers flatten project contents into vectors so
 * that each check is a single EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <streambuf>

#include "import/unit_importerJSON.h"
#include "import_test_support.h"
#include "platform/failing_stream.h"
#include "platform/platform_encrypt.h"

using namespace qdat;
using namespace qdat::test;

namespace {

using Errors = std::vector<TReportedError>;

// Builds the suffix that each line error ends with. Line numbers in the text start at 1, while the
// first field of TReportedError is that number minus one.
std::string lineSuffix(int line, const std::string& file) {
    return " on line " + std::to_string(line) + " of file " + file + ".";
}

// Collects every data value whose quantity carries the given label, in measurement order and then
// data order, across the whole project.
std::vector<double> valuesOf(const TKelvorProject& project, const std::string& label) {
    std::vector<double> values;
    for (const auto& m : project.measurements)
        for (const auto& d : m->data)
            if (d->quantity->qLabel == label) values.push_back(d->value);
    return values;
}

// Lists sensor ids in the order the project holds them, which the tests use as the order of
// adding.
std::vector<std::string> sensorIds(const TKelvorProject& project) {
    std::vector<std::string> ids;
    for (const auto& s : project.sensors) ids.push_back(s->eId);
    return ids;
}

// Names each quantity as "sensorId.label", so that same-named quantities on different sensors stay
// distinct.
std::vector<std::string> quantityNames(const TKelvorProject& project) {
    std::vector<std::string> names;
    for (const auto& q : project.quantities) names.push_back(q->sensor->eId + "." + q->qLabel);
    return names;
}

// Writes a real file for tests that need a path, for example the encrypted-file test and the
// threaded test. The process id in the name keeps runs in parallel processes from clashing, and
// the destructor removes the file.
struct TTempFile {
    std::string path;
    TTempFile(const std::string& name, const std::string& content) {
        path = (std::filesystem::temp_directory_path() / ("qdat_import_" + std::to_string(::getpid()) + "_" + name)).string();
        // Binary mode keeps the content byte for byte, so neither line ends nor encrypted bytes
        // are translated.
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TTempFile() { std::filesystem::remove(path); }
};

}  // namespace

TEST(ImporterJSONLines, SurveyWithEveryLineKind) {
    TImportRun run;
    // fileNr set here shows up on each imported measurement (checked below as 3).
    run.importFile(importFixture("survey.json"), [](TImporterJSON& i) { i.fileNr = 3; });
    EXPECT_EQ(run.errors, Errors{});
    const TKelvorProject& p = run.project;
    EXPECT_EQ(p.system().asJSONString(),
              "{\"Hostname\":\"probe-01\",\"OrvaneID\":\"OV-17\",\"objectVersion\":\"2\",\"CarrierVersion\":\"1.4\","
              "\"PSUVersion\":\"3\"}");
    // The same calibration text in other letter case is not added again.
    EXPECT_EQ(p.OCFStrings, std::vector<std::string>{"hJ2YkB"});
    // The second description of SPECTRO_0815 and the SPECTRO_sum sensor change nothing.
    EXPECT_EQ(sensorIds(p), (std::vector<std::string>{"SPECTRO_0815", "GPS_0001"}));
    EXPECT_EQ(p.sensors[0]->asJSONString(),
              "{\"classID\":\"Spectrometer\",\"eID\":\"SPECTRO_0815\",\"objectVersion\":\"1\","
              "\"sensorConfig\":{\"channels\":4,\"gain\":1.50}}");
    EXPECT_EQ(quantityNames(p), (std::vector<std::string>{"SPECTRO_0815.Spectrum", "SPECTRO_0815.Livetime",
                                                          "GPS_0001.Lat", "GPS_0001.Lon"}));
    EXPECT_EQ(p.quantities[1]->synchronisationMethod, smInterpolate);  // the file said 2
    EXPECT_EQ(p.quantities[0]->qUnit->uLabel, "cnts");
    EXPECT_EQ(p.quantities[0]->qUnit->uLabelEx, "count(s)");
    // Both GPS quantities point to one unit object, because a second ("degree", "") unit is looked
    // up rather than created. That is why the project holds three units and not four.
    EXPECT_EQ(p.quantities[2]->qUnit, p.quantities[3]->qUnit);  // ("degree", "") found again
    EXPECT_EQ(p.quantities[2]->qUnit->uLabelEx, "");
    ASSERT_EQ(p.units.size(), 3u);

    // The measurement before the description, the one without a usable member, the
    // SPECTRO_sum one and the one with an array in "v" are not in the project.
    ASSERT_EQ(p.measurements.size(), 3u);
    const TRecordMeasurement& m = *p.measurements[0];
    EXPECT_EQ(m.id, 7);
    // vT is milliseconds since the Unix epoch, converted to a day number.
    EXPECT_EQ(m.timestamp, millisecondsToDayNumber(1700000001000));
    EXPECT_EQ(m.fileNr, 3);
    ASSERT_EQ(m.data.size(), 2u);
    const auto* spectrum = dynamic_cast<const TRecordDataArray*>(m.data[0].get());
    ASSERT_NE(spectrum, nullptr);
    EXPECT_EQ(spectrum->quantity, p.quantities[0].get());
    EXPECT_EQ(spectrum->dSet, p.sets[0].get());
    EXPECT_EQ(std::vector<float>(spectrum->values().begin(), spectrum->values().end()),
              (std::vector<float>{5, 6, 7, 8.5f}));
    EXPECT_EQ(m.data[1]->value, 0.97);
    EXPECT_EQ(p.measurements[1]->id, -1);
    ASSERT_EQ(p.measurements[1]->data.size(), 1u);  // the string "Lon" is ignored
    EXPECT_EQ(p.measurements[1]->data[0]->value, 50.123456789);
    EXPECT_EQ(valuesOf(p, "Lon"), std::vector<double>{7.2});
}

TEST(ImporterJSONLines, LineNumbersCountNonEmptyLinesOnly) {
    TImportRun run;
    run.importFile(importFixture("line_numbers.json"));
    EXPECT_EQ(run.errors, (Errors{{1, "Invalid data" + lineSuffix(2, "line_numbers.json")},
                                  {2, "Invalid data" + lineSuffix(3, "line_numbers.json")}}));
}

TEST(ImporterJSONLines, EachKindOfBadLineIsReportedAndTheNextOneRead) {
    TImportRun run;
    // The limit is raised above the twelve bad lines, so every one is reported and none of them
    // aborts the file.
    run.importFile(importFixture("bad_lines.json"), [](TImporterJSON& i) { i.maxLineErrorCount = 100; });
    const std::vector<std::string> kinds = {"Invalid data", "Invalid data", "Unknown data", "Unknown data",
                                            "Invalid data", "Invalid data", "Invalid data", "Invalid data",
                                            "Invalid data", "Invalid data", "Invalid data", "Invalid data"};
    Errors expected;
    for (size_t i = 0; i < kinds.size(); ++i)
        expected.push_back({static_cast<uint32_t>(i), kinds[i] + lineSuffix(int(i) + 1, "bad_lines.json")});
    EXPECT_EQ(run.errors, expected);
    // The description failing at its second quantity adds neither sensor nor quantities;
    // the units found on the way stay.
    EXPECT_TRUE(run.project.sensors.empty());
    EXPECT_TRUE(run.project.quantities.empty());
    ASSERT_EQ(run.project.units.size(), 2u);
    EXPECT_EQ(run.project.units[0]->uLabel, "kept");
    EXPECT_EQ(run.project.units[1]->uLabel, "Unknown");
}

TEST(ImporterJSONLines, ErrorLimitAbortsTheFile) {
    // The limit is set only when it differs from 10, so the run with 10 exercises the default
    // limit.
    for (int limit : {10, 3}) {
        TImportRun run;
        run.importFile(importFixture("ten_errors.json"), [&](TImporterJSON& i) {
            if (limit != 10) i.maxLineErrorCount = limit;
        });
        Errors expected;
        for (int i = 0; i < limit; ++i)
            expected.push_back({static_cast<uint32_t>(i), "Unknown data" + lineSuffix(i + 1, "ten_errors.json")});
        // The abort message follows the last line error and carries the same line index, limit −
        // 1. With limit 3 it is the entry {2, "3 errors encountered…"}.
        expected.push_back({static_cast<uint32_t>(limit - 1), std::to_string(limit) +
                                                                   " errors encountered in file ten_errors.json, "
                                                                   "further processing is aborted."});
        EXPECT_EQ(run.errors, expected);
        EXPECT_TRUE(run.project.sensors.empty());  // the description after the errors is never read
    }
    // Without an error handler the count and the limit still apply.
    TImportRun silent;
    // An importer built directly has no onError handler. It still counts errors and stops at the
    // limit, as the two accessors below show.
    TImporterJSON importer(&silent.project);
    std::ifstream in(importFixture("ten_errors.json"), std::ios::binary);
    importer.importStream(in, "ten_errors.json");
    EXPECT_EQ(importer.lineErrorCount(), 10);
    // Reading stopped at the tenth line, so the description that comes after it was never reached.
    EXPECT_EQ(importer.activeLineNr(), 10u);  // lines processed
    EXPECT_TRUE(silent.project.sensors.empty());
}

// A pipe: its first bytes are there, then it waits for its writer (here at most 5 s) before
// it ends. It cannot seek, so its size is unknown.
class TWaitingPipe : public std::streambuf {
public:
    // The whole text is placed in the get area at once, so underflow runs only when a reader asks
    // for bytes beyond it.
    explicit TWaitingPipe(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }
    bool waited() const { return waited_; }

protected:
    // Stands for a writer that has gone quiet. It records that a read went past the text, waits up
    // to 5 s on a condition variable that nothing notifies, and then reports end of file.
    int_type underflow() override {
        waited_ = true;
        std::unique_lock lock(mutex_);
        writer_.wait_for(lock, std::chrono::seconds(5));
        return traits_type::eof();
    }

private:
    std::string text_;
    std::mutex mutex_;
    std::condition_variable writer_;
    // Atomic because the read that sets it may happen on a different thread from the test that
    // checks it.
    std::atomic<bool> waited_{false};
};

// An import that stops at the error limit leaves the rest of a pipe unread: it neither waits
// for the writer nor reads ahead of the line it stops at.
TEST(ImporterJSONLines, ErrorLimitOnAPipeReturnsAtOnce) {
    std::string text;
    // Twelve bad lines exceed the default limit of 10, so the import stops at the tenth.
    for (int i = 0; i < 12; ++i) text += "not json\n";
    while (text.size() < 3 * TTextReader::bufferSize) text += "[{\"eID\":\"MARKER\",\"vT\":1,\"v\":{}}]\n";
    TWaitingPipe pipe(text);
    std::istream stream(&pipe);
    TImportRun run;
    TImporterJSON importer(&run.project);
    importer.importStream(stream, "pipe");
    EXPECT_EQ(importer.lineErrorCount(), 10);
    // underflow never ran, so the importer neither read to the end nor waited on the pipe after
    // hitting the limit.
    EXPECT_FALSE(pipe.waited());
}

TEST(ImporterJSONLines, PauseMarkers) {
    for (bool skip : {true, false}) {
        TImportRun run;
        run.importFile(importFixture("paused.json"), [&](TImporterJSON& i) { i.skipPaused = skip; });
        // With skipPaused, the readings between the pause marker and the next start (2 and 3) are
        // dropped.
        const std::vector<double> expected = skip ? std::vector<double>{1, 4} : std::vector<double>{1, 2, 3, 4};
        EXPECT_EQ(valuesOf(run.project, "Livetime"), expected);
        // A marker whose "v" lacks "type".
        EXPECT_EQ(run.errors, (Errors{{9, "Invalid data" + lineSuffix(10, "paused.json")}}));
    }
}

TEST(ImporterJSONLines, TimeStamps) {
    TImportRun run;
    run.importFile(importFixture("timestamps.json"));
    EXPECT_EQ(run.errors, (Errors{{1, "Invalid timestamp" + lineSuffix(2, "timestamps.json")}}));
    ASSERT_EQ(run.project.measurements.size(), 2u);
    // Day number 25569 is 1970-01-01, so a missing vT counts as time zero.
    EXPECT_EQ(run.project.measurements[0]->timestamp, 25569.0);  // no "vT": 1970-01-01 00:00
    EXPECT_EQ(run.project.measurements[1]->timestamp, 25568.0);
}

TEST(ImporterJSONFiles, SecondFileFromAnotherSystemStops) {
    TImportRun run;
    run.importFile(importFixture("survey.json"));
    // The second import of the same file adds no second calibration string. It adds four
    // measurements, because the line before the description now finds the sensor already known, so
    // the total is 3 + 4 = 7.
    run.importFile(importFixture("survey.json"), [](TImporterJSON& i) { i.fileNr = 1; });
    EXPECT_EQ(run.project.OCFStrings.size(), 1u);  // not again from the second file
    EXPECT_EQ(run.project.sensors.size(), 2u);
    // The sensor described in the first file is known from the start of the second one.
    EXPECT_EQ(run.project.measurements.size(), 7u);
    run.importFile(importFixture("other_system.json"), [](TImporterJSON& i) { i.fileNr = 2; });
    // The check is made at the first line that names another system. The error carries index 0 and
    // no line suffix, because the whole file is refused.
    EXPECT_EQ(run.errors, (Errors{{0, "The file other_system.json contains data from a different system. Mixing data "
                                      "is not allowed."}}));
    // The line before the other system is in; the one after it is not.
    EXPECT_EQ(valuesOf(run.project, "Livetime"), (std::vector<double>{0.97, 0.98, 0.97, 5}));
    EXPECT_EQ(run.project.measurements.back()->fileNr, 2);
    EXPECT_EQ(run.project.system().psuVersion, "3");
}

TEST(ImporterJSONFiles, EncryptedFileIsSkipped) {
    // Both lines are encrypted with the first key the importer knows, so the file is recognised as
    // encrypted and skipped as a whole.
    const uint16_t key = importerKeys().front();
    const std::string plain =
        "[{\"Hostname\":\"h\",\"OrvaneID\":\"\",\"objectVersion\":\"\",\"CarrierVersion\":\"\",\"PSUVersion\":\"\"}]";
    TTempFile file("enc.json", encryptString(plain, key) + "\n" + encryptString("[{\"encrypted_ocf_string\":\"x\"}]", key) + "\n");
    TImportRun run;
    run.importFile(file.path);
    const std::string name = std::filesystem::path(file.path).filename().string();
    EXPECT_EQ(run.errors, (Errors{{0, "The file " + name + " is encrypted and will be skipped."}}));
    EXPECT_EQ(run.project.system().hostName, "");
    EXPECT_TRUE(run.project.OCFStrings.empty());

    // A damaged line that happens to unscramble to a bare number is invalid data, and the
    // lines after it are still read.
    TImportRun damaged;
    // Only the first line is encrypted. It decrypts to a bare number, which gives a line error,
    // and the plain second line is still imported.
    damaged.importText(encryptString("5", key) + "\n[{\"encrypted_ocf_string\":\"x\"}]\n", "d.json");
    EXPECT_EQ(damaged.errors, (Errors{{0, "Invalid data" + lineSuffix(1, "d.json")}}));
    EXPECT_EQ(damaged.project.OCFStrings, std::vector<std::string>{"x"});
}

TEST(ImporterJSONFiles, FileProblems) {
    TImportRun run;
    run.importFile("/nonexistent/nope.json");
    EXPECT_EQ(run.errors, (Errors{{0, "File nope.json does not exist."}}));
    // A missing file is reported through onError only and is not fatal.
    EXPECT_EQ(run.fatal, "");

    // A failure before any line is read is reported as it is.
    TImportRun noSets;
    noSets.project.sets.clear();
    noSets.importFile(importFixture("survey.json"));
    EXPECT_EQ(noSets.fatal, "Failed to import, as the project does not contain any sets.");
    EXPECT_EQ(noSets.errors, (Errors{{0, "Failed to import, as the project does not contain any sets."}}));
    EXPECT_TRUE(noSets.project.sensors.empty());
}

// A stream that breaks after its last whole block: its bad state is a read error, and an exception it
// lets through (an allocation that fails on a huge line) leaves the reading just the same.
// Either is reported with the file's name and the line being read; what came before stays.
TEST(ImporterJSONFiles, AFailingStreamEndsTheFileWithAnErrorNamingFileAndLine) {
    std::string text =
        "[{\"classID\":\"GPS\",\"eID\":\"GPS_1\",\"objectVersion\":\"1\",\"sensorConfig\":{},"
        "\"sensorMeasures\":[{\"measureLabel\":\"Lat\"}]}]\n";
    while (text.size() < 3 * TTextReader::bufferSize) text += "[{\"id\":1,\"eID\":\"GPS_1\",\"vT\":5,\"v\":{\"Lat\":46.5}}]\n";
    // Rounds the text length down to a whole number of reader buffers. The stream delivers exactly
    // that many bytes and then fails.
    const auto blockEnd = static_cast<std::ptrdiff_t>(text.size() / TTextReader::bufferSize * TTextReader::bufferSize);
    // Counts the lines that end within the delivered blocks. The error falls on the next line,
    // index linesRead, and the measurements are linesRead − 1, because the first line is the
    // description.
    const auto linesRead = static_cast<int>(std::count(text.begin(), text.begin() + blockEnd, '\n'));
    struct Case {
        bool passFailure;
        std::function<void()> failure;
        std::string message;
    };
    // In the first case the stream turns the throw into a bad state, which is reported as a read
    // error. In the second it lets std::bad_alloc through, which is reported as running out of
    // memory.
    const Case cases[] = {
        {false, [] { throw std::runtime_error("EIO"); }, "Read error"},
        {true, [] { throw std::bad_alloc(); }, "Out of memory"},
    };
    for (const Case& c : cases) {
        // 0 workers reads lines in place and 2 reads ahead on worker threads. Both must report the
        // failure at the same line.
        for (const unsigned workers : {0u, 2u}) {
            SCOPED_TRACE(c.message + ", workers " + std::to_string(workers));
            TFailingStream stream(text, c.failure, c.passFailure);
            TImportRun run;
            run.importStream(stream, "dir/broken.json", [&](TImporterJSON& i) { i.readAheadWorkers = workers; });
            // The file is named without its directory.
            EXPECT_EQ(run.errors, (Errors{{static_cast<uint32_t>(linesRead), c.message + lineSuffix(linesRead + 1, "broken.json")}}));
            EXPECT_EQ(run.project.measurements.size(), static_cast<size_t>(linesRead - 1));
        }
    }
}

TEST(ImporterJSONFiles, EncodingsAndBytesAboveAscii) {
    TImportRun latin;
    latin.importFile(importFixture("latin1.json"));
    EXPECT_EQ(latin.errors, Errors{});
    // The Latin-1 byte cannot be read as UTF-8 and is stored as U+FFFD, which is the three bytes
    // EF BF BD.
    EXPECT_EQ(latin.project.system().hostName, "caf\xEF\xBF\xBD");
    TImportRun utf16;
    utf16.importFile(importFixture("utf16le.json"));
    EXPECT_EQ(utf16.errors, Errors{});
    EXPECT_EQ(utf16.project.system().hostName, "probe-01");
    EXPECT_EQ(utf16.project.OCFStrings, std::vector<std::string>{"x"});
}

TEST(ImporterJSONFiles, ArraysBeyondTheSixteenBitLength) {
    const std::string description =
        "[{\"classID\":\"S\",\"eID\":\"S1\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"A\"}]}]\n";
    auto arrayLine = [](size_t n, const char* element) {
        std::string line = "[{\"vT\":1,\"eID\":\"S1\",\"v\":{\"A\":[";
        for (size_t i = 0; i < n; ++i) line += (i ? std::string(",") : std::string()) + element;
        return line + "]}}]\n";
    };
    for (bool fast : {true, false}) {
        TImportRun run;
        // 65536 elements is one more than a 16-bit length can hold, so that line is invalid data.
        // 65535 is accepted in full on both paths.
        run.importText(description + arrayLine(65536, "1") + arrayLine(65535, "2"), "big.json",
                       [&](TImporterJSON& i) { i.useFastPath = fast; });
        EXPECT_EQ(run.errors, (Errors{{1, "Invalid data" + lineSuffix(2, "big.json")}}));
        ASSERT_EQ(run.project.measurements.size(), 1u);
        const auto& array = dynamic_cast<const TRecordDataArray&>(*run.project.measurements[0]->data[0]);
        EXPECT_EQ(array.arrayLength(), 65535);
        EXPECT_EQ(array.getValue(65534), 2.0f);
    }
}

TEST(ImporterJSONFiles, TemplateFiltersSensorsAndQuantities) {
    TImportTemplate t;
    // filter.parser restricts which sensors and quantities are kept, and its eID entries are read
    // as regular expressions while useRegEx is true.
    ASSERT_TRUE(t.readFromFile(importFixture("filter.parser"))) << t.lastError();
    TImportRun run;
    run.importFile(importFixture("filter.json"), [&](TImporterJSON& i) { i.importTemplate = &t; });
    EXPECT_EQ(run.errors, Errors{});
    EXPECT_EQ(sensorIds(run.project), (std::vector<std::string>{"SPECTRO_0815", "GPS_0001", "GPS"}));
    EXPECT_EQ(quantityNames(run.project),
              (std::vector<std::string>{"SPECTRO_0815.Spectrum", "GPS_0001.Lat", "GPS.Lat"}));
    // Units of rejected quantities stay, those of rejected sensors are never looked at.
    std::vector<std::string> units;
    for (const auto& u : run.project.units) units.push_back(u->uLabel);
    // "cnts" and "s" belong to quantities of kept sensors, found before the quantity was rejected.
    // A rejected sensor's units are never looked up.
    EXPECT_EQ(units, (std::vector<std::string>{"cnts", "s", "degree"}));
    EXPECT_EQ(valuesOf(run.project, "Lat"), (std::vector<double>{50, 51}));
    EXPECT_EQ(run.project.measurements.size(), 3u);

    // With exact matching, only the eID that equals a template entry letter for letter is kept,
    // which leaves just "GPS" and its value 51.
    t.useRegEx = false;
    TImportRun exact;
    exact.importFile(importFixture("filter.json"), [&](TImporterJSON& i) { i.importTemplate = &t; });
    EXPECT_EQ(sensorIds(exact.project), std::vector<std::string>{"GPS"});
    EXPECT_EQ(valuesOf(exact.project, "Lat"), std::vector<double>{51});
}

TEST(ImporterJSONFiles, TemplateMatchFailureIsALineError) {
    TImportTemplate t;
    // The template is built in code, so its pattern needs no template file.
    t.sensors.push_back(std::make_unique<TRecordSensor>());
    t.sensors[0]->classID = "Spectrometer";
    t.sensors[0]->eId = "^(S|S)+$";
    // A run of 40 'S' characters followed by '!' never matches, and the two identical alternatives
    // make the backtracking grow without bound until the match limit stops it. The failure is
    // reported as an error on the description line, and the import does not hang.
    const std::string id(40, 'S');
    TImportRun run;
    run.importText("[{\"classID\":\"Spectrometer\",\"eID\":\"" + id + "!\",\"sensorConfig\":{}}]\n", "m.json",
                   [&](TImporterJSON& i) { i.importTemplate = &t; });
    EXPECT_EQ(run.errors, (Errors{{0, "Pattern '^(S|S)+$' failed on '" + id + "!': match limit exceeded" +
                                          lineSuffix(1, "m.json")}}));
}

TEST(ImporterJSONThread, ProgressEndsAtOneAndTheNotificationRuns) {
    std::string text = "[{\"classID\":\"S\",\"eID\":\"S1\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"A\"}]}]\n";
    // 2000 readings give the importer enough work to report progress more than once.
    for (int i = 1; i <= 2000; ++i) text += "[{\"vT\":" + std::to_string(i) + ",\"eID\":\"S1\",\"v\":{\"A\":1}}]\n";
    TTempFile file("progress.json", text);
    TImportRun run;
    std::vector<float> progress;
    bool notified = false;
    TImporterJSON importer(&run.project);
    importer.onProgress = [&](TImporterGeneric&, float p) { progress.push_back(p); };
    importer.onTerminate = [&](TThread&) { notified = true; };
    // start runs the import on the importer's own thread. waitFor returns only after the thread
    // ends, so onTerminate has run before the checks below.
    importer.start(file.path);
    importer.waitFor();
    EXPECT_TRUE(notified);
    EXPECT_EQ(run.project.measurements.size(), 2000u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0f);
    // The throttle lets through fewer events than there are lines, but the final 1.0 is always
    // among them.
    EXPECT_LT(progress.size(), 2000u);  // throttled
}

// The simdjson fast path and the general path over the JSON value type build the same
// project and report the same errors for every fixture, and so does the fast path with the
// lines read in place instead of ahead.
TEST(ImporterJSONPaths, FastAndGeneralPathsAgree) {
    TImportTemplate t;
    ASSERT_TRUE(t.readFromFile(importFixture("filter.parser")));
    const std::vector<std::string> fixtures = {"survey.json", "line_numbers.json", "ten_errors.json",
                                               "paused.json", "timestamps.json", "other_system.json",
                                               "bad_lines.json", "latin1.json", "utf16le.json",
                                               "filter.json", "legacy_borehole.json", "legacy_external.json",
                                               "legacy_gps.json"};
    // Hand-written lines where the two paths could diverge: non-integer and out-of-range vT and id
    // values, duplicate keys, escaped keys, floats at the edge of single precision, non-numeric
    // values, odd descriptions of a known sensor, and markers nested up to and past the deepest
    // tree the parser takes.
    const std::string odd =
        "[{\"classID\":\"S\",\"eID\":\"S1\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"A\"},"
        "{\"measureLabel\":\"B\"}]}]\n"
        "[{\"vT\":1.5,\"eID\":\"S1\",\"v\":{\"A\":1}}]\n"
        // Legacy GPS lines: the first brings the built-in description, the next are ordinary.
        "[{\"vT\":20,\"eID\":\"GPS_external\",\"v\":{\"Lat\":50.5,\"Lon\":7.5}}]\n"
        "[{\"vT\":21,\"eID\":\"GPS_external\",\"v\":{\"Lat\":50.6,\"Lon\":7.6}}]\n"
        "[{\"vT\":1e3,\"id\":2.0,\"eID\":\"S1\",\"v\":{\"A\":1}}]\n"
        "[{\"vT\":5,\"id\":4294967296,\"eID\":\"S1\",\"v\":{\"A\":1}}]\n"
        "[{\"vT\":-0,\"eID\":\"S1\",\"v\":{\"A\":1}}]\n"
        "[{\"vT\":18446744073709551616,\"eID\":\"S1\",\"v\":{\"A\":1}}]\n"
        "[{\"vT\":7,\"eID\":5,\"v\":{\"A\":1}}]\n"
        "[{\"vT\":8,\"eID\":\"S1\",\"v\":{\"A\":[1,\"2\"]}}]\n"
        "[{\"vT\":9,\"eID\":\"S1\",\"v\":{\"A\":[1e39]}}]\n"
        "[{\"vT\":10,\"eID\":\"S1\",\"v\":{\"A\":[1e-50,16777217,0.1,3.4028235677973366e38,1.00000005960464477539]}}]\n"
        "[{\"vT\":11,\"eID\":\"S1\",\"eID\":\"X\",\"v\":{\"A\":2,\"A\":3},\"v\":{\"B\":4}}]\n"
        "[{\"vT\":12,\"eID\":\"S1\",\"v\":{\"A\":1e400}}]\n"
        "[{\"vT\":13,\"eID\":\"S1\",\"v\":{\"A\":true,\"B\":null,\"C\":{}}}]\n"
        "[{\"vT\":14,\"eID\":\"S1\",\"v\":{\"A\":1e000000000000000000001,\"B\":[0,-0,-0.0]}}]\n"
        "[{\"vT\":15,\"eID\":\"S1\",\"v\":{\"\\u0041\":0,\"B\":-0},\"extra\":[1]}]\n"
        "[{\"encrypted_ocf_string\":\"abc\"}]\n[{\"encrypted_ocf_string\":5}]\n[{\"encrypted_ocf_string\":null}]\n"
        "[{\"v\":5,\"encrypted_ocf_string\":\"def\"}]\n[{\"other\":1}]\n[5]\n[{\"classID\":\"T\"}]\n"
        "[{\"Hostname\":7}]\n"
        // markers as deep as the tree goes, and one level deeper
        "[{\"eID\":\"MARKER\",\"v\":{\"type\":\"startStop\",\"value\":\"stop\",\"x\":" + std::string(509, '[') +
        std::string(509, ']') + "}}]\n"
        "[{\"eID\":\"MARKER\",\"v\":{\"type\":\"startStop\",\"value\":\"stop\",\"x\":" + std::string(510, '[') +
        std::string(510, ']') + "}}]\n"
        // descriptions of the known sensor S1, taken or refused as the sensor reader does
        "[{\"classID\":\"S\",\"eID\":\"S1\",\"sensorConfig\":null,\"sensorMeasures\":5}]\n"
        "[{\"classID\":\"S\",\"eID\":\"S1\"}]\n[{\"classID\":1,\"eID\":\"S1\",\"sensorConfig\":{}}]\n"
        "[{\"classID\":true,\"eID\":\"S1\",\"sensorConfig\":{}}]\n"
        "[{\"classID\":null,\"eID\":\"S1\",\"objectVersion\":[],\"sensorConfig\":{}}]\n"
        "[{\"id\":2.0,\"classID\":\"S\",\"eID\":\"S1\",\"sensorConfig\":{}}]\n"
        "[{\"id\":2.5,\"classID\":\"S\",\"eID\":\"S1\",\"sensorConfig\":{}}]\n"
        "[{\"id\":4294967296,\"classID\":\"S\",\"eID\":\"S1\",\"sensorConfig\":{}}]\n"
        "[{\"classID\":\"S\",\"eID\":\"SPECTRO_sum\"}]\n[{\"classID\":\"S\",\"eID\":7,\"sensorConfig\":{}}]\n"
        "[{\"classID\":\"S\",\"eID\":\"S\\u0031\",\"id\":-0,\"sensorConfig\":1,\"eID\":\"S2\"}]\n"
        "[{\"classID\":\"S\",\"eID\":\"S2\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"C\"}]}]\n"
        "[{\"vT\":16,\"eID\":\"S2\",\"v\":{\"C\":1}}]\n";
    // Markers judged as the general path judges them, and their effect on what follows.
    const std::string markers =
        "[{\"classID\":\"S\",\"eID\":\"S1\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"A\"}]}]\n"
        "[{\"eID\":\"MARKER\",\"v\":{\"type\":\"startStop\",\"value\":\"stop\"}}]\n"
        "[{\"vT\":1,\"eID\":\"S1\",\"v\":{\"A\":1}}]\n"
        "[{\"eID\":\"MARKER\"}]\n[{\"eID\":\"MARKER\",\"v\":null}]\n[{\"eID\":\"MARKER\",\"v\":{}}]\n"
        "[{\"eID\":\"MARKER\",\"v\":{\"type\":1}}]\n[{\"eID\":\"MARKER\",\"v\":{\"type\":\"note\"}}]\n"
        "[{\"eID\":\"MARKER\",\"v\":{\"type\":\"startStop\"}}]\n"
        "[{\"eID\":\"MARKER\",\"v\":{\"type\":\"startStop\",\"value\":[]}}]\n"
        "[{\"eID\":\"MARKER\",\"v\":{\"type\":\"startStop\",\"value\":\"pause\"}}]\n"
        "[{\"vT\":2,\"eID\":\"S1\",\"v\":{\"A\":2}}]\n"
        "[{\"eID\":\"MARKER\",\"v\":{\"value\":\"start\",\"type\":\"startStop\",\"type\":\"x\"}}]\n"
        "[{\"vT\":3,\"eID\":\"S1\",\"v\":{\"A\":3}}]\n";
    // Each run turns the whole outcome, the project dump plus the printed error list, into one
    // string, so a single comparison covers both. The raised error limit keeps every line in play,
    // and skipPaused is off so that paused readings are compared too.
    auto run = [&](const std::function<void(TImportRun&, const TConfigure&)>& body, bool fast,
                   unsigned readAheadWorkers = 2) {
        TImportRun r;
        body(r, [&](TImporterJSON& i) {
            i.useFastPath = fast;
            i.readAheadWorkers = readAheadWorkers;
            i.maxLineErrorCount = 100;
            i.skipPaused = false;
        });
        return dumpProject(r.project) + ::testing::PrintToString(r.errors);
    };
    for (const auto& name : fixtures) {
        auto body = [&](TImportRun& r, const TConfigure& c) { r.importFile(importFixture(name), c); };
        // The fast path with read-ahead is the reference. It is compared with the general path and
        // with the fast path reading in place (0 workers).
        const std::string fastResult = run(body, true);
        EXPECT_EQ(fastResult, run(body, false)) << name;
        EXPECT_EQ(fastResult, run(body, true, 0)) << name;
    }
    auto withTemplate = [&](TImportRun& r, const TConfigure& c) {
        r.importFile(importFixture("filter.json"), [&](TImporterJSON& i) {
            c(i);
            i.importTemplate = &t;
        });
    };
    // The template filter is included in the comparison, so both paths must reject the same
    // sensors and quantities.
    EXPECT_EQ(run(withTemplate, true), run(withTemplate, false));
    auto oddLines = [&](TImportRun& r, const TConfigure& c) { r.importText(odd, "odd.json", c); };
    const std::string fastResult = run(oddLines, true);
    EXPECT_EQ(fastResult, run(oddLines, false));
    // This guards against the comparison passing only because both paths imported nothing from the
    // odd lines.
    EXPECT_NE(fastResult.find("measurement"), std::string::npos);
    auto markerLines = [&](TImportRun& r, const TConfigure& c) {
        r.importText(markers, "markers.json", [&](TImporterJSON& i) {
            c(i);
            // Set after `c`, so skipPaused is on for these lines even though `run` turns it off.
            i.skipPaused = true;
        });
    };
    const std::string markerResult = run(markerLines, true);
    EXPECT_EQ(markerResult, run(markerLines, false));
    // Only the reading after the start marker is kept, and three markers are invalid data.
    EXPECT_EQ(markerResult.find("measurement "), markerResult.rfind("measurement ")) << markerResult;
    EXPECT_NE(markerResult.find("measurement "), std::string::npos) << markerResult;
    EXPECT_NE(markerResult.find("on line 10 of file markers.json"), std::string::npos) << markerResult;
}
