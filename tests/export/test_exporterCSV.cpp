/*
 * Tests for the CSV exporter. Each test builds a small survey with TSurvey, sets TExporterCSV's
 * delimiters, spectrum options and its required and exported quantities or sets, and runs it
 * through runExporter into a scratch file. The output is then compared byte for byte, or parsed
 * back with the local readCSV to check that quoting survives. Spectrum cells are also tested
 * directly through formatDataValue and the static resampleSpectrum. Further tests cover large
 * exports that flush the write buffer many times, and write failures, which must show up as error
 * messages.
 */
#include "export/unit_exporterCSV.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "export/export_testSupport.h"
#include "platform/platform_exportFileWriter.h"
#include "platform/platform_numberText.h"

namespace qdat {
namespace {

using namespace exporttest;

// RFC 4180 reader: fields split at the delimiter and records at CR LF, both only outside
// quotes; "" inside quotes is one quote.
std::vector<std::vector<std::string>> readCSV(const std::string& text, char delimiter) {
    // Starts with one empty record so the first field has a record to join. Text ending in CR LF
    // leaves an empty last record, which is dropped after the loop. Empty text therefore yields no
    // records.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote becomes one literal quote and the second is skipped.
            // A single quote ends the quoted part, and the characters after it are appended to the
            // same field. The bound check keeps the lookahead inside the text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == delimiter) {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field.push_back(c);
        }
    }
    // Marks the test as failed but still returns what was read.
    EXPECT_FALSE(quoted) << "unterminated quote";
    // A last field without a closing CR LF is kept only if it is not empty. So "a;b;" gives
    // ["a","b"], while "a;b;\r\n" gives ["a","b",""].
    if (!field.empty()) rows.back().push_back(field);
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

class ExporterCSVTest : public ::testing::Test {
protected:
    TSurvey survey;
    TScratchDir dir;
    TRecordQuantity* spectrum = survey.addQuantity(survey.spectrometer, "Spectrum", 1.0f);
    TRecordQuantity* lat = survey.addQuantity(survey.gps, "Lat", 1e-6f);
    TRecordQuantity* depth = survey.addQuantity(survey.gps, "Depth", 0.01f, survey.metre);

