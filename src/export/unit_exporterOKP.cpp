#include "export/unit_exporterOKP.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "export/unit_exportFileWriter.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendUnicodeEscape(uint32_t codeUnit, std::string& out) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(codeUnit >> shift) & 0xF]);
}

// JSON's short escapes for control characters, \u00XX for the others.
void appendControlEscape(unsigned char c, std::string& out) {
    switch (c) {
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default: appendUnicodeEscape(c, out);
    }
}

// Length of the well-formed UTF-8 sequence at text[pos] and its code point; 0 when the bytes
// there do not form one.
size_t decodeUTF8(std::string_view text, size_t pos, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    size_t length;
    uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (c & 0x3Fu);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < minimum || codePoint > 0x10FFFF || surrogate) return 0;
    return length;
}

// Length of the character at text[pos], at least 1, so that one "?" stands for it.
size_t characterLength(std::string_view text, size_t pos) {
    uint32_t codePoint;
    const size_t length = decodeUTF8(text, pos, codePoint);
    return length == 0 ? 1 : length;
}

bool isPlainASCII(unsigned char c) { return c >= 0x20 && c < 0x80; }

template <class TRecord>
void writeListSection(TExportFileWriter& file, std::string_view key,
                      const std::vector<std::unique_ptr<TRecord>>& records, std::string& scratch) {
    std::string& out = file.buffer();
    out.append("\"").append(key).append("\":[\r\n");
    bool first = true;
    for (const auto& record : records) {
        if (!first) out.append(",\n");
        first = false;
        out.append("  ");
        scratch.clear();
        record->appendJSONString(scratch);
        TExporterOKP::appendASCII(scratch, out);
        file.flushIfFull();
    }
    out.append("\r\n],\r\n");
}

}  // namespace

TExporterOKP::TExporterOKP(TKelvorProject& kelvorProject) : TExporterGeneric(kelvorProject) {}

void TExporterOKP::appendASCII(std::string_view text, std::string& out) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t run = pos;
        while (run < text.size() && isPlainASCII(static_cast<unsigned char>(text[run]))) ++run;
        out.append(text.substr(pos, run - pos));
        if (run == text.size()) return;
        const auto c = static_cast<unsigned char>(text[run]);
        if (c < 0x20) {
            appendControlEscape(c, out);
            pos = run + 1;
        } else {
            out.push_back('?');
            pos = run + characterLength(text, run);
        }
    }
}

void TExporterOKP::appendCalibrationText(std::string_view text, std::string& out) {
    out.push_back('"');
    size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        uint32_t codePoint = 0;
        size_t length = 1;
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            appendControlEscape(c, out);
        } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') {
            appendUnicodeEscape(c, out);
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if ((length = decodeUTF8(text, pos, codePoint)) == 0) {
            out.push_back('?');
            length = 1;
        } else if (codePoint < 0x10000) {
            appendUnicodeEscape(codePoint, out);
        } else {
            codePoint -= 0x10000;
            appendUnicodeEscape(0xD800 + (codePoint >> 10), out);
            appendUnicodeEscape(0xDC00 + (codePoint & 0x3FF), out);
        }
        pos += length;
    }
    out.push_back('"');
}

void TExporterOKP::exportFile() {
    TExportFileWriter file(filename());
    file.create();
    TKelvorProject& project = kelvorProject_;
    project.reIndex();

    std::string& out = file.buffer();
    std::string scratch;
    out.append("{\r\n\"file_content\":\"KelvorProject\",\r\n\"file_version\":\"1.0\",\r\n\"date\":");
    appendFormatNumber(out, "0", (nowDayNumber() - kUnixEpochDayNumber) * kMillisecondsPerDay);
    out.append(",\r\n\"system\":");
    project.system().appendJSONString(scratch);
    appendASCII(scratch, out);
    out.append(",\r\n");
    writeListSection(file, "sets", project.sets, scratch);
    writeListSection(file, "sensors", project.sensors, scratch);
    writeListSection(file, "units", project.units, scratch);
    writeListSection(file, "quantities", project.quantities, scratch);

    out.append("\"ocf_files\":[\r\n");
    bool first = true;
    for (const std::string& text : project.OCFStrings) {
        if (!first) out.append(",\n");
        first = false;
        out.append("  ");
        appendCalibrationText(text, out);
    }
    out.append("\r\n],\r\n");
    reportProgress(0.01f);

    out.append("\"measurements\":[\r\n");
    const auto& measurements = project.measurements;
    const long double count = static_cast<long double>(measurements.size());
    first = true;
    for (size_t i = 0; i < measurements.size(); ++i) {
        if (i % 1000 == 0) reportProgress(static_cast<float>(0.99L * (i + 1) / count + 0.01L));
        const TRecordMeasurement& measurement = *measurements[i];
        if (!isMeasurementExported(measurement)) continue;
        if (!first) out.append(",\n");
        first = false;
        out.append("  ");
        scratch.clear();
        measurement.appendJSONString(scratch);
        appendASCII(scratch, out);
        file.flushIfFull();
    }
    out.append("\r\n]\r\n}");
    file.close();
}

}  // namespace qdat
