#pragma once
// A project's calibration text, as the GSF export and readers of project files take it: plain
// or scrambled JSON, rescaled to the channel count of the spectra it is to calibrate.
#include <cstdint>
#include <memory>
#include <string_view>

#include "gammatools/gammatools_GammaTools.h"

namespace qdat {

class TJSONValue;

// The calibration of a plain JSON text, or else of the text unscrambled once with the
// calibration key or one of the legacy fixer's keys; an array of exactly one object stands
// for that object. nullptr when none is a calibration. A calibration of another channel
// count is rescaled to `channels`; one of fewer than 2 channels is refused.
std::unique_ptr<TGammaTools> loadCalibration(std::string_view text, int32_t channels);
// The calibration of a parsed value (an array of one object standing for the object);
// nullptr when it is none.
std::unique_ptr<TGammaTools> tryLoadCalibration(const TJSONValue& value);
// Channels / k, a1 * k, a2 * k^2 and the gain search interval * k for k = mca / channels, so
// that gains found on the rebinned spectra are gains of the same energy scale. False for a
// calibration of fewer than 2 channels.
bool rescaleCalibration(TGammaTools& tools, int32_t channels);

}  // namespace qdat
