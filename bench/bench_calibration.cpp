/*
 * Times three calibration paths: finding the JSON marker in a 40 MB memory stream, writing a
 * four-nuclide calibration as JSON, and reading one back from its scrambled string form. Each
 * benchmark first checks its operation against a known answer and skips with an error if the
 * answer differs, so a timing is only reported for correct output. fourNuclides builds the
 * calibration that both calibration benchmarks use.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "gammatools/gammatools_GammaTools.h"
#include "platform/platform_stream.h"

namespace {

// Four nuclides with smooth spectra of ordinary non-integral values, as calibrations carry.
std::unique_ptr<qdat::TGammaTools> fourNuclides() {
    qdat::TEnergySpectra spectra(4);
    for (size_t i = 0; i < spectra.size(); ++i) {
        for (size_t k = 0; k < qdat::kEnergyChannels; ++k) {
            // Nuclide i decays over 40 + 30 i channels, and the k % 17 term adds a small sawtooth;
            // for i = 0, k = 40 this gives 0.37 e^-1 + 0.0006, about 0.1367.
            spectra[i][k] = static_cast<float>(0.37 * std::exp(-static_cast<double>(k) / (40.0 + 30.0 * i)) +
                                               1e-4 * static_cast<double>(k % 17));
        }
    }
    qdat::TStringList none(true), names(true);
    for (const char* n : {"40-K", "238-U", "232-Th", "137-Cs"}) names.add(n);
    auto c = std::make_unique<qdat::TGammaTools>();
    c->SetOCFdata("NaI-0815", none, 512, {-12.5f, 2.9f, 0.0003f}, {20, 280}, 45455.25, names,
                  {19040, 92238, 90232, 55137}, {1.5f, 2.5f, 3.5f, 4.5f}, spectra, {0.3f, 1.25f, 2.0f, 0.75f},
                  {1.5f, 0.8f, 0.0002f}, 0, 140.5f, 89, {2.5f, 3.5f});
    return c;
}

void BM_FindMarker_40MB(benchmark::State& state) {
    // 40 << 20 is 41943040 bytes, a multiple of 8, so the fill loop below reaches every byte.
    constexpr size_t kSize = 40u << 20;
    std::string bytes(kSize, '\0');
    std::mt19937_64 random(11);
    for (size_t i = 0; i + 8 <= kSize; i += 8) {
        const uint64_t v = random();
        // Each 64-bit draw is split into eight bytes, lowest byte first; the fixed seed makes
        // every run scan the same buffer.
        for (size_t b = 0; b < 8; ++b) bytes[i + b] = static_cast<char>(v >> (8 * b));
    }
    // Random bytes could hold the marker only by a chance of about 2^-100.
    const size_t at = kSize - 4096;
    // Putting the marker 4096 bytes before the end makes the scan cross nearly the whole buffer
    // before it succeeds.
    bytes.replace(at, qdat::kJsonMarker.size(), qdat::kJsonMarker);
    qdat::TMemoryStream stream(std::move(bytes));
    // The scan is expected to return the offset just past the marker, not its start.
    const int64_t expected = static_cast<int64_t>(at + qdat::kJsonMarker.size());
    if (qdat::find_JSON_STARTS_HERE(stream) != expected) {
        state.SkipWithError("the marker was not found where it was put");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(qdat::find_JSON_STARTS_HERE(stream));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * expected);
}
BENCHMARK(BM_FindMarker_40MB)->Unit(benchmark::kMillisecond);

void BM_CalibrationToJSON_4Nuclides(benchmark::State& state) {
    const auto c = fourNuclides();
    const std::string json = qdat::calibrationToJSON(*c);
    const auto back = qdat::calibrationFromJSON(json);
    // Besides the spectra, writing the read-back calibration must reproduce the same JSON text, so
    // any field lost or altered on reading shows up.
    if (back->NuclideSpectra() != c->NuclideSpectra() || qdat::calibrationToJSON(*back) != json) {
        state.SkipWithError("the JSON form does not read back to the calibration");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(qdat::calibrationToJSON(*c));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_CalibrationToJSON_4Nuclides)->Unit(benchmark::kMicrosecond);

void BM_CalibrationFromString_4Nuclides(benchmark::State& state) {
    const auto c = fourNuclides();
    const std::string text = qdat::calibrationToString(*c, true);
    const auto back = qdat::calibrationFromString(text);
    // A null result counts as a failure; comparing the JSON forms covers every field, where the
    // spectra alone would not.
    if (!back || qdat::calibrationToJSON(*back) != qdat::calibrationToJSON(*c)) {
        state.SkipWithError("the scrambled string does not read back to the calibration");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(qdat::calibrationFromString(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CalibrationFromString_4Nuclides)->Unit(benchmark::kMicrosecond);

}  // namespace
