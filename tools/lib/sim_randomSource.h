#pragma once
// Seeded random numbers for simulated data. The samplers are our own, on top of the
// engine's raw 64-bit output, so a seed gives the same file with any standard library.
#include <cstdint>
#include <random>

namespace qdat {

class TRandomSource {
public:
    explicit TRandomSource(uint64_t seed) : engine_(seed) {}

    double uniform();          // [0, 1)
    double normal();           // mean 0, standard deviation 1 (polar method)
    uint32_t poisson(double mean);  // 0 for a mean of 0 or below

private:
    uint32_t poissonSmall(double mean);
    uint32_t poissonLarge(double mean);

    std::mt19937_64 engine_;
    bool hasSpareNormal_ = false;
    double spareNormal_ = 0.0;
};

}  // namespace qdat
