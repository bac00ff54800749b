/*
 * Builds the SVG picture of a survey track. Points collected by add() are bounded, padded and, for
 * maps, brought to one scale on both axes. They are then binned into kCellPixels-square cells of
 * the plot area, each cell becoming one dot coloured by the mean of its finite values. The colour
 * range comes from valueRange(), which clips the outer percent at each end. fromGsf() chooses
 * between a latitude/longitude map and a row-against-time plot, falling back to the latter when no
 * row gives a usable position.
 */
#include "gsftool/gsftool_trackPlot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "gsftool/gsftool_fitCSV.h"
#include "gsftool/gsftool_svgCanvas.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

constexpr int kMinPlotHeight = 240;
constexpr int kMaxPlotHeight = 760;
constexpr int kTimePlotHeight = 480;
constexpr int kBottomMargin = 70;
constexpr double kPadding = 0.03;  // of the data's span on every side
// Share of the values below the colour scale's low end and above its high end: a few outliers
// would otherwise take the whole scale.
constexpr double kClip = 0.01;
constexpr const char* kNoValueColour = "#b4b4b4";

// Partially reorders v so that index k holds the value it would have if sorted, with k = q·(n−1)
// truncated: for 201 values, q = 0.01 gives k = 2 and q = 0.99 gives k = 198. v must not be empty.
double quantile(std::vector<double>& v, double q) {
    const auto k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// Starts empty (lo = +inf, hi = −inf), so the first add() sets both ends.
struct TRange {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Also true when lo or hi is NaN, since any comparison with NaN is false.
    bool empty() const { return !(lo <= hi); }
    double span() const { return hi - lo; }
    double centre() const { return (lo + hi) / 2; }
    // Grown to at least `span`, about the same centre.
    void widen(double span) {
        const double c = centre();
        const double half = std::max(this->span(), span) / 2;
        lo = c - half;
        hi = c + half;
    }
};

}  // namespace

TTrackPlot::TTrackPlot(std::string title, std::string xTitle, std::string yTitle, std::string valueTitle, bool map)
    : title_(std::move(title)), xTitle_(std::move(xTitle)), yTitle_(std::move(yTitle)),
      valueTitle_(std::move(valueTitle)), map_(map) {}

void TTrackPlot::add(double x, double y, double value) {
    if (std::isfinite(x) && std::isfinite(y)) points_.push_back({x, y, value});
}

void TTrackPlot::valueRange(double& lo, double& hi) const {
    std::vector<double> values;
    values.reserve(points_.size());
    for (const TPoint& p : points_)
        if (std::isfinite(p.value)) values.push_back(p.value);
    if (values.empty()) {
        lo = 0;
        hi = 1;
        return;
    }
    lo = quantile(values, kClip);
    hi = quantile(values, 1 - kClip);
    if (!(hi > lo)) {
        // Nearly all values equal: the scale spans all of them, or one unit around them.
        lo = *std::min_element(values.begin(), values.end());
        hi = *std::max_element(values.begin(), values.end());
        if (!(hi > lo)) {
            lo -= 0.5;
            hi += 0.5;
        }
    }
}

