#include "gsftool/gsftool_mapPicture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include "gsftool/gsftool_pngPicture.h"
#include "gsftool/gsftool_svgCanvas.h"
#include "platform/platform_error.h"
#include "platform/platform_exportFileWriter.h"
#include "platform/platform_numberText.h"
#include "platform/platform_replacingFile.h"

namespace qdat {

namespace {

constexpr int kMapPixels = 640;  // the longer side of the map's area
constexpr int kLeft = 30;
constexpr int kTop = 50;
constexpr int kRightMargin = 200;
constexpr int kBottomMargin = 80;

struct TRgba {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes a pixel, row by row
};

// The raster as a data URI of a PNG made by GDAL's own driver.
std::string pngDataUri(const TRgba& image) {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* png = GetGDALDriverManager()->GetDriverByName("PNG");
    if (!mem || !png) throw EQdatError("GDAL has no MEM or PNG driver.");
    std::unique_ptr<GDALDataset> source(mem->Create("", image.width, image.height, 4, GDT_Byte, nullptr));
    if (!source) throw EQdatError("No memory for a picture.");
    for (int b = 0; b < 4; ++b)
        if (source->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, image.width, image.height,
                                                   const_cast<uint8_t*>(image.pixels.data()) + b, image.width,
                                                   image.height, GDT_Byte, 4, 4 * image.width) != CE_None)
            throw EQdatError("No memory for a picture.");
    // A name of this object's own: pictures are drawn on several threads.
    const std::string name = "/vsimem/qdat_map_" + std::to_string(reinterpret_cast<uintptr_t>(source.get())) + ".png";
    GDALDataset* copy = png->CreateCopy(name.c_str(), source.get(), FALSE, nullptr, nullptr, nullptr);
    if (!copy) throw EQdatError("The picture could not be encoded.");
    GDALClose(copy);
    vsi_l_offset length = 0;
    GByte* bytes = VSIGetMemFileBuffer(name.c_str(), &length, FALSE);
    char* base64 = CPLBase64Encode(static_cast<int>(length), bytes);
    std::string uri = std::string("data:image/png;base64,") + base64;
    CPLFree(base64);
    VSIUnlink(name.c_str());
    return uri;
}

struct TLayout {
    int width, height;         // of the picture
    double mapWidth, mapHeight;  // pixels
    double left, top;
};

TLayout layoutFor(const TGridGeometry& g) {
    const double scale = static_cast<double>(kMapPixels) / std::max(g.columns, g.rows);
    TLayout l{};
    l.mapWidth = std::max(1.0, g.columns * scale);
    l.mapHeight = std::max(1.0, g.rows * scale);
    l.left = kLeft;
    l.top = kTop;
    l.width = static_cast<int>(std::ceil(kLeft + l.mapWidth + kRightMargin));
    l.height = static_cast<int>(std::ceil(kTop + std::max(l.mapHeight, 360.0) + kBottomMargin));
    return l;
}

// The frame around the map, the scale bar below it and the coordinate system's name.
void drawFrame(TSvgCanvas& canvas, const TLayout& l, const TGridGeometry& g, const TMapProjection& projection,
               const std::string& title, const std::string& uri) {
    canvas.rect(0, 0, l.width, l.height, "fill=\"#fff\"");
    canvas.text(l.width / 2.0, 28, title, "middle", 15);
    canvas.raw("<image x=\"" + formatNumber("0.0", l.left) + "\" y=\"" + formatNumber("0.0", l.top) + "\" width=\"" +
               formatNumber("0.0", l.mapWidth) + "\" height=\"" + formatNumber("0.0", l.mapHeight) +
               "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" href=\"" + uri + "\"/>\n");
    canvas.rect(l.left, l.top, l.mapWidth, l.mapHeight, "fill=\"none\" stroke=\"#000\"");
    const double metresPerPixel = g.columns * g.cell / l.mapWidth;
    const double length = scaleBarLength(g.columns * g.cell);
    const double pixels = length / metresPerPixel;
    const double y = l.top + l.mapHeight + 25;
    canvas.rect(l.left, y, pixels, 6, "fill=\"#000\"");
    canvas.text(l.left + pixels + 8, y + 7,
                length >= 1000 ? formatNumber("0.#", length / 1000) + " km" : formatNumber("0", length) + " m", "start",
                11);
    canvas.text(l.left, y + 30, projection.name(), "start", 11);
}


}  // namespace

