#include "export/unit_exporterCSV.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "export/unit_chunkedFormatter.h"
#include "platform/platform_exportFileWriter.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

constexpr std::string_view kTimestampPattern = "0.00000000";
constexpr std::string_view kResampledPattern = "0.000";
constexpr std::string_view kRoundedPattern = "0";

// RFC 4180: a field holding the delimiter, a quote or a line break goes inside quotes, with
// its own quotes doubled.
bool needsQuotes(std::string_view label, std::string_view delimiter) {
    return (!delimiter.empty() && label.find(delimiter) != std::string_view::npos) ||
           label.find_first_of("\"\r\n") != std::string_view::npos;
}

void appendQuoted(std::string_view label, std::string& out) {
    out.push_back('"');
    for (const char c : label) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

TExporterCSV::TExporterCSV(TKelvorProject& kelvorProject) : TExporterGeneric(kelvorProject) {}

void TExporterCSV::resampleSpectrum(std::span<const float> source, std::span<float> target) {
    const size_t n = source.size();
    const size_t m = target.size();
    if (n == 0) {
        std::fill(target.begin(), target.end(), 0.0f);
        return;
    }
    const size_t last = n - 1;
    for (size_t i = 0; i < m; ++i) {
        const float x0 = static_cast<float>(static_cast<long double>(i) * n / m);
        const float x1 = static_cast<float>(static_cast<long double>(i + 1) * n / m);
        const float f0 = x0 - std::floor(x0);
        const float f1 = x1 - std::floor(x1);
        // A bin edge can only reach n at the very end; clamping keeps every read inside.
        const size_t j0 = std::min(static_cast<size_t>(x0), last);
        const size_t j1 = static_cast<size_t>(x1);
        const size_t k = std::min(j1, last);
        double value;
        if (j0 == j1) {
            value = (1.0 - f0) * source[j0] - (1.0 - f1) * source[k];
        } else {
            value = static_cast<double>(f1) * source[k] + (1.0 - f0) * source[j0];
            for (size_t c = j0 + 1; c < j1; ++c) value += source[c];
        }
        target[i] = static_cast<float>(value);
    }
}

namespace {

// The digits of every count below 1000, padded to four bytes: most channels of a spectrum
// hold such counts, and one fixed-size copy writes them.
struct TSmallCounts {
    static constexpr uint32_t limit = 1000;
    char digits[limit][4];
    uint8_t length[limit];
};

const TSmallCounts& smallCounts() {
    static const TSmallCounts table = [] {
        TSmallCounts t{};
        for (uint32_t n = 0; n < TSmallCounts::limit; ++n)
            t.length[n] = static_cast<uint8_t>(std::to_chars(t.digits[n], t.digits[n] + 4, n).ptr - t.digits[n]);
        return t;
    }();
    return table;
}

// Writes a count below the table's limit at `p`; the four bytes copied may reach past its
// digits. Returns the end of the digits.
char* putSmallCount(const TSmallCounts& counts, char* p, uint32_t count) {
    std::memcpy(p, counts.digits[count], 4);
    return p + counts.length[count];
}

// True when every channel is a whole count below the table's limit (NaN is not).
bool allSmallCounts(std::span<const float> channels) {
    bool small = true;
    for (const float value : channels) {
        const bool inRange = value >= 0.0f && value < static_cast<float>(TSmallCounts::limit);
        const float checked = inRange ? value : 0.0f;  // what the cast below can hold
        small &= inRange & (static_cast<float>(static_cast<int32_t>(checked)) == checked);
    }
    return small;
}

// Small whole counts, each followed by the delimiter but the last: no test per channel but
// the room left in the chunk, which is settled for as many channels as fit.
void appendSmallCounts(std::span<const float> channels, char delimiter, std::string& out) {
    const TSmallCounts& counts = smallCounts();
    constexpr size_t widest = 4;  // three digits and the delimiter
    char chunk[4096];
    size_t i = 0;
    while (i < channels.size()) {
        char* p = chunk;
        const size_t end = std::min(channels.size(), i + sizeof chunk / widest - 1);
        for (; i < end; ++i) {
            p = putSmallCount(counts, p, static_cast<uint32_t>(channels[i]));
            *p++ = delimiter;
        }
        if (i == channels.size()) --p;  // no delimiter after the last
        out.append(chunk, p);
    }
}

}  // namespace

void TExporterCSV::appendChannels(std::span<const float> channels, const std::string& pattern,
                                  std::string& out) const {
    // Whole counts under a whole-number pattern are just their digits, the same text
    // formatNumber gives; they are written through a local chunk, as the export prints
    // millions of them. Any other value takes formatNumber itself.
    const bool wholePattern = pattern == "0" || pattern == "0.";
    const bool oneCharDelimiter = spectrumDelimiter.size() == 1;
    if (wholePattern && oneCharDelimiter && allSmallCounts(channels)) {
        appendSmallCounts(channels, spectrumDelimiter[0], out);
        return;
    }
    const TSmallCounts& counts = smallCounts();
    char chunk[4096];
    char* p = chunk;
    const auto spill = [&] {
        out.append(chunk, p);
        p = chunk;
    };
    for (size_t i = 0; i < channels.size(); ++i) {
        if (chunk + sizeof chunk - p < 32) spill();
        if (i > 0) {
            if (oneCharDelimiter) {
                *p++ = spectrumDelimiter[0];
            } else {
                spill();
                out.append(spectrumDelimiter);
            }
        }
        const float value = channels[i];
        if (wholePattern && value >= 0.0f && value < 4294967296.0f && value == std::trunc(value)) {
            // Counts: 32-bit digits are cheaper than 64-bit ones.
            const auto count = static_cast<uint32_t>(value);
            p = count < TSmallCounts::limit ? putSmallCount(counts, p, count)
                                             : std::to_chars(p, chunk + sizeof chunk, count).ptr;
        } else if (wholePattern && std::fabs(value) < 1e15f && value == std::trunc(value)) {
            p = std::to_chars(p, chunk + sizeof chunk, static_cast<int64_t>(value)).ptr;
        } else {
            spill();
            appendFormatNumber(out, pattern, value);
        }
    }
    spill();
}

void TExporterCSV::formatDataValue(const TRecordData& data, std::string& out, unsigned worker) {
    static const std::string kNoPattern;
    const std::string& floatFormat = data.quantity ? data.quantity->floatFormat() : kNoPattern;
    const auto* array = dynamic_cast<const TRecordDataArray*>(&data);
    if (array == nullptr) {
        appendFormatNumber(out, floatFormat, data.value);
        return;
    }
    std::string pattern = roundSpectrumChannels ? std::string(kRoundedPattern) : floatFormat;
    if (spectrumlength < 1) {
        appendChannels(array->values(), pattern, out);
        return;
    }
    if (!roundSpectrumChannels && array->arrayLength() % spectrumlength != 0)
        pattern = kResampledPattern;
    std::vector<float>& resampled = resampled_[worker];
    resampled.resize(static_cast<size_t>(spectrumlength));
    resampleSpectrum(array->values(), resampled);
    appendChannels(resampled, pattern, out);
}

void TExporterCSV::appendHeaderLabel(const TRecordQuantity& quantity, std::string& out) const {
    std::string label = quantity.qLabel;
    if (quantity.qUnit != nullptr && !quantity.qUnit->uLabel.empty())
        label += " (" + quantity.qUnit->uLabel + ")";
    if (needsQuotes(label, valuesDelimiter))
        appendQuoted(label, out);
    else
        out.append(label);
}

void TExporterCSV::writeHeader(TExportFileWriter& file) {
    std::string header = "Timestamp";
    for (const TRecordQuantity* quantity : exportedQuantities()) {
        header.append(valuesDelimiter);
        appendHeaderLabel(*quantity, header);
    }
    header.append(newLine);
    file.write(header);
}

void TExporterCSV::appendRow(const TRecordMeasurement& measurement, unsigned worker, std::string& out) {
    appendFormatNumber(out, kTimestampPattern, measurement.timestamp);
    out.append(valuesDelimiter);
    for (const TRecordQuantity* quantity : exportedQuantities()) {
        for (const auto& record : measurement.data) {
            if (record->quantity == quantity && isSetExported(record->dSet)) {
                formatDataValue(*record, out, worker);
                break;
            }
        }
        out.append(valuesDelimiter);
    }
    out.append(newLine);
}

// Rows of about a megabyte of spectra per chunk: few hand-overs between the threads, little
// text held.
void TExporterCSV::writeData(TExportFileWriter& file) {
    constexpr size_t chunkRows = 512;
    const auto& measurements = kelvorProject_.measurements;
    const size_t count = measurements.size();
    formatRowsInChunks(
        count, chunkRows,
        [&](size_t row, unsigned worker, std::string& out) {
            const TRecordMeasurement& measurement = *measurements[row];
            if (isMeasurementExported(measurement)) appendRow(measurement, worker, out);
        },
        [&](size_t firstRow, size_t endRow, const std::string& text) {
            for (size_t row = (firstRow + 999) / 1000 * 1000; row < endRow; row += 1000)
                reportProgress(static_cast<float>(static_cast<double>(row) / count));
            file.write(text);
        });
}

void TExporterCSV::exportFile() {
    TExportFileWriter file(filename());
    file.create();
    writeHeader(file);
    writeData(file);
    file.close();
    reportProgress(1.0f);
}

}  // namespace qdat
