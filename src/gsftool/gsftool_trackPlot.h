#pragma once
// The survey track as an SVG picture: one dot per place, coloured by a value, with a colour
// scale and axes. Points are thinned to the picture's pixels: all points that fall into one
// cell of kCellPixels square become one dot with their mean value, so the picture's size
// depends on its area, not on the number of rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gridfiles/unit_GSF.h"

namespace qdat {

class TTrackPlot {
public:
    static constexpr int kWidth = 900;
    static constexpr int kPlotWidth = 660;
    static constexpr int kLeft = 90;
    static constexpr int kTop = 50;
    static constexpr int kCellPixels = 2;
    static constexpr double kDotWidth = 3.0;

    // map: x is longitude and y latitude in degrees, drawn to one scale in both directions.
    TTrackPlot(std::string title, std::string xTitle, std::string yTitle, std::string valueTitle, bool map);

    // Points whose x or y is not finite are left out; a value that is not finite is drawn grey.
    void add(double x, double y, double value);
    std::string svg();
    size_t points() const { return points_.size(); }
    // The rows behind the points, for the picture's note; the points when not set.
    void setRowCount(size_t rows) { rows_ = rows; }
    // Dots drawn by the last svg().
    size_t dots() const { return dots_; }

    // The track of a GSF: latitude / longitude when the grid has them (rows without a
    // position, 0 / 0 included, and rows whose position the export had no value for, are
    // left out), else row number against the time since the first row. values holds one
    // value per row.
    static TTrackPlot fromGsf(const TGSF& gsf, const std::vector<double>& values, const std::string& title,
                              const std::string& valueTitle);

private:
    struct TPoint {
        double x, y, value;
    };
    struct TCell {
        double sum = 0;
        uint32_t count = 0;     // points with a finite value
        uint32_t points = 0;    // all points
    };
    void valueRange(double& lo, double& hi) const;

    std::string title_, xTitle_, yTitle_, valueTitle_;
    bool map_;
    size_t rows_ = 0;
    std::vector<TPoint> points_;
    size_t dots_ = 0;
};

}  // namespace qdat
