#pragma once
// Maps in the formats a GIS opens, written through GDAL: a 32-bit float GeoTIFF per grid, the
// 8-bit ternary image, and the spectra's points as a GeoPackage layer. Every file is written
// under a temporary name and renamed, so that a failure leaves no half file.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gsftool/gsftool_mapGrid.h"
#include "gsftool/gsftool_mapProjection.h"

namespace qdat {

inline constexpr double kMapNoData = -9999.0;

// GDAL's drivers, registered once for the process: before the map set's processes are forked,
// so that each of them does not load them again.
void registerMapDrivers();

// Writes fileName through writeTo(temporary) and renames it; the one place to change when the
// platform gains its own helper for that.
void writeMapFileWhole(const std::string& fileName, const std::function<void(const std::string&)>& writeTo);

// NaN cells become kMapNoData. description names the band, e.g. "40-K (Bq/kg)".
void writeGridTiff(const std::string& fileName, const TMapGrid& grid, const TMapProjection& projection,
                   const std::string& description);

// Three 8-bit bands, 0 where there is no value and 1 to 255 over the range.
struct TRgbImage {
    TGridGeometry geometry;
    std::array<std::vector<uint8_t>, 3> bands;
};
// Red, green and blue from three grids, each stretched between its 1st and 99th percentile;
// a cell without a value in any of them has none.
TRgbImage ternaryImage(const TMapGrid& red, const TMapGrid& green, const TMapGrid& blue);
void writeRgbTiff(const std::string& fileName, const TRgbImage& image, const TMapProjection& projection);

// The values at fraction q (0 to 1) of the sorted finite values of a grid; NaN without any.
double gridQuantile(const TMapGrid& grid, double q);

struct TPointColumn {
    std::string name;
    std::vector<double> values;  // one per point; NaN leaves the field empty
};
// Points in WGS 84 as layer "spectra" with an integer field "row" and one real field per column.
void writePointsGpkg(const std::string& fileName, const std::vector<int32_t>& rows,
                     const std::vector<double>& latitudes, const std::vector<double>& longitudes,
                     const std::vector<TPointColumn>& columns);

}  // namespace qdat
