/*
 * Builds the spectrum picture for a set of rows of a GSF file. parseRows turns the user's row text
 * into inclusive ranges. The constructor stabilizes each row with the fitter's tools, sums the
 * count channels and live times, and fits the sum once, keeping the results. svg then draws the
 * measured sum, the fitted total and each fitted component as step lines on a log count axis over
 * energy, shades the analysis window and adds a legend, taking the nuclide lines from legendLine.
 */
#include "gsftool/gsftool_spectrumPlot.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "gammatools/gammatools_nuclides.h"
#include "gsftool/gsftool_fitCSV.h"
#include "gsftool/gsftool_svgCanvas.h"
#include "platform/platform_error.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

// The plot area's pixel edges inside the kWidth by kHeight picture.
constexpr int kLeft = 90, kRight = 860, kTop = 50, kBottom = 530;
constexpr int kFirstCountChannel = 2;  // channels 0 and 1 hold the live time and chi scaler
// Channel k spans k * 10 to (k + 1) * 10 keV.
constexpr double kKeVPerChannel = 10.0;
constexpr double kDecadesShown = 7.0;  // below the largest count
// The colours repeat when there are more than eight components.
constexpr const char* kComponentColours[] = {"#1f6fb4", "#e07b00", "#2a9d3a", "#8c4fb8", "#8c564b",
                                             "#d4489a", "#6b6b6b", "#17a3b8"};

// from_chars must consume the whole text and skips no spaces, so " 5", "5a" and "" are all
// rejected. The message quotes the whole input, not just the bad item.
int32_t parseRow(std::string_view text, int32_t rowCount, const std::string& whole) {
    int32_t value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value >= rowCount)
        throw EQdatError("Invalid rows \"" + whole + "\": give row numbers from 0 to " + std::to_string(rowCount - 1) +
                         ", as 10-69 or 3,5,8-9.");
    return value;
}

// A step line through the channels' values, broken where a value is not positive.
void stepPath(TSvgCanvas& canvas, const TEnergySpectrum& values, const TAxisScale& x, const TAxisScale& y,
              const std::string& attributes) {
    canvas.beginPath(attributes);
    // open records whether the previous channel was drawn, so a gap starts a new subpath with
    // moveTo.
    bool open = false;
    for (int k = kFirstCountChannel; k < kEnergyChannels; ++k) {
        const double v = values[static_cast<size_t>(k)];
        if (!(v > 0) || !std::isfinite(v)) {
            open = false;
            continue;
        }
        // Values outside the axis are drawn on its edge, not outside the plot.
        const double py = y.pixel(std::clamp(v, y.lo(), y.hi()));
        const double x0 = x.pixel(k * kKeVPerChannel), x1 = x.pixel((k + 1) * kKeVPerChannel);
        // Each channel is a horizontal segment; joining it to the previous one at x0 adds the
        // vertical step between them.
        if (open) {
            canvas.lineTo(x0, py);
        } else {
            canvas.moveTo(x0, py);
            open = true;
        }
        canvas.lineTo(x1, py);
    }
    canvas.endPath();
}

}  // namespace

