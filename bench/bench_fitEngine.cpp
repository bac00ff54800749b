// The calibration object fits every stabilized spectrum, and the gain search fits each
// candidate: a 300-channel, 4-nuclide solve must stay within a few tens of microseconds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "gammatools/gammatools_FitEngine.h"

namespace {

constexpr uint16_t kChannels = 300;
constexpr uint16_t kNuclides = 4;
const float kTruth[kNuclides] = {12.0f, 3.5f, 7.25f, 0.0f};

struct FitProblem {
    std::vector<std::vector<float>> spectra;
    std::vector<float> measured;
};

// Peaks on a falling continuum; the measurement is an exact mixture, so every mode must
// return the mixture's coefficients.
FitProblem makeProblem() {
    FitProblem p;
    const double centers[kNuclides] = {146, 61, 83, 66};
    for (uint16_t j = 0; j < kNuclides; ++j) {
        std::vector<float> s(kChannels);
        for (uint16_t i = 0; i < kChannels; ++i) {
            const double t = (i - centers[j]) / (4.0 + j);
            s[i] = static_cast<float>(40.0 * std::exp(-0.5 * t * t) + (8.0 - j) * std::exp(-0.01 * (j + 1) * i));
        }
        p.spectra.push_back(s);
    }
    p.measured.assign(kChannels, 0.0f);
    for (uint16_t j = 0; j < kNuclides; ++j)
        for (uint16_t i = 0; i < kChannels; ++i) p.measured[i] += kTruth[j] * p.spectra[j][i];
    return p;
}

void checkedSolve(qdat::TFitEngine& engine, const FitProblem& p, qdat::TFitMode mode) {
    if (!engine.solve(p.measured, mode)) throw std::logic_error("fit failed");
    for (uint16_t j = 0; j < kNuclides; ++j)
        if (std::fabs(engine.getConcentration(j) - kTruth[j]) > 1e-4f) throw std::logic_error("wrong concentration");
}

void runSolve(benchmark::State& state, qdat::TFitMode mode) {
    const FitProblem p = makeProblem();
    qdat::TFitEngine engine(kNuclides, kChannels);
    for (uint16_t j = 0; j < kNuclides; ++j) engine.setStandardSpectrum(j, p.spectra[j]);
    engine.setAnalysisWindow(3, 290);
    checkedSolve(engine, p, mode);  // also fills the singularity cache
    for (auto _ : state) benchmark::DoNotOptimize(engine.solve(p.measured, mode));
    checkedSolve(engine, p, mode);
}

void BM_FitEngineChiSquared(benchmark::State& state) { runSolve(state, qdat::fmChiSquared); }
void BM_FitEngineNNLS(benchmark::State& state) { runSolve(state, qdat::fmNNLS); }

BENCHMARK(BM_FitEngineChiSquared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitEngineNNLS)->Unit(benchmark::kMicrosecond);

}  // namespace
