#include "gsftool/gsftool_depthLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "gsftool/gsf_fixture.h"
#include "model/model_testSupport.h"

namespace qdat {
namespace {

struct TPoint {
    double x, y;
};

// The subpaths of the curves (class "log-curve") in drawing order, each as its points.
std::vector<std::vector<std::vector<TPoint>>> curves(const std::string& svg) {
    std::vector<std::vector<std::vector<TPoint>>> out;
    const std::regex path("<path class=\"log-curve\"[^>]* d=\"([^\"]*)\"");
    const std::regex command("([ML])(-?[0-9.]+) (-?[0-9.]+)");
    for (auto p = std::sregex_iterator(svg.begin(), svg.end(), path); p != std::sregex_iterator(); ++p) {
        std::vector<std::vector<TPoint>> subpaths;
        const std::string d = (*p)[1];
        for (auto c = std::sregex_iterator(d.begin(), d.end(), command); c != std::sregex_iterator(); ++c) {
            if ((*c)[1] == "M") subpaths.emplace_back();
            subpaths.back().push_back({std::stod((*c)[2]), std::stod((*c)[3])});
        }
        out.push_back(subpaths);
    }
    return out;
}

// A GSF with a "Depth" column running down one metre per row, and one value per row.
std::unique_ptr<TGSF> borehole(const std::vector<double>& depths) {
    auto gsf = testing::makeFixtureGsf(static_cast<int32_t>(depths.size()), false);
    const int32_t c = gsf->addCol("Depth");
    for (size_t r = 0; r < depths.size(); ++r) gsf->setValue(c, static_cast<int32_t>(r), depths[r]);
    return gsf;
}

std::vector<double> ramp(size_t n, double first, double step) {
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i) v.push_back(first + step * static_cast<double>(i));
    return v;
}

TEST(DepthLog, DrawsOneTrackPerComponentWithDepthDownwards) {
    const auto gsf = borehole(ramp(40, 10.0, 0.5));
    const std::vector<double> k = ramp(40, 300, 5), th = ramp(40, 60, -1);
    const std::string svg =
        TDepthLog::fromGsf(*gsf, {k, th}, {"40-K (Bq/kg)", "232-Th (Bq/kg)"}, "b.gsf: depth log", "b.gsf").svg();
    const auto drawn = curves(svg);
    ASSERT_EQ(drawn.size(), 2u);
    for (const auto& track : drawn) {
        ASSERT_EQ(track.size(), 1u);
        ASSERT_GT(track[0].size(), 30u);
        // Rows in order, deeper rows lower: y grows from the top of the plot to its bottom.
        EXPECT_NEAR(track[0].front().y, TDepthLog::kTop, 0.1);
        EXPECT_NEAR(track[0].back().y, TDepthLog::kTop + TDepthLog::kPlotHeight, 0.1);
        for (size_t i = 1; i < track[0].size(); ++i) EXPECT_GT(track[0][i].y, track[0][i - 1].y);
    }
    // Potassium grows with depth and moves right in its own track; thorium falls and moves left.
    EXPECT_GT(drawn[0][0].back().x, drawn[0][0].front().x);
    EXPECT_LT(drawn[1][0].back().x, drawn[1][0].front().x);
    EXPECT_GE(drawn[1][0].back().x, TDepthLog::kLeft + TDepthLog::kTrackWidth + TDepthLog::kTrackGap);
    EXPECT_NE(svg.find(">232-Th (Bq/kg)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Depth</text>"), std::string::npos);
}

// Rows without a valid depth (a 0.0 in a row tagged with the missing-values reason, a depth that
// is no number), values that are missing, and jumps in depth each break the curve; nothing is
// drawn across them. A tagged row whose depth is there is drawn: the tag says some cell of it is
// missing, and the CSV shows its depth.
TEST(DepthLog, LeavesGapsWhereRowsHaveNoDepthOrValue) {
    struct TCase {
        const char* what;
        std::vector<double> depths;
        int32_t missingRow;  // tagged with the missing-values reason, -1 for none
        bool zeroDepth;      // and its depth cell 0.0, as the export leaves a missing value
        int32_t noValueRow;  // value NaN, -1 for none
        size_t subpaths;
    };
    std::vector<double> withNaN = ramp(20, 0, 1);
    withNaN[8] = NAN;
    std::vector<double> jump = ramp(20, 0, 1);
    for (size_t r = 10; r < 20; ++r) jump[r] += 200;  // a second run far below
    const TCase cases[] = {
        {"all rows", ramp(20, 0, 1), -1, false, -1, 1},
        {"missing values reason, depth 0.0", ramp(20, 0, 1), 12, true, -1, 2},
        {"missing values reason, depth there", ramp(20, 0, 1), 12, false, -1, 1},
        {"depth not a number", withNaN, -1, false, -1, 2},
        {"value not a number", ramp(20, 0, 1), -1, false, 5, 2},
        {"jump in depth", jump, -1, false, -1, 2},
    };
    for (const TCase& c : cases) {
        const auto gsf = borehole(c.depths);
        if (c.missingRow >= 0) gsf->SetReason(c.missingRow, TGSF::kMissingValuesReason | 4);
        if (c.zeroDepth) gsf->setValue(gsf->getHeaders().indexOf("Depth"), c.missingRow, 0.0);
        std::vector<double> values = ramp(20, 100, 10);
        if (c.noValueRow >= 0) values[static_cast<size_t>(c.noValueRow)] = NAN;
        const auto drawn = curves(TDepthLog::fromGsf(*gsf, {values}, {"K"}, "t", "b.gsf").svg());
        ASSERT_EQ(drawn.size(), 1u) << c.what;
        EXPECT_EQ(drawn[0].size(), c.subpaths) << c.what;
        size_t points = 0;
        for (const auto& sub : drawn[0]) points += sub.size();
        const size_t left = 20 - c.zeroDepth - (c.noValueRow >= 0) - (c.what == std::string("depth not a number"));
        EXPECT_EQ(points, left) << c.what;
    }
    // The 0.0 that stands in the depth cell of such a row does not stretch the depth axis.
    const auto gsf = borehole(ramp(20, 30, 1));
    gsf->setValue(gsf->getHeaders().indexOf("Depth"), 19, 0.0);
    gsf->SetReason(19, TGSF::kMissingValuesReason);
    const std::string svg = TDepthLog::fromGsf(*gsf, {ramp(20, 1, 1)}, {"K"}, "t", "b.gsf").svg();
    const auto drawn = curves(svg);
    EXPECT_NEAR(drawn[0][0].front().y, TDepthLog::kTop, 0.1);  // 30 m at the top, not 0 m
}

TEST(DepthLog, RefusesAFileWithoutDepths) {
    const auto gsf = testing::makeFixtureGsf(5, true);
    MODEL_EXPECT_THROW_MSG(TDepthLog::depthColumn(*gsf, "s.gsf"), "s.gsf has no \"Depth\" column: a depth log needs one.");
    MODEL_EXPECT_THROW_MSG(TDepthLog::fromGsf(*gsf, {}, {}, "t", "s.gsf"),
                           "s.gsf has no \"Depth\" column: a depth log needs one.");
}

TEST(DepthLog, ThinsPointsCloserThanHalfAPixel) {
    // 20000 rows down 10 m: far more rows than the track has pixels of depth.
    const auto gsf = borehole(ramp(20000, 0, 0.0005));
    std::vector<double> values(20000, 5.0);
    const auto drawn = curves(TDepthLog::fromGsf(*gsf, {values}, {"K"}, "t", "b.gsf").svg());
    ASSERT_EQ(drawn[0].size(), 1u);
    EXPECT_LE(drawn[0][0].size(), 2u * TDepthLog::kPlotHeight + 2);
    EXPECT_GE(drawn[0][0].size(), static_cast<size_t>(TDepthLog::kPlotHeight));
}

}  // namespace
}  // namespace qdat
