/*
 * Draws the depth log as SVG. fromGsf takes each row's depth from the grid's Depth column, leaving
 * missing cells as NaN, and adds one track per component. svg() then spans the depth axis over the
 * finite depths, scales each track with valueRange and draws it as one path. The path breaks at
 * non-finite values and at depth jumps beyond jumpLimit. Tracks are matched to depths by row
 * index, only as far as the shorter of the two.
 */
#include "gsftool/gsftool_depthLog.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gsftool/gsftool_fitCSV.h"
#include "gsftool/gsftool_svgCanvas.h"
#include "platform/platform_error.h"

namespace qdat {

namespace {

constexpr int kBottomMargin = 40;
constexpr int kRightMargin = 20;
constexpr double kMinStep = 0.5;  // pixels between points drawn
// A step in depth this many times the typical one between neighbouring rows is a jump (a pause,
// another run of the log): the curve breaks there instead of drawing a line across.
constexpr double kJumpSteps = 10;
// Share of a track's values beyond each end of its scale: a few spikes would otherwise squeeze
// the whole curve against one edge.
constexpr double kClip = 0.005;
constexpr const char* kCurveColours[] = {"#1f4e9a", "#b2182b", "#1a9850", "#7b3294", "#e08214", "#4d4d4d"};

// Takes a copy and returns the element at index floor(q·(n−1)), without interpolation; v must not
// be empty. For example, 5 values at q = 0.5 give index 2. At q = kClip, n − 1 must reach 200
// before k leaves 0, so shorter tracks are not clipped at all.
double quantile(std::vector<double> v, double q) {
    const auto k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// The scale of a track: from 0 (or below, for negative values) to the clipped largest value.
std::pair<double, double> valueRange(const std::vector<double>& values, const std::vector<double>& depths) {
    // Only values whose row has a finite depth count, since only those rows are drawn.
    std::vector<double> finite;
    for (size_t r = 0; r < values.size() && r < depths.size(); ++r)
        if (std::isfinite(values[r]) && std::isfinite(depths[r])) finite.push_back(values[r]);
    if (finite.empty()) return {0.0, 1.0};
    const double lo = std::min(0.0, quantile(finite, kClip));
    double hi = quantile(finite, 1 - kClip);
    // All values equal: 0 becomes 0..1, and −3 becomes −3..0.
    if (!(hi > lo)) hi = lo + std::max(std::fabs(lo), 1.0);
    // Adds 5 % headroom: 0..100 becomes 0..105.
    return {lo, hi + 0.05 * (hi - lo)};
}

// The depth step beyond which neighbouring rows are not joined: kJumpSteps times the median step.
double jumpLimit(const std::vector<double>& depths) {
    // Only steps between two neighbouring rows with finite depths count. Without any steps, or
    // with a median of 0, the limit is infinite and the curve never breaks at a jump. Rows 0.1 m
    // apart give a limit of 1.0 m.
    std::vector<double> steps;
    for (size_t r = 1; r < depths.size(); ++r)
        if (std::isfinite(depths[r]) && std::isfinite(depths[r - 1])) steps.push_back(std::fabs(depths[r] - depths[r - 1]));
    if (steps.empty()) return std::numeric_limits<double>::infinity();
    const double median = quantile(steps, 0.5);
    return median > 0 ? kJumpSteps * median : std::numeric_limits<double>::infinity();
}

}  // namespace

TDepthLog::TDepthLog(std::string title, std::string depthTitle)
    : title_(std::move(title)), depthTitle_(std::move(depthTitle)) {}

void TDepthLog::addTrack(std::string title, std::vector<double> values) {
    tracks_.push_back({std::move(title), std::move(values)});
}

std::string TDepthLog::svg() const {
    double shallowest = std::numeric_limits<double>::infinity();
    double deepest = -shallowest;
    for (const double d : depths_) {
        if (!std::isfinite(d)) continue;
        shallowest = std::min(shallowest, d);
        deepest = std::max(deepest, d);
    }
    // With no finite depth, infinity ≤ −infinity is false, so both ends fall back to 0.
    if (!(shallowest <= deepest)) shallowest = deepest = 0;
    const double top = kTop, bottom = kTop + kPlotHeight;
    const TAxisScale depth(shallowest, deepest, top, bottom);  // deeper is lower

    // The width of one track is kept even with no tracks. Three tracks give 90 + 510 + 28 + 20 =
    // 648 pixels.
    const int n = static_cast<int>(std::max<size_t>(tracks_.size(), 1));
    const int width = kLeft + n * kTrackWidth + (n - 1) * kTrackGap + kRightMargin;
    TSvgCanvas canvas(width, static_cast<int>(bottom) + kBottomMargin);
    canvas.text(width / 2.0, 26, title_, "middle", 15);
    canvas.verticalAxis(depth, kLeft, depthTitle_);
    const std::vector<double> depthTicks = depth.ticks(10);
    const double jump = jumpLimit(depths_);

    for (size_t t = 0; t < tracks_.size(); ++t) {
        const TTrack& track = tracks_[t];
        const double left = kLeft + static_cast<double>(t) * (kTrackWidth + kTrackGap);
        const double right = left + kTrackWidth;
        const auto [lo, hi] = valueRange(track.values, depths_);
        const TAxisScale value(lo, hi, left, right);

        // Grid, then the value scale on top of the track, as log headers show it.
        for (const double d : depthTicks)
            canvas.line(left, depth.pixel(d), right, depth.pixel(d), "stroke=\"#ddd\"");
        const std::vector<double> ticks = value.ticks(4);
        const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
        for (const double v : ticks) {
            const double x = value.pixel(v);
            canvas.line(x, top, x, bottom, "stroke=\"#ddd\"");
            canvas.line(x, top - 5, x, top, "stroke=\"#000\"");
            canvas.text(x, top - 9, tickText(v, step), "middle", 10);
        }
        canvas.text((left + right) / 2, top - 34, track.title, "middle", 12);
        canvas.rect(left, top, kTrackWidth, kPlotHeight, "fill=\"none\" stroke=\"#000\"");

        const std::string colour = kCurveColours[t % std::size(kCurveColours)];
        canvas.beginPath("class=\"log-curve\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.2\"");
        bool open = false;
        double lastX = 0, lastY = 0, lastDepth = 0;
        for (size_t r = 0; r < depths_.size() && r < track.values.size(); ++r) {
            const double v = track.values[r];
            if (!std::isfinite(v) || !std::isfinite(depths_[r])) {
                open = false;  // a gap in the curve
                continue;
            }
            // Values clipped off the scale are drawn at the track's edge instead of in the
            // neighbouring track.
            const double x = std::clamp(value.pixel(v), left, right);
            const double y = depth.pixel(depths_[r]);
            // lastDepth moves with every finite row, even one skipped for lying within half a
            // pixel, so the jump test always compares neighbouring rows. lastX and lastY move only
            // when a point is drawn.
            if (open && std::fabs(depths_[r] - lastDepth) > jump) open = false;
            lastDepth = depths_[r];
            if (!open) {
                canvas.moveTo(x, y);
            } else if (std::fabs(x - lastX) >= kMinStep || std::fabs(y - lastY) >= kMinStep) {
                canvas.lineTo(x, y);
            } else {
                continue;
            }
            open = true;
            lastX = x;
            lastY = y;
        }
        canvas.endPath();
    }
    return canvas.document();
}

int32_t TDepthLog::depthColumn(const TGSF& gsf, const std::string& fileName) {
    const int32_t column = gsf.getHeaders().indexOf("Depth");
    if (column < 0) throw EQdatError(fileName + " has no \"Depth\" column: a depth log needs one.");
    return column;
}

TDepthLog TDepthLog::fromGsf(const TGSF& gsf, const std::vector<std::vector<double>>& components,
                             const std::vector<std::string>& titles, const std::string& title,
                             const std::string& fileName) {
    const int32_t column = depthColumn(gsf, fileName);
    // NaN marks the rows svg leaves out.
    std::vector<double> depths(static_cast<size_t>(gsf.rows()), std::numeric_limits<double>::quiet_NaN());
    for (int32_t r = 0; r < gsf.rows(); ++r)
        if (!TGsfFitCSV::isMissing(gsf, column, r)) depths[static_cast<size_t>(r)] = gsf.value(column, r);
    TDepthLog log(title, gsf.getHeaders()[column]);
    log.setDepths(std::move(depths));
    // Pairs components with titles up to the shorter list; the lengths of the components are not
    // checked against the rows.
    for (size_t k = 0; k < components.size() && k < titles.size(); ++k) log.addTrack(titles[k], components[k]);
    return log;
}

}  // namespace qdat