    std::string exportWith(TExporterCSV& exporter, TRunResult* result = nullptr) {
        const std::string path = dir.file("out.csv");
        TRunResult run = runExporter(exporter, path);
        // gtest streams this message only when the check fails, so front() is only reached when
        // errors has an element.
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        if (result) *result = run;
        return readFile(path);
    }
};

// Columns follow the order of exportedQuantities, not the order the quantities were created in.
// Timestamps are day numbers with eight decimals: 10:00 is 10/24 = 0.41666667, and 2 s later adds
// 2/86400 to give 0.41668981. Each data line ends with the values delimiter before CR LF; the
// header does not.
TEST_F(ExporterCSVTest, WritesHeaderAndOneLinePerExportedMeasurement) {
    const double t = dayNumber(2024, 5, 1, 10);
    auto* m1 = survey.addMeasurement(t);
    survey.addArray(m1, spectrum, {1.5f, 2, 3});
    survey.addValue(m1, lat, 52.1234567);
    survey.addValue(m1, depth, 12.345);
    auto* m2 = survey.addMeasurement(t + 1.0 / 86400);  // no spectrum: no line
    survey.addValue(m2, lat, 52.5);
    auto* m3 = survey.addMeasurement(t + 2.0 / 86400);  // no depth: empty cell
    survey.addArray(m3, spectrum, {4, 5, 6});
    survey.addValue(m3, lat, -0.5);

    TExporterCSV exporter(survey.project);
    // The spectrum cell contains commas but is not quoted, because the values delimiter is ";" and
    // the spectrum channels are joined with commas here.
    exporter.valuesDelimiter = ";";
    exporter.requiredQuantities() = {spectrum};
    exporter.exportedQuantities() = {lat, spectrum, depth};
    TRunResult run;
    EXPECT_EQ(exportWith(exporter, &run),
              "Timestamp;Lat;Spectrum;Depth (m)\r\n"
              "45413.41666667;52.123457;2,2,3;12.35;\r\n"
              "45413.41668981;-0.500000;4,5,6;;\r\n");
    ASSERT_FALSE(run.progress.empty());
    // The last progress report must be exactly 1.0, not merely close to it.
    EXPECT_EQ(run.progress.back(), 1.0f);
}

// With no valuesDelimiter set, the expected text uses commas. An export without measurements
// reports progress only once, as 1.0.
TEST_F(ExporterCSVTest, ProjectWithoutMeasurementsGivesTheHeaderOnly) {
    TExporterCSV exporter(survey.project);
    exporter.exportedQuantities() = {lat, depth};
    TRunResult run;
    EXPECT_EQ(exportWith(exporter, &run), "Timestamp,Lat,Depth (m)\r\n");
    EXPECT_EQ(run.progress, std::vector<float>{1.0f});
}

// A label is combined with its unit as "label (unit)" before quoting. The whole cell is quoted
// when it holds the delimiter, a quote or CR LF, and quotes inside it are doubled. The Flag case
// expects the unit called blank to add nothing.
TEST_F(ExporterCSVTest, HeaderLabelsQuoteLikeRFC4180) {
    auto* blank = survey.project.getUnit("", "none", true);
    auto* count = survey.project.getUnit("cps", "counts per second", true);
    struct Case {
        std::string label;
        TRecordUnit* unit;
        std::string written, read;
    };
    const std::vector<Case> cases = {
        {"Lat", nullptr, "Lat", "Lat"},
        {"Height", survey.metre, "Height (m)", "Height (m)"},
        {"Flag", blank, "Flag", "Flag"},
        {"a;b", count, "\"a;b (cps)\"", "a;b (cps)"},
        {"Temp \"inside\"", nullptr, "\"Temp \"\"inside\"\"\"", "Temp \"inside\""},
        {"two\r\nlines", nullptr, "\"two\r\nlines\"", "two\r\nlines"},
    };
    TExporterCSV exporter(survey.project);
    exporter.valuesDelimiter = ";";
    std::string expected = "Timestamp";
    std::vector<std::string> expectedFields = {"Timestamp"};
    for (const Case& c : cases) {
        // Each case's quantity is created and appended in case order, so the header columns follow
        // the cases. There are no measurements, so only the header is written.
        exporter.exportedQuantities().push_back(survey.addQuantity(survey.gps, c.label, 0.01f, c.unit));
        expected += ";" + c.written;
        expectedFields.push_back(c.read);
    }
    const std::string text = exportWith(exporter);
    EXPECT_EQ(text, expected + "\r\n");
    // Reading the text back must give one record with the original labels. This shows that the
    // quoted CR LF did not split the record.
    const auto rows = readCSV(text, ';');
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], expectedFields);
}

// Only values in an exported set are written: the raw 1.0 is skipped, and of the two synced values
// the first (2.0) wins. No quantity is required here, so the measurement gets a line even though
// it has no spectrum.
TEST_F(ExporterCSVTest, TakesTheFirstValueOfAnExportedSet) {
    survey.project.sets.push_back(std::make_unique<TRecordSet>("Synchronized data", "", nullptr,
                                                               false, true, false));
    TRecordSet* synced = survey.project.sets.back().get();
    auto* m = survey.addMeasurement(45413.5);
    survey.addValue(m, depth, 1.0);          // raw: not exported
    survey.addValue(m, depth, 2.0, synced);  // the first exported one
    survey.addValue(m, depth, 3.0, synced);
    TExporterCSV exporter(survey.project);
    exporter.exportedQuantities() = {depth};
    exporter.exportedSets() = {synced};
    EXPECT_EQ(exportWith(exporter), "Timestamp,Depth (m)\r\n45413.50000000,2.00,\r\n");
}

