// Any bytes as a GSF file through the work of qdat_gsf: the summary, the fit of every row on
// two threads with its CSV table, the results stored in the file and read back, both
// pictures, and the maps of its positions by both gridding methods. A file that does not read, or a calibration the fit refuses, must end in a clean
// error; whatever reads must give a table of one line per row with as many cells as its
// header, an output grid of one row per row, and complete SVG documents.
// Reproduce a crash with: fuzz_gsfTool <crash-file>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gridfiles/unit_GSF.h"
#include "gsftool/gsftool_fitCSV.h"
#include "gsftool/gsftool_fitter.h"
#include "gsftool/gsftool_info.h"
#include "gsftool/gsftool_map.h"
#include "gsftool/gsftool_spectrumPlot.h"
#include "gsftool/gsftool_trackPlot.h"
#include "platform/platform_error.h"
#include "platform/platform_stream.h"

namespace {

constexpr size_t kMaxInput = 256 * 1024;
// Rows fitted: a fit's cost grows with the cube of the standard spectra, which a small input
// can make many of.
constexpr int32_t kMaxFittedRows = 200;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_gsfTool: %s\n", what);
        std::abort();
    }
}

bool completeSvg(const std::string& svg) {
    return svg.rfind("<?xml", 0) == 0 && svg.size() > 7 && svg.compare(svg.size() - 7, 7, "</svg>\n") == 0;
}

void checkTable(const qdat::TGSF& gsf, const qdat::TGsfFitTable& table) {
    require(table.rows() == gsf.rows(), "a fit table row per grid row");
    const qdat::TGsfFitCSV csv(gsf, table, true);
    const std::string header = csv.headerLine();
    const auto cells = std::count(header.begin(), header.end(), ',');
    for (int32_t r = 0; r < table.rows(); ++r) {
        std::string line;
        csv.appendRow(line, r);
        require(std::count(line.begin(), line.end(), ',') == cells, "a CSV line with another number of cells");
        require(std::count(line.begin(), line.end(), '\n') == 1 && line.back() == '\n', "a CSV row of one line");
    }
}

void storeAndReadBack(qdat::TGSF& gsf, const qdat::TGsfFitTable& table) {
    qdat::storeFitResults(gsf, table, true);
    qdat::TMemoryStream stream;
    gsf.serializeToStream(stream);
    stream.setPosition(0);
    qdat::TGSF back;
    back.serializeFromStream(stream);
    require(back.getOutput().rows() == gsf.rows(), "stored results read back with their rows");
    require(back.asPPM(), "stored results read back in ppm");
}

void draw(const qdat::TGSF& gsf, const qdat::TGsfFitter& fitter, const qdat::TGsfFitTable& table) {
    std::vector<double> values(static_cast<size_t>(gsf.rows()));
    for (int32_t r = 0; r < gsf.rows(); ++r) values[static_cast<size_t>(r)] = table.concentration(r, 0);
    require(completeSvg(qdat::TTrackPlot::fromGsf(gsf, values, "t", "v").svg()), "a complete track picture");
    if (gsf.rows() == 0) return;
    try {
        const qdat::TSpectrumPlot plot(gsf, fitter, qdat::TSpectrumPlot::parseRows("0-" + std::to_string(gsf.rows() - 1), gsf.rows()), true);
        require(completeSvg(plot.svg("s")), "a complete spectrum picture");
    } catch (const qdat::EQdatError&) {
        // A row that cannot be stabilized stops the sum; the fit reported it already.
    }
}

// Maps the first concentration: a file that cannot be mapped raises a clean error, one that
// can gives grids of the geometry's size with finite values or none.
void map(const qdat::TGSF& gsf, const qdat::TGsfFitTable& table) {
    std::vector<double> values(static_cast<size_t>(gsf.rows()));
    for (int32_t r = 0; r < gsf.rows(); ++r) values[static_cast<size_t>(r)] = table.concentration(r, 0);
    for (bool nearest : {false, true}) {
        try {
            const qdat::TGsfMap map(gsf, "f.gsf", {0, 0, nearest, 0, 1});
            // Small inputs can spread a few rows over a continent.
            if (map.geometry().nodes() > 200000) return;
            const qdat::TMapGrid grid = map.grid({"c", "c", values});
            require(grid.values.size() == map.geometry().nodes(), "a grid of its geometry's size");
            for (float v : grid.values) require(std::isfinite(v) || std::isnan(v), "a grid value infinite");
        } catch (const qdat::EQdatError&) {
            // No positions, one place, or no value to grid.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    qdat::TMemoryStream in(std::string(reinterpret_cast<const char*>(data), size));
    qdat::TGSF gsf;
    try {
        gsf.serializeFromStream(in);
    } catch (const qdat::EQdatError&) {
        return 0;
    }
    const std::vector<std::string> lines = qdat::TGsfInfo(gsf).lines("f.gsf");
    require(!lines.empty() && lines.front() == "File: f.gsf", "a summary");
    if (gsf.rows() > kMaxFittedRows) gsf.removeRow(kMaxFittedRows, gsf.rows() - kMaxFittedRows);
    for (qdat::TFitMode mode : {qdat::fmChiSquared, qdat::fmNNLS, qdat::fmWindows}) {
        try {
            const qdat::TGsfFitter fitter(gsf, {mode, 2});
            const qdat::TGsfFitTable table = fitter.run();
            require(table.failedRows == 0 || !table.firstFailure.empty(), "a failed row without its message");
            checkTable(gsf, table);
            if (mode != qdat::fmChiSquared) continue;
            draw(gsf, fitter, table);
            map(gsf, table);
            storeAndReadBack(gsf, table);
        } catch (const qdat::EQdatError&) {
            // A calibration the fit refuses.
        }
    }
    return 0;
}
