/*
 * Builds the report printed by "qdat_gsf info" and the messages for GSF files that fail to load or
 * lose their calibration. The TGsfInfo constructor first tries to rebuild the stabilization groups
 * the way the export forms them, through the file's nextStabilizationGroup; if that work would be
 * too large, or any row's gain or flag differs from its group's first row, it falls back to runs
 * of rows with equal gain and flag. lines() then joins the report from helper methods that each
 * read the TGSF the object refers to, so that TGSF must outlive the TGsfInfo. gsfReadFailure reads
 * the file's first two bytes to tell an empty, foreign or truncated file from other read failures.
 */
#include "gsftool/gsftool_info.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/platform_numberText.h"

namespace qdat {

namespace {

// Caps the failed-group ranges listed on one line: 25 failed groups show 20 ranges, then ", ... (5
// more)".
constexpr size_t kMaxRanges = 20;
// Finding the export's groups sums every row over the collection's channel count; beyond this
// many channel sums (a file claiming a huge count) the runs of equal gain are shown instead.
constexpr int64_t kMaxGroupingWork = int64_t{1} << 31;
// Timestamps count days, so a span of 0.5 is shown as 43200.0 s.
constexpr double kSecondsPerDay = 86400.0;

// Picks the singular only for exactly one: 1 gives "1 row", while 0 and 2 give "0 rows" and "2
// rows".
std::string count(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string gridText(const TMPA& grid) {
    return count(grid.rows(), "row", "rows") + ", " + count(grid.cols(), "column", "columns");
}

// Every GSF file begins with its grid, and so with one of the grid's object versions.
enum class TFileHead { fhUnreadable, fhEmpty, fhForeign, fhGrid };

// A missing path or a directory is unreadable, zero bytes is empty, and a single byte is foreign,
// since no two-byte version fits in it.
TFileHead fileHead(const std::string& fileName) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName, error)) return TFileHead::fhUnreadable;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return TFileHead::fhUnreadable;
    unsigned char bytes[2] = {};
    in.read(reinterpret_cast<char*>(bytes), 2);
    if (in.gcount() == 0) return TFileHead::fhEmpty;
    if (in.gcount() < 2) return TFileHead::fhForeign;
    // Reads the first two bytes low byte first: bytes 0x05 0x00 give version 5.
    const auto version = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    const bool grid = version == TMPA::objectVersion || version == TMPA::singlesVersion || version == 1;
    return grid ? TFileHead::fhGrid : TFileHead::fhForeign;
}

// The readers' messages for a stream that ends before the data its counts announce.
bool isShortRead(const std::string& message) {
    // Matched on the readers' exact texts, so a change to those texts sends such files to the
    // generic message.
    return message == "Stream read error" || message.starts_with("cannot read objectversion");
}

// NaN never equals itself, so two NaN gains are matched through isnan instead of ==.
bool sameGain(const TGammaSpectrum& s, const TStabGroup& g) {
    // Bit for bit: the export gives every row of a group the very same value (NaN included).
    return (s.A1 == g.A1 || (std::isnan(s.A1) && std::isnan(g.A1))) && s.stabValid == g.valid;
}

}  // namespace

bool calibrationReadable(const TGSF& gsf) { return gsf.gammaTools()->isValid(); }

std::string calibrationFailure(const std::string& fileName) {
    // The calibration's text runs to the end of the file: the end is what a cut loses first.
    return fileName + " is cut short or damaged: its calibration cannot be read.";
}

