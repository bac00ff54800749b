// The parts of qdat_gsf map: line spacing, UTM zones, gridding and blanking on planes of known
// values, and the command on small files that cannot be mapped or are at the edges of the map.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "cli/cli_runner.h"
#include "gsftool/gsf_fixture.h"
#include "gsftool/gsftool_fitter.h"
#include "gsftool/gsftool_mapGrid.h"
#include "gsftool/gsftool_mapPicture.h"
#include "gsftool/gsftool_mapProjection.h"
#include "platform/platform_error.h"

namespace qdat {
namespace {

using testing::builtProgram;
using testing::runExecutable;
using testing::TProgramRun;
using testing::TScratchDir;

// Parallel lines of points `along` apart, `spacing` apart across, at an angle (degrees).
std::vector<TMapPoint> lines(int count, int perLine, double along, double spacing, double degrees) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    std::vector<TMapPoint> points;
    for (int line = 0; line < count; ++line)
        for (int i = 0; i < perLine; ++i) {
            const double u = (line % 2 ? perLine - 1 - i : i) * along, v = line * spacing;
            points.push_back({1000 + u * c - v * s, 2000 + u * s + v * c});
        }
    return points;
}

TEST(MapGrid, LineSpacingOfParallelLinesInAnyDirection) {
    for (double degrees : {0.0, 90.0, 33.0, -60.0}) {
        SCOPED_TRACE(degrees);
        const std::vector<TMapPoint> track = lines(8, 40, 30, 200, degrees);
        EXPECT_NEAR(lineSpacing(track), 200, 1);
        EXPECT_NEAR(alongLineSpacing(track), 30, 1e-6);
    }
    EXPECT_EQ(lineSpacing(lines(1, 100, 30, 200, 0)), 0) << "one line has no spacing";
    EXPECT_EQ(alongLineSpacing(std::vector<TMapPoint>(20, TMapPoint{5, 5})), 0);
}

TEST(MapProjection, UtmZonesAndCentres) {
    struct TCase {
        double lat, lon;
        int epsg;
    };
    for (const TCase& c : {TCase{46.9, 8.2, 32632}, TCase{46.9, -0.1, 32630}, TCase{-33.9, 18.4, 32734},
                           TCase{10, 179.99, 32660}, TCase{10, -179.99, 32601}, TCase{10, 180.0, 32601}})
        EXPECT_EQ(TMapProjection::utmEpsg(c.lat, c.lon), c.epsg) << c.lat << ", " << c.lon;
    double lat = 0, lon = 0;
    TMapProjection::centre({10, 12}, {179.9, -179.9}, lat, lon);
    EXPECT_NEAR(lat, 11, 1e-9);
    EXPECT_NEAR(std::fabs(lon), 180, 1e-6) << "the antimeridian, not Greenwich";

    const TMapProjection utm(32632);
    double x = 0, y = 0;
    ASSERT_TRUE(utm.forward(46.9, 8.2, x, y));
    EXPECT_NEAR(x, 439128, 300);  // about 60 km west of the zone's central meridian
    double backLat = 0, backLon = 0;
    ASSERT_TRUE(utm.inverse(x, y, backLat, backLon));
    EXPECT_NEAR(backLat, 46.9, 1e-9);
    EXPECT_NEAR(backLon, 8.2, 1e-9);
    EXPECT_NE(utm.name().find("UTM zone 32N (EPSG:32632)"), std::string::npos) << utm.name();
    EXPECT_THROW(TMapProjection(4326), EQdatError) << "not projected";
    EXPECT_THROW(TMapProjection(999999), EQdatError);
}

// A plane sampled along lines comes back at the nodes between them: both methods, inside the
// track; nodes beyond its edge or far from it are blank.
TEST(MapGrid, GriddingReproducesAPlaneAndBlanksOutside) {
    const std::vector<TMapPoint> track = lines(6, 60, 20, 100, 0);
    std::vector<double> values;
    const auto plane = [](double x, double y) { return 3.0 + 0.01 * (x - 1000) - 0.02 * (y - 2000); };
    for (const TMapPoint& p : track) values.push_back(plane(p.x, p.y));
    const TGridGeometry g = gridGeometry(track, 25);
    EXPECT_EQ(g.x(0), 975);
    EXPECT_EQ(g.y(0), 2525);

    const TMapGrid smooth = gridMinimumCurvature(g, track, values, 0.25, 60);
    const TMapGrid nearest = gridNearest(g, track, values, 60);
    size_t inside = 0;
    for (int32_t row = 0; row < g.rows; ++row)
        for (int32_t column = 0; column < g.columns; ++column) {
            const double x = g.x(column), y = g.y(row);
            const bool between = x >= 1000 && x <= 2180 && y >= 2000 && y <= 2500;
            // Up to a cell beyond the outer lines is the track's edge, either way.
            const bool outside = x < 1000 - g.cell || x > 2180 + g.cell || y < 2000 - g.cell || y > 2500 + g.cell;
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            if (between || outside) {
                EXPECT_EQ(std::isfinite(smooth.at(column, row)), between);
                EXPECT_EQ(std::isfinite(nearest.at(column, row)), between);
            }
            if (!between) continue;
            ++inside;
            EXPECT_NEAR(smooth.at(column, row), plane(x, y), 0.05);
            EXPECT_NEAR(nearest.at(column, row), plane(x, y), 0.01 * 10 + 0.02 * 50 + 1e-3);
        }
    EXPECT_GT(inside, 800u);
}

// The pictures are as large as the map, its legend and its texts need, whatever the map's shape,
// and nothing drawn is cut at their edges.
TEST(MapPicture, TheCanvasFitsTheMapAndItsLegend) {
    const TScratchDir dir;
    const TMapProjection utm(32632);
    GDALAllRegister();
    for (const auto& [columns, rows] : {std::pair{1000, 100}, std::pair{100, 1000}, std::pair{300, 300}, std::pair{400, 250}}) {
        TMapGrid grid{{400000, 5200000, 50, columns, rows}, {}};
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) grid.values.push_back(static_cast<float>(r + c));
        const double mapWidth = 640.0 * columns / std::max(columns, rows), mapHeight = 640.0 * rows / std::max(columns, rows);
        const std::string shape = std::to_string(columns) + " x " + std::to_string(rows);
        const std::string gridPicture = (dir.path() / "grid.png").string(), ternary = (dir.path() / "ternary.png").string();
        writeGridPicture(gridPicture, grid, utm, "232-Th (Bq/kg)");
        writeTernaryPicture(ternary, ternaryImage(grid, grid, grid), utm);
        for (const std::string& picture : {gridPicture, ternary}) {
            SCOPED_TRACE(shape + " " + picture);
            std::unique_ptr<GDALDataset> png(GDALDataset::Open(picture.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
            ASSERT_TRUE(png);
            const int width = png->GetRasterXSize(), height = png->GetRasterYSize();
            EXPECT_LE(width, mapWidth + 300);
            EXPECT_LE(height, mapHeight + 300);
            std::vector<uint8_t> band(static_cast<size_t>(width) * height);
            for (int b = 1; b <= 3; ++b) {
                ASSERT_EQ(png->GetRasterBand(b)->RasterIO(GF_Read, 0, 0, width, height, band.data(), width, height,
                                                          GDT_Byte, 0, 0),
                          CE_None);
                // A ring of 3 pixels along the edges stays white.
                size_t drawn = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        if ((x < 3 || y < 3 || x >= width - 3 || y >= height - 3) &&
                            band[static_cast<size_t>(y) * width + x] != 255)
                            ++drawn;
                EXPECT_EQ(drawn, 0u) << "band " << b;
            }
        }
    }
}

TEST(MapGrid, TooManyNodesIsRefused) {
    const std::vector<TMapPoint> corners{{0, 0}, {1e6, 1e6}};
    EXPECT_THROW(gridGeometry(corners, 10), EQdatError);
}

// The command on files written from the fixture: what cannot be mapped is refused with the
// file's name, what can is mapped whole.
class MapCommand : public ::testing::Test {
protected:
    // A 20 x 20 point patch about 30 m apart, moved to (lat, lon).
    std::string write(const std::string& name, int32_t rows, bool withPosition, double lat = 46.9, double lon = 8.2,
                      double step = 0.0003, const std::function<void(TGSF&)>& edit = {}) {
        auto gsf = qdat::testing::makeFixtureGsf(rows, withPosition);
        if (withPosition)
            for (int32_t r = 0; r < rows; ++r) {
                double x = lon + step * (r % 20);
                if (x > 180) x -= 360;
                gsf->setValue(2, r, lat + step * (r / 20));
                gsf->setValue(3, r, x);
            }
        if (edit) edit(*gsf);
        saveGsfReplacing(*gsf, (dir_.path() / name).string());
        return name;
    }
    TProgramRun map(const std::vector<std::string>& args) {
        std::vector<std::string> all{"map"};
        all.insert(all.end(), args.begin(), args.end());
        return runExecutable(builtProgram("qdat_gsf"), dir_, all);
    }
    TScratchDir dir_;
};

TEST_F(MapCommand, FilesThatCannotBeMappedGetAClearError) {
    const std::string none = write("none.gsf", 50, false);
    const std::string one = write("one.gsf", 1, true);
    const std::string same = write("same.gsf", 30, true, 46.9, 8.2, 0.0);
    const std::string good = write("good.gsf", 400, true);
    struct TCase {
        std::vector<std::string> args;
        const char* message;
    };
    const TCase cases[] = {
        {{none, "-o", "m", "-q"}, "none.gsf has no latitude and longitude columns"},
        {{one, "-o", "m", "-q"}, "one.gsf: all 1 rows with a position lie at one place"},
        {{same, "-o", "m", "-q"}, "same.gsf: all 30 rows with a position lie at one place"},
        {{good, "-o", "m", "--crs", "EPSG:4326", "-q"}, "EPSG:4326 is not a projected coordinate system"},
        {{good, "-o", "m", "-c", "nothing", "-q"}, "No column \"nothing\" to map in good.gsf"},
        {{good, "-o", "m", "--cell", "0.001", "-q"}, "is too large to map; give a larger --cell"},
    };
    for (const TCase& c : cases) {
        const TProgramRun run = map(c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_FALSE(dir_.exists("m/points.gpkg")) << c.message;
    }
    for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
             {good}, {good, "-o", "m", "--cell", "-3"}, {good, "-o", "m", "--crs", "UTM"},
             {good, "-o", "m", "--method", "kriging"}, {good, "-o", "m", "-s", "1-3"}})
        EXPECT_EQ(map(usage).status, 2) << usage.back();
}

// The grids' files are written by the processes that made them: a file one of them cannot
// write is named in the error, with no part of it left, and the run fails, with either method
// of running (in parallel or in this process).
TEST_F(MapCommand, AFileAGridProcessCannotWriteIsNamed) {
    const std::string good = write("good.gsf", 400, true);
    for (const char* threads : {"2", "1"}) {
        SCOPED_TRACE(threads);
        const std::string folder = std::string("j") + threads;
        std::filesystem::create_directories(dir_.path() / folder / "232-Th.png" / "taken");
        const TProgramRun run = map({good, "-o", folder, "-j", threads, "-q"});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("Writing to file 232-Th.png failed."), std::string::npos) << run.out;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / folder))
            EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
        EXPECT_TRUE(dir_.exists(folder + "/232-Th.png/taken"));
    }
}

