// Artificial spectra from given concentrations and the standard spectra, with counting noise,
// and the live time a measurement needs for a precision.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "gammatools/gammatools_GammaTools.h"
#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"

namespace qdat {

namespace {

constexpr int32_t kTestChannels = 512;
constexpr float kTestA1 = 0.5859375f;  // 300 / 512
constexpr int kMaxLiveTimeSteps = 5001;
constexpr int32_t kSimsModeBinomial = 0;
constexpr int32_t kSimsModeMixed = 1;
constexpr int32_t kSimsModeGauss = 2;

// Whether every nuclide present reached its required relative uncertainty. A failed fit
// (uncertainties -1) or a concentration fitted as 0 never does.
bool precisionMet(const TSingleArray& concsInBq, const TFitresults& r, const TSingleArray& required) {
    for (size_t j = 0; j < required.size(); ++j) {
        if (concsInBq[j] == 0.0f) continue;
        const float s = r.sConc[j];
        if (!(s >= 0.0f && s / std::fabs(r.Conc[j]) <= required[j])) return false;
    }
    return true;
}

}  // namespace

TMCASpectrum energyToMCASpectrum(const TEnergySpectrum& es, int M, int N) {
    if (M <= 0) return {};
    N = std::clamp(N, 0, kEnergyChannels);
    TMCASpectrum mca(static_cast<size_t>(M), 0.0f);
    std::array<float, kEnergyChannels> part{};
    for (int p = 0; p < N; ++p) part[p] = es[p] / static_cast<float>(M);
    // The row of M * N parts taken N at a time: energy channel p gives parts p M to p M + M - 1.
    int p = 0;
    int taken = 0;  // parts of energy channel p already taken
    for (float& channel : mca) {
        float sum = 0.0f;
        for (int q = 0; q < N; ++q) {
            sum += part[p];
            if (++taken == M) {
                taken = 0;
                ++p;
            }
        }
        channel = sum;
    }
    mca[0] = es[0];
    return mca;
}

// --- random numbers ---

double TGammaTools::uniformRandom() {
    return static_cast<double>(random_() >> 11) * 0x1.0p-53;
}

// Polar method; the second value of each pair is kept for the next call.
double TGammaTools::normalRandom() {
    if (hasSpareNormal_) {
        hasSpareNormal_ = false;
        return spareNormal_;
    }
    double u = 0, v = 0, s = 0;
    do {
        u = 2.0 * uniformRandom() - 1.0;
        v = 2.0 * uniformRandom() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * std::log(s) / s);
    spareNormal_ = v * factor;
    hasSpareNormal_ = true;
    return u * factor;
}

// max(0, x + sqrt(x) * normal); nothing for an expectation that is not positive.
float TGammaTools::gaussianNoise(float x) {
    if (!(x > 0.0f)) return 0.0f;
    const double value = x + std::sqrt(static_cast<double>(x)) * normalRandom();
    return std::max(0.0f, static_cast<float>(value));
}

float TGammaTools::randomRounding(float x) {
    const float whole = std::floor(x);
    return uniformRandom() < static_cast<double>(x - whole) ? whole + 1.0f : whole;
}

// The number of successes in `trials` Bernoulli trials of probability p, drawn by jumping
// from one success to the next (geometric gaps), so the cost follows the successes.
int64_t TGammaTools::binomialRandom(int64_t trials, double p) {
    if (trials <= 0 || !(p > 0.0)) return 0;
    if (p >= 1.0) return trials;
    if (p > 0.5) return trials - binomialRandom(trials, 1.0 - p);
    const double logMiss = std::log1p(-p);
    int64_t successes = 0;
    double position = 0;  // trials used so far
    for (;;) {
        position += std::floor(std::log1p(-uniformRandom()) / logMiss) + 1.0;
        if (position > static_cast<double>(trials)) return successes;
        ++successes;
    }
}

// --- test spectra ---

// Counts per energy channel for the concentrations, scaled back as fit scales its results.
TEnergySpectrum TGammaTools::expectedSpectrum(const TSingleArray& concsInBq, float Livetime,
                                              const char* operation) const {
    const size_t n = NuclideCodes_.size();
    if (concsInBq.size() < n) throw EQdatError(std::string("Index out of bounds in TGammaTools.") + operation + ".");
    TEnergySpectrum e{};
    for (int i = 0; i < kEnergyChannels; ++i) {
        float sum = 0.0f;
        for (size_t j = 0; j < n; ++j) sum += NuclideSpectra_[j][i] * concsInBq[j] / Scalingfactors_[j] * Livetime;
        e[i] = sum;
    }
    return e;
}

std::unique_ptr<TGammaSpectrum> TGammaTools::generateTestSpectrum() {
    return generateTestSpectrum(TSingleArray(NuclideCodes_.size(), 1.0f), 1.0f);
}

std::unique_ptr<TGammaSpectrum> TGammaTools::generateTestSpectrum(const TSingleArray& concsInBq, float Livetime) {
    TEnergySpectrum e = expectedSpectrum(concsInBq, Livetime, "generateTestSpectrum");
    for (float& v : e) v = gaussianNoise(v);
    TMCASpectrum channels = energyToMCASpectrum(e, kTestChannels, kEnergyChannels);
    for (float& v : channels) v = randomRounding(v);
    auto spectrum = std::make_unique<TGammaSpectrum>(kTestChannels);
    spectrum->setData(nowDayNumber(), Livetime, channels, kTestA1, true);
    return spectrum;
}

TEnergySpectrum TGammaTools::generateTestSpectrum300(const TSingleArray& concsInBq, float Livetime,
                                                     int32_t SimsMode) {
    if (SimsMode > kSimsModeGauss)
        throw EQdatError("Invalid SimsMode for generating artifical spectra " + std::to_string(SimsMode));
    const TEnergySpectrum expected = expectedSpectrum(concsInBq, Livetime, "generateTestSpectrum300");
    if (SimsMode < 0) return expected;
    TEnergySpectrum out{};
    if (SimsMode == kSimsModeGauss) {
        for (int i = 0; i < kEnergyChannels; ++i) out[i] = randomRounding(gaussianNoise(expected[i]));
        return out;
    }
    // The binomial draws give each channel its share of the expected counts: the weights are
    // the expected counts themselves.
    float total = 0.0f;
    for (float v : expected) total += v;
    const float rounded = total > 0.0f ? randomRounding(total) : 0.0f;
    const int64_t trials =
        std::isfinite(rounded) ? static_cast<int64_t>(std::min(rounded, 0x1.0p62f)) : int64_t{0};
    for (int i = 0; i < kEnergyChannels; ++i) {
        const float x = expected[i];
        if (SimsMode == kSimsModeBinomial || x * x < 5.0f) {
            out[i] = static_cast<float>(binomialRandom(trials, static_cast<double>(x) / total));
        } else {
            out[i] = randomRounding(gaussianNoise(x));
        }
    }
    return out;
}

TEnergySpectrum TGammaTools::generateAndFitSpectrum(const TSingleArray& concsInBq, TFitMode fitMode,
                                                    TFitresults* FitResults, float Livetime) {
    TEnergySpectrum es = generateTestSpectrum300(concsInBq, Livetime, kSimsModeMixed);
    // Channel 1 holds counts here, not a chi-square scaler.
    fitScaled(es, Livetime, fitMode, FitResults, 1.0f);
    return es;
}

TEnergySpectrum TGammaTools::generateAndFitSpectrum(const TSingleArray& concsInBq, TFitMode fitMode,
                                                    TFitresults* FitResults, const TSingleArray& Error,
                                                    float LiveTimeStep) {
    precisionReached_ = false;
    TEnergySpectrum es{};
    const size_t n = NuclideCodes_.size();
    if (Error.size() != n) return es;
    if (!std::all_of(Error.begin(), Error.end(), [](float e) { return e >= 0.0f && e <= 1.0f; })) return es;
    // A step that is not positive would fit at live time 0 for ever.
    if (!(LiveTimeStep > 0.0f)) return es;
    TSingleArray required(Error);
    for (float& e : required)
        if (e == 0.0f) e = 1.0f;
    TFitresults own(static_cast<uint16_t>(std::min<size_t>(n, UINT16_MAX)));
    TFitresults& r = FitResults != nullptr ? *FitResults : own;
    float t = 0.0f;
    for (int step = 0; step < kMaxLiveTimeSteps; ++step) {
        t += LiveTimeStep;
        es = generateTestSpectrum300(concsInBq, t, kSimsModeMixed);
        fitScaled(es, t, fitMode, &r, 1.0f);
        if (precisionMet(concsInBq, r, required)) {
            precisionReached_ = true;
            break;
        }
    }
    return es;
}

}  // namespace qdat
