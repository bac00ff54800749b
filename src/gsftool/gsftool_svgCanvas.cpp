/*
 * Writes SVG pictures as text and provides the scales the plots draw with. TSvgCanvas appends each
 * element to body_ as it is drawn, with numbers at one decimal and text escaped; document wraps
 * body_ in the XML header and an svg root with a white background. Paths must go beginPath, then
 * moveTo, lineTo or dotAt, then endPath, because they append into one open d attribute. TAxisScale
 * maps values to pixels, linearly or by decade, and proposes ticks, which the axis and colour bar
 * methods label. TColourScale splits 0 to 1 into classes coloured by interpolating the stops.
 */
#include "gsftool/gsftool_svgCanvas.h"

#include <algorithm>
#include <cmath>

#include "platform/platform_numberText.h"
#include "platform/platform_utf8.h"

namespace qdat {

namespace {

// Stops of the colour scale, evenly spaced from 0 to 1.
constexpr std::array<TRGB, 7> kStops{{
    {68, 1, 84}, {68, 57, 131}, {49, 104, 142}, {33, 145, 140}, {53, 183, 121}, {144, 215, 67}, {253, 231, 37},
}};

constexpr const char* kFont = "font-family=\"sans-serif\"";

// Example: position 0.5 scales to 3, which is stop 3 exactly. Position 1 scales to 6, so the min
// gives i = 5 and f = 1, which is the last stop; this keeps i + 1 in range.
TRGB interpolate(double position) {
    const double scaled = std::clamp(position, 0.0, 1.0) * static_cast<double>(kStops.size() - 1);
    const auto i = std::min(static_cast<size_t>(scaled), kStops.size() - 2);
    const double f = scaled - static_cast<double>(i);
    const auto mix = [f](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::lround(a + f * (static_cast<double>(b) - a)));
    };
    return {mix(kStops[i].r, kStops[i + 1].r), mix(kStops[i].g, kStops[i + 1].g), mix(kStops[i].b, kStops[i + 1].b)};
}

// These are the character ranges XML 1.0 allows; surrogates and U+FFFE and U+FFFF are excluded.
bool allowedInXML(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           c >= 0x10000;
}

// The step between the ticks of a linear scale.
double tickStep(double span, int wanted) {
    // Example: span 87 with 6 wanted ticks gives raw 14.5 and power 10; 10 is too small, so the
    // step is 20. A raw value of 7 * power gets 10 * power. A wanted count of zero or less counts
    // as 1.
    const double raw = span / std::max(wanted, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    return 10.0 * power;
}

}  // namespace

std::string colourText(TRGB colour) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "#";
    for (uint8_t v : {colour.r, colour.g, colour.b}) {
        // High nibble first, in lowercase, so {255, 0, 16} becomes "#ff0010".
        text += kHex[v >> 4];
        text += kHex[v & 15];
    }
    return text;
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const TUTF8Char c = decodeUTF8(text, pos);
        const std::string_view bytes = text.substr(pos, c.length);
        pos += c.length;
        // Invalid UTF-8 and characters that XML forbids each become one '?'.
        if (!c.valid || !allowedInXML(c.codePoint)) {
            out += '?';
            continue;
        }
        switch (c.codePoint) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Both quote characters are escaped, so the result can go inside an attribute as well
            // as between tags.
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // Any other character keeps its original bytes.
            default: out.append(bytes);
        }
    }
    return out;
}

// ---- colour scale

TColourScale::TColourScale(int classes) {
    // At least two classes, so classes - 1 is never zero and the first and last classes get the
    // two ends of the ramp.
    classes = std::max(classes, 2);
    for (int k = 0; k < classes; ++k) colours_.push_back(interpolate(static_cast<double>(k) / (classes - 1)));
}

int TColourScale::classOf(double position) const {
    // NaN is the only value not equal to itself; it goes to class 0.
    if (!(position == position)) return 0;
    // Example: with 5 classes, position 0.5 scales to 2.5, which is class 2; position 1 scales to
    // 5, and the min turns that into class 4.
    const double scaled = std::clamp(position, 0.0, 1.0) * classes();
    return std::min(static_cast<int>(scaled), classes() - 1);
}

// ---- axis scale

