/*
 * Times rebinning a 1024-channel spectrum into 512 channels and summing the total counts of a
 * 1024-channel spectrum, both on a fixed-seed noisy test spectrum. Each benchmark checks its
 * result against a direct sum before timing and reports the time per source channel.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "gammatools/Unit_GammaSpectrum.h"

namespace {

// A falling continuum with Poisson-like noise, as an MCA delivers it.
qdat::TMCASpectrum measuredSpectrum(size_t channels) {
    std::mt19937 random(5);
    qdat::TMCASpectrum s(channels);
    for (size_t i = 0; i < channels; ++i) {
        // The mean falls from 2005 at channel 0 to about 741 at channel 150 and never drops below
        // 5.
        std::poisson_distribution<int> counts(2000.0 * std::exp(-static_cast<double>(i) / 150.0) + 5.0);
        s[i] = static_cast<float>(counts(random));
    }
    return s;
}

// Reported as the time per source channel.
benchmark::Counter perChannel(size_t channels) {
    // The rate flag divides channels times iterations by the elapsed time, and kInvert turns that
    // into seconds per channel.
    return benchmark::Counter(static_cast<double>(channels),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RebinSpectrum_1024_to_512(benchmark::State& state) {
    const qdat::TMCASpectrum source = measuredSpectrum(1024);
    qdat::TMCASpectrum target(512);
    qdat::rebinSpectrum(source, target);
    for (size_t i = 0; i < target.size(); ++i) {
        // Exact float equality holds here because the counts are whole numbers far below 2^24.
        if (target[i] != source[2 * i] + source[2 * i + 1]) {
            state.SkipWithError("a target channel is not the sum of its two source channels");
            return;
        }
    }
    for (auto _ : state) {
        qdat::rebinSpectrum(source, target);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_channel"] = perChannel(source.size());
}
BENCHMARK(BM_RebinSpectrum_1024_to_512);

void BM_GetTC_1024(benchmark::State& state) {
    const qdat::TMCASpectrum channels = measuredSpectrum(1024);
    qdat::TGammaSpectrum spectrum(1024);
    spectrum.setSpectrum(channels);
    const double exact = std::accumulate(channels.begin(), channels.end(), 0.0);
    // Bounds outside 0 to 1023 are expected to give the sum of all channels, within a relative
    // 1e-6.
    if (std::fabs(spectrum.getTC(-1, 5000) - exact) > exact * 1e-6) {
        state.SkipWithError("total counts differ from the sum of the channels");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(spectrum.getTC(0, 1023));
    }
    state.counters["time_per_channel"] = perChannel(channels.size());
}
BENCHMARK(BM_GetTC_1024);

}  // namespace
