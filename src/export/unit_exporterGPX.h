#pragma once
// The positions of the exported measurements as one GPX 1.1 track with one segment.
#include <string>

#include "export/unit_exporterGeneric.h"

namespace qdat {

class TExporterGPX : public TExporterGeneric {
public:
    using TExporterGeneric::TExporterGeneric;

    // "YYYY-MM-DDThh:mm:ssZ" of a day number as stored (no time-zone conversion), the
    // fraction of the second dropped after rounding to whole milliseconds. Empty for a value
    // outside the years 1900 to 9999 or not a number.
    static std::string formatTime(double dayNumber);
    // The general number text, in fixed notation where it would use an exponent, since
    // GPX coordinates and elevations are decimals without one.
    static std::string decimalText(double value);

protected:
    void exportFile() override;

private:
    void appendTrackPoint(const TRecordMeasurement& measurement, std::string& out) const;
};

}  // namespace qdat