TAxisScale::TAxisScale(double lo, double hi, double pixelLo, double pixelHi, bool logarithmic)
    : lo_(lo), hi_(hi), pixelLo_(pixelLo), pixelHi_(pixelHi), log_(logarithmic) {
    if (log_) {
        // The bottom is at least 1e-300, so its log10 is finite, and the top is at least one
        // decade above it.
        lo_ = std::max(lo_, 1e-300);
        hi_ = std::max(hi_, lo_ * 10.0);
    } else if (!(hi_ > lo_)) {
        // A single value: a unit interval around it.
        const double half = std::max(std::fabs(lo_) * 0.01, 0.5);
        lo_ -= half;
        hi_ = lo_ + 2 * half;
    }
}

double TAxisScale::pixel(double value) const {
    double f;
    if (log_) {
        // f is 0 at lo and 1 at hi. Values outside that range give pixels beyond the ends, because
        // nothing is clamped here.
        f = (std::log10(std::max(value, 1e-300)) - std::log10(lo_)) / (std::log10(hi_) - std::log10(lo_));
    } else {
        f = (value - lo_) / (hi_ - lo_);
    }
    // pixelLo may be greater than pixelHi, as on a vertical axis where y grows downwards.
    return pixelLo_ + f * (pixelHi_ - pixelLo_);
}

std::vector<double> TAxisScale::ticks(int wanted) const {
    std::vector<double> out;
    if (log_) {
        // A log scale is ticked at whole decades only, so 3 to 2000 gives 10, 100 and 1000.
        for (double e = std::ceil(std::log10(lo_)); e <= std::floor(std::log10(hi_)); e += 1.0)
            out.push_back(std::pow(10.0, e));
        return out;
    }
    const double step = tickStep(hi_ - lo_, wanted);
    // The tolerance lets hi itself be a tick despite rounding. Example: 0 to 87 with 5 wanted
    // gives a step of 20 and ticks 0, 20, 40, 60 and 80.
    for (double k = std::ceil(lo_ / step); k * step <= hi_ + step * 1e-9; k += 1.0) {
        out.push_back(k * step);
        if (out.size() > 100) break;  // never more than a screen can show
    }
    return out;
}

