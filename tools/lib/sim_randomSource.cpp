/*
 * Draws uniform, normal and Poisson variates from one 64-bit Mersenne Twister stream, building
 * every sampler on the engine's raw output rather than the library's distributions. normal keeps
 * the second value of each polar-method pair for the next call. poisson uses inversion for small
 * means and transformed rejection for large ones. Every call advances the shared engine, so the
 * order of calls fixes the sequence a seed yields.
 */
#include "lib/sim_randomSource.h"

#include <cmath>

namespace qdat {

double TRandomSource::uniform() {
    // Keeps the top 53 bits and scales by 2^-53, so results are multiples of 2^-53 in [0, 1) and 1
    // is never returned.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

double TRandomSource::normal() {
    if (hasSpareNormal_) {
        hasSpareNormal_ = false;
        return spareNormal_;
    }
    double u, v, s;
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * std::log(s) / s);
    // One accepted point gives two independent normals; the second is handed out by the next call
    // without drawing.
    spareNormal_ = v * factor;
    hasSpareNormal_ = true;
    return u * factor;
}

uint32_t TRandomSource::poisson(double mean) {
    // The negated test also returns 0 for a NaN mean.
    if (!(mean > 0.0)) return 0;
    return mean < 10.0 ? poissonSmall(mean) : poissonLarge(mean);
}

// Inversion by sequential search: exact, and cheap while the mean is small.
uint32_t TRandomSource::poissonSmall(double mean) {
    double p = std::exp(-mean);
    double cumulative = p;
    const double u = uniform();
    uint32_t k = 0;
    // Adds the probability of the next k while u lies above the cumulative sum; the search stops
    // at k = 1000.
    while (u > cumulative && k < 1000) {
        ++k;
        p *= mean / k;
        cumulative += p;
    }
    return k;
}

// Transformed rejection with squeeze (Hoermann's PTRS): exact, constant time for large means.
uint32_t TRandomSource::poissonLarge(double mean) {
    const double sqrtMean = std::sqrt(mean);
    const double logMean = std::log(mean);
    const double b = 0.931 + 2.53 * sqrtMean;
    const double a = -0.059 + 0.02483 * b;
    const double invAlpha = 1.1239 + 1.1328 / (b - 3.4);
    const double vr = 0.9277 - 3.6224 / (b - 2.0);
    for (;;) {
        const double u = uniform() - 0.5;
        const double v = uniform();
        const double us = 0.5 - std::fabs(u);
        const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
        // Quick acceptance inside the squeeze region, without evaluating lgamma.
        if (us >= 0.07 && v <= vr) return static_cast<uint32_t>(k);
        // Negative k and the thin strips near the edges of u are rejected outright.
        if (k < 0.0 || (us < 0.013 && v > us)) continue;
        if (std::log(v) + std::log(invAlpha) - std::log(a / (us * us) + b) <=
            -mean + k * logMean - std::lgamma(k + 1.0))
            return static_cast<uint32_t>(k);
    }
}

}  // namespace qdat
