// qdat_gsf map on a simulated survey whose ground truth is known: the maps must be closer to
// the true field than the single spectra are, put its anomalies in their places, and be read
// by the GIS clients (gdalinfo, ogrinfo, the GDAL Python bindings) as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "cli/cli_runner.h"
#include "gsftool/csv_table.h"
#include "gsftool/gsftool_mapProjection.h"
#include "gsftool/gsftool_mapRaster.h"
#include "lib/sim_surveySimulator.h"
#include "platform/folder_entries.h"

namespace qdat {
namespace {

using testing::builtProgram;
using testing::runExecutable;
using testing::TProgramRun;
using testing::TScratchDir;

// 12000 spectra (25 MB) in the suite; QDAT_MAP_TRUTH_SPECTRA=48700 runs it on a 100 MB survey.
const int kSpectra = std::getenv("QDAT_MAP_TRUTH_SPECTRA") ? std::atoi(std::getenv("QDAT_MAP_TRUTH_SPECTRA")) : 12000;
constexpr uint64_t kSeed = 11;
constexpr int kUtm32N = 32632;

struct TNuclideCase {
    const char* layer;  // map file stem and fit CSV column
    const char* truth;  // truth.csv column
    TSimNuclide index;
};
const TNuclideCase kNuclides[] = {
    {"40-K", "K40", snK40}, {"238-U", "U238", snU238}, {"232-Th", "Th232", snTh232}, {"137-Cs", "Cs137", snCs137}};

using TCsv = test::TTable;
const auto readCsv = test::readTable;

struct TRaster {
    int columns = 0, rows = 0;
    double transform[6] = {};
    double noData = 0;
    std::vector<float> values;
    double x(int column) const { return transform[0] + (column + 0.5) * transform[1]; }
    double y(int row) const { return transform[3] + (row + 0.5) * transform[5]; }
    float at(int column, int row) const { return values[static_cast<size_t>(row) * columns + column]; }
    bool valid(int column, int row) const { return at(column, row) != static_cast<float>(noData); }
};

TRaster readRaster(const std::string& path) {
    GDALAllRegister();
    TRaster r;
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!dataset) {
        ADD_FAILURE() << "GDAL cannot open " << path;
        return r;
    }
    r.columns = dataset->GetRasterXSize();
    r.rows = dataset->GetRasterYSize();
    dataset->GetGeoTransform(r.transform);
    GDALRasterBand* band = dataset->GetRasterBand(1);
    r.noData = band->GetNoDataValue();
    r.values.resize(static_cast<size_t>(r.columns) * r.rows);
    EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, r.columns, r.rows, r.values.data(), r.columns, r.rows, GDT_Float32, 0, 0),
              CE_None);
    return r;
}

// The place of the highest mean over the valid nodes within three cells of a node: the highest
// single node of a broad body is a matter of the noise on it.
template <typename TValue>
std::array<double, 2> smoothedPeak(const TRaster& grid, const TValue& valueAt) {
    constexpr int kSmooth = 3;
    double best = -HUGE_VAL;
    std::array<double, 2> peak{};
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column) {
            if (!grid.valid(column, row)) continue;
            double sum = 0;
            int count = 0;
            for (int dr = -kSmooth; dr <= kSmooth; ++dr)
                for (int dc = -kSmooth; dc <= kSmooth; ++dc) {
                    const int r = row + dr, c = column + dc;
                    if (dr * dr + dc * dc > kSmooth * kSmooth || r < 0 || c < 0 || r >= grid.rows ||
                        c >= grid.columns || !grid.valid(c, r))
                        continue;
                    sum += valueAt(c, r);
                    ++count;
                }
            if (sum / count > best) {
                best = sum / count;
                peak = {grid.x(column), grid.y(row)};
            }
        }
    return peak;
}

