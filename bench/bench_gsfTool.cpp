// The work of qdat_gsf on a GSF of 20000 one-second spectra of the simulated detector (512
// channels): fitting every row on one and on two threads (rows per second), the CSV table,
// the track picture of 50000 rows and the depth log of 50000 rows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gsftool/gsftool_depthLog.h"
#include "gsftool/gsftool_fitCSV.h"
#include "gsftool/gsftool_fitter.h"
#include "gsftool/gsftool_trackPlot.h"
#include "lib/sim_calibrationText.h"
#include "lib/sim_detectorModel.h"
#include "lib/sim_randomSource.h"

namespace {

constexpr int32_t kRows = 20000;
constexpr int32_t kChannels = 512;

// Builds 20000 one-second rows from one set of expected MCA rates, with fresh Poisson noise per
// row, under a calibration simulated from the same nominal energy calibration. Latitude steps
// every 150 rows, and longitude runs along each group of 150.
std::unique_ptr<qdat::TGSF> survey() {
    const qdat::TDetectorModel model;
    const qdat::TSimEnergyCalibration nominal{-1.0, 0.6, 1.0e-5};
    auto gsf = std::make_unique<qdat::TGSF>();
    gsf->gammaTools()->copyFrom(*qdat::simCalibrationTools(qdat::makeSimCalibration(model, nominal, kChannels, "B1", 1)));
    qdat::TStringList headers;
    for (const char* h : {"Spectrum No", "Timestamp", "Lat", "Lon"}) headers.add(h);
    gsf->getSpectra().MCAchannels = kChannels;
    gsf->Initialize(headers, kRows);
    std::vector<double> rates;
    // The rates are computed once for the reference amounts and reused for every row.
    model.expectedMCARates(qdat::TDetectorModel::referenceAmounts(), nominal, kChannels, rates);
    qdat::TRandomSource random(3);
    qdat::TMCASpectrum counts(kChannels);
    for (int32_t r = 0; r < kRows; ++r) {
        for (int32_t j = 0; j < kChannels; ++j) counts[static_cast<size_t>(j)] = static_cast<float>(random.poisson(rates[static_cast<size_t>(j)]));
        const double day = 45455.0 + r / 86400.0;
        gsf->setValue(0, r, r);
        gsf->setValue(1, r, day);
        // r / 150 is integer division: rows 0 to 149 share latitude 46.9, and rows 150 to 299 get
        // 46.902.
        gsf->setValue(2, r, 46.9 + 0.002 * (r / 150));
        gsf->setValue(3, r, 8.2 + 0.0004 * (r % 150));
        gsf->setSpectrum(r, counts, 1.0f, day);
        // The gain 0.6 matches the 0.6 in the nominal calibration, and the spectrum is marked as
        // stabilised.
        gsf->spectrum(r)->setStabilization(0.6f, true);
    }
    return gsf;
}

const qdat::TGSF& sharedSurvey() {
    // Built on the first call and shared by the fit benchmarks, so the survey is simulated only
    // once per run.
    static const std::unique_ptr<qdat::TGSF> gsf = survey();
    return *gsf;
}

// The fit must find the potassium of the reference soil in the mean before its speed counts.
bool plausible(const qdat::TGsfFitTable& table) {
    double k = 0;
    // Each row's first concentration is divided by the row count before it is added, giving the
    // mean directly.
    for (int32_t r = 0; r < table.rows(); ++r) k += table.concentration(r, 0) / table.rows();
    return table.failedRows == 0 && std::fabs(k - qdat::TDetectorModel::referenceAmounts()[0]) < 10;
}

void BM_GsfFitRows(benchmark::State& state) {
    const qdat::TGSF& gsf = sharedSurvey();
    // range(0), 1 or 2, goes into the fitter's options beside the fit mode; the file's header
    // names these runs one and two threads.
    const qdat::TGsfFitter fitter(gsf, {qdat::fmChiSquared, static_cast<unsigned>(state.range(0))});
    if (!plausible(fitter.run())) return state.SkipWithError("the fit gives other concentrations");
    for (auto _ : state) benchmark::DoNotOptimize(fitter.run());
    state.SetItemsProcessed(state.iterations() * kRows);
}
// UseRealTime reports wall time, so two threads show as more rows per second, while
// MeasureProcessCPUTime reports the CPU time of all threads together.
BENCHMARK(BM_GsfFitRows)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GsfFitCSV(benchmark::State& state) {
    const qdat::TGSF& gsf = sharedSurvey();
    // The table is fitted once, outside the loop, so only the text formatting is timed.
    const qdat::TGsfFitTable table = qdat::TGsfFitter(gsf, {qdat::fmChiSquared, 2}).run();
    const qdat::TGsfFitCSV csv(gsf, table, false);
    for (auto _ : state) {
        std::string text = csv.headerLine();
        for (int32_t r = 0; r < table.rows(); ++r) csv.appendRow(text, r);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GsfFitCSV)->Unit(benchmark::kMillisecond);

void BM_TrackPlot50000(benchmark::State& state) {
    qdat::TTrackPlot plot("t", "x", "y", "v", true);
    for (int i = 0; i < 50000; ++i) {
        const int line = i / 1500;
        const double along = (i % 1500) / 1500.0;
        // There are 1500 points per line, and odd lines run backwards so the track snakes; 50000
        // points give 33 full lines and one of 500 points, each 0.0018 apart.
        plot.add(8.2 + 0.06 * (line % 2 ? 1 - along : along), 46.9 + 0.0018 * line, 400 + 100 * std::sin(i / 700.0));
    }
    size_t bytes = 0;
    for (auto _ : state) bytes = plot.svg().size();
    state.counters["svg_bytes"] = static_cast<double>(bytes);
    state.counters["dots"] = static_cast<double>(plot.dots());
}
BENCHMARK(BM_TrackPlot50000)->Unit(benchmark::kMillisecond);

// A log run down and up again over 100 m, five components.
void BM_DepthLog50000(benchmark::State& state) {
    qdat::TDepthLog log("t", "Depth");
    std::vector<double> depths;
    // Depth swings between 5 and 95 with a period of about 25133 samples, so 50000 samples cover
    // about two periods.
    for (int i = 0; i < 50000; ++i) depths.push_back(50 + 45 * std::sin(i / 4000.0));
    log.setDepths(depths);
    for (int k = 0; k < 5; ++k) {
        std::vector<double> values;
        // Track k centres on 100 (k + 1) with a swing of 20 and a period of its own.
        for (int i = 0; i < 50000; ++i) values.push_back(100 * (k + 1) + 20 * std::sin(i / (300.0 + k)));
        log.addTrack("c" + std::to_string(k), values);
    }
    size_t bytes = 0;
    for (auto _ : state) bytes = log.svg().size();
    // A zero size after the loop means svg produced no picture, and the run is skipped.
    if (bytes == 0) return state.SkipWithError("no picture");
    state.counters["svg_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_DepthLog50000)->Unit(benchmark::kMillisecond);

}  // namespace
