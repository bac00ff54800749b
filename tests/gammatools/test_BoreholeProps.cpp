/*
 * Tests TBoreholeProps, which holds a borehole's geometry, casing, fluid and per-nuclide fluid
 * activity. It validates these into bit flags and corrects K, U and Th values from a measured
 * geometry to a reference one. The tests build geometries with the geometry helper and change one
 * property at a time against a valid base. They check the returned flags, the corrected values,
 * and the scaling factors and background contributions the object keeps after a call.
 */
#include "gammatools/gammatools_BoreholeProps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/model_testSupport.h"

namespace qdat {
namespace {

// Arguments in field order: borehole diameter, tool diameter, casing thickness, casing type, fluid
// density, tool position.
TBoreholeProps geometry(double bore, double tool, double casing, int32_t casingType, double density,
                        int32_t position) {
    TBoreholeProps p;
    p.boreholeDiameter = bore;
    p.toolDiameter = tool;
    p.casingThickness = casing;
    p.casingType = casingType;
    p.fluidDensity = density;
    p.toolPosition = position;
    return p;
}

TEST(BoreholeProps, DefaultsFailOnlyForTheToolDiameter) {
    const TBoreholeProps p;
    EXPECT_EQ(p.boreholeDiameter, 70.0);
    EXPECT_EQ(p.toolDiameter, -1.0);
    EXPECT_EQ(p.casingThickness, 0.0);
    EXPECT_EQ(p.casingType, 0);
    EXPECT_EQ(p.fluidDensity, 1.0);
    EXPECT_EQ(p.toolPosition, 0);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(p.getFluidActivity(i), 0.0);
    // Only the tool diameter default of -1 fails validation, so a default object needs its tool
    // diameter set before it validates.
    EXPECT_EQ(p.validateProperties(), kToolDiameterInvalid);
}

TEST(BoreholeProps, ValidationFlags) {
    struct Case {
        const char* what;
        std::function<void(TBoreholeProps&)> change;
        uint32_t flags;
    };
    // Limits pinned down by these cases: a borehole of 304.8 passes but 305 fails, and steel
    // casing (type 0) passes at 25 but fails at 30. Plastic casing (type 1) passes at 30 but fails
    // at 101, negative thickness fails, and only casing types 0 and 1 and positions 0 and 1 pass.
    // Density 0, 1 or 2 passes while 0.5 and 2.5 fail, the tool may equal but not exceed the
    // borehole, and negative fluid activity fails.
    const std::vector<Case> cases = {
        {"valid", [](TBoreholeProps&) {}, 0},
        {"borehole 304.8", [](TBoreholeProps& p) { p.boreholeDiameter = 304.8; }, 0},
        {"borehole 305", [](TBoreholeProps& p) { p.boreholeDiameter = 305; }, kBoreholeDiameterInvalid},
        {"steel 25", [](TBoreholeProps& p) { p.casingThickness = 25; }, 0},
        {"steel 30", [](TBoreholeProps& p) { p.casingThickness = 30; }, kCasingInvalid},
        {"plastic 30", [](TBoreholeProps& p) { p.casingType = 1; p.casingThickness = 30; }, 0},
        {"plastic 101", [](TBoreholeProps& p) { p.casingType = 1; p.casingThickness = 101; }, kCasingInvalid},
        {"casing -1", [](TBoreholeProps& p) { p.casingThickness = -1; }, kCasingInvalid},
        {"casing type 2", [](TBoreholeProps& p) { p.casingType = 2; }, kCasingInvalid},
        {"casing type -1", [](TBoreholeProps& p) { p.casingType = -1; }, kCasingInvalid},
        {"position 1", [](TBoreholeProps& p) { p.toolPosition = 1; }, 0},
        {"position 2", [](TBoreholeProps& p) { p.toolPosition = 2; }, kToolPositionInvalid},
        {"position -1", [](TBoreholeProps& p) { p.toolPosition = -1; }, kToolPositionInvalid},
        {"no fluid", [](TBoreholeProps& p) { p.fluidDensity = 0; }, 0},
        {"density 2", [](TBoreholeProps& p) { p.fluidDensity = 2; }, 0},
        {"density 0.5", [](TBoreholeProps& p) { p.fluidDensity = 0.5; }, kFluidDensityInvalid},
        {"density 2.5", [](TBoreholeProps& p) { p.fluidDensity = 2.5; }, kFluidDensityInvalid},
        {"density -1", [](TBoreholeProps& p) { p.fluidDensity = -1; }, kFluidDensityInvalid},
        {"tool = borehole", [](TBoreholeProps& p) { p.toolDiameter = 70; }, 0},
        {"tool > borehole", [](TBoreholeProps& p) { p.toolDiameter = 70.5; }, kToolDiameterInvalid},
        {"fluid activity < 0", [](TBoreholeProps& p) { p.setFluidActivity(2, -0.1); }, kFluidActivityInvalid},
        {"all at once",
         [](TBoreholeProps& p) {
             // Six properties broken together give six flags ORed, showing each failure has its
             // own bit and none masks another.
             p.boreholeDiameter = 400;
             p.casingType = 3;
             p.toolPosition = 5;
             p.fluidDensity = 3;
             p.toolDiameter = -2;
             p.setFluidActivity(0, -1);
         },
         1 | 2 | 4 | 16 | 32 | 64},
    };
    for (const Case& c : cases) {
        // The base geometry validates to 0: borehole 70, tool 50, no casing, casing type 0, fluid
        // density 1, position 0.
        TBoreholeProps p = geometry(70, 50, 0, 0, 1, 0);
        c.change(p);
        EXPECT_EQ(p.validateProperties(), c.flags) << c.what;
    }
}

TEST(BoreholeProps, FluidActivityIndexOutsideTheThreeNuclides) {
    TBoreholeProps p;
    p.setFluidActivity(0, 1.5);
    p.setFluidActivity(2, 3.5);
    // The setter ignores indices outside 0 to 2 without an error and leaves stored values alone,
    // while the getter throws for them.
    p.setFluidActivity(3, 9);
    p.setFluidActivity(-1, 9);
    EXPECT_EQ(p.getFluidActivity(0), 1.5);
    EXPECT_EQ(p.getFluidActivity(1), 0.0);
    EXPECT_EQ(p.getFluidActivity(2), 3.5);
    MODEL_EXPECT_THROW_MSG(p.getFluidActivity(3), "Index out of bounds in getFluidActivity!");
    MODEL_EXPECT_THROW_MSG(p.getFluidActivity(-1), "Index out of bounds in getFluidActivity!");
}

// Expected values worked out separately from the correction formulas (fluid layer, casing,
// fluid background) for each geometry.
TEST(BoreholeProps, ProcessWithRefCorrectsToTheReferenceGeometry) {
    struct Case {
        const char* what;
        TBoreholeProps measured, reference;
        double activity[3];
        double expected[3];
        uint32_t result;
    };
    const std::vector<Case> cases = {
        {"steel, fluid, against a dry hole", geometry(100, 50, 5, 0, 1.0, 0), geometry(50, 50, 0, 0, 1.0, 0),
         {10, 20, 30}, {118.34491460509457, 60.94689558209143, 27.610187059622493}, 0},
        {"plastic, heavy fluid, position 1", geometry(120, 60, 8, 1, 1.5, 1), geometry(80, 60, 0, 0, 1.0, 1),
         {1, 2, 3}, {119.59256025036183, 63.67430325370115, 30.757881477575783}, 0},
        {"same geometry: only the background", geometry(100, 50, 0, 0, 1.0, 0), geometry(100, 50, 0, 0, 1.0, 0),
         {10, 20, 30}, {99.03791147881473, 47.530171580280694, 21.508377478586578}, 0},
        {"invalid measured geometry", geometry(100, -1, 5, 0, 1.0, 0), geometry(50, 50, 0, 0, 1.0, 0),
         {10, 20, 30}, {100, 50, 25}, kToolDiameterInvalid},
        {"invalid reference", geometry(100, 50, 5, 0, 1.0, 0), geometry(50, 50, 0, 7, 1.0, 0),
         {10, 20, 30}, {118.34491460509457, 60.94689558209143, 27.610187059622493}, kCasingInvalid << 8},
    };
    // Case is taken by copy so the fluid activities can be set on its measured geometry.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t i = 0; i < 3; ++i) c.measured.setFluidActivity(i, c.activity[i]);
        float K = 100, U = 50, Th = 25;
        // K, U and Th are corrected in place. An invalid measured geometry returns its own flags
        // and leaves the values as they were. An invalid reference returns its flags shifted left
        // by 8, yet the same correction as in the first case is still applied.
        EXPECT_EQ(c.measured.processWithRef(K, U, Th, c.reference), c.result);
        // Tolerances scale with each result's size, since the corrected values are held in float.
        EXPECT_NEAR(K, c.expected[0], 2e-5);
        EXPECT_NEAR(U, c.expected[1], 1e-5);
        EXPECT_NEAR(Th, c.expected[2], 5e-6);
    }

