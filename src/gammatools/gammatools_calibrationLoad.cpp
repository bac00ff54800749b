/*
 * Loads a calibration from text: plain JSON is tried first, and only when that yields none is the
 * text unscrambled with a key list and tried again. tryLoadCalibration turns a calibration error
 * into nullptr, so any failing path simply leaves no result. A loaded calibration is then rescaled
 * to the requested channel count.
 */
#include "gammatools/gammatools_calibrationLoad.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/platform_encrypt.h"
#include "platform/platform_error.h"
#include "platform/platform_json.h"

namespace qdat {

namespace {

// Older acquisition software wrote the calibration record as an array holding the one object.
const TJSONValue& calibrationObject(const TJSONValue& value) {
    return value.isArray() && value.size() == 1 && value[0].isObject() ? value[0] : value;
}

bool isCalibrationShape(const TJSONValue& value) { return calibrationObject(value).isObject(); }

// The calibration-string key, then the legacy fixer's keys, which wrap the bare records of
// older files without unscrambling them.
std::vector<uint16_t> calibrationKeys() {
    std::vector<uint16_t> keys{calibrationKey()};
    // Duplicates are skipped, and the calibration key stays first.
    for (const uint16_t key : fixerKeys())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    return keys;
}

}  // namespace

std::unique_ptr<TGammaTools> tryLoadCalibration(const TJSONValue& value) {
    try {
        return calibrationFromJSON(calibrationObject(value));
    } catch (const EQdatError&) {
        return nullptr;
    }
}

bool rescaleCalibration(TGammaTools& tools, int32_t channels) {
    const int32_t mca = tools.getMCAchannels();
    if (mca < 2) return false;
    if (mca == channels) return true;
    // With 1024 MCA channels rebinned to 512, k is 2: a1 doubles, a2 quadruples and the gain
    // interval doubles.
    const float k = static_cast<float>(mca) / static_cast<float>(channels);
    tools.setStabPar(1, tools.getStabPar(1) * k);
    tools.setStabPar(2, tools.getStabPar(2) * k * k);
    tools.Stabinterval.Min *= k;
    tools.Stabinterval.Max *= k;
    tools.setMCAchannels(channels);
    return true;
}

std::unique_ptr<TGammaTools> loadCalibration(std::string_view text, int32_t channels) {
    std::unique_ptr<TGammaTools> tools;
    if (const std::optional<TJSONValue> plain = TJSONValue::parse(text)) tools = tryLoadCalibration(*plain);
    if (!tools) {
        // The key list is built once, on the first call that needs unscrambling.
        static const std::vector<uint16_t> keys = calibrationKeys();
        if (const std::optional<TJSONValue> plain = unscrambleToJSON(text, keys, isCalibrationShape))
            tools = tryLoadCalibration(*plain);
    }
    // A calibration of fewer than 2 channels is dropped here, so the caller gets nullptr.
    if (tools && !rescaleCalibration(*tools, channels)) tools.reset();
    return tools;
}

}  // namespace qdat