// A spectrumlength of -1 keeps the channel count; any other length resamples by overlapping area.
// For example, 4 channels into 3 bins of width 4/3: the first bin is 1 + 2/3 × 2 = 1.667 and the
// last is 3/3 + 4 = 5. The expected texts use two decimals when each bin sums whole channels (4 to
// 2) and three when bins split channels (4 to 3, 2 to 4). Rounding gives whole numbers.
TEST_F(ExporterCSVTest, SpectrumCells) {
    struct Case {
        std::vector<float> channels;
        int32_t length;
        bool round;
        std::string cell;
    };
    const std::vector<Case> cases = {
        {{1, 2.5f}, -1, false, "1.00|2.50"},
        {{1, 2.5f}, -1, true, "1|3"},
        {{1, 2, 3, 4}, 4, false, "1.00|2.00|3.00|4.00"},
        {{1, 2, 3, 4}, 2, false, "3.00|7.00"},         // pairwise sums
        {{1, 2, 3, 4}, 3, false, "1.667|3.333|5.000"},  // not whole: three decimals
        {{1, 2, 3, 4}, 3, true, "2|3|5"},
        {{2, 4}, 4, false, "1.000|1.000|2.000|2.000"},  // finer bins share a channel
        {{}, -1, false, ""},
        {{}, 3, false, "0.00|0.00|0.00"},  // nothing to spread: empty bins
    };
    auto* counts = survey.addQuantity(survey.spectrometer, "Counts", 0.01f);
    for (const Case& c : cases) {
        TExporterCSV exporter(survey.project);
        exporter.spectrumDelimiter = "|";
        exporter.spectrumlength = c.length;
        exporter.roundSpectrumChannels = c.round;
        // The array is sized to the case's channel count and then filled. For the empty cases that
        // size is zero.
        TRecordDataArray array(static_cast<uint16_t>(c.channels.size()), counts, survey.raw, 0.0);
        std::copy(c.channels.begin(), c.channels.end(), array.values().begin());
        std::string cell;
        exporter.formatDataValue(array, cell);
        EXPECT_EQ(cell, c.cell) << c.channels.size() << " channels to " << c.length;
    }
}

// With rounding on, every channel must be written exactly as formatNumber("0", v) writes it. The
// values include signed zero, halves, values beyond the 32-bit range, infinity and NaN.
TEST_F(ExporterCSVTest, RoundedChannelsMatchFormatNumber) {
    const std::vector<float> mixed = {0.0f, -0.0f, 1, -1, 399, 2.5f, -2.5f, 0.4999f, -0.4f,
                                      1e10f, 1e15f, 3e38f, -3e38f, 16777216.0f, 0.1f,
                                      4294967040.0f, 4294967296.0f,  // around the 32-bit limit
                                      std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN()};
    // Small whole counts only, more than one chunk of text holds, then one beyond them.
    std::vector<float> small(2500);
    // (c * 7) % 1000 keeps every value below 1000; for example c = 143 gives 1001 % 1000 = 1.
    // Index 1 is set to -0.0 next, and the copy below ends in 1000, just outside that range.
    for (size_t c = 0; c < small.size(); ++c) small[c] = static_cast<float>((c * 7) % 1000);
    small[1] = -0.0f;
    std::vector<float> smallThen1000 = small;
    smallThen1000.back() = 1000.0f;
    for (const auto& channels : {mixed, small, smallThen1000, std::vector<float>{5.0f}})
    for (const std::string delimiter : {",", ", "}) {
        std::string expected;
        for (size_t i = 0; i < channels.size(); ++i)
            expected += (i ? delimiter : "") + formatNumber("0", channels[i]);
        TExporterCSV exporter(survey.project);
        exporter.roundSpectrumChannels = true;
        exporter.spectrumDelimiter = delimiter;
        TRecordDataArray array(static_cast<uint16_t>(channels.size()), spectrum, survey.raw, 0.0);
        std::copy(channels.begin(), channels.end(), array.values().begin());
        std::string cell;
        exporter.formatDataValue(array, cell);
        EXPECT_EQ(cell, expected) << channels.size() << " channels";
    }
}

