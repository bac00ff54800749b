/*
 * Checks the nuclide lookup functions: code to display name, the factor from mass concentration to
 * becquerel, its inverse, and dose rate per becquerel. Codes without a table entry give "unknown
 * code", a factor of 1 and a dose rate of 0.
 */
#include "gammatools/gammatools_nuclides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qdat {
namespace {

TEST(Nuclides, CodesToNames) {
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {19040, "40-K"},       {27060, "60-Co"},          {55137, "137-Cs"},
        {88222, "222-Rn"},     {90232, "232-Th"},         {92238, "238-U"},
        {99001, "Cosmics"},    {99002, "CosmicsOuter"},   {99003, "222-Rn609"},
        {12345, "unknown code"}, {0, "unknown code"},     {-19040, "unknown code"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(nuclideCodeToName(code), name) << code;
}

// True when f is the single nearest x: neither neighbour lies closer.
bool nearestSingle(float f, double x) {
    // f - x is evaluated in double, so the distance is exact for the float f.
    const double d = std::fabs(f - x);
    // The float neighbours one step up and one step down may not lie strictly closer; with >= a
    // tie still counts as nearest.
    return std::fabs(std::nextafter(f, INFINITY) - x) >= d && std::fabs(std::nextafter(f, -INFINITY) - x) >= d;
}

TEST(Nuclides, FactorsAreTheNearestSinglesOfTheTable) {
    struct Case {
        int32_t code;
        bool oxide;
        double bqPerMass;
    };
    // The oxide flag selects a second, smaller factor for potassium, thorium and uranium. Caesium,
    // cosmics and unknown codes give 1 either way.
    const std::vector<Case> cases = {
        {19040, false, 316}, {19040, true, 262}, {90232, false, 4.1},  {90232, true, 3.55},
        {92238, false, 12.3}, {92238, true, 10.4}, {55137, false, 1},  {55137, true, 1},
        {99001, true, 1},    {12345, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.oxide ? " oxide" : ""));
        EXPECT_EQ(PPM2Bq(c.code, c.oxide), static_cast<float>(c.bqPerMass));
        // Bq2PPM must be the float nearest to 1/bqPerMass worked out in double, for example 1/316
        // for potassium, and not 1.0f divided by the float factor.
        EXPECT_TRUE(nearestSingle(Bq2PPM(c.code, c.oxide), 1.0 / c.bqPerMass)) << Bq2PPM(c.code, c.oxide);
    }
    // The stored inverse times 316 comes within 1e-7 of 1.
    EXPECT_NEAR(Bq2PPM(19040, false) * 316.0f, 1.0f, 1e-7f);
    EXPECT_EQ(Bq2PPM(55137, true), 1.0f);
}

// The dose rate of 1 % potassium, 1 ppm uranium and 1 ppm thorium, as the field surveys'
// tables give it (13.08, 5.675 and 2.494 nGy/h), within the spread of the factors behind it.
TEST(Nuclides, DoseRatesOfUnitConcentrations) {
    const struct {
        int32_t code;
        double nGyPerHour;
    } cases[] = {{kNuclideK40, 13.08}, {kNuclideU238, 5.675}, {kNuclideTh232, 2.494}};
    for (const auto& c : cases)
        EXPECT_NEAR(PPM2Bq(c.code, false) * doseRatePerBq(c.code), c.nGyPerHour, 0.01 * c.nGyPerHour) << c.code;
    // Caesium, cosmics and an unknown code contribute no dose rate.
    for (const int32_t code : {kNuclideCs137, kNuclideCosmics, 12345}) EXPECT_EQ(doseRatePerBq(code), 0.0) << code;
}

}  // namespace
}  // namespace qdat
