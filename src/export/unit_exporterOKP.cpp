/*
 * Writes the whole project as JSON text. The header carries a content tag, a version, and a
 * creation time in milliseconds since the Unix epoch. Then come the system record, the sets,
 * sensors, units and quantities, the calibration texts, and the exported measurements. Each
 * record's JSON is built in one reused scratch string and appended through jeProjectText, with the
 * buffer flushed when full between records. reIndex runs before any record is written.
 */
#include "export/unit_exporterOKP.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform_exportFileWriter.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_jsonEscape.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

template <class TRecord>
void writeListSection(TExportFileWriter& file, std::string_view key,
                      const std::vector<std::unique_ptr<TRecord>>& records, std::string& scratch) {
    std::string& out = file.buffer();
    out.append("\"").append(key).append("\":[\r\n");
    bool first = true;
    for (const auto& record : records) {
        // A separator goes before every element but the first; an empty list gives "[\r\n\r\n]".
        if (!first) out.append(",\n");
        first = false;
        out.append("  ");
        scratch.clear();
        record->appendJSONString(scratch);
        jeProjectText.append(out, scratch);
        file.flushIfFull();
    }
    // Every list section ends with a comma, since the measurements always follow last.
    out.append("\r\n],\r\n");
}

}  // namespace

TExporterOKP::TExporterOKP(TKelvorProject& kelvorProject) : TExporterGeneric(kelvorProject) {}

void TExporterOKP::exportFile() {
    TExportFileWriter file(filename());
    file.create();
    TKelvorProject& project = kelvorProject_;
    project.reIndex();

    std::string& out = file.buffer();
    std::string scratch;
    out.append("{\r\n\"file_content\":\"KelvorProject\",\r\n\"file_version\":\"1.0\",\r\n\"date\":");
    // The day-number difference times the milliseconds of a day gives epoch milliseconds, written
    // without decimals.
    appendFormatNumber(out, "0", (nowDayNumber() - kUnixEpochDayNumber) * kMillisecondsPerDay);
    out.append(",\r\n\"system\":");
    project.system().appendJSONString(scratch);
    jeProjectText.append(out, scratch);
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
        // Calibration texts are quoted with their own escaping, not as record JSON.
        jeProjectCalibration.appendQuoted(out, text);
    }
    out.append("\r\n],\r\n");
    reportProgress(0.01f);

    out.append("\"measurements\":[\r\n");
    const auto& measurements = project.measurements;
    const long double count = static_cast<long double>(measurements.size());
    first = true;
    for (size_t i = 0; i < measurements.size(); ++i) {
        // For 1000 measurements, i = 0 reports 0.99 / 1000 + 0.01 = 0.01099. An empty list never
        // enters the loop, so the count is never divided by zero.
        if (i % 1000 == 0) reportProgress(static_cast<float>(0.99L * (i + 1) / count + 0.01L));
        const TRecordMeasurement& measurement = *measurements[i];
        // Only measurements are filtered; all sets, sensors, units and quantities are written.
        if (!isMeasurementExported(measurement)) continue;
        if (!first) out.append(",\n");
        first = false;
        out.append("  ");
        scratch.clear();
        measurement.appendJSONString(scratch);
        jeProjectText.append(out, scratch);
        file.flushIfFull();
    }
    out.append("\r\n]\r\n}");
    file.close();
}

}  // namespace qdat