// Source channels run from 0 to 100. Each target length must keep the total within a relative
// 1e-5. Halving to 512 must equal the pairwise sums exactly, and 1024 must copy the source
// unchanged. The longer 1500 and the single bin 1 are covered too.
TEST(ExporterCSVResample, KeepsTheAreaOfLongSpectra) {
    std::vector<float> source(1024);
    for (size_t c = 0; c < source.size(); ++c) source[c] = static_cast<float>((c * 37) % 101);
    const double total = std::accumulate(source.begin(), source.end(), 0.0);
    for (const size_t m : {512u, 300u, 1024u, 1500u, 1u}) {
        std::vector<float> target(m);
        TExporterCSV::resampleSpectrum(source, target);
        EXPECT_NEAR(std::accumulate(target.begin(), target.end(), 0.0), total, total * 1e-5) << m;
        if (m == 512) {
            for (size_t i = 0; i < m; ++i) ASSERT_EQ(target[i], source[2 * i] + source[2 * i + 1]);
        }
        if (m == 1024) {
            EXPECT_EQ(target, source);
        }
    }
}

TEST_F(ExporterCSVTest, RowsSurviveTheBufferFlushes) {
    // About 2000 bytes per row: the buffer is written out many times during the export.
    constexpr size_t rows = 300, channels = 400;
    // Each row's channels are r × 1000 + c, so every value is whole and unique per row. Up to
    // 299399, they stay exact in a float and need no decimals once rounded.
    for (size_t r = 0; r < rows; ++r) {
        auto* m = survey.addMeasurement(45413.0 + r / 86400.0);
        std::vector<float> values(channels);
        for (size_t c = 0; c < channels; ++c) values[c] = static_cast<float>(r * 1000 + c);
        survey.addArray(m, spectrum, values);
    }
    TExporterCSV exporter(survey.project);
    exporter.valuesDelimiter = ";";
    exporter.roundSpectrumChannels = true;
    exporter.exportedQuantities() = {spectrum};
    const std::string text = exportWith(exporter);
    // The text must be more than five times the writer's flush threshold, so rows are written
    // across many flushes.
    ASSERT_GT(text.size(), 5 * TExportFileWriter::flushThreshold);
    const auto table = readCSV(text, ';');
    ASSERT_EQ(table.size(), rows + 1);
    for (size_t r = 0; r < rows; ++r) {
        // A row splits at ";" into the timestamp, the spectrum and the empty field after the
        // trailing delimiter. The commas inside the spectrum stay in one field.
        ASSERT_EQ(table[r + 1].size(), 3u) << r;  // time stamp, spectrum, empty after the last ";"
        std::string expected;
        for (size_t c = 0; c < channels; ++c)
            expected += (c ? "," : "") + std::to_string(r * 1000 + c);
        ASSERT_EQ(table[r + 1][1], expected) << r;
    }
}

// The message names only the file name, not its folder.
TEST_F(ExporterCSVTest, ReportsFilesThatCannotBeCreatedOrWritten) {
    auto* m = survey.addMeasurement(45413.0);
    survey.addValue(m, depth, 1.0);
    struct Case {
        std::string path, message;
    };
    const std::vector<Case> cases = {
        {dir.file("missing/data.csv"), "Writing to file data.csv failed."},
        {"/dev/full", "Writing to file full failed."},  // created, but every write fails
    };
    for (const Case& c : cases) {
        TExporterCSV exporter(survey.project);
        exporter.exportedQuantities() = {depth};
        const TRunResult run = runExporter(exporter, c.path);
        EXPECT_EQ(run.errors, std::vector<std::string>{c.message});
        // A failed export must not end with progress 1.0.
        EXPECT_TRUE(run.progress.empty() || run.progress.back() != 1.0f) << c.path;
    }
}

}  // namespace
}  // namespace qdat
