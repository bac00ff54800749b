#pragma once
// Regular grids of values measured at scattered places of a projected plane: the cell size a
// line survey calls for, which cells lie near enough to a measurement to get a value, and two
// ways to fill them (minimum curvature and nearest neighbour).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qdat {

struct TMapPoint {
    double x, y;  // metres
};

// Nodes at the centres of square cells; row 0 is the northern edge.
struct TGridGeometry {
    double west = 0;   // x of column 0
    double north = 0;  // y of row 0
    double cell = 1;
    int32_t columns = 0;
    int32_t rows = 0;
    double x(int32_t column) const { return west + column * cell; }
    double y(int32_t row) const { return north - row * cell; }
    double east() const { return x(columns - 1); }
    double south() const { return y(rows - 1); }
    size_t nodes() const { return static_cast<size_t>(columns) * static_cast<size_t>(rows); }
};

struct TMapGrid {
    TGridGeometry geometry;
    std::vector<float> values;  // row by row from the north; NaN where there is no value
    float at(int32_t column, int32_t row) const {
        return values[static_cast<size_t>(row) * static_cast<size_t>(geometry.columns) + static_cast<size_t>(column)];
    }
};

// How far apart the spectra lie along the track: the median distance between neighbouring
// rows that are apart at all; 0 when all lie at one place.
double alongLineSpacing(const std::vector<TMapPoint>& track);
// The distance between parallel survey lines: the median gap between the lines' offsets
// across the track's main direction; 0 when the track has fewer than two lines.
double lineSpacing(const std::vector<TMapPoint>& track);

// The grid over the points' extent with the given cell, one cell of margin on each side.
// Raises EQdatError for more nodes than a map can hold.
TGridGeometry gridGeometry(const std::vector<TMapPoint>& points, double cell);

// Finds the nearest of a set of points within a distance, by buckets of that size.
class TNearestPoints {
public:
    TNearestPoints(const std::vector<TMapPoint>& points, double radius);
    // Index of the nearest point within the radius, -1 when there is none.
    int64_t nearest(double x, double y) const;
    // True when the nearest point lies within near of (x, y), or within the radius with
    // another point within twice the radius on the far side of (x, y): beyond the line
    // through it across its direction to the nearest.
    bool covers(double x, double y, double near) const;

private:
    const std::vector<TMapPoint>& points_;
    double radius_, size_ = 1, x0_ = 0, y0_ = 0;
    int64_t columns_ = 0, rows_ = 0;
    std::vector<uint32_t> first_;   // per bucket, into order_; one more at the end
    std::vector<uint32_t> order_;
};

// Nodes not covered (TNearestPoints::covers with the cell as near) become NaN: a node within
// blank of a point keeps its value when it lies on the track or between two parts of it, not
// when it lies outside the track's edge, where a surface only extrapolates.
void blankFar(TMapGrid& grid, const std::vector<TMapPoint>& points, double blank);
// Each node takes the value of its nearest point within blank.
TMapGrid gridNearest(const TGridGeometry& geometry, const std::vector<TMapPoint>& points,
                     const std::vector<double>& values, double blank);
// Block median onto the cells, then a minimum-curvature surface with the given tension
// (0 pure minimum curvature, 1 harmonic); blanked as blankFar. Raises EQdatError with the
// gridding library's message when it fails.
TMapGrid gridMinimumCurvature(const TGridGeometry& geometry, const std::vector<TMapPoint>& points,
                              const std::vector<double>& values, double tension, double blank);

}  // namespace qdat