std::string gsfReadFailure(const std::string& fileName, const std::string& message) {
    // An unreadable file, and a grid file whose failure matches none of the known messages, fall
    // through to the generic text with the reader's own message.
    switch (fileHead(fileName)) {
        case TFileHead::fhEmpty:
            return fileName + " is empty: no GSF file.";
        case TFileHead::fhForeign:
            return fileName + " is no GSF file.";
        case TFileHead::fhGrid:
            // A grid file alone ends where a GSF file's own sections begin.
            if (message == "cannot read objectversion in Unit_GSF")
                return fileName + " holds a grid only: an MPA file, or a GSF file cut short.";
            if (isShortRead(message)) return fileName + " is cut short: it ends inside its data.";
            // Raised where the spectra end early, and where their count differs from the rows'.
            if (message.starts_with("Amount of spectra in this GSF differs from the rowcount"))
                return fileName + " is cut short or damaged: its spectra do not match its rows.";
            break;
        case TFileHead::fhUnreadable:
            break;
    }
    return "Reading " + fileName + " failed: " + message;
}

// Export groups are tried first; runGroups only runs when they are rejected, and recomputed_
// records which one filled groups_.
TGsfInfo::TGsfInfo(const TGSF& gsf) : gsf_(gsf) {
    recomputed_ = exportGroups();
    if (!recomputed_) runGroups();
}

bool TGsfInfo::exportGroups() {
    const TGammaSpectra& spectra = gsf_.getSpectra();
    // The product is taken in 64 bits so a huge row or channel count cannot overflow; max(...,1)
    // still counts rows when the channel count is zero. Example: 100000 rows of 4096 channels make
    // 409600000 sums, below 2^31, so grouping goes ahead.
    if (static_cast<int64_t>(gsf_.rows()) * std::max(spectra.MCAchannels, 1) > kMaxGroupingWork) return false;
    for (int32_t index = 0; index < gsf_.rows();) {
        const int32_t start = index;
        // The call moves index to the first row after the group, so rows start to index-1 form it;
        // its return value is not needed here.
        static_cast<void>(gsf_.nextStabilizationGroup(index, TStabilizationSettings{}));
        const TGammaSpectrum& head = *gsf_.spectrum(start);
        // The group takes its gain and flag from its first row, and every row of the group is then
        // checked against them.
        const TStabGroup group{start, index - 1, head.A1, head.stabValid};
        for (int32_t r = start; r < index; ++r)
            if (!sameGain(*gsf_.spectrum(r), group)) return false;
        groups_.push_back(group);
    }
    return true;
}

void TGsfInfo::runGroups() {
    // Cleared because a rejected exportGroups may have left some groups behind.
    groups_.clear();
    for (int32_t r = 0; r < gsf_.rows(); ++r) {
        const TGammaSpectrum& s = *gsf_.spectrum(r);
        // Only neighbouring rows merge: gains 1, 1, 2, 1 give groups 0-1, 2 and 3, so a return to
        // an earlier gain starts a new group.
        if (!groups_.empty() && sameGain(s, groups_.back())) {
            groups_.back().last = r;
            continue;
        }
        groups_.push_back({r, r, s.A1, s.stabValid});
    }
}

// Example: ranges (3,5) and (9,9) give "3-5, 9"; a range whose ends are equal is written as one
// number.
std::string TGsfInfo::rangesText(const std::vector<std::pair<int32_t, int32_t>>& ranges, size_t maxRanges) {
    std::string text;
    for (size_t i = 0; i < ranges.size() && i < maxRanges; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(ranges[i].first);
        if (ranges[i].second != ranges[i].first) text += "-" + std::to_string(ranges[i].second);
    }
    if (ranges.size() > maxRanges) text += ", ... (" + std::to_string(ranges.size() - maxRanges) + " more)";
    return text;
}

std::string TGsfInfo::timeRangeLine() const {
    // The grid's "Timestamp" column is used when present, otherwise each spectrum's own time
    // stamp.
    const int32_t column = gsf_.getHeaders().indexOf("Timestamp");
    double first = std::numeric_limits<double>::infinity();
    double last = -first;
    for (int32_t r = 0; r < gsf_.rows(); ++r) {
        const double t = column >= 0 ? gsf_.value(column, r) : gsf_.spectrum(r)->timeStamp;
        if (!std::isfinite(t)) continue;
        first = std::min(first, t);
        last = std::max(last, t);
    }
    // With no rows, or no finite time, first stays infinite and last stays negative infinite, so
    // the comparison fails.
    if (!(first <= last)) return "Time range: none";
    return "Time range: " + dateTimeText(first) + " to " + dateTimeText(last) + " (" +
           formatNumber("0.0", (last - first) * kSecondsPerDay) + " s)";
}