// A row tagged with the missing-values reason loses only its cells that hold the export's 0.0,
// as in the CSV: its position and other values stay. A missing latitude, or 0 / 0, leaves the
// row out.
TEST_F(MapCommand, MissingCellsAreLeftOutOneByOne) {
    const std::string file = write("missing.gsf", 400, true, 46.9, 8.2, 0.0003, [](TGSF& gsf) {
        for (const int32_t row : {5, 6, 7}) gsf.SetReason(row, TGSF::kMissingValuesReason);
        gsf.setValue(0, 5, 0.0);  // "Spectrum No" missing, the position is there
        gsf.setValue(2, 7, 0.0);  // the latitude missing
        gsf.setValue(2, 9, 0.0);  // 0 / 0 without the tag: no fix
        gsf.setValue(3, 9, 0.0);
    });
    const TProgramRun run = map({file, "-o", "m", "-c", "Spectrum No", "-q"});
    ASSERT_EQ(run.status, 0) << run.out;
    const TProgramRun summary = runExecutable("ogrinfo", dir_, {"-so", "-ro", "m/points.gpkg", "spectra"});
    EXPECT_NE(summary.out.find("Feature Count: 398"), std::string::npos) << summary.out;
    const auto feature = [&](int row) {
        return runExecutable("ogrinfo", dir_, {"-ro", "-q", "-where", "row = " + std::to_string(row), "m/points.gpkg",
                                               "spectra"}).out;
    };
    EXPECT_NE(feature(5).find("Spectrum No (Real) = (null)"), std::string::npos) << feature(5);
    EXPECT_NE(feature(6).find("Spectrum No (Real) = 6"), std::string::npos) << feature(6);
    EXPECT_NE(feature(6).find("POINT ("), std::string::npos) << feature(6);
    EXPECT_EQ(feature(7).find("POINT ("), std::string::npos) << feature(7);
}

