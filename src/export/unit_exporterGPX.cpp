/*
 * Writes the positions of the exported measurements as GPX track points. appendTrackPoint takes
 * the values of the quantities "Lat", "Lon" and "Height" from a GPS-class sensor. It skips any
 * measurement lacking either coordinate, and it formats numbers through decimalText so that they
 * never carry an exponent. exportFile writes the fixed header, appends points straight into the
 * file writer's buffer with a flush whenever it is full, and after the final flush appends the
 * footer and closes.
 */
#include "export/unit_exporterGPX.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/platform_exportFileWriter.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
    "<gpx version=\"1.1\" creator=\"qDAT parser\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
    "<trk><trkseg>\r\n";
constexpr std::string_view kFooter = "</trkseg></trk></gpx>";
// Marks a value that was not seen; kFoundAbove sits just above it, so "> kFoundAbove" tells found
// from not found without an exact float comparison, and a real value of -99999 reads as missing.
constexpr double kNotFound = -99999.0;
constexpr double kFoundAbove = -99998.0;
// Day numbers of 1899-12-30 and 10000-01-01.
constexpr double kFirstDay = 0.0;
constexpr double kEndDay = 2958466.0;

}  // namespace

std::string TExporterGPX::formatTime(double dayNumber) {
    using namespace std::chrono;
    // Written negated so that NaN, failing both comparisons, also gives empty text.
    if (!(dayNumber >= kFirstDay && dayNumber < kEndDay)) return {};
    // The value is non-negative here, so integer division floors: 2.25 gives 194400000 ms, days 2,
    // second 21600, hence "1900-01-01T06:00:00Z".
    const auto totalMs = static_cast<int64_t>(std::llround(dayNumber * 86400000.0));
    const int64_t days = totalMs / 86400000;
    const int64_t secondOfDay = (totalMs % 86400000) / 1000;
    const year_month_day date{sys_days{1899y / December / 30} + std::chrono::days{days}};
    // A value just below kEndDay rounds to the first millisecond of that day, year 10000, which
    // would not fit four digits.
    if (date.year() > 9999y) return {};  // rounding may carry into the next day
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return text;
}

std::string TExporterGPX::decimalText(double value) {
    std::string text = numberToText(value);
    const size_t e = text.find('E');
    // Infinities and NaN keep their general text.
    if (e == std::string::npos || !std::isfinite(value)) return text;
    // The rebuild takes the mantissa as digits with one before its point: "1.5E-5" gives digits
    // "15", exponent -5, hence "0.000015"; "1.2345E2" gives "123.45"; "1.25E3" pads to "1250".
    const int exponent = std::stoi(text.substr(e + 1));
    const bool negative = text[0] == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (text[i] != '.') digits.push_back(text[i]);
    std::string fixed = negative ? "-" : "";
    if (exponent < 0) {
        fixed.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
    } else {
        const size_t whole = static_cast<size_t>(exponent) + 1;
        if (digits.size() < whole) digits.append(whole - digits.size(), '0');
        fixed.append(digits, 0, whole);
        if (digits.size() > whole) fixed.append(".").append(digits, whole);
    }
    return fixed;
}

void TExporterGPX::appendTrackPoint(const TRecordMeasurement& measurement, std::string& out) const {
    double lat = kNotFound, lon = kNotFound, height = kNotFound;
    for (const auto& record : measurement.data) {
        const TRecordQuantity* quantity = record->quantity;
        // Records of other sensors are ignored; a later record with the same label overwrites an
        // earlier one.
        if (quantity == nullptr || quantity->sensor == nullptr || quantity->sensor->classID != "GPS")
            continue;
        if (quantity->qLabel == "Lat")
            lat = record->value;
        else if (quantity->qLabel == "Lon")
            lon = record->value;
        else if (quantity->qLabel == "Height")
            height = record->value;
    }
    // A track point needs both coordinates; the not-found marker is no longitude.
    if (!(lat > kFoundAbove && lon > kFoundAbove)) return;
    out.append("<trkpt lat=\"").append(decimalText(lat));
    out.append("\" lon=\"").append(decimalText(lon)).append("\">");
    // Elevation and time are optional in a point; each is left out when absent or unformattable.
    if (height > kFoundAbove) out.append("<ele>").append(decimalText(height)).append("</ele>");
    const std::string time = formatTime(measurement.timestamp);
    if (!time.empty()) out.append("<time>").append(time).append("</time>");
    out.append("</trkpt>\r\n");
}

void TExporterGPX::exportFile() {
    TExportFileWriter file(filename());
    file.create();
    file.write(kHeader);
    forEachExportedMeasurement([&](const TRecordMeasurement& measurement) {
        appendTrackPoint(measurement, file.buffer());
        file.flushIfFull();
    });
    file.flush();
    file.buffer().append(kFooter);
    file.close();
    reportProgress(1.0f);
}

}  // namespace qdat