std::string TGsfInfo::spectraLine() const {
    // Starts at the largest int so the first row sets it; with no rows the early return below
    // comes before it is used.
    int32_t fewest = INT32_MAX;
    int32_t most = 0;
    double live = 0;
    const TGammaSpectra& spectra = gsf_.getSpectra();
    for (int32_t r = 0; r < gsf_.rows(); ++r) {
        const int32_t length = spectra.channelCount(r);
        fewest = std::min(fewest, length);
        most = std::max(most, length);
        live += spectra.Spectrum(r)->livetime;
    }
    if (gsf_.rows() == 0) return "Spectra: none";
    const std::string channels = fewest == most ? std::to_string(most) : std::to_string(fewest) + " to " + std::to_string(most);
    return "Spectra: " + std::to_string(gsf_.rows()) + " of " + channels + " channels, live time total " +
           formatNumber("0.000", live) + " s";
}

void TGsfInfo::stabilizationLines(std::vector<std::string>& out) const {
    // Only finite gains set the range; if every A1 is NaN, lo stays above hi and the A1 range is
    // left out of the line.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -lo;
    std::vector<std::pair<int32_t, int32_t>> failed;
    for (const TStabGroup& g : groups_) {
        if (std::isfinite(g.A1)) {
            lo = std::min(lo, g.A1);
            hi = std::max(hi, g.A1);
        }
        if (!g.valid) failed.emplace_back(g.first, g.last);
    }
    std::string line = "Stabilization: " + count(static_cast<int64_t>(groups_.size()), "group", "groups");
    if (!recomputed_) line += " (runs of rows with the same gain)";
    if (lo <= hi) line += ", A1 from " + formatNumber("0.00000", lo) + " to " + formatNumber("0.00000", hi);
    out.push_back(line);
    std::string failedLine = "Failed groups: " + std::to_string(failed.size());
    if (!failed.empty()) failedLine += " (rows " + rangesText(failed, kMaxRanges) + ")";
    out.push_back(failedLine);
}

void TGsfInfo::resultGridLines(std::vector<std::string>& out) const {
    out.push_back("Output grid: " + gridText(gsf_.getOutput()));
    const TStringList& descriptors = gsf_.getOutputEXdescriptors();
    if (descriptors.count() == 0) out.push_back("Further result grids: none");
    for (int i = 0; i < descriptors.count(); ++i)
        out.push_back("Further result grid \"" + descriptors[i] + "\": " + gridText(*gsf_.getOutputEX(i)));
    // Oxides are only noted alongside ppm, never with Bq/kg.
    std::string unit = gsf_.asPPM() ? "ppm" : "Bq/kg";
    if (gsf_.asPPM() && gsf_.asOxides()) unit += " (oxides)";
    out.push_back("Concentration unit: " + unit);
}

std::vector<std::string> TGsfInfo::lines(const std::string& fileName) const {
    std::vector<std::string> out;
    out.push_back("File: " + fileName);
    out.push_back("Rows: " + std::to_string(gsf_.rows()));
    out.push_back("Columns: " + std::to_string(gsf_.cols()) + (gsf_.cols() > 0 ? " (" + gsf_.getHeadersAsCommaText() + ")" : ""));
    out.push_back(timeRangeLine());
    out.push_back("Calibration:");
    const TStringList info = gsf_.gammaTools()->getOCFinfoAsStrings();
    for (int i = 0; i < info.count(); ++i) out.push_back("  " + info[i]);
    out.push_back(spectraLine());
    stabilizationLines(out);
    resultGridLines(out);
    return out;
}

}  // namespace qdat