std::string tickText(double value, double step) {
    int decimals = 0;
    // The - 1e-9 keeps exact powers of ten from gaining a decimal through rounding. Step 0.1 gives
    // 1 decimal, 0.2 gives 1 and 0.05 gives 2; steps of 1 or more give none.
    if (step > 0 && step < 1) decimals = std::min(12, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    // A rounding residue such as 1e-17 from k * step is printed as 0.
    if (std::fabs(value) < step * 1e-6) value = 0;
    std::string pattern = decimals == 0 ? "0" : "0." + std::string(static_cast<size_t>(decimals), '0');
    return formatNumber(pattern, value);
}

// ---- canvas

TSvgCanvas::TSvgCanvas(int width, int height) : width_(width), height_(height) {}

// Non-finite values are written as 0, so the SVG stays parsable.
void TSvgCanvas::number(double v) { appendFormatNumber(body_, "0.0", std::isfinite(v) ? v : 0.0); }

void TSvgCanvas::attribute(const char* name, double v) {
    body_ += ' ';
    body_ += name;
    body_ += "=\"";
    number(v);
    body_ += '"';
}

void TSvgCanvas::element(const char* tag, std::initializer_list<std::pair<const char*, double>> numbers,
                         std::string_view attributes) {
    body_ += '<';
    body_ += tag;
    for (const auto& [name, v] : numbers) attribute(name, v);
    body_ += ' ';
    // The attribute text is inserted as it is, without escaping, so callers must pass well-formed
    // attributes.
    body_.append(attributes);
    body_ += "/>\n";
}

void TSvgCanvas::rect(double x, double y, double w, double h, std::string_view attributes) {
    // Negative sizes become 0, because SVG does not allow a negative width or height.
    element("rect", {{"x", x}, {"y", y}, {"width", std::max(w, 0.0)}, {"height", std::max(h, 0.0)}}, attributes);
}

void TSvgCanvas::line(double x1, double y1, double x2, double y2, std::string_view attributes) {
    element("line", {{"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}}, attributes);
}

void TSvgCanvas::text(double x, double y, std::string_view content, std::string_view anchor, int fontSize,
                      double rotate) {
    body_ += "<text";
    attribute("x", x);
    attribute("y", y);
    body_ += " font-size=\"" + std::to_string(fontSize) + "\" text-anchor=\"";
    body_.append(anchor);
    body_ += "\"";
    if (rotate != 0) {
        // The rotation turns about the text's own anchor point.
        body_ += " transform=\"rotate(";
        number(rotate);
        body_ += ' ';
        number(x);
        body_ += ' ';
        number(y);
        body_ += ")\"";
    }
    body_ += '>';
    body_ += xmlEscape(content);
    body_ += "</text>\n";
}

void TSvgCanvas::beginPath(std::string_view attributes) {
    body_ += "<path ";
    body_.append(attributes);
    body_ += " d=\"";
    // pathEmpty_ records whether a moveTo has written anything yet, so the first command gets no
    // leading space.
    pathEmpty_ = true;
}

void TSvgCanvas::moveTo(double x, double y) {
    body_ += pathEmpty_ ? "M" : " M";
    number(x);
    body_ += ' ';
    number(y);
    pathEmpty_ = false;
}

void TSvgCanvas::lineTo(double x, double y) {
    // A lineTo must follow a moveTo within the same path.
    body_ += 'L';
    number(x);
    body_ += ' ';
    number(y);
}

void TSvgCanvas::dotAt(double x, double y) {
    moveTo(x, y);
    // A zero-length horizontal segment, which a stroke with round or square caps shows as a dot.
    body_ += "h0";
}

void TSvgCanvas::endPath() {
    // An element without path data is still well formed: an empty move to the corner.
    if (pathEmpty_) body_ += "M0 0";
    body_ += "\"/>\n";
}

void TSvgCanvas::horizontalAxis(const TAxisScale& scale, double bottom, std::string_view title,
                                const std::vector<std::string>* labels) {
    const std::vector<double> ticks = scale.ticks();
    // The spacing of the first two ticks sets the number of decimals in the labels; with a single
    // tick it is 1.
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (size_t i = 0; i < ticks.size(); ++i) {
        const double x = scale.pixel(ticks[i]);
        line(x, bottom, x, bottom + 5, "stroke=\"#000\"");
        // Given labels replace the numbers by index; otherwise log ticks use numberToText and
        // linear ticks use tickText.
        const std::string label =
            labels != nullptr && i < labels->size() ? (*labels)[i] : (scale.logarithmic() ? numberToText(ticks[i])
                                                                                          : tickText(ticks[i], step));
        text(x, bottom + 18, label, "middle", 11);
    }
    text((scale.pixel(scale.lo()) + scale.pixel(scale.hi())) / 2, bottom + 38, title, "middle", 13);
}

void TSvgCanvas::verticalAxis(const TAxisScale& scale, double left, std::string_view title) {
    const std::vector<double> ticks = scale.ticks();
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (double t : ticks) {
        const double y = scale.pixel(t);
        line(left - 5, y, left, y, "stroke=\"#000\"");
        text(left - 8, y + 4, scale.logarithmic() ? numberToText(t) : tickText(t, step), "end", 11);
    }
    const double middle = (scale.pixel(scale.lo()) + scale.pixel(scale.hi())) / 2;
    // The title is rotated a quarter turn anticlockwise about its anchor and placed 62 pixels left
    // of the axis, centred on it.
    text(left - 62, middle, title, "middle", 13, -90);
}

void TSvgCanvas::colourBar(const TColourScale& colours, double x, double top, double w, double h, double lo,
                           double hi, std::string_view title) {
    const int n = colours.classes();
    // Classes are stacked from the bottom, so class 0, the lowest values, sits at the foot of the
    // bar.
    const double classHeight = h / n;
    for (int k = 0; k < n; ++k) {
        // Slightly taller than a class, so that no hairline gaps show between them.
        rect(x, top + h - (k + 1) * classHeight, w, classHeight + 0.5, "fill=\"" + colourText(colours.colour(k)) + "\"");
    }
    rect(x, top, w, h, "fill=\"none\" stroke=\"#000\"");
    // The scale runs from lo at the bottom of the bar to hi at its top, always linear.
    const TAxisScale scale(lo, hi, top + h, top);
    const std::vector<double> ticks = scale.ticks(5);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (double t : ticks) {
        const double y = scale.pixel(t);
        line(x + w, y, x + w + 4, y, "stroke=\"#000\"");
        text(x + w + 7, y + 4, tickText(t, step), "start", 11);
    }
    text(x + w / 2, top - 10, title, "middle", 12);
}

// The document is assembled anew on each call and body_ is left unchanged, so it can be called
// again.
std::string TSvgCanvas::document() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width_) + "\" height=\"" +
           std::to_string(height_) + "\" viewBox=\"0 0 " + std::to_string(width_) + " " + std::to_string(height_) +
           "\" " + kFont + ">\n";
    // The white background rect comes first, so everything in body_ is drawn over it.
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    out += body_;
    out += "</svg>\n";
    return out;
}

}  // namespace qdat
