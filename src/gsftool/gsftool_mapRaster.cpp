/*
 * Writes map files through GDAL: a single-band float GeoTIFF per grid, a three-band byte image
 * stretched from three grids, and a GeoPackage point layer. Each writer passes a lambda to
 * writeMapFileWhole, which gives it a temporary name to write to. Inside the lambda, a TGdalErrors
 * guard silences GDAL and keeps its last message, so that any failure becomes an EQdatError that
 * names the target file. Rasters are built in GDAL's MEM driver, georeferenced from the grid
 * geometry and the projection, then copied to the temporary name by the COG driver; the GeoPackage
 * is created there directly.
 */
#include "gsftool/gsftool_mapRaster.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "platform/platform_error.h"
#include "platform/platform_exportFileWriter.h"
#include "platform/platform_replacingFile.h"

namespace qdat {

namespace {

// GDAL's errors of this thread, kept for the message instead of printed.
class TGdalErrors {
public:
    // Pushing the quiet handler and resetting the error state means finish only sees errors raised
    // during this write.
    TGdalErrors() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    // The handler is popped on scope exit, including when fail has thrown.
    ~TGdalErrors() { CPLPopErrorHandler(); }
    TGdalErrors(const TGdalErrors&) = delete;
    TGdalErrors& operator=(const TGdalErrors&) = delete;
    // A failure that left no GDAL message still produces the file's message, without a reason
    // appended.
    [[noreturn]] static void fail(const std::string& fileName) {
        const std::string reason = CPLGetLastErrorMsg();
        throw EQdatError(writingFailedMessage(fileName) + (reason.empty() ? "" : " " + reason));
    }
};

// With this deleter, a dataset is also closed when an exception leaves the scope early.
struct TDatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using TDataset = std::unique_ptr<GDALDataset, TDatasetCloser>;

// Registration happens here, so any writer can call driver even if nothing registered the drivers
// before.
GDALDriver* driver(const char* name) {
    registerMapDrivers();
    GDALDriver* found = GetGDALDriverManager()->GetDriverByName(name);
    if (!found) throw EQdatError(std::string("GDAL has no ") + name + " driver.");
    return found;
}

void setGeoreference(GDALDataset& dataset, const TGridGeometry& g, const TMapProjection& projection) {
    // The transform's origin is the outer corner of the first cell, half a cell beyond its node.
    double transform[6] = {g.west - g.cell / 2, g.cell, 0, g.north + g.cell / 2, 0, -g.cell};
    dataset.SetGeoTransform(transform);
    dataset.SetProjection(projection.wkt().c_str());
}

// Closes the dataset, which writes it, and raises the error of either step.
void finish(TDataset& dataset, const std::string& fileName) {
    // release hands the dataset to GDALClose, so the unique_ptr cannot close it a second time. Any
    // error raised while closing shows in the error state that TGdalErrors reset.
    GDALClose(dataset.release());
    if (CPLGetLastErrorType() >= CE_Failure) TGdalErrors::fail(fileName);
}

// The raster in memory, to be copied into its file by writeCog.
GDALDataset* memoryDataset(const TGridGeometry& g, int bands, GDALDataType type, const std::string& fileName) {
    // The MEM driver needs no file name; the raster exists only in memory until writeCog copies
    // it.
    GDALDataset* dataset = driver("MEM")->Create("", g.columns, g.rows, bands, type, nullptr);
    if (!dataset) TGdalErrors::fail(fileName);
    return dataset;
}

// A cloud-optimised GeoTIFF, which GDAL's own validation accepts: tiled, with overviews for
// large grids, the header first. Only a copy makes one.
void writeCog(GDALDataset& source, const std::string& temporary, const std::string& fileName,
              std::vector<std::string> options) {
    // Tiles of 256 as GDAL's GeoTIFFs have by default: the COG driver's 512 packs a narrow grid
    // into tiles mostly of padding, which cost their compression.
    options.insert(options.begin(), {"COMPRESS=DEFLATE", "BLOCKSIZE=256"});
    // The char pointers point into options, which is a by-value copy that outlives the call. The
    // null pointer ends GDAL's option list.
    std::vector<char*> list;
    for (std::string& option : options) list.push_back(option.data());
    list.push_back(nullptr);
    TDataset copy(driver("COG")->CreateCopy(temporary.c_str(), &source, FALSE, list.data(), nullptr, nullptr));
    if (!copy) TGdalErrors::fail(fileName);
    // The file is only complete once the copy has been closed.
    finish(copy, fileName);
}

}  // namespace

void registerMapDrivers() {
    static std::once_flag once;
    // call_once makes the registration happen once, even when several threads call this at the
    // same time.
    std::call_once(once, [] { GDALAllRegister(); });
}

void writeMapFileWhole(const std::string& fileName, const std::function<void(const std::string&)>& writeTo) {
    // The failure message is the same writingFailedMessage that TGdalErrors::fail uses, so both
    // kinds of failure read alike.
    replaceFileByName(fileName, writeTo, writingFailedMessage(fileName));
}

void writeGridTiff(const std::string& fileName, const TMapGrid& grid, const TMapProjection& projection,
                   const std::string& description) {
    const TGridGeometry& g = grid.geometry;
    writeMapFileWhole(fileName, [&](const std::string& temporary) {
        // The guard is declared before the dataset, so it is destroyed after it, and the quiet
        // handler stays in place while the dataset closes on an exception.
        const TGdalErrors errors;
        TDataset source(memoryDataset(g, 1, GDT_Float32, fileName));
        setGeoreference(*source, g, projection);
        GDALRasterBand* band = source->GetRasterBand(1);
        band->SetNoDataValue(kMapNoData);
        band->SetDescription(description.c_str());
        // grid.values is copied, because the grid is const and its NaN cells must become
        // kMapNoData before writing.
        std::vector<float> cells(grid.values);
        for (float& v : cells)
            if (!std::isfinite(v)) v = static_cast<float>(kMapNoData);
        // grid.values is read row by row from the north, columns per row, so it must hold columns
        // * rows values.
        if (band->RasterIO(GF_Write, 0, 0, g.columns, g.rows, cells.data(), g.columns, g.rows, GDT_Float32, 0, 0) !=
            CE_None)
            TGdalErrors::fail(fileName);
        // Kept in the file, so that a GIS shows the range without reading every cell.
        band->ComputeStatistics(FALSE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        // PREDICTOR suits the smooth float values, and the overviews average cells.
        writeCog(*source, temporary, fileName, {"PREDICTOR=YES", "RESAMPLING=AVERAGE"});
    });
}

// For example, 101 finite values with q = 0.01 give k = round(1.0) = 1, the second smallest, and q
// = 0.99 gives k = 99. q must lie in 0 to 1.
double gridQuantile(const TMapGrid& grid, double q) {
    std::vector<float> values;
    values.reserve(grid.values.size());
    for (float v : grid.values)
        if (std::isfinite(v)) values.push_back(v);
    if (values.empty()) return NAN;
    // The empty case has already returned, so values.size() - 1 cannot wrap around.
    const auto k = static_cast<size_t>(std::lround(q * static_cast<double>(values.size() - 1)));
    // nth_element only puts the k-th value in place, which avoids a full sort.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

TRgbImage ternaryImage(const TMapGrid& red, const TMapGrid& green, const TMapGrid& blue) {
    TRgbImage image;
    // The geometry is taken from red, so green and blue must have at least as many cells as red.
    image.geometry = red.geometry;
    const TMapGrid* grids[3] = {&red, &green, &blue};
    std::array<double, 3> lo{}, hi{};
    for (size_t b = 0; b < 3; ++b) {
        lo[b] = gridQuantile(*grids[b], 0.01);
        hi[b] = gridQuantile(*grids[b], 0.99);
        // Every band starts at 0, which is the no-data value writeRgbTiff declares.
        image.bands[b].assign(red.values.size(), 0);
    }
    for (size_t i = 0; i < red.values.size(); ++i) {
        std::array<float, 3> v{red.values[i], green.values[i], blue.values[i]};
        // A cell missing in any grid keeps 0 in all three bands.
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        for (size_t b = 0; b < 3; ++b) {
            const double span = hi[b] - lo[b];
            // Example: lo 100, hi 300 and value 200 give t = 0.5, then 1 + lround(127) = 128.
            // Values are clamped to 1 to 255, which leaves 0 free for no data. A flat grid has
            // span 0, and so do NaN quantiles because span > 0 fails; both use the middle value.
            const double t = span > 0 ? std::clamp((v[b] - lo[b]) / span, 0.0, 1.0) : 0.5;
            image.bands[b][i] = static_cast<uint8_t>(1 + std::lround(t * 254.0));
        }
    }
    return image;
}

void writeRgbTiff(const std::string& fileName, const TRgbImage& image, const TMapProjection& projection) {
    const TGridGeometry& g = image.geometry;
    writeMapFileWhole(fileName, [&](const std::string& temporary) {
        const TGdalErrors errors;
        TDataset source(memoryDataset(g, 3, GDT_Byte, fileName));
        setGeoreference(*source, g, projection);
        for (int b = 0; b < 3; ++b) {
            GDALRasterBand* band = source->GetRasterBand(b + 1);
            band->SetNoDataValue(0);
            // GDAL's red, green and blue interpretations are consecutive, so adding b selects the
            // right one for each band.
            band->SetColorInterpretation(static_cast<GDALColorInterp>(GCI_RedBand + b));
            // RasterIO takes a non-const pointer, but with GF_Write it only reads the buffer.
            if (band->RasterIO(GF_Write, 0, 0, g.columns, g.rows, const_cast<uint8_t*>(image.bands[b].data()),
                               g.columns, g.rows, GDT_Byte, 0, 0) != CE_None)
                TGdalErrors::fail(fileName);
        }
        // Nearest for the overviews: an average of colours across a blank edge is no colour
        // of the image.
        writeCog(*source, temporary, fileName, {"RESAMPLING=NEAREST"});
    });
}

void writePointsGpkg(const std::string& fileName, const std::vector<int32_t>& rows,
                     const std::vector<double>& latitudes, const std::vector<double>& longitudes,
                     const std::vector<TPointColumn>& columns) {
    writeMapFileWhole(fileName, [&](const std::string& temporary) {
        const TGdalErrors errors;
        // A vector dataset has no raster size or bands, so these arguments are zero.
        TDataset dataset(driver("GPKG")->Create(temporary.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        if (!dataset) TGdalErrors::fail(fileName);
        OGRSpatialReference wgs84;
        wgs84.importFromEPSG(4326);
        // Traditional order makes the point's x the longitude, as OGRPoint is built below.
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        OGRLayer* layer = dataset->CreateLayer("spectra", &wgs84, wkbPoint, nullptr);
        if (!layer) TGdalErrors::fail(fileName);
        // "row" is created first, so it is field 0, and the columns follow from field 1 in their
        // order, matching the SetField indices.
        OGRFieldDefn rowField("row", OFTInteger);
        if (layer->CreateField(&rowField) != OGRERR_NONE) TGdalErrors::fail(fileName);
        for (const TPointColumn& column : columns) {
            OGRFieldDefn field(column.name.c_str(), OFTReal);
            if (layer->CreateField(&field) != OGRERR_NONE) TGdalErrors::fail(fileName);
        }
        // Wrapping all features in one transaction avoids one commit per feature.
        if (dataset->StartTransaction() != OGRERR_NONE) TGdalErrors::fail(fileName);
        // latitudes, longitudes and each column's values must have at least rows.size() entries.
        for (size_t i = 0; i < rows.size(); ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField(0, rows[i]);
            for (size_t c = 0; c < columns.size(); ++c) {
                const double v = columns[c].values[i];
                // A NaN or infinite value is stored as a null field, not as a number.
                if (std::isfinite(v)) feature.SetField(static_cast<int>(c + 1), v);
                else feature.SetFieldNull(static_cast<int>(c + 1));
            }
            OGRPoint point(longitudes[i], latitudes[i]);
            feature.SetGeometry(&point);
            if (layer->CreateFeature(&feature) != OGRERR_NONE) TGdalErrors::fail(fileName);
        }
        if (dataset->CommitTransaction() != OGRERR_NONE) TGdalErrors::fail(fileName);
        // Closing after the commit is what writes the file; finish reports any error from it.
        finish(dataset, fileName);
    });
}

}  // namespace qdat
