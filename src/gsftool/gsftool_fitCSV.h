#pragma once
// The fit results of a GSF file as a CSV table: one line per grid row with its row number, time
// stamp (day number), position columns when the grid has them, each nuclide's concentration
// and uncertainty in the units chosen, the count rate, the fit's chi-square measure (rmsq),
// the row's gain A1 and its tag. Cells of a row that could not be fitted, positions the export
// had no value for, and values that are not finite, are left empty. "," separates cells, "." is the decimal separator, LF ends lines.
#include <cstdint>
#include <string>
#include <vector>

#include "gridfiles/unit_GSF.h"
#include "gsftool/gsftool_fitter.h"

namespace qdat {

class TGsfFitCSV {
public:
    TGsfFitCSV(const TGSF& gsf, const TGsfFitTable& table, bool asPPM);

    std::string headerLine() const;
    void appendRow(std::string& out, int32_t row) const;
    // Raises "Writing to file <name> failed." when the file cannot be written whole.
    void write(const std::string& fileName) const;

    enum TPosition { psLatitude, psLongitude, psDepth };
    // The grid's column of a position ("Lat" or "Latitude", "Lon" or "Longitude", "Depth",
    // ignoring case), -1 if none.
    static int32_t positionColumn(const TGSF& gsf, TPosition position);
    // Columns of the grid that place a row: latitude, longitude and depth, those present.
    static std::vector<int32_t> positionColumns(const TGSF& gsf);
    // The export had no value for the cell: its 0.0 in a row with the missing-values reason.
    static bool isMissing(const TGSF& gsf, int32_t column, int32_t row);
    // "Bq/kg", "ppm", "%" or "" (for the components that are no nuclide, such as cosmics).
    static std::string unitOf(int32_t nuclideCode, bool asPPM);
    // Number pattern of concentrations and uncertainties in a unit of unitOf.
    static const char* patternOf(const std::string& unit);

private:
    void appendValue(std::string& out, double value, const char* pattern) const;

    const TGSF& gsf_;
    const TGsfFitTable& table_;
    bool asPPM_;
    int32_t timestampColumn_;
    std::vector<int32_t> positions_;
    std::vector<float> factors_;           // Bq/kg to the unit chosen, per nuclide
    std::vector<const char*> patterns_;    // decimals of each nuclide's values
};

}  // namespace qdat
