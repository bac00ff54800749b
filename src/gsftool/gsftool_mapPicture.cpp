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
constexpr int kMargin = 20;       // beyond the outermost drawing
constexpr int kLegendGap = 30;    // between the map and its legend
constexpr int kBelowMap = 80;     // the scale bar and the coordinate system's name
constexpr int kCrsTextWidth = 260;

// The box a legend needs, and where its drawing starts within it.
struct TLegendBox {
    double width, height;
    bool below;  // of the map, beside the scale bar; else right of it
};
// A colour bar upright beside a map at least kMinUpright tall (title over it, at most 300 px of
// bar, tick labels right), else lying below it (title over it, labels below).
constexpr double kMaxBar = 300;
constexpr double kMinUpright = 150;
constexpr TLegendBox kLyingBarBox{kMaxBar + 60, 75, true};
// The ternary legend, a triangle of 150 px with its note below: beside the map, however low.
constexpr TLegendBox kTriangleBox{190, 230, false};

TLegendBox colourBarBox(double mapHeight) {
    if (mapHeight < kMinUpright) return kLyingBarBox;
    return {140, std::min(mapHeight, kMaxBar + 40), false};
}

struct TRgba {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes a pixel, row by row
};

// The raster as a data URI of a PNG made by GDAL's own driver.
std::string pngDataUri(const TRgba& image) {
    registerMapDrivers();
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
    int width, height;           // of the picture
    double mapWidth, mapHeight;  // pixels
    double left, top;
    double legendX, legendY;     // the legend box's corner
};

// About the width of a line of text in the canvas's sans-serif font.
double textWidth(const std::string& text, double size) { return 0.6 * size * static_cast<double>(text.size()); }

// The picture as large as the map, its legend and its texts need: the legend beside a map, or
// below a map too low for it, right of the scale bar.
TLayout layoutFor(const TGridGeometry& g, const TLegendBox& legend, const std::string& title) {
    const double scale = static_cast<double>(kMapPixels) / std::max(g.columns, g.rows);
    TLayout l{};
    l.mapWidth = std::max(1.0, g.columns * scale);
    l.mapHeight = std::max(1.0, g.rows * scale);
    l.left = kLeft;
    l.top = kTop;
    double right = 0, bottom = 0;
    if (!legend.below) {
        l.legendX = l.left + l.mapWidth + kLegendGap;
        l.legendY = l.top;
        right = l.legendX + legend.width;
        bottom = std::max(l.top + l.mapHeight + kBelowMap, l.legendY + legend.height);
    } else {
        l.legendX = std::max(l.left + kCrsTextWidth, l.left + l.mapWidth - legend.width);
        l.legendY = l.top + l.mapHeight + kLegendGap;
        right = std::max(l.left + l.mapWidth, l.legendX + legend.width);
        bottom = std::max(l.top + l.mapHeight + kBelowMap, l.legendY + legend.height);
    }
    right = std::max({right, l.left + kCrsTextWidth, textWidth(title, 15) + 2 * kMargin});
    l.width = static_cast<int>(std::ceil(right + kMargin));
    l.height = static_cast<int>(std::ceil(bottom));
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


// The colour scale as a bar from lo (left) to hi (right), ticks below, title above.
void lyingColourBar(TSvgCanvas& canvas, const TColourScale& colours, double x, double top, double w, double h,
                    double lo, double hi, const std::string& title) {
    const int n = colours.classes();
    const double classWidth = w / n;
    for (int k = 0; k < n; ++k)
        canvas.rect(x + k * classWidth, top, classWidth + 0.5, h, "fill=\"" + colourText(colours.colour(k)) + "\"");
    canvas.rect(x, top, w, h, "fill=\"none\" stroke=\"#000\"");
    const TAxisScale scale(lo, hi, x, x + w);
    const std::vector<double> ticks = scale.ticks(5);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (double t : ticks) {
        const double px = scale.pixel(t);
        canvas.line(px, top + h, px, top + h + 4, "stroke=\"#000\"");
        canvas.text(px, top + h + 16, tickText(t, step), "middle", 11);
    }
    canvas.text(x + w / 2, top - 8, title, "middle", 12);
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
    const double scale = static_cast<double>(kMapPixels) / std::max(g.columns, g.rows);
    const TLegendBox box = colourBarBox(std::max(1.0, g.rows * scale));
    const TLayout l = layoutFor(g, box, title);
    TSvgCanvas canvas(l.width, l.height);
    drawFrame(canvas, l, g, projection, title, pngDataUri(image));
    if (!box.below)
        canvas.colourBar(colours, l.legendX + 50, l.legendY + 25, 18, box.height - 40, lo, hi, title);
    else
        lyingColourBar(canvas, colours, l.legendX + 30, l.legendY + 25, kMaxBar, 18, lo, hi, title);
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
    const std::string title = "Ternary image of K, eTh and eU";
    const TLayout l = layoutFor(g, kTriangleBox, title);
    TSvgCanvas canvas(l.width, l.height);
    drawFrame(canvas, l, g, projection, title, pngDataUri(image));
    // The legend: a triangle whose corners are pure K, Th and U, mixed in between.
    constexpr int kSteps = 24;
    const double size = 150, x0 = l.legendX + 20, y0 = l.legendY + 30 + size * 0.866;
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
    canvas.text(x0 + size / 2, y0 + 36, "K red, eTh green, eU blue,", "middle", 11);
    canvas.text(x0 + size / 2, y0 + 50, "1st to 99th percentile", "middle", 11);
    writeSvgAsPng(fileName, canvas.document());
}

}  // namespace qdat