// A survey of a million spectra (few channels keep the file small): 1000 lines of 30 km flown
// 200 m apart, a spectrum every 30 m. Its line spacing is found and it is mapped whole; cells of
// 200 m keep the gridding short (the default of 49 m takes a minute or more per grid).
TEST_F(MapCommand, AMillionRowsGiveMaps) {
    constexpr int32_t kLines = 1000, kPerLine = 1000, kRows = kLines * kPerLine;
    TGSF gsf;
    TStringList headers;
    for (const char* name : {"Spectrum No", "Timestamp", "Lat", "Lon"}) headers.add(name);
    gsf.getSpectra().MCAchannels = 8;
    gsf.Initialize(headers, kRows);
    const double metresPerDegreeEast = 111320.0 * std::cos(46.9 * M_PI / 180);
    for (int32_t r = 0; r < kRows; ++r) {
        const int32_t line = r / kPerLine, i = line % 2 ? kPerLine - 1 - r % kPerLine : r % kPerLine;
        gsf.setValue(0, r, r);
        gsf.setValue(1, r, 45455.5 + r / 86400.0);
        gsf.setValue(2, r, 46.9 + 200.0 * line / 111320.0);
        gsf.setValue(3, r, 8.2 + 30.0 * i / metresPerDegreeEast);
    }
    gsf.SetAllValid(true);
    saveGsfReplacing(gsf, (dir_.path() / "million.gsf").string());
    const TProgramRun run = map({"million.gsf", "-o", "m", "-c", "Spectrum No", "--cell", "200", "-j", "2"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Gridding 1 maps of "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" cells of 200.0 m"), std::string::npos) << run.out;
    const size_t spacing = run.out.find("line spacing ");
    ASSERT_NE(spacing, std::string::npos) << run.out;
    EXPECT_NEAR(std::stod(run.out.substr(spacing + 13)), 200, 1) << run.out;
    const TProgramRun info = runExecutable("gdalinfo", dir_, {"-stats", "m/Spectrum_No.tif"});
    ASSERT_EQ(info.status, 0) << info.out;
    const size_t mean = info.out.find("STATISTICS_MEAN=");
    ASSERT_NE(mean, std::string::npos);
    EXPECT_NEAR(std::stod(info.out.substr(mean + 16)), kRows / 2.0, kRows * 0.01);
    const TProgramRun points = runExecutable("ogrinfo", dir_, {"-so", "-ro", "m/points.gpkg", "spectra"});
    EXPECT_NE(points.out.find("Feature Count: " + std::to_string(kRows)), std::string::npos) << points.out;
}

// A patch across the antimeridian maps in one UTM zone and keeps its size; the nearest method
// and a grid column (with a row of no value) map as well.
TEST_F(MapCommand, AcrossTheAntimeridianWithEitherMethod) {
    const std::string file = write("date_line.gsf", 400, true, -16.8, 179.997);
    const TProgramRun run = map({file, "-o", "m", "--method", "nearest", "-j", "2"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("UTM zone 60S (EPSG:32760)"), std::string::npos) << run.out;
    const TProgramRun info = runExecutable("gdalinfo", dir_, {"m/232-Th.tif"});
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("ID[\"EPSG\",32760]"), std::string::npos);
    const size_t size = info.out.find("Size is ");
    ASSERT_NE(size, std::string::npos);
    EXPECT_LT(std::stoi(info.out.substr(size + 8)), 40) << info.out.substr(size, 30);

    const TProgramRun column = map({file, "-o", "c", "-c", "Spectrum No", "--cell", "20", "-q"});
    ASSERT_EQ(column.status, 0) << column.out;
    EXPECT_TRUE(dir_.exists("c/Spectrum_No.tif"));
    EXPECT_FALSE(dir_.exists("c/ternary.tif")) << "no ternary image without the three nuclides";
    EXPECT_TRUE(dir_.exists("c/points.gpkg"));
}

}  // namespace
}  // namespace qdat