class MapKnownTruth : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TScratchDir;
        TSurveyOptions options;
        options.seed = kSeed;
        sim_ = new TSurveySimulator(options);
        const TProgramRun sim = runExecutable(builtProgram("qdat_survey_sim"), *dir_,
                                              {"-n", std::to_string(kSpectra), "--seed", std::to_string(kSeed), "-o",
                                               "s.json", "--truth", "truth.csv"});
        ASSERT_EQ(sim.status, 0);
        ASSERT_EQ(runExecutable(builtProgram("qdat_parser"), *dir_, {"s.json", "-o", "s.gsf", "-q"}).status, 0);
        // Fitted once and stored, as a user would before mapping.
        ASSERT_EQ(gsfTool({"fit", "s.gsf", "-o", "fit.csv", "-w", "-q"}).status, 0);
        map_ = gsfTool({"map", "s.gsf", "-o", "maps", "-j", "2"});
    }
    static void TearDownTestSuite() {
        delete sim_;
        delete dir_;
    }
    static TProgramRun gsfTool(const std::vector<std::string>& args) {
        return runExecutable(builtProgram("qdat_gsf"), *dir_, args);
    }
    static std::string path(const std::string& name) { return (dir_->path() / name).string(); }
    static TProgramRun client(const std::string& program, const std::vector<std::string>& args) {
        return runExecutable(program, *dir_, args);
    }

    // The true amount of a nuclide at a node of a map of UTM 32N.
    static double truthAt(const TMapProjection& utm, double x, double y, TSimNuclide n) {
        double lat = 0, lon = 0;
        EXPECT_TRUE(utm.inverse(x, y, lat, lon));
        return sim_->amountsAt(lat, lon)[n];
    }

    static TScratchDir* dir_;
    static TSurveySimulator* sim_;
    static TProgramRun map_;
};

TScratchDir* MapKnownTruth::dir_ = nullptr;
TSurveySimulator* MapKnownTruth::sim_ = nullptr;
TProgramRun MapKnownTruth::map_;

TEST_F(MapKnownTruth, MapsAreCloserToTheTruthThanSingleSpectra) {
    ASSERT_EQ(map_.status, 0) << map_.out;
    EXPECT_NE(map_.out.find("Using the fit results stored in s.gsf"), std::string::npos) << map_.out;
    const TCsv truth = readCsv(dir_->read("truth.csv"));
    std::map<long long, const std::vector<std::string>*> byTime;
    for (const auto& row : truth.rows) byTime[std::stoll(row[truth.column("vT")])] = &row;
    const TCsv fitted = readCsv(dir_->read("fit.csv"));
    const size_t timestamp = fitted.column("Timestamp");
    const TMapProjection utm(kUtm32N);

    for (const TNuclideCase& n : {kNuclides[0], kNuclides[1], kNuclides[2]}) {
        SCOPED_TRACE(n.layer);
        double singleSum = 0;
        size_t singles = 0;
        const size_t c = fitted.column(std::string(n.layer) + " (Bq/kg)"), t = truth.column(n.truth);
        for (const auto& row : fitted.rows) {
            if (row.size() <= c || row[c].empty()) continue;
            const auto ms = std::llround((std::stod(row[timestamp]) - 25569.0) * 86400000.0);
            const auto it = byTime.find(ms);
            ASSERT_NE(it, byTime.end());
            const double d = std::stod(row[c]) - std::stod((*it->second)[t]);
            singleSum += d * d;
            ++singles;
        }
        ASSERT_GT(singles, static_cast<size_t>(kSpectra / 2));
        const double singleRms = std::sqrt(singleSum / singles);

        const TRaster grid = readRaster(path("maps/" + std::string(n.layer) + ".tif"));
        double mapSum = 0;
        size_t nodes = 0;
        for (int row = 0; row < grid.rows; ++row)
            for (int column = 0; column < grid.columns; ++column) {
                if (!grid.valid(column, row)) continue;
                const double d = grid.at(column, row) - truthAt(utm, grid.x(column), grid.y(row), n.index);
                mapSum += d * d;
                ++nodes;
            }
        ASSERT_GT(nodes, static_cast<size_t>(grid.columns * grid.rows / 2));
        const double mapRms = std::sqrt(mapSum / nodes);
        RecordProperty(std::string(n.layer) + "_ratio", std::to_string(mapRms / singleRms));
        EXPECT_LE(mapRms, 0.7 * singleRms) << "map " << mapRms << ", single spectra " << singleRms;
    }
}

