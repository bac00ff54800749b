// Stabilization, fit and gain search on a simulated 512-channel spectrum of 10 seconds, with
// the simulator's calibration. Every benchmark checks its answer first; the gain searches also
// count the heap allocations they make (none are allowed once the object's buffers exist).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "gammatools/gammatools_GammaTools.h"
#include "lib/sim_calibrationText.h"
#include "lib/sim_randomSource.h"
#include "lib/sim_surveySimulator.h"

namespace {

std::atomic<uint64_t> gAllocations{0};

}  // namespace

// Every allocation of the benchmark program is counted. Not inlined, so the compiler does not
// pair the malloc inside with the delete expressions of the program.
__attribute__((noinline)) void* operator new(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using qdat::TFitresults;
using qdat::TGammaSpectrum;
using qdat::TGammaTools;

constexpr double kTrueA1 = 0.6037;
constexpr float kLive = 10.0f;

struct TSetup {
    qdat::TSurveySimulator sim{options()};
    std::unique_ptr<TGammaTools> tools;
    TGammaSpectrum spectrum{512};

    static qdat::TSurveyOptions options() {
        qdat::TSurveyOptions o;
        o.spectra = 1;
        return o;
    }
};

const TSetup& setup() {
    static const TSetup s = [] {
        TSetup setup;
        const qdat::TSurveySimulator& sim = setup.sim;
        setup.tools = qdat::simCalibrationTools(sim.calibration());
        const qdat::TSimEnergyCalibration& nominal = sim.nominalCalibration();
        std::vector<double> rates;
        sim.model().expectedMCARates(qdat::TDetectorModel::referenceAmounts(), {nominal.a0, kTrueA1, nominal.a2},
                                     512, rates);
        qdat::TRandomSource random(3);
        qdat::TMCASpectrum counts(512);
        for (size_t j = 0; j < counts.size(); ++j) counts[j] = static_cast<float>(random.poisson(rates[j] * kLive));
        setup.spectrum.setData(0, kLive, counts, static_cast<float>(nominal.a1), false);
        return setup;
    }();
    return s;
}

void BM_Stabilize_512(benchmark::State& state) {
    const TSetup& s = setup();
    TGammaSpectrum spectrum = s.spectrum;
    spectrum.setStabilization(static_cast<float>(kTrueA1), true);
    qdat::TEnergySpectrum es = s.tools->Stabilize(spectrum, 1.0f);
    // At the true gain the window holds the model's counts, up to counting noise.
    const qdat::TSimEnergyCalibration& nominal = s.sim.nominalCalibration();
    const auto expected = s.sim.model().expectedEnergyRates(qdat::TDetectorModel::referenceAmounts(),
                                                            nominal.edgeKeV(512));
    double found = 0, model = 0;
    for (int i = 30; i <= 290; ++i) {
        found += es[i];
        model += expected[i] * kLive;
    }
    if (!(std::fabs(found - model) < 5 * std::sqrt(model))) {
        state.SkipWithError("the stabilized spectrum does not hold the model's counts");
        return;
    }
    for (auto _ : state) {
        es = s.tools->Stabilize(spectrum, 1.0f);
        benchmark::DoNotOptimize(es);
    }
}
BENCHMARK(BM_Stabilize_512);

void BM_ChiSqFit(benchmark::State& state) {
    const TSetup& s = setup();
    TGammaSpectrum spectrum = s.spectrum;
    spectrum.setStabilization(static_cast<float>(kTrueA1), true);
    const qdat::TEnergySpectrum es = s.tools->Stabilize(spectrum, 1.0f);
    TFitresults r(static_cast<uint16_t>(s.tools->getNoOfSS()));
    s.tools->ChiSqFit(es, kLive, &r);
    const qdat::TNuclideAmounts truth = qdat::TDetectorModel::referenceAmounts();
    for (int j = 0; j < qdat::cSimNuclideCount; ++j) {
        if (!(std::fabs(r.Conc[j] - truth[j]) < 4 * r.sConc[j])) {
            state.SkipWithError("a concentration lies more than 4 uncertainties from the truth");
            return;
        }
    }
    for (auto _ : state) {
        s.tools->ChiSqFit(es, kLive, &r);
        benchmark::DoNotOptimize(r.Chi2);
    }
}
BENCHMARK(BM_ChiSqFit);

// state.range(0): 1 for a full search over (0.3, 3.0), 0 for one around the current gain.
// state.range(1): 1 for a search on one thread (an observer keeps it there), 0 for the search
// as the export runs it (two threads when the process may use two processors).
void BM_UpdateStabilization(benchmark::State& state) {
    const TSetup& s = setup();
    const bool full = state.range(0) != 0;
    s.tools->Stabinterval = {0.3f, 3.0f};
    int fits = 0;
    if (state.range(1) != 0)
        s.tools->setNotifyStabUpdate([&fits](const qdat::TEnergySpectrum&, float, const TFitresults&) { ++fits; });
    else
        s.tools->setNotifyStabUpdate(nullptr);
    TGammaSpectrum spectrum = s.spectrum;
    const float start = spectrum.A1;
    s.tools->UpdateStabilization(spectrum, full, 0.01f);  // sizes the search's buffers
    if (!(std::fabs(spectrum.A1 - kTrueA1) < 0.005)) {
        state.SkipWithError("the search did not find the gain");
        return;
    }
    uint64_t allocations = 0;
    for (auto _ : state) {
        spectrum.A1 = start;
        const uint64_t before = gAllocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(s.tools->UpdateStabilization(spectrum, full, 0.01f));
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) state.SkipWithError("the gain search allocated on the heap");
}
BENCHMARK(BM_UpdateStabilization)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"full", "oneThread"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
