#pragma once
// The calibration of the simulated detector, in the JSON form that data files carry in
// their calibration line: standard spectra from the detector model on the 300-channel
// energy scale (the four nuclides for 100 Bq/kg each, and the cosmic continuum with scaling
// factor 1), the nominal energy calibration, the analysis window and scaling factors.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/sim_detectorModel.h"

namespace qdat {

struct TSimCalibration {
    std::string detectorID;
    std::string ocfGUID;
    std::vector<std::string> calibrationData;
    int32_t mcaChannels = 0;
    std::array<float, 3> stabPar{};     // a0, a1, a2
    std::array<int32_t, 2> analysisWindow{};  // LLD, ULD in energy channels
    std::vector<std::string> nuclideNames;
    std::vector<int32_t> nuclideCodes;
    std::vector<float> nuclideCts;      // cps of each standard spectrum
    std::vector<std::array<float, TDetectorModel::cEnergyChannels>> nuclideSpectra;
    std::vector<float> scalingFactors;
    std::array<float, 3> resolution{};
    int32_t detectorType = 0;          // NaI
    std::array<float, 2> stabInterval{};
    int32_t toolDiameter = 0;
};

TSimCalibration makeSimCalibration(const TDetectorModel& model, const TSimEnergyCalibration& nominal,
                                   int32_t channels, const std::string& detectorID, uint64_t seed);

// Compact JSON text, members in the order the calibration readers expect.
std::string simCalibrationJSON(const TSimCalibration& calibration);

class TGammaTools;
// The calibration object holding the simulated calibration (set field by field, so it does
// not depend on the text readers).
std::unique_ptr<TGammaTools> simCalibrationTools(const TSimCalibration& calibration);

}  // namespace qdat