// The thorium body's and the caesium hot spot's peaks in the maps lie within two cells of the
// peaks of the true field seen the same way: at the same nodes, smoothed alike. The simulator's
// centres are those of its bodies alone; the Th body lies at the survey's southern edge on a
// sloping background, so the field it is part of peaks 90 m (two cells) south of that centre
// once the smoothing is cut by the edge. Gridding the true amounts at the spectra's places puts
// the peaks at the truth's nodes exactly, so what is left is the fits' noise.
TEST_F(MapKnownTruth, AnomaliesLieWhereTheFieldHasThem) {
    ASSERT_EQ(map_.status, 0) << map_.out;
    const TMapProjection utm(kUtm32N);
    struct TAnomaly {
        const char* layer;
        TSimNuclide nuclide;
        std::array<double, 2> centre;
    };
    for (const TAnomaly& a : {TAnomaly{"232-Th", snTh232, sim_->thoriumBodyCentre()},
                              TAnomaly{"137-Cs", snCs137, sim_->caesiumSpotCentre()}}) {
        SCOPED_TRACE(a.layer);
        const TRaster grid = readRaster(path("maps/" + std::string(a.layer) + ".tif"));
        const std::array<double, 2> peak = smoothedPeak(grid, [&](int c, int r) { return grid.at(c, r); });
        const std::array<double, 2> truth =
            smoothedPeak(grid, [&](int c, int r) { return truthAt(utm, grid.x(c), grid.y(r), a.nuclide); });
        double x = 0, y = 0;
        ASSERT_TRUE(utm.forward(a.centre[0], a.centre[1], x, y));
        const double cell = grid.transform[1];
        EXPECT_LE(std::hypot(peak[0] - truth[0], peak[1] - truth[1]), 2 * cell)
            << "peak at " << peak[0] << ", " << peak[1] << "; the truth's at " << truth[0] << ", " << truth[1];
        // The truth's peak is still the body's, not some high of the background elsewhere.
        EXPECT_LE(std::hypot(truth[0] - x, truth[1] - y), 3 * cell) << "centre " << x << ", " << y;
    }
}

TEST_F(MapKnownTruth, GisClientsReadEveryOutput) {
    ASSERT_EQ(map_.status, 0) << map_.out;
    const TRaster thorium = readRaster(path("maps/232-Th.tif"));
    double sum = 0;
    size_t valid = 0;
    for (int row = 0; row < thorium.rows; ++row)
        for (int column = 0; column < thorium.columns; ++column)
            if (thorium.valid(column, row)) {
                sum += thorium.at(column, row);
                ++valid;
            }
    ASSERT_GT(valid, 0u);

    const TProgramRun info = client("gdalinfo", {"-stats", "-checksum", "maps/232-Th.tif"});
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("ID[\"EPSG\",32632]"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Size is " + std::to_string(thorium.columns) + ", " + std::to_string(thorium.rows)),
              std::string::npos);
    EXPECT_NE(info.out.find("NoData Value=-9999"), std::string::npos);
    EXPECT_NE(info.out.find("Type=Float32"), std::string::npos);
    const size_t mean = info.out.find("STATISTICS_MEAN=");
    ASSERT_NE(mean, std::string::npos);
    EXPECT_NEAR(std::stod(info.out.substr(mean + 16)), sum / valid, 1e-3 * sum / valid);

    const TProgramRun ternary = client("gdalinfo", {"-checksum", "maps/ternary.tif"});
    ASSERT_EQ(ternary.status, 0);
    for (const char* band : {"ColorInterp=Red", "ColorInterp=Green", "ColorInterp=Blue"})
        EXPECT_NE(ternary.out.find(band), std::string::npos) << band;
    EXPECT_NE(ternary.out.find("Type=Byte"), std::string::npos);
    EXPECT_EQ(ternary.out.find("Band 4"), std::string::npos);

    for (const char* picture : {"maps/232-Th.png", "maps/DoseRate.png", "maps/ternary.png"}) {
        const TProgramRun png = client("gdalinfo", {"-checksum", picture});
        EXPECT_EQ(png.status, 0) << picture;
        EXPECT_NE(png.out.find("Driver: PNG"), std::string::npos) << picture;
    }

    const TProgramRun points = client("ogrinfo", {"-so", "-ro", "maps/points.gpkg", "spectra"});
    ASSERT_EQ(points.status, 0) << points.out;
    const size_t count = points.out.find("Feature Count: ");
    ASSERT_NE(count, std::string::npos);
    const TCsv fitted = readCsv(dir_->read("fit.csv"));
    size_t placed = 0;
    const size_t lat = fitted.column("Lat"), lon = fitted.column("Lon");
    // Rows without a position have empty cells.
    for (const auto& row : fitted.rows)
        placed += !row[lat].empty() && !(std::stod(row[lat]) == 0 && std::stod(row[lon]) == 0);
    EXPECT_GT(placed, fitted.rows.size() * 9 / 10);
    EXPECT_EQ(std::stoul(points.out.substr(count + 15)), placed);
    EXPECT_NE(points.out.find("ID[\"EPSG\",4326]"), std::string::npos);
    for (const char* field : {"232-Th: Real", "S 232-Th: Real", "DoseRate: Real", "Countrate: Real", "Lat: Real", "row: Integer",
                              "Cosmics: Real", "Cosmics (fit): Real"})
        EXPECT_NE(points.out.find(field), std::string::npos) << field;
    for (const std::string& name : test::folderEntries(dir_->path() / "maps"))
        EXPECT_FALSE(name.ends_with(".part")) << name;
}

