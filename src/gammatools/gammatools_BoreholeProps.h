#pragma once
// The measuring geometry in a borehole (hole and tool diameter, casing, fluid, tool position)
// and the correction of potassium, uranium and thorium values measured in it to those of a
// reference geometry.
#include <array>
#include <cstdint>

namespace qdat {

// Flags of TBoreholeProps::validateProperties (0 = valid).
inline constexpr uint32_t kBoreholeDiameterInvalid = 1;
inline constexpr uint32_t kCasingInvalid = 2;
inline constexpr uint32_t kToolPositionInvalid = 4;
inline constexpr uint32_t kFluidDensityInvalid = 16;
inline constexpr uint32_t kToolDiameterInvalid = 32;
inline constexpr uint32_t kFluidActivityInvalid = 64;

class TBoreholeProps {
public:
    static constexpr int kNuclides = 3;  // K, U, Th
    using TPerNuclide = std::array<double, kNuclides>;

    double boreholeDiameter = 70.0;  // mm
    double toolDiameter = -1.0;      // mm; must be set before use
    double casingThickness = 0.0;    // mm
    int32_t casingType = 0;          // 0: steel (7.85 g/cm3), 1: plastic (1.4 g/cm3)
    double fluidDensity = 1.0;       // g/cm3; 0 = no fluid
    int32_t toolPosition = 0;        // 0 or 1

    uint32_t validateProperties() const;

    // Activity of K, U and Th in the fluid. getFluidActivity throws "Index out of bounds in
    // getFluidActivity!" for an index outside 0..2; setFluidActivity ignores it.
    double getFluidActivity(int32_t index) const;
    void setFluidActivity(int32_t index, double value);

    // Corrects K, U and Th measured in this geometry to the reference geometry:
    // value := factor / reference factor x value - this geometry's fluid background. A geometry
    // that fails validation gets factors 1 and no background. Both objects keep the factors and
    // backgrounds computed. Returns this object's validation flags in bits 0..7 and the
    // reference's in bits 8..15: 0 when both were valid.
    uint32_t processWithRef(float& K, float& U, float& Th, TBoreholeProps& reference);

    // Results of the last correction run (factors 1 and backgrounds 0 before any).
    const TPerNuclide& scalingFactors() const { return scalingFactors_; }
    const TPerNuclide& backgroundContributions() const { return background_; }

private:
    uint32_t computeCorrections();
    void attenuate(double massThickness);

    TPerNuclide fluidActivity_{0, 0, 0};
    TPerNuclide scalingFactors_{1, 1, 1};
    TPerNuclide background_{0, 0, 0};
};

}  // namespace qdat
