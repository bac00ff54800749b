#pragma once
// PNG pictures of maps for reports: the grid in colour with its colour bar, a scale bar and
// the coordinate system named; the ternary image with its triangle legend. Laid out on the
// SVG canvas and rendered by librsvg; the map's raster is embedded as a PNG made by GDAL.
#include <string>

#include "gsftool/gsftool_mapGrid.h"
#include "gsftool/gsftool_mapProjection.h"
#include "gsftool/gsftool_mapRaster.h"

namespace qdat {

void writeGridPicture(const std::string& fileName, const TMapGrid& grid, const TMapProjection& projection,
                      const std::string& title);
void writeTernaryPicture(const std::string& fileName, const TRgbImage& image, const TMapProjection& projection);

// Renders an SVG document to a PNG file of the document's size (written whole).
void writeSvgAsPng(const std::string& fileName, const std::string& svg);

// A round length (1, 2 or 5 times a power of ten metres) of about a quarter of span.
double scaleBarLength(double span);

}  // namespace qdat