TRowRanges TSpectrumPlot::parseRows(const std::string& text, int32_t rowCount) {
    TRowRanges ranges;
    std::string_view rest = text;
    while (true) {
        // With no comma, substr takes the rest, and with no dash the item is a single row. For
        // example, "3,5,8-9" gives (3,3), (5,5) and (8,9). "3," leaves an empty last item, and
        // "8-9-10" leaves "9-10" after the dash, so both are rejected. Repeated or overlapping
        // ranges are kept as given, so the constructor sums their rows more than once.
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const size_t dash = item.find('-');
        const int32_t first = parseRow(item.substr(0, dash), rowCount, text);
        const int32_t last = dash == std::string_view::npos ? first : parseRow(item.substr(dash + 1), rowCount, text);
        if (last < first) throw EQdatError("Invalid rows \"" + text + "\": a range must not end before it starts.");
        ranges.emplace_back(first, last);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return ranges;
}

TSpectrumPlot::TSpectrumPlot(const TGSF& gsf, const TGsfFitter& fitter, const TRowRanges& rows, bool asPPM)
    : gsf_(gsf), tools_(fitter.makeTools()), results_(static_cast<uint16_t>(tools_->getNoOfSS())), asPPM_(asPPM) {
    TEnergySpectrum sum{};
    float live = 0;
    // One scratch buffer is reused across all the rows.
    TGammaSpectra::TScratch scratch;
    for (const auto& [first, last] : rows) {
        for (int32_t r = first; r <= last; ++r) {
            TEnergySpectrum e;
            try {
                e = TGsfFitter::stabilizedRow(gsf, *tools_, r, scratch);
            } catch (const EQdatError& error) {
                // The row number is prefixed, so the user knows which row failed.
                throw EQdatError("row " + std::to_string(r) + ": " + error.what());
            }
            for (int k = kFirstCountChannel; k < kEnergyChannels; ++k) sum[static_cast<size_t>(k)] += e[static_cast<size_t>(k)];
            // Channel 1 is not summed: it keeps the last row's value.
            sum[1] = e[1];
            live += gsf.spectrum(r)->livetime;
        }
    }
    // Channel 0 receives the total live time, as the fit reads it.
    sum[0] = live;
    tools_->fit(sum, live, fitter.mode(), &results_);
}

std::string TSpectrumPlot::legendLine(int j) const {
    const int32_t code = tools_->getNuclideCode(j);
    // f scales the concentration and its uncertainty alike. The unit and number pattern come from
    // the fit CSV's helpers, so the legend matches that file.
    const float f = tools_->fitValueFactor(j, asPPM_);
    const std::string unit = TGsfFitCSV::unitOf(code, asPPM_);
    const char* pattern = TGsfFitCSV::patternOf(unit);
    std::string line = tools_->getNuclideName(j) + ": " + formatNumber(pattern, results_.Conc[static_cast<size_t>(j)] * f) +
                       " \u00b1 " + formatNumber(pattern, results_.sConc[static_cast<size_t>(j)] * f);
    return unit.empty() ? line : line + " " + unit;
}

std::string TSpectrumPlot::svg(const std::string& title) const {
    const float live = results_.Livetime;
    const TEnergySpectrum& measured = results_.Energyspectrum;
    const TEnergySpectrum fitted = tools_->getFittedSpectrum(results_);
    TEnergySpectrum total{};
    std::vector<TEnergySpectrum> parts;
    for (int j = 0; j < tools_->getNoOfSS(); ++j) {
        TEnergySpectrum part = tools_->ConcAsSpectrum(results_, j);
        // Multiplying by the live time puts each component on the measured sum's scale.
        for (float& v : part) v *= live;
        parts.push_back(part);
    }
    for (size_t k = 0; k < total.size(); ++k) total[k] = fitted[k] * live;

    double top = 0;
    for (int k = kFirstCountChannel; k < kEnergyChannels; ++k)
        top = std::max({top, static_cast<double>(measured[static_cast<size_t>(k)]), static_cast<double>(total[static_cast<size_t>(k)])});
    // Without any positive finite count, the axis falls back to a top of 1.
    if (!(top > 0) || !std::isfinite(top)) top = 1;
    // Example: top 8000 gives 12000 and log10 4.08, which rounds up to a top of 1e5. The factor
    // 1.5 leaves room above the data.
    const double hi = std::pow(10.0, std::ceil(std::log10(top * 1.5)));
    double lo = hi;
    for (int k = kFirstCountChannel; k < kEnergyChannels; ++k) {
        const double v = measured[static_cast<size_t>(k)];
        if (v > 0) lo = std::min(lo, v);
    }
    // Example: a smallest count of 3 gives 1.5, whose decade below is 1. The bottom is at most
    // kDecadesShown decades under hi. With no positive measured count, lo starts at hi and ends a
    // decade or more below it.
    lo = std::max(std::pow(10.0, std::floor(std::log10(lo / 2))), hi / std::pow(10.0, kDecadesShown));
    const TAxisScale x(0, kEnergyChannels * kKeVPerChannel, kLeft, kRight);
    // The pixel range is reversed, so lo sits at the bottom edge.
    const TAxisScale y(lo, hi, kBottom, kTop, true);

    TSvgCanvas canvas(kWidth, kHeight);
    canvas.text(kWidth / 2.0, 28, title, "middle", 15);
    const TAnalysisWindow& window = tools_->AnalysisWindow;
    // ULD + 1 makes the shading cover the last window channel's whole width; both edges are
    // clamped to the spectrum.
    const double w0 = x.pixel(std::clamp(window.LLD, 0, kEnergyChannels) * kKeVPerChannel);
    const double w1 = x.pixel(std::clamp(window.ULD + 1, 0, kEnergyChannels) * kKeVPerChannel);
    // The window is drawn first, so the curves lie over it; the measured line goes first and the
    // total fit last, on top.
    canvas.rect(w0, kTop, w1 - w0, kBottom - kTop, "fill=\"#eeeeee\"");
    canvas.rect(kLeft, kTop, kRight - kLeft, kBottom - kTop, "fill=\"none\" stroke=\"#000\"");
    stepPath(canvas, measured, x, y, "fill=\"none\" stroke=\"#000\" stroke-width=\"1.2\"");
    for (size_t j = 0; j < parts.size(); ++j) {
        const std::string colour = kComponentColours[j % std::size(kComponentColours)];
        stepPath(canvas, parts[j], x, y, "fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1\"");
    }
    stepPath(canvas, total, x, y, "fill=\"none\" stroke=\"#d62728\" stroke-width=\"1.2\"");
    canvas.horizontalAxis(x, kBottom, "Energy (keV)");
    canvas.verticalAxis(y, kLeft, "Counts per 10 keV channel");

    // Legend, top right inside the plot area.
    double ly = kTop + 18;
    // Each entry draws a colour swatch and its text, then moves down 16 pixels.
    const auto entry = [&](const std::string& colour, const std::string& text) {
        canvas.line(kRight - 250, ly - 4, kRight - 228, ly - 4, "stroke=\"" + colour + "\" stroke-width=\"2\"");
        canvas.text(kRight - 222, ly, text, "start", 11);
        ly += 16;
    };
    entry("#000", "Measured, live time " + formatNumber("0.0", live) + " s");
    entry("#d62728", "Fit, chi2 measure " + formatNumber("0.000", results_.rmsq));
    for (size_t j = 0; j < parts.size(); ++j)
        entry(kComponentColours[j % std::size(kComponentColours)], legendLine(static_cast<int>(j)));
    return canvas.document();
}

}  // namespace qdat
