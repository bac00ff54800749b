/*
 * Validates a borehole measuring geometry and derives, for K, U and Th, a scaling factor and a
 * fluid background from coefficient tables indexed by nuclide and tool position.
 * computeCorrections resets both results and validates the geometry; only for a valid geometry
 * does it multiply in attenuation for a fluid layer and then a casing layer, and add the fluid
 * background. processWithRef runs this on both geometries and scales each value by the ratio of
 * their factors.
 */
#include "gammatools/gammatools_BoreholeProps.h"

#include <algorithm>
#include <cmath>

#include "platform/platform_error.h"

namespace qdat {

namespace {

// The second index of both coefficient tables; toolPosition is used as that index only after
// validation has accepted 0 or 1.
constexpr int kPositions = 2;

struct TAttenuation {
    double p0, p1, p2;
};
struct TFluidActivityCoefficients {
    double q0, q1;
};

// [nuclide][tool position], nuclides K, U, Th.
constexpr TAttenuation kAttenuation[TBoreholeProps::kNuclides][kPositions] = {
    {{1.007177, 0.002139, 0.014816}, {0.979988, 0.001113, 0.036709}},
    {{1.020525, 0.002661, 0.017913}, {0.995980, 0.001369, 0.046632}},
    {{1.018197, 0.002329, 0.017155}, {0.995721, 0.001321, 0.042423}},
};
constexpr TFluidActivityCoefficients kFluidActivity[TBoreholeProps::kNuclides][kPositions] = {
    {{0.052107, 0.669244}, {0.056108, 0.762489}},
    {{0.069276, 0.630884}, {0.075421, 0.729773}},
    {{0.064747, 0.640012}, {0.070154, 0.738856}},
};

constexpr double kMaxBoreholeDiameter = 304.8;
constexpr double kSteelDensity = 7.85;
constexpr double kPlasticDensity = 1.4;
constexpr double kMaxSteelCasing = 25;
constexpr double kMaxPlasticCasing = 100;
constexpr double kMinScalingFactor = 1e-7;
constexpr int kReferenceFlagsShift = 8;

bool isZeroOrOne(int32_t v) { return v == 0 || v == 1; }

bool validIndex(int32_t index) { return index >= 0 && index < TBoreholeProps::kNuclides; }

}  // namespace

uint32_t TBoreholeProps::validateProperties() const {
    uint32_t flags = 0;
    if (boreholeDiameter > kMaxBoreholeDiameter) flags |= kBoreholeDiameterInvalid;
    // Casing type must be 0 or 1, and thickness must be non-negative and within that type's
    // maximum.
    if (!isZeroOrOne(casingType) || casingThickness < 0 ||
        (casingType == 0 && casingThickness > kMaxSteelCasing) ||
        (casingType == 1 && casingThickness > kMaxPlasticCasing)) {
        flags |= kCasingInvalid;
    }
    if (!isZeroOrOne(toolPosition)) flags |= kToolPositionInvalid;
    // 0 (no fluid) is accepted; any other value must lie in 1..2, and the negated form also
    // rejects NaN.
    if (fluidDensity != 0 && !(fluidDensity >= 1 && fluidDensity <= 2)) flags |= kFluidDensityInvalid;
    // The default tool diameter of -1 fails here, so it must be set before a correction succeeds.
    if (toolDiameter < 0 || toolDiameter > boreholeDiameter) flags |= kToolDiameterInvalid;
    if (std::any_of(fluidActivity_.begin(), fluidActivity_.end(), [](double a) { return a < 0; })) {
        flags |= kFluidActivityInvalid;
    }
    return flags;
}

double TBoreholeProps::getFluidActivity(int32_t index) const {
    if (!validIndex(index)) throw EQdatError("Index out of bounds in getFluidActivity!");
    return fluidActivity_[static_cast<size_t>(index)];
}

void TBoreholeProps::setFluidActivity(int32_t index, double value) {
    if (validIndex(index)) fluidActivity_[static_cast<size_t>(index)] = value;
}

// One layer of mass thickness a (g/cm2) around the tool, fluid or casing.
void TBoreholeProps::attenuate(double a) {
    // A zero, negative or NaN mass thickness adds no layer and leaves the factors unchanged.
    if (!(a > 0)) return;
    for (size_t i = 0; i < kNuclides; ++i) {
        const TAttenuation& c = kAttenuation[i][toolPosition];
        scalingFactors_[i] *= (c.p0 + a * (toolDiameter / 10) * c.p1) * std::exp(a * c.p2);
    }
}

uint32_t TBoreholeProps::computeCorrections() {
    // Reset first, so a geometry that fails validation gets factors 1 and no background rather
    // than the previous run's values.
    scalingFactors_ = {1, 1, 1};
    background_ = {0, 0, 0};
    const uint32_t flags = validateProperties();
    if (flags == 0) {
        // 70 mm hole, 50 mm tool and density 1 give (70-50)*1/20 = 1.
        const double fluidLayer = (boreholeDiameter - toolDiameter) * fluidDensity / 20;
        attenuate(fluidLayer);
        const double casingDensity = casingType == 0 ? kSteelDensity : kPlasticDensity;
        // A 5 mm steel casing gives 5*7.85/10 = 3.925; zero thickness is skipped inside attenuate.
        attenuate(casingThickness * casingDensity / 10);
        // Without a fluid layer, for example at fluid density 0, every background stays 0.
        if (fluidLayer > 0) {
            for (size_t i = 0; i < kNuclides; ++i) {
                const TFluidActivityCoefficients& c = kFluidActivity[i][toolPosition];
                background_[i] = fluidActivity_[i] * c.q0 * std::pow(fluidLayer, c.q1);
            }
        }
    }
    // The lower bound keeps each factor above zero, so the reference factor divided by in
    // processWithRef is never 0.
    for (double& f : scalingFactors_) f = std::max(f, kMinScalingFactor);
    return flags;
}

uint32_t TBoreholeProps::processWithRef(float& K, float& U, float& Th, TBoreholeProps& reference) {
    const uint32_t ownFlags = computeCorrections();
    const uint32_t referenceFlags = reference.computeCorrections();
    float* const values[kNuclides] = {&K, &U, &Th};
    for (size_t i = 0; i < kNuclides; ++i) {
        // Only this geometry's background is subtracted; the reference's background is computed
        // but not used here.
        const double ratio = scalingFactors_[i] / reference.scalingFactors_[i];
        *values[i] = static_cast<float>(ratio * *values[i] - background_[i]);
    }
    // Each flag set fits within bits 0..7, so shifting the reference's flags by 8 keeps the two
    // sets apart.
    return ownFlags | (referenceFlags << kReferenceFlagsShift);
}

}  // namespace qdat
