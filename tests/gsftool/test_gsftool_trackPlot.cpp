/*
 * Checks TTrackPlot. Points with a position and a value are thinned to about one dot per plot
 * cell. Points without a finite position are dropped, and those without a value are drawn grey.
 * fromGsf draws a GSF on its positions, or against time and row when it has none.
 */
#include "gsftool/gsftool_trackPlot.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gsftool/gsf_fixture.h"

namespace qdat {
namespace {

// Counts overlapping matches too, because each search restarts one character after the previous
// hit.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(TrackPlot, ThinsThePointsToThePicturesPixels) {
    TTrackPlot plot("t", "x", "y", "v", true);
    // 50000 points back and forth along 20 lines: far more points than cells on the track.
    for (int i = 0; i < 50000; ++i) {
        // Each of the 20 lines holds 2500 points across 0.06 in x, odd lines run backwards, lines
        // lie 0.0013 apart in y, and values cycle from 0 to 99.
        const int line = i / 2500;
        const double along = (i % 2500) / 2500.0;
        plot.add(8.2 + 0.06 * (line % 2 ? 1 - along : along), 46.9 + 0.0013 * line, i % 100);
    }
    const std::string svg = plot.svg();
    EXPECT_EQ(plot.points(), 50000u);
    // The dots must stay under one per cell along each of the 20 lines plus 40 of slack, yet above
    // 300 per line, so the thinning neither keeps everything nor collapses a line.
    EXPECT_LT(plot.dots(), 20u * TTrackPlot::kPlotWidth / TTrackPlot::kCellPixels + 40);
    EXPECT_GT(plot.dots(), 20u * 300);
    // The SVG must hold exactly as many "h0" as the plot reports dots.
    EXPECT_EQ(occurrences(svg, "h0"), plot.dots());
    EXPECT_LT(svg.size(), 400000u);
}

TEST(TrackPlot, LeavesOutPointsWithoutPlaceAndGreysThoseWithoutValue) {
    TTrackPlot plot("t", "x", "y", "v", false);
    // Only the two points with finite x and y count, and the one with a NaN value is still drawn,
    // in grey.
    plot.add(NAN, 1, 5);
    plot.add(1, INFINITY, 5);
    plot.add(0, 0, 1);
    plot.add(10, 10, NAN);
    const std::string svg = plot.svg();
    EXPECT_EQ(plot.points(), 2u);
    EXPECT_EQ(plot.dots(), 2u);
    EXPECT_NE(svg.find("stroke=\"#b4b4b4\""), std::string::npos);
}

TEST(TrackPlot, DrawsAGsfOnItsPositionsOrAgainstTime) {
    const auto placed = testing::makeFixtureGsf(30);
    std::vector<double> values(30, 1.0);
    const std::string map = TTrackPlot::fromGsf(*placed, values, "f.gsf: K", "K").svg();
    EXPECT_NE(map.find(">Longitude (degree)</text>"), std::string::npos);
    EXPECT_NE(map.find(">30 rows, "), std::string::npos);

    const auto unplaced = testing::makeFixtureGsf(30, false);
    const std::string timed = TTrackPlot::fromGsf(*unplaced, values, "f.gsf: K", "K").svg();
    EXPECT_NE(timed.find(">Time (s since 2024-06-12 12:00:00)</text>"), std::string::npos);
    EXPECT_NE(timed.find(">Row</text>"), std::string::npos);
}

}  // namespace
}  // namespace qdat