// GDAL's own validators, which the system's GDAL Python bindings ship: every GeoTIFF is a
// cloud-optimised one without a warning (overviews included), the points a valid GeoPackage.
TEST_F(MapKnownTruth, GdalValidatesEveryGeoTiffAndThePoints) {
    ASSERT_EQ(map_.status, 0) << map_.out;
    const std::string samples = "/usr/lib/python3/dist-packages/osgeo_utils/samples/";
    size_t tiffs = 0;
    for (const std::string& name : test::folderEntries(dir_->path() / "maps")) {
        if (!name.ends_with(".tif")) continue;
        ++tiffs;
        const TProgramRun check =
            client("/usr/bin/python3", {samples + "validate_cloud_optimized_geotiff.py", "maps/" + name});
        EXPECT_EQ(check.status, 0) << name << ": " << check.out;
        EXPECT_NE(check.out.find("is a valid cloud optimized GeoTIFF"), std::string::npos) << check.out;
        EXPECT_EQ(check.out.find("warning"), std::string::npos) << check.out;
    }
    EXPECT_EQ(tiffs, 8u) << "six grids, the cosmics and the ternary image";
    const TProgramRun gpkg = client("/usr/bin/python3", {samples + "validate_gpkg.py", "maps/points.gpkg"});
    EXPECT_EQ(gpkg.status, 0) << gpkg.out;
}

// The GDAL Python bindings (of the system's Python) read a map and a grid of the true field at its nodes and find the
// same difference as this test does.
TEST_F(MapKnownTruth, PythonBindingsCompareAMapWithTheTruth) {
    ASSERT_EQ(map_.status, 0) << map_.out;
    const TRaster potassium = readRaster(path("maps/40-K.tif"));
    const TMapProjection utm(kUtm32N);
    TMapGrid truth;
    truth.geometry = {potassium.x(0), potassium.y(0), potassium.transform[1], potassium.columns, potassium.rows};
    truth.values.assign(potassium.values.size(), NAN);
    double sum = 0;
    size_t nodes = 0;
    for (int row = 0; row < potassium.rows; ++row)
        for (int column = 0; column < potassium.columns; ++column) {
            const double t = truthAt(utm, potassium.x(column), potassium.y(row), snK40);
            truth.values[static_cast<size_t>(row) * potassium.columns + column] = static_cast<float>(t);
            if (!potassium.valid(column, row)) continue;
            sum += (potassium.at(column, row) - t) * (potassium.at(column, row) - t);
            ++nodes;
        }
    writeGridTiff(path("truth_40-K.tif"), truth, utm, "true 40-K (Bq/kg)");
    dir_->write("compare.py",
                "import sys\n"
                "from osgeo import gdal\n"
                "import numpy as np\n"
                "m = gdal.Open(sys.argv[1]); t = gdal.Open(sys.argv[2])\n"
                "assert m.GetProjection() == t.GetProjection()\n"
                "band = m.GetRasterBand(1)\n"
                "a = band.ReadAsArray().astype(float); b = t.GetRasterBand(1).ReadAsArray().astype(float)\n"
                "ok = a != band.GetNoDataValue()\n"
                "print('%d %.6f' % (ok.sum(), np.sqrt(np.mean((a[ok] - b[ok]) ** 2))))\n");
    const TProgramRun python = client("/usr/bin/python3", {"compare.py", "maps/40-K.tif", "truth_40-K.tif"});
    ASSERT_EQ(python.status, 0) << python.out;
    std::stringstream out(python.out);
    size_t pythonNodes = 0;
    double pythonRms = 0;
    out >> pythonNodes >> pythonRms;
    EXPECT_EQ(pythonNodes, nodes);
    EXPECT_NEAR(pythonRms, std::sqrt(sum / nodes), 1e-3);
}

}  // namespace
}  // namespace qdat