    // Identical dry geometries change nothing, also against itself.
    TBoreholeProps dry = geometry(50, 50, 0, 0, 0, 0);
    float K = 100, U = 50, Th = 25;
    EXPECT_EQ(dry.processWithRef(K, U, Th, dry), 0u);
    EXPECT_EQ(K, 100.0f);
    EXPECT_EQ(U, 50.0f);
    EXPECT_EQ(Th, 25.0f);
}

TEST(BoreholeProps, FailedValidationResetsEarlierCorrections) {
    TBoreholeProps p = geometry(100, 50, 5, 0, 1.0, 0);
    p.setFluidActivity(0, 10);
    TBoreholeProps reference = geometry(50, 50, 0, 0, 1.0, 0);
    float K = 1, U = 1, Th = 1;
    // A valid first call stores scaling factors above 1 and a positive background, which the
    // failing call below must clear.
    p.processWithRef(K, U, Th, reference);
    EXPECT_GT(p.scalingFactors()[0], 1.0);
    EXPECT_GT(p.backgroundContributions()[0], 0.0);
    p.toolPosition = 2;
    K = U = Th = 1;
    // On failure the stored factors go back to 1 and the background to 0, and the values passed in
    // are left untouched.
    EXPECT_EQ(p.processWithRef(K, U, Th, reference), kToolPositionInvalid);
    EXPECT_EQ(p.scalingFactors(), (TBoreholeProps::TPerNuclide{1, 1, 1}));
    EXPECT_EQ(p.backgroundContributions(), (TBoreholeProps::TPerNuclide{0, 0, 0}));
    EXPECT_EQ(K, 1.0f);
}

}  // namespace
}  // namespace qdat
