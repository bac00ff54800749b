/*
 * Writes the fit results as CSV, one line per row of the fit table. Each line holds the row index,
 * the timestamp, the grid's position columns, each nuclide's concentration and uncertainty in
 * Bq/kg or ppm / %, then the count rate, Chi2 (rmsq), the spectrum's A1 and the tag reason. The
 * constructor fixes the position columns and each nuclide's factor and number pattern once, so
 * headerLine and appendRow agree on the columns. Rows not solved keep their fit fields empty.
 */
#include "gsftool/gsftool_fitCSV.h"

#include <cmath>

#include "gammatools/gammatools_nuclides.h"
#include "platform/platform_exportFileWriter.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

constexpr const char* kTimestampPattern = "0.00000000";
constexpr const char* kBqPattern = "0.00";
constexpr const char* kMassPattern = "0.000";  // ppm and per cent are about 100 times smaller
constexpr const char* kRatePattern = "0.00";
constexpr const char* kChi2Pattern = "0.000";
constexpr const char* kStabPattern = "0.00000";
constexpr int32_t kFirstSpecialCode = 99000;

// Header names of the grid that place a row, in the order they are written.
constexpr const char* kPositionNames[][2] = {{"Lat", "Latitude"}, {"Lon", "Longitude"}, {"Depth", "Depth"}};

std::string withUnit(const std::string& name, const std::string& unit) {
    return unit.empty() ? name : name + " (" + unit + ")";
}

}  // namespace

// With no "Timestamp" column the index is −1, and appendRow then takes the spectrum's time stamp.
// factors_ and patterns_ are indexed by the nuclide's position j.
TGsfFitCSV::TGsfFitCSV(const TGSF& gsf, const TGsfFitTable& table, bool asPPM)
    : gsf_(gsf), table_(table), asPPM_(asPPM), timestampColumn_(gsf.getHeaders().indexOf("Timestamp")),
      positions_(positionColumns(gsf)) {
    const TGammaTools& tools = *gsf.gammaTools();
    for (int32_t j = 0; j < table.nuclides(); ++j) {
        const int32_t code = tools.getNuclideCode(j);
        factors_.push_back(tools.fitValueFactor(j, asPPM));
        patterns_.push_back(patternOf(unitOf(code, asPPM)));
    }
}

// The short header wins: "Lat" is looked up before "Latitude".
int32_t TGsfFitCSV::positionColumn(const TGSF& gsf, TPosition position) {
    const auto& names = kPositionNames[position];
    const int32_t at = gsf.getHeaders().indexOf(names[0]);
    return at >= 0 ? at : gsf.getHeaders().indexOf(names[1]);
}

// Columns the grid lacks are left out, and the rest keep the order Lat, Lon, Depth.
std::vector<int32_t> TGsfFitCSV::positionColumns(const TGSF& gsf) {
    std::vector<int32_t> columns;
    for (TPosition p : {psLatitude, psLongitude, psDepth}) {
        const int32_t at = positionColumn(gsf, p);
        if (at >= 0) columns.push_back(at);
    }
    return columns;
}

// Both conditions must hold, so a 0.0 in a row without the kMissingValuesReason bit is written as
// a value.
bool TGsfFitCSV::isMissing(const TGSF& gsf, int32_t column, int32_t row) {
    return (gsf.GetReason(row) & TGSF::kMissingValuesReason) != 0 && gsf.value(column, row) == 0.0;
}

// Codes from kFirstSpecialCode on get no unit, so withUnit leaves their headers bare. A nuclide
// whose Bq2PPM factor is 1.0 stays in Bq/kg even when asPPM is set, and K40 is the only one given
// in %.
std::string TGsfFitCSV::unitOf(int32_t nuclideCode, bool asPPM) {
    if (nuclideCode >= kFirstSpecialCode) return "";
    if (!asPPM || Bq2PPM(nuclideCode, false) == 1.0f) return "Bq/kg";
    return nuclideCode == kNuclideK40 ? "%" : "ppm";
}

const char* TGsfFitCSV::patternOf(const std::string& unit) {
    return unit == "ppm" || unit == "%" ? kMassPattern : kBqPattern;
}

std::string TGsfFitCSV::headerLine() const {
    std::string line = "Row,Timestamp";
    for (int32_t c : positions_) line += "," + gsf_.getHeaders()[c];
    const TGammaTools& tools = *gsf_.gammaTools();
    for (int32_t j = 0; j < table_.nuclides(); ++j) {
        const int32_t code = tools.getNuclideCode(j);
        const std::string name = nuclideCodeToName(code);
        const std::string unit = unitOf(code, asPPM_);
        line += "," + withUnit(name, unit) + "," + withUnit("S " + name, unit);
    }
    line += ",Countrate (cps),Chi2,Stab,Tag\n";
    return line;
}

// The comma is added even for a value that is not finite, so the columns stay aligned when a field
// is empty.
void TGsfFitCSV::appendValue(std::string& out, double value, const char* pattern) const {
    out += ',';
    if (std::isfinite(value)) appendFormatNumber(out, pattern, value);
}

void TGsfFitCSV::appendRow(std::string& out, int32_t row) const {
    out += std::to_string(row);
    const TGammaSpectrum& spectrum = *gsf_.spectrum(row);
    appendValue(out, timestampColumn_ >= 0 ? gsf_.value(timestampColumn_, row) : spectrum.timeStamp,
                kTimestampPattern);
    for (int32_t c : positions_) {
        out += ',';
        const double v = gsf_.value(c, row);
        if (std::isfinite(v) && !isMissing(gsf_, c, row)) appendNumberToText(out, v);
    }
    // Only rows whose status is rfSolved get the concentration, uncertainty, count-rate and Chi2
    // fields. Stab and Tag are written for every row.
    const bool fitted = table_.status[static_cast<size_t>(row)] == TRowFit::rfSolved;
    for (int32_t j = 0; j < table_.nuclides(); ++j) {
        const float f = factors_[static_cast<size_t>(j)];
        const char* pattern = patterns_[static_cast<size_t>(j)];
        appendValue(out, fitted ? table_.concentration(row, j) * f : NAN, pattern);
        appendValue(out, fitted ? table_.uncertainty(row, j) * f : NAN, pattern);
    }
    appendValue(out, fitted ? table_.countRate(row) : NAN, kRatePattern);
    appendValue(out, fitted ? table_.rmsq(row) : NAN, kChi2Pattern);
    appendValue(out, spectrum.A1, kStabPattern);
    out += ',';
    // Untagged rows get 0 whatever reason bits they hold.
    out += std::to_string(gsf_.IsTagged(row) ? gsf_.GetReason(row) : 0);
    out += '\n';
}

void TGsfFitCSV::write(const std::string& fileName) const {
    TExportFileWriter writer(fileName);
    writer.create();
    writer.buffer() = headerLine();
    // Lines are written for the fit table's rows. flushIfFull writes the buffer out along the way,
    // so it need not hold the whole file.
    for (int32_t r = 0; r < table_.rows(); ++r) {
        appendRow(writer.buffer(), r);
        writer.flushIfFull();
    }
    writer.close();
}

}  // namespace qdat
