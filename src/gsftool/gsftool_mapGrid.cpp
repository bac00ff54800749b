/*
 * Grids scattered projected points onto a regular lattice of nodes. gridGeometry sets the lattice
 * on whole multiples of the cell, and lineSpacing estimates the spacing of survey lines from the
 * track's headings. Either gridNearest takes each node's value from the nearest point, or
 * gridMinimumCurvature runs the library's blockmedian and then surface inside a TGmtSession, which
 * holds a global mutex so only one session runs at a time. Both then pass through blankFar, which
 * uses the TNearestPoints bucket index to set nodes far from data to NaN.
 */
#include "gsftool/gsftool_mapGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>

#include <gmt.h>

#include "platform/platform_error.h"

namespace qdat {

namespace {

// More nodes than this is a cell size given by mistake, not a map.
constexpr size_t kMaxNodes = 50'000'000;
// A run of rows counts as a survey line when it holds this many rows heading within
// kLineAngle of the track's main direction.
constexpr size_t kMinLineRows = 5;
constexpr double kLineAngle = 20.0 * std::numbers::pi / 180.0;

// Takes a copy and partially sorts it; for an even count it returns the upper middle, so {1, 5, 3,
// 9} gives 5. Empty gives 0, which callers read as not found.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

double distance(const TMapPoint& a, const TMapPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// Zero steps (repeated positions) are skipped so they cannot pull the median to 0; fewer than two
// distinct points give 0.
double alongLineSpacing(const std::vector<TMapPoint>& track) {
    std::vector<double> steps;
    for (size_t i = 1; i < track.size(); ++i) {
        const double d = distance(track[i - 1], track[i]);
        if (d > 0) steps.push_back(d);
    }
    return median(std::move(steps));
}

double lineSpacing(const std::vector<TMapPoint>& track) {
    // Below 10 rows, two lines of kMinLineRows each cannot both exist, so no gap between lines can
    // be measured.
    if (track.size() < 2 * kMinLineRows) return 0;
    // The main direction: the mean of the steps' doubled angles, so that the lines flown
    // one way and those flown back count alike.
    double sumSin = 0, sumCos = 0;
    std::vector<double> angles(track.size(), NAN);
    for (size_t i = 1; i < track.size(); ++i) {
        const double dx = track[i].x - track[i - 1].x, dy = track[i].y - track[i - 1].y;
        // A zero step keeps its NaN angle, so onLine rejects it and it closes the current line.
        if (dx == 0 && dy == 0) continue;
        angles[i] = std::atan2(dy, dx);
        const double length = std::hypot(dx, dy);
        // Doubling maps an eastward step (0) and a westward one (pi) to the same direction (0 and
        // 2 pi); each step weighs by its length.
        sumSin += length * std::sin(2 * angles[i]);
        sumCos += length * std::cos(2 * angles[i]);
    }
    if (sumSin == 0 && sumCos == 0) return 0;
    // Halving the doubled mean gives a heading in (-pi/2, pi/2], the direction of the lines
    // without their sense.
    const double heading = std::atan2(sumSin, sumCos) / 2;
    // The unit vector across the lines: the heading turned by 90 degrees.
    const double acrossX = -std::sin(heading), acrossY = std::cos(heading);
    const auto onLine = [&](size_t i) {
        if (std::isnan(angles[i])) return false;
        // Folds the difference into [0, pi/2] regardless of flight direction: heading 0 and a step
        // at pi - 0.1 give off = 0.1, so the step is on a line.
        double off = std::fmod(std::fabs(angles[i] - heading), std::numbers::pi);
        off = std::min(off, std::numbers::pi - off);
        return off <= kLineAngle;
    };
    // Each line's offset across the main direction: the median over its rows.
    std::vector<double> offsets, line;
    // Runs shorter than kMinLineRows, such as turns or short crossings, add no offset.
    const auto closeLine = [&] {
        if (line.size() >= kMinLineRows) offsets.push_back(median(line));
        line.clear();
    };
    for (size_t i = 1; i < track.size(); ++i) {
        if (!onLine(i)) {
            closeLine();
            continue;
        }
        // The dot product with the across vector is the row's distance across the main direction.
        line.push_back(track[i].x * acrossX + track[i].y * acrossY);
    }
    closeLine();
    // Sorted, neighbouring offsets belong to neighbouring lines.
    std::sort(offsets.begin(), offsets.end());
    // Lines flown twice, or split by a gap, lie at about one offset: closer than the
    // along-line spacing (or a metre).
    const double same = std::max(1.0, alongLineSpacing(track));
    // With same = 1, offsets 0, 0.4, 100 and 200 give gaps 99.6 and 100 (0.4 is a repeat), and the
    // median is 100. With fewer than two distinct lines there is no gap, and the result is 0.
    std::vector<double> gaps;
    for (size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] - offsets[i - 1] > same) gaps.push_back(offsets[i] - offsets[i - 1]);
    return median(std::move(gaps));
}

// The bounds are gathered before the empty check. On no points they stay infinite, but the throw
// below comes before they are used.
TGridGeometry gridGeometry(const std::vector<TMapPoint>& points, double cell) {
    double west = std::numeric_limits<double>::infinity(), east = -west, south = west, north = -west;
    for (const TMapPoint& p : points) {
        west = std::min(west, p.x);
        east = std::max(east, p.x);
        south = std::min(south, p.y);
        north = std::max(north, p.y);
    }
    if (points.empty() || !(cell > 0)) throw EQdatError("No places to map.");
    TGridGeometry g;
    g.cell = cell;
    // Nodes on whole multiples of the cell, so that the grids of one survey line up.
    g.west = (std::floor(west / cell) - 1) * cell;
    g.north = (std::ceil(north / cell) + 1) * cell;
    // Counts nodes inclusively. With cell 10, east 57 gives index 7 and west index 1, so 7 columns
    // from 10 to 70. South 31 gives index 2 and north 10, so 9 rows.
    const double columns = std::ceil(east / cell) + 1 - g.west / cell + 1;
    const double rows = g.north / cell - (std::floor(south / cell) - 1) + 1;
    // Checked in doubles before the casts to int32; the negated comparison also rejects NaN.
    if (!(columns * rows <= static_cast<double>(kMaxNodes)))
        throw EQdatError("A grid of " + std::to_string(static_cast<long long>(columns)) + " x " +
                         std::to_string(static_cast<long long>(rows)) + " cells of " + std::to_string(cell) +
                         " m is too large to map; give a larger --cell.");
    g.columns = static_cast<int32_t>(std::lround(columns));
    g.rows = static_cast<int32_t>(std::lround(rows));
    return g;
}

// A bucket grid in counting-sort form: the points of bucket b are order_[first_[b]] up to
// order_[first_[b + 1]]. With no points or a radius that is not positive, order_ stays empty and
// nearest returns -1.
TNearestPoints::TNearestPoints(const std::vector<TMapPoint>& points, double radius)
    : points_(points), radius_(radius) {
    if (points.empty() || !(radius > 0)) return;
    double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;
    x0_ = y0_ = std::numeric_limits<double>::infinity();
    for (const TMapPoint& p : points) {
        x0_ = std::min(x0_, p.x);
        y0_ = std::min(y0_, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    // Buckets of the radius, but no more of them than a few per point.
    const double area = std::max((x1 - x0_) * (y1 - y0_), 1.0);
    // A box of 1000 by 1000 m with 100 points gives sqrt(1e6 / 400) = 50 m, so with radius 20 the
    // buckets are 50 m.
    size_ = std::max(radius, std::sqrt(area / (4.0 * static_cast<double>(points.size()))));
    // Floor plus one, so a point at the maximum x or y still falls inside the last bucket.
    columns_ = static_cast<int64_t>((x1 - x0_) / size_) + 1;
    rows_ = static_cast<int64_t>((y1 - y0_) / size_) + 1;
    // Counts go one slot up and are then prefix-summed, which turns them into each bucket's start
    // offset.
    first_.assign(static_cast<size_t>(columns_ * rows_) + 1, 0);
    std::vector<uint32_t> bucketOf(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const auto bx = static_cast<int64_t>((points[i].x - x0_) / size_);
        const auto by = static_cast<int64_t>((points[i].y - y0_) / size_);
        bucketOf[i] = static_cast<uint32_t>(by * columns_ + bx);
        ++first_[bucketOf[i] + 1];
    }
    for (size_t b = 1; b < first_.size(); ++b) first_[b] += first_[b - 1];
    order_.resize(points.size());
    // Each bucket's write position starts at its offset, so order_ keeps the points' order within
    // a bucket.
    std::vector<uint32_t> next(first_.begin(), first_.end() - 1);
    for (size_t i = 0; i < points.size(); ++i) order_[next[bucketOf[i]]++] = static_cast<uint32_t>(i);
}

// Searches only the buckets within reach of the query's bucket. The best distance starts at radius
// squared, so points farther than the radius are never chosen and -1 comes back. On equal
// distances, the last one visited wins. A query outside the box is handled by the loop bounds
// clamping to existing buckets.
int64_t TNearestPoints::nearest(double x, double y) const {
    if (order_.empty()) return -1;
    const auto bx = static_cast<int64_t>(std::floor((x - x0_) / size_));
    const auto by = static_cast<int64_t>(std::floor((y - y0_) / size_));
    const auto reach = static_cast<int64_t>(std::ceil(radius_ / size_));
    int64_t best = -1;
    double bestDistance = radius_ * radius_;
    for (int64_t row = std::max<int64_t>(0, by - reach); row <= std::min(rows_ - 1, by + reach); ++row)
        for (int64_t column = std::max<int64_t>(0, bx - reach); column <= std::min(columns_ - 1, bx + reach);
             ++column) {
            const auto bucket = static_cast<size_t>(row * columns_ + column);
            for (uint32_t k = first_[bucket]; k < first_[bucket + 1]; ++k) {
                const TMapPoint& p = points_[order_[k]];
                const double d = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
                if (d <= bestDistance) {
                    bestDistance = d;
                    best = order_[k];
                }
            }
        }
    return best;
}

// A node is covered when a point lies within `near`, or when a point within twice the radius lies
// on the far side from the nearest point (negative dot product). That keeps nodes between two
// lines and drops those beyond the data's edge. A node with no point within the radius is never
// covered.
bool TNearestPoints::covers(double x, double y, double near) const {
    const int64_t k = nearest(x, y);
    if (k < 0) return false;
    const double nx = points_[static_cast<size_t>(k)].x - x, ny = points_[static_cast<size_t>(k)].y - y;
    if (nx * nx + ny * ny <= near * near) return true;
    const double far = 2 * radius_;
    const auto bx = static_cast<int64_t>(std::floor((x - x0_) / size_));
    const auto by = static_cast<int64_t>(std::floor((y - y0_) / size_));
    const auto reach = static_cast<int64_t>(std::ceil(far / size_));
    for (int64_t row = std::max<int64_t>(0, by - reach); row <= std::min(rows_ - 1, by + reach); ++row)
        for (int64_t column = std::max<int64_t>(0, bx - reach); column <= std::min(columns_ - 1, bx + reach);
             ++column) {
            const auto bucket = static_cast<size_t>(row * columns_ + column);
            for (uint32_t i = first_[bucket]; i < first_[bucket + 1]; ++i) {
                const TMapPoint& p = points_[order_[i]];
                const double dx = p.x - x, dy = p.y - y;
                if (dx * dx + dy * dy <= far * far && dx * nx + dy * ny < 0) return true;
            }
        }
    return false;
}

// The index holds only the points given here, so distance is measured to those points alone.
void blankFar(TMapGrid& grid, const std::vector<TMapPoint>& points, double blank) {
    const TNearestPoints index(points, blank);
    const TGridGeometry& g = grid.geometry;
    for (int32_t row = 0; row < g.rows; ++row)
        for (int32_t column = 0; column < g.columns; ++column)
            if (!index.covers(g.x(column), g.y(row), g.cell))
                grid.values[static_cast<size_t>(row) * static_cast<size_t>(g.columns) + static_cast<size_t>(column)] =
                    NAN;
}

// values runs parallel to points. Nodes with no point within blank stay NaN; blankFar then also
// drops nodes not flanked by data.
TMapGrid gridNearest(const TGridGeometry& geometry, const std::vector<TMapPoint>& points,
                     const std::vector<double>& values, double blank) {
    TMapGrid grid{geometry, std::vector<float>(geometry.nodes(), NAN)};
    const TNearestPoints index(points, blank);
    for (int32_t row = 0; row < geometry.rows; ++row)
        for (int32_t column = 0; column < geometry.columns; ++column) {
            const int64_t k = index.nearest(geometry.x(column), geometry.y(row));
            if (k >= 0)
                grid.values[static_cast<size_t>(row) * static_cast<size_t>(geometry.columns) +
                            static_cast<size_t>(column)] = static_cast<float>(values[static_cast<size_t>(k)]);
        }
    blankFar(grid, points, blank);
    return grid;
}

namespace {

// The library reports through a callback without a context: messages of this thread's
// session are kept here.
thread_local std::string tGmtMessages;

// Capped near 4000 characters: the last message appended may pass the cap, but none after it is
// kept.
int keepMessage(FILE*, const char* message) {
    if (tGmtMessages.size() < 4000) tGmtMessages += message;
    return 0;
}

// Sessions of the library share state: two at once on different threads crash it.
std::mutex gGmtMutex;

// The lock is taken in the member initialiser before the session starts. If fail throws from the
// constructor, the lock is still released and no session is destroyed. On normal destruction, the
// session is destroyed before the lock goes.
class TGmtSession {
public:
    TGmtSession() : lock_(gGmtMutex) {
        // Cleared so a failure reports only this session's messages, not those of an earlier one
        // on the thread.
        tGmtMessages.clear();
        // NOGDALCLOSE: the library would otherwise tear down the GDAL drivers the rasters
        // are written with.
        api_ = GMT_Create_Session("qdat_gsf", GMT_PAD_DEFAULT,
                                  GMT_SESSION_NOEXIT | GMT_SESSION_EXTERNAL | GMT_SESSION_NOHISTORY |
                                      GMT_SESSION_NOGDALCLOSE,
                                  keepMessage);
        if (!api_) fail("cannot start");
    }
    ~TGmtSession() {
        if (api_) GMT_Destroy_Session(api_);
    }
    TGmtSession(const TGmtSession&) = delete;
    TGmtSession& operator=(const TGmtSession&) = delete;
    void* api() const { return api_; }

    [[noreturn]] static void fail(const std::string& what) {
        std::string message = tGmtMessages;
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        throw EQdatError("Gridding " + what + (message.empty() ? "" : ": " + message));
    }

private:
    std::lock_guard<std::mutex> lock_;
    void* api_ = nullptr;
};

}  // namespace

// Rows with non-finite values are dropped first. If none remain, the grid is all NaN and no
// session is started.
TMapGrid gridMinimumCurvature(const TGridGeometry& geometry, const std::vector<TMapPoint>& points,
                              const std::vector<double>& values, double tension, double blank) {
    std::vector<double> xs, ys, zs;
    std::vector<TMapPoint> used;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!std::isfinite(values[i])) continue;
        xs.push_back(points[i].x);
        ys.push_back(points[i].y);
        zs.push_back(values[i]);
        used.push_back(points[i]);
    }
    TMapGrid grid{geometry, std::vector<float>(geometry.nodes(), NAN)};
    if (used.empty()) return grid;

    TGmtSession session;
    void* api = session.api();
    // Three columns (x, y, value), one row per used point.
    uint64_t dim[4] = {3, xs.size(), 0, 0};
    auto* vector = static_cast<GMT_VECTOR*>(
        GMT_Create_Data(api, GMT_IS_VECTOR, GMT_IS_POINT, GMT_CONTAINER_ONLY, dim, nullptr, nullptr, 0, 0, nullptr));
    if (!vector) TGmtSession::fail("input");
    GMT_Put_Vector(api, vector, 0, GMT_DOUBLE, xs.data());
    GMT_Put_Vector(api, vector, 1, GMT_DOUBLE, ys.data());
    GMT_Put_Vector(api, vector, 2, GMT_DOUBLE, zs.data());

    // The same region and spacing are passed to both modules, so blockmedian's cells match the
    // surface nodes.
    char region[200];
    std::snprintf(region, sizeof region, "-R%.10g/%.10g/%.10g/%.10g -I%.10g", geometry.west, geometry.east(),
                  geometry.south(), geometry.north, geometry.cell);
    char input[GMT_VF_LEN], medians[GMT_VF_LEN];
    if (GMT_Open_VirtualFile(api, static_cast<unsigned>(GMT_IS_DATASET) | static_cast<unsigned>(GMT_VIA_VECTOR), GMT_IS_POINT, static_cast<unsigned>(GMT_IN) | static_cast<unsigned>(GMT_IS_REFERENCE), vector,
                             input) ||
        GMT_Open_VirtualFile(api, GMT_IS_DATASET, GMT_IS_POINT, GMT_OUT, nullptr, medians))
        TGmtSession::fail("input");
    const std::string blockArgs = std::string(region) + " " + input + " ->" + medians;
    // blockmedian reduces the points in each cell to one median point before the surface is
    // fitted.
    if (GMT_Call_Module(api, "blockmedian", GMT_MODULE_CMD, const_cast<char*>(blockArgs.c_str())))
        TGmtSession::fail("by block median failed");
    auto* blocks = static_cast<GMT_DATASET*>(GMT_Read_VirtualFile(api, medians));
    GMT_Close_VirtualFile(api, input);
    GMT_Close_VirtualFile(api, medians);
    if (!blocks) TGmtSession::fail("by block median gave nothing");

    char blockInput[GMT_VF_LEN], output[GMT_VF_LEN];
    if (GMT_Open_VirtualFile(api, GMT_IS_DATASET, GMT_IS_POINT, static_cast<unsigned>(GMT_IN) | static_cast<unsigned>(GMT_IS_REFERENCE), blocks, blockInput) ||
        GMT_Open_VirtualFile(api, GMT_IS_GRID, GMT_IS_SURFACE, GMT_OUT, nullptr, output))
        TGmtSession::fail("input");
    char tensionText[40];
    std::snprintf(tensionText, sizeof tensionText, " -T%.3g", tension);
    const std::string surfaceArgs = std::string(region) + tensionText + " " + blockInput + " -G" + output;
    if (GMT_Call_Module(api, "surface", GMT_MODULE_CMD, const_cast<char*>(surfaceArgs.c_str())))
        TGmtSession::fail("by minimum curvature failed");
    auto* surface = static_cast<GMT_GRID*>(GMT_Read_VirtualFile(api, output));
    GMT_Close_VirtualFile(api, blockInput);
    GMT_Close_VirtualFile(api, output);
    // Checked before the copy because the loop indexes by the geometry's columns and rows; a grid
    // of another size would be read out of step.
    if (!surface || surface->header->n_columns != static_cast<uint32_t>(geometry.columns) ||
        surface->header->n_rows != static_cast<uint32_t>(geometry.rows))
        TGmtSession::fail("by minimum curvature gave a grid of another size");
    // GMT_Get_Index maps a row and column to the library's padded layout.
    for (int32_t row = 0; row < geometry.rows; ++row)
        for (int32_t column = 0; column < geometry.columns; ++column)
            grid.values[static_cast<size_t>(row) * static_cast<size_t>(geometry.columns) + static_cast<size_t>(column)] =
                static_cast<float>(surface->data[GMT_Get_Index(api, surface->header, row, column)]);
    // Blanking uses only the points with finite values, so the surface is cut back wherever it was
    // extended beyond the measured rows.
    blankFar(grid, used, blank);
    return grid;
}

}  // namespace qdat
