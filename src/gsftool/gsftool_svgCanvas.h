#pragma once
// A small writer of SVG pictures: the document frame, shapes, text, a discrete colour scale
// and axes with ticks at round numbers. Coordinates are pixels of the picture, written with
// one decimal; every text is escaped for XML.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qdat {

struct TRGB {
    uint8_t r = 0, g = 0, b = 0;
};

// "#rrggbb".
std::string colourText(TRGB colour);

// A perceptually ordered scale from dark blue over green to yellow, cut into `classes`
// colours; value positions outside [0, 1] take the end colours.
class TColourScale {
public:
    explicit TColourScale(int classes = 32);
    int classes() const { return static_cast<int>(colours_.size()); }
    // Class of a position in [0, 1]; NaN gives class 0.
    int classOf(double position) const;
    TRGB colour(int colourClass) const { return colours_[static_cast<size_t>(colourClass)]; }

private:
    std::vector<TRGB> colours_;
};

// A linear or base-10 logarithmic mapping of data values onto a pixel interval.
class TAxisScale {
public:
    TAxisScale(double lo, double hi, double pixelLo, double pixelHi, bool logarithmic = false);
    double pixel(double value) const;
    double lo() const { return lo_; }
    double hi() const { return hi_; }
    bool logarithmic() const { return log_; }
    // Tick values inside [lo, hi]: round steps of 1, 2 or 5 times a power of ten giving about
    // `wanted` ticks; decades on a logarithmic scale.
    std::vector<double> ticks(int wanted = 6) const;

private:
    double lo_, hi_, pixelLo_, pixelHi_;
    bool log_;
};

// Text of a tick value: as many decimals as the tick step needs, none on a log scale.
std::string tickText(double value, double step);

class TSvgCanvas {
public:
    TSvgCanvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Appends raw markup (already escaped).
    void raw(std::string_view markup) { body_.append(markup); }
    void rect(double x, double y, double w, double h, std::string_view attributes);
    void line(double x1, double y1, double x2, double y2, std::string_view attributes);
    // anchor: "start", "middle" or "end"; rotate: degrees about (x, y).
    void text(double x, double y, std::string_view content, std::string_view anchor = "start",
              int fontSize = 12, double rotate = 0);
    // Opens / closes a path element; between them, moveTo / lineTo add its data.
    void beginPath(std::string_view attributes);
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    // A zero-length segment: with round caps, a dot of the stroke's width.
    void dotAt(double x, double y);
    void endPath();

    // Axis ticks, tick labels and title below (horizontal) or left of (vertical) the plot
    // area [left, right] x [top, bottom].
    void horizontalAxis(const TAxisScale& scale, double bottom, std::string_view title,
                        const std::vector<std::string>* labels = nullptr);
    void verticalAxis(const TAxisScale& scale, double left, std::string_view title);
    // The colour scale as a bar of its classes from `lo` (bottom) to `hi` (top) with ticks.
    void colourBar(const TColourScale& colours, double x, double top, double w, double h,
                   double lo, double hi, std::string_view title);

    // The whole document.
    std::string document() const;

private:
    void number(double v);
    // ` name="v"`.
    void attribute(const char* name, double v);
    // An empty element with numeric attributes, then the given ones.
    void element(const char* tag, std::initializer_list<std::pair<const char*, double>> numbers,
                 std::string_view attributes);
    int width_;
    int height_;
    std::string body_;
    bool pathEmpty_ = true;
};

// XML character escaping of a text (&, <, >, " and '); bytes below 0x20 other than tab and
// line ends, which XML does not allow, become "?".
std::string xmlEscape(std::string_view text);

}  // namespace qdat