std::string TTrackPlot::svg() {
    TRange xs, ys;
    for (const TPoint& p : points_) {
        xs.add(p.x);
        ys.add(p.y);
    }
    if (xs.empty()) {
        // No points: a unit square keeps the scales and the thinning grid finite.
        xs = {0, 1};
        ys = {0, 1};
    }
    // Pixels per unit are the same on both axes of a map, with longitude shrunk by the
    // cosine of the latitude.
    const double xFactor = map_ ? std::cos(ys.centre() * std::numbers::pi / 180.0) : 1.0;
    // Padding of kPadding on each side: a span of 10 becomes 10.6.
    xs.widen(xs.span() * (1 + 2 * kPadding));
    ys.widen(ys.span() * (1 + 2 * kPadding));
    int plotHeight = kTimePlotHeight;
    if (map_) {
        const double xSpan = std::max(xs.span() * xFactor, 1e-9);
        const double ySpan = std::max(ys.span(), 1e-9);
        // Height follows the aspect of the padded data at kPlotWidth pixels wide: xSpan 2 and
        // ySpan 1 give 330 pixels, clamped to [240, 760].
        plotHeight = std::clamp(static_cast<int>(std::lround(kPlotWidth * ySpan / xSpan)), kMinPlotHeight,
                                kMaxPlotHeight);
        // The coarser of the two resolutions wins; widening both axes to it makes one pixel the
        // same ground distance both ways, and x is divided back by xFactor into degrees of
        // longitude.
        const double unitsPerPixel = std::max(xSpan / kPlotWidth, ySpan / plotHeight);
        xs.widen(unitsPerPixel * kPlotWidth / xFactor);
        ys.widen(unitsPerPixel * plotHeight);
    } else {
        // Keeps a span of zero, as from a single point, from giving the axis scale equal ends.
        xs.widen(1e-9);
        ys.widen(1e-9);
    }
    const double left = kLeft, top = kTop, right = left + kPlotWidth, bottom = top + plotHeight;
    const TAxisScale xScale(xs.lo, xs.hi, left, right);
    // Pixel ends are swapped so that larger y values appear higher on the picture.
    const TAxisScale yScale(ys.lo, ys.hi, bottom, top);

    // Thinning: one cell per kCellPixels square of the plot area.
    const int nx = (kPlotWidth + kCellPixels - 1) / kCellPixels;
    const int ny = (plotHeight + kCellPixels - 1) / kCellPixels;
    std::vector<TCell> cells(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    std::vector<size_t> visited;  // in track order, each cell once
    for (const TPoint& p : points_) {
        // A point's cell is its pixel offset divided by the cell size, so a point 1.3 pixels right
        // of left lies in column 0; clamping keeps points on the far edge inside the grid.
        const int cx = std::clamp(static_cast<int>((xScale.pixel(p.x) - left) / kCellPixels), 0, nx - 1);
        const int cy = std::clamp(static_cast<int>((yScale.pixel(p.y) - top) / kCellPixels), 0, ny - 1);
        const size_t index = static_cast<size_t>(cy) * static_cast<size_t>(nx) + static_cast<size_t>(cx);
        TCell& cell = cells[index];
        // The first point in a cell records the cell, so visited lists each non-empty cell once,
        // in the order the track first reaches it.
        if (cell.points++ == 0) visited.push_back(index);
        if (std::isfinite(p.value)) {
            cell.sum += p.value;
            ++cell.count;
        }
    }

    double lo, hi;
    valueRange(lo, hi);
    const TColourScale colours;
    // Cells are grouped by colour class so each colour becomes one path element; the extra last
    // group takes cells with no finite value.
    std::vector<std::vector<size_t>> byClass(static_cast<size_t>(colours.classes()) + 1);  // last: no value
    for (size_t index : visited) {
        const TCell& cell = cells[index];
        const size_t k = cell.count == 0 ? byClass.size() - 1
                                         : static_cast<size_t>(colours.classOf((cell.sum / cell.count - lo) / (hi - lo)));
        byClass[k].push_back(index);
    }

    // The canvas height grows with the map's plot height, leaving kBottomMargin for the axis
    // labels and the note.
    const int height = static_cast<int>(bottom) + kBottomMargin;
    TSvgCanvas canvas(kWidth, height);
    canvas.text(kWidth / 2.0, 28, title_, "middle", 15);
    canvas.rect(left, top, kPlotWidth, plotHeight, "fill=\"none\" stroke=\"#000\"");
    canvas.raw("<g fill=\"none\" stroke-linecap=\"round\" stroke-width=\"");
    canvas.raw(formatNumber("0.0", kDotWidth));
    canvas.raw("\">\n");
    // Reset on every call, so dots() reports only the last picture.
    dots_ = 0;
    for (size_t k = 0; k < byClass.size(); ++k) {
        if (byClass[k].empty()) continue;
        const bool noValue = k == byClass.size() - 1;
        // Paths are written in class order, so higher classes, and finally the grey no-value dots,
        // are painted over lower ones where dots overlap.
        canvas.beginPath("stroke=\"" + (noValue ? std::string(kNoValueColour) : colourText(colours.colour(static_cast<int>(k)))) + "\"");
        for (size_t index : byClass[k]) {
            const auto cx = static_cast<double>(index % static_cast<size_t>(nx));
            const auto cy = static_cast<double>(index / static_cast<size_t>(nx));
            canvas.dotAt(left + (cx + 0.5) * kCellPixels, top + (cy + 0.5) * kCellPixels);
            ++dots_;
        }
        canvas.endPath();
    }
    canvas.raw("</g>\n");
    canvas.horizontalAxis(xScale, bottom, xTitle_);
    canvas.verticalAxis(yScale, left, yTitle_);
    // The bar sits 40 pixels right of the plot and is at most 300 pixels tall, shorter on low
    // plots.
    canvas.colourBar(colours, right + 40, top + 30, 18, std::min(300.0, plotHeight - 40.0), lo, hi, valueTitle_);
    // Shows "N of M" only when setRowCount() gave more rows than were placed as points.
    const std::string drawn = rows_ > points_.size() ? std::to_string(points_.size()) + " of " + std::to_string(rows_)
                                                     : std::to_string(points_.size());
    canvas.text(right, bottom + 58, drawn + " rows, " + std::to_string(dots_) + " dots", "end", 10);
    return canvas.document();
}

TTrackPlot TTrackPlot::fromGsf(const TGSF& gsf, const std::vector<double>& values, const std::string& title,
                               const std::string& valueTitle) {
    const int32_t lat = TGsfFitCSV::positionColumn(gsf, TGsfFitCSV::psLatitude);
    const int32_t lon = TGsfFitCSV::positionColumn(gsf, TGsfFitCSV::psLongitude);
    // Rows beyond the end of values get NaN, which is drawn as a grey dot.
    const auto valueOf = [&values](int32_t r) {
        return static_cast<size_t>(r) < values.size() ? values[static_cast<size_t>(r)] : NAN;
    };
    bool placed = false;
    if (lat >= 0 && lon >= 0) {
        TTrackPlot plot(title, "Longitude (degree)", "Latitude (degree)", valueTitle, true);
        for (int32_t r = 0; r < gsf.rows(); ++r) {
            if (TGsfFitCSV::isMissing(gsf, lat, r) || TGsfFitCSV::isMissing(gsf, lon, r)) continue;
            const double y = gsf.value(lat, r), x = gsf.value(lon, r);
            // A position of exactly 0 / 0 counts as missing.
            if (x == 0 && y == 0) continue;  // no fix
            if (std::fabs(y) > 90 || std::fabs(x) > 360) continue;
            plot.add(x, y, valueOf(r));
            placed = placed || std::isfinite(x + y);
        }
        plot.setRowCount(static_cast<size_t>(gsf.rows()));
        // If no row gave a position, the map is dropped and the time plot below is built instead.
        if (placed) return plot;
    }
    const int32_t column = gsf.getHeaders().indexOf("Timestamp");
    // Timestamps come from a "Timestamp" column when one exists, else from each row's spectrum.
    const auto timeOf = [&](int32_t r) { return column >= 0 ? gsf.value(column, r) : gsf.spectrum(r)->timeStamp; };
    double first = std::numeric_limits<double>::infinity(), last = -first;
    for (int32_t r = 0; r < gsf.rows(); ++r) {
        const double t = timeOf(r);
        if (!std::isfinite(t)) continue;
        first = std::min(first, t);
        last = std::max(last, t);
    }
    // The factor 86400 turns timestamp differences into seconds; with no finite timestamp, first >
    // last and the span is 0.
    const double span = first <= last ? (last - first) * 86400.0 : 0;
    // The unit follows the span: 3600 seconds is over 120 but not over 7200, so the axis counts
    // minutes.
    const auto [unit, seconds] = span > 7200 ? std::pair{"h", 3600.0} : span > 120 ? std::pair{"min", 60.0}
                                                                                    : std::pair{"s", 1.0};
    const std::string since = first <= last ? " since " + dateTimeText(first) : "";
    TTrackPlot plot(title, std::string("Time (") + unit + since + ")", "Row", valueTitle, false);
    // Rows without a finite time give a non-finite x, and add() leaves them out.
    for (int32_t r = 0; r < gsf.rows(); ++r) plot.add((timeOf(r) - first) * 86400.0 / seconds, r, valueOf(r));
    return plot;
}

}  // namespace qdat
