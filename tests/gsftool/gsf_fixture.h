#pragma once
// Small GSF files made in memory: a calibration of four nuclides with the simulated detector's
// standard spectra per Bq/kg (scaling factors 1), and rows whose spectra are exact sums of those standard spectra
// at gain 1 over 301 MCA channels, so that stabilization copies them and a fit gives the
// amounts back.
#include <array>
#include <memory>
#include <vector>

#include "gridfiles/unit_GSF.h"

namespace qdat::testing {

inline constexpr int kFixtureNuclides = 4;
using TAmounts = std::array<float, kFixtureNuclides>;  // 40-K, 238-U, 232-Th, 137-Cs

TEnergySpectra fixtureStandardSpectra();
// The amounts of row r of a fixture GSF.
TAmounts fixtureAmounts(int32_t row);
// rows rows with the columns "Spectrum No", "Timestamp" (one second apart), "Lat" and "Lon"
// when withPosition, and "Stab"; live time 2 s, gain 1, stabilized.
std::unique_ptr<TGSF> makeFixtureGsf(int32_t rows, bool withPosition = true);

}  // namespace qdat::testing