double scaleBarLength(double span) {
    if (!(span > 0)) return 1;
    const double target = span / 4;
    const double decade = std::pow(10.0, std::floor(std::log10(target)));
    for (double step : {5.0, 2.0, 1.0})
        if (step * decade <= target) return step * decade;
    return decade;
}

void writeSvgAsPng(const std::string& fileName, const std::string& svg) {
    writeFileWhole(fileName, renderSvgAsPng(svg), writingFailedMessage(fileName));
}

void writeGridPicture(const std::string& fileName, const TMapGrid& grid, const TMapProjection& projection,
                      const std::string& title) {
    const TGridGeometry& g = grid.geometry;
    double lo = gridQuantile(grid, 0.01), hi = gridQuantile(grid, 0.99);
    if (!std::isfinite(lo)) lo = hi = 0;
    if (!(hi > lo)) {
        lo -= 0.5;
        hi += 0.5;
    }
    const TColourScale colours;
    TRgba image{g.columns, g.rows, std::vector<uint8_t>(g.nodes() * 4, 0)};
    for (size_t i = 0; i < grid.values.size(); ++i) {
        if (!std::isfinite(grid.values[i])) continue;
        const TRGB c = colours.colour(colours.classOf((grid.values[i] - lo) / (hi - lo)));
        image.pixels[4 * i] = c.r;
        image.pixels[4 * i + 1] = c.g;
        image.pixels[4 * i + 2] = c.b;
        image.pixels[4 * i + 3] = 255;
    }
    const TLayout l = layoutFor(g);
    TSvgCanvas canvas(l.width, l.height);
    drawFrame(canvas, l, g, projection, title, pngDataUri(image));
    canvas.colourBar(colours, l.left + l.mapWidth + 50, l.top + 20, 18, 300, lo, hi, title);
    writeSvgAsPng(fileName, canvas.document());
}

void writeTernaryPicture(const std::string& fileName, const TRgbImage& ternary, const TMapProjection& projection) {
    const TGridGeometry& g = ternary.geometry;
    TRgba image{g.columns, g.rows, std::vector<uint8_t>(g.nodes() * 4, 0)};
    for (size_t i = 0; i < g.nodes(); ++i) {
        if (ternary.bands[0][i] == 0) continue;
        for (size_t b = 0; b < 3; ++b) image.pixels[4 * i + b] = ternary.bands[b][i];
        image.pixels[4 * i + 3] = 255;
    }
    const TLayout l = layoutFor(g);
    TSvgCanvas canvas(l.width, l.height);
    drawFrame(canvas, l, g, projection, "Ternary image: K red, eTh green, eU blue (1st to 99th percentile)",
              pngDataUri(image));
    // The legend: a triangle whose corners are pure K, Th and U, mixed in between.
    constexpr int kSteps = 24;
    const double size = 150, x0 = l.left + l.mapWidth + 25, y0 = l.top + 40 + size * 0.866;
    const auto corner = [&](double k, double th, double u, double& x, double& y) {
        // K bottom left, Th bottom right, U at the top.
        x = x0 + size * (th + u / 2);
        y = y0 - size * 0.866 * u;
        (void)k;
    };
    for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; i + j <= kSteps; ++j) {
            const double u = static_cast<double>(i) / kSteps, th = static_cast<double>(j) / kSteps, k = 1 - u - th;
            const double top = std::max({k, th, u});
            double x, y;
            corner(k, th, u, x, y);
            const TRGB c{static_cast<uint8_t>(std::lround(255 * k / top)), static_cast<uint8_t>(std::lround(255 * th / top)),
                         static_cast<uint8_t>(std::lround(255 * u / top))};
            canvas.rect(x - 3.5, y - 3.5, 7, 7, "fill=\"" + colourText(c) + "\"");
        }
    canvas.text(x0 - 6, y0 + 18, "K", "middle", 12);
    canvas.text(x0 + size + 6, y0 + 18, "eTh", "middle", 12);
    canvas.text(x0 + size / 2, y0 - size * 0.866 - 10, "eU", "middle", 12);
    writeSvgAsPng(fileName, canvas.document());
}

}  // namespace qdat
