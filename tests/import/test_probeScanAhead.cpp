// A probe that has the second part of a file read on another thread learns what one that
// reads the whole file itself learns: the same sensors in the same order, the same errors on
// the same lines, the same end. And the reader's sections that this rests on.
#include "import/unit_probeScanAhead.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "export/export_testSupport.h"
#include "import/import_test_support.h"
#include "platform/platform_encrypt.h"

namespace qdat {
namespace {

std::vector<std::string> readAll(TTextReader& reader) {
    std::vector<std::string> lines;
    for (std::string line; reader.readLine(line);) lines.push_back(line);
    return lines;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Lines up to a limit and the section from there on are the file's lines, for limits at
// every kind of line start, inside and across the reader's blocks; a section starts with no
// byte-order mark, whatever its first bytes are.
TEST(TextReaderSections, LimitAndSectionSplitTheLines) {
    exporttest::TScratchDir dir;
    const std::string path = dir.file("lines.txt");
    std::string text;
    std::vector<uint64_t> lineStarts;
    for (int i = 0; text.size() < 3 * TTextReader::bufferSize; ++i) {
        lineStarts.push_back(text.size());
        text += (i > 0 ? "\xEF\xBB\xBF" : "") + std::string("line ") + std::to_string(i) +
                std::string(static_cast<size_t>(i % 50), 'x');
        text += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
    }
    writeFile(path, text);
    const std::vector<std::string> all = readAll(*TTextReader::openFile(path));
    ASSERT_EQ(all.size(), lineStarts.size());
    for (size_t i = 0; i < lineStarts.size(); i += 7) {
        const std::unique_ptr<TTextReader> first = TTextReader::openFile(path);
        first->setLimit(lineStarts[i]);
        std::vector<std::string> lines = readAll(*first);
        const std::unique_ptr<TTextReader> rest = TTextReader::openFileSection(path, lineStarts[i]);
        ASSERT_NE(rest, nullptr);
        for (std::string& line : readAll(*rest)) lines.push_back(line);
        ASSERT_EQ(lines, all) << "split at line " << i;
    }
}

struct TProbeResult {
    std::vector<std::string> sensors;
    std::vector<test::TReportedError> errors;
    std::vector<float> progress;  // every report, none held back
    bool operator==(const TProbeResult&) const = default;
};

// `removeFile`: the file is removed while the probe reads it.
TProbeResult probe(const std::string& path, uint64_t splitSize, size_t keepBytes = size_t{16} << 20,
                   bool removeFile = false) {
    test::TImportRun run;
    run.probe = true;
    TProbeResult result;
    int64_t now = 0;
    run.importFile(path, [&](TImporterJSON& importer) {
        importer.skipPaused = false;
        importer.probeSplitSize = splitSize;
        importer.probeKeepBytes = keepBytes;
        importer.progressThrottle = TProgressThrottle([&now] { return now += 1000; });  // each report is delivered
        importer.onProgress = [&](TImporterGeneric&, float progress) {
            result.progress.push_back(progress);
            if (removeFile) std::remove(path.c_str());
        };
    });
    EXPECT_EQ(run.fatal, "");
    for (const TRecordSensor* sensor : run.dataSensors) result.sensors.push_back(sensor->eId);
    result.errors = run.errors;
    return result;
}

std::string description(const std::string& classId, const std::string& eId, const std::vector<std::string>& labels) {
    std::string text = R"([{"classID":")" + classId + R"(","eID":")" + eId + R"(","objectVersion":"1","sensorConfig":{},"sensorMeasures":[)";
    for (size_t i = 0; i < labels.size(); ++i) text += (i ? "," : "") + std::string(R"({"measureLabel":")") + labels[i] + "\"}";
    return text + "]}]";
}

std::string reading(const std::string& eId, int id, const std::string& values) {
    return R"([{"id":)" + std::to_string(id) + R"(,"eID":")" + eId + R"(","vT":)" + std::to_string(1718179200000 + id) +
           R"(,"v":{)" + values + "}}]";
}

// Files whose second half holds what a probe must notice there, around its middle; each is
// probed reading it whole and with its second half read ahead, and both must agree.
TEST(ProbeScanAhead, LearnsWhatReadingTheWholeFileLearns) {
    const std::string gps = description("GPS", "GPS_0001", {"Lat", "Lon"});
    const std::string spectrometer = description("Spectrometer", "SPECTRO_1", {"Spectrum"});
    const std::string depth = description("Depth", "D-1", {"Depth"});
    struct Case {
        const char* name;
        std::vector<std::string> secondHalf;
    };
    const std::vector<Case> cases = {
        {"a sensor described and delivering in the second half",
         {depth, reading("D-1", 1, R"("Depth":2.5)"), reading("SPECTRO_1", 2, R"("Spectrum":[1,2,3])")}},
        {"data of unknown members first, then of a known one",
         {reading("SPECTRO_1", 3, R"("Other":[1])"), reading("SPECTRO_1", 4, R"("Other":[2])"),
          reading("SPECTRO_1", 5, R"("Other":[3],"Spectrum":[4])")}},
        {"data before the description, then after it",
         {reading("D-1", 6, R"("Depth":1)"), depth, reading("D-1", 7, R"("Depth":1)")}},
        {"errors, markers, empty lines and lines the legacy fixer takes",
         {"not json", reading("GPS_0001", 8, R"("Lat":1,"Lon":2)").replace(30, 13, "0"), "",
          R"([{"eID":"MARKER","vT":1718179200009,"v":{"type":"startStop","value":"stop"}}])",
          reading("GPS_external", 9, R"("Lat":1)"), "[1,2", reading("SPECTRO_1", 10, R"("Spectrum":[1])")}},
        {"readings in other line shapes",
         {depth, R"( [ { "v" : { "Depth" : 2.5E0 } , "eID" : "D-1" } ] )",
          R"([{"vT":1.718179200051e12,"eID":"SPECTRO_1","v":{"Spectrum":[1, 2e0],"Note":"x"}}])"}},
        {"ten errors end the probe before a sensor delivers",
         {"x", "x", "x", "x", "x", "x", "x", "x", "x", "x", reading("SPECTRO_1", 11, R"("Spectrum":[1])")}},
        {"an encrypted line ends it",
         {encryptString(reading("SPECTRO_1", 12, R"("Spectrum":[1])"), importerKeys().front()),
          reading("SPECTRO_1", 13, R"("Spectrum":[1])")}},
    };
    exporttest::TScratchDir dir;
    for (const Case& c : cases) {
        for (const std::string lineEnd : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::string(c.name) + (lineEnd == "\n" ? ", LF" : ", CR LF"));
            std::string text = gps + lineEnd + spectrometer + lineEnd;
            for (int i = 0; i < 200; ++i) text += reading("GPS_0001", 100 + i, R"("Lat":46.9,"Lon":8.2)") + lineEnd;
            const std::string padding = reading("GPS_0001", 7, R"("Lat":46.9,"Lon":8.2)") + lineEnd;
            const size_t half = text.size();
            text += padding + padding;
            const size_t noticed = text.size();
            for (const std::string& line : c.secondHalf) text += line + lineEnd;
            while (text.size() < 2 * half) text += padding;
            const std::string path = dir.file("survey.json");
            writeFile(path, text);
            const std::optional<uint64_t> split = TProbeScanAhead::splitPoint(path, text.size());
            ASSERT_TRUE(split.has_value());
            ASSERT_LE(*split, noticed) << "the lines to notice lie in the second part";
            const TProbeResult whole = probe(path, text.size() + 1);
            EXPECT_EQ(probe(path, 1), whole);
            EXPECT_EQ(probe(path, 1, 100), whole) << "the second part read by the probe itself";
            EXPECT_EQ(probe(path, 1, 20000), whole) << "the second part held in part";
            EXPECT_EQ(probe(path, 1, 100, true), whole) << "the file removed meanwhile, read on";
            writeFile(path, text);
            EXPECT_EQ(probe(path, 1, 16 << 20, true), whole) << "the file removed meanwhile, read ahead";
            // A byte-order mark tells how the whole file reads: a UTF-8 one is read in parts
            // as any file, a UTF-16 one in one pass.
            std::string utf16 = "\xFF\xFE";
            for (const char c : text) utf16 += std::string{c, '\0'};
            for (const std::string& marked : {"\xEF\xBB\xBF" + text, utf16}) {
                writeFile(path, marked);
                EXPECT_EQ(TProbeScanAhead::splitPoint(path, marked.size()).has_value(), marked[0] == '\xEF');
                EXPECT_EQ(probe(path, 1), probe(path, marked.size() + 1)) << marked.substr(0, 2);
            }
        }
    }
}

}  // namespace
}  // namespace qdat
