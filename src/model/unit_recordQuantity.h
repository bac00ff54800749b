#pragma once
// One measured channel of a sensor.
#include <cstdint>
#include <memory>
#include <string>

#include "model/unit_recordGeneric.h"
#include "model/unit_recordSensor.h"
#include "model/unit_recordUnit.h"

namespace qdat {

// Stored as one byte and written as its ordinal; an ordinal outside 0 to 3 read from a file
// is kept as it is.
enum TSynchronisationMethod : uint8_t { smInterpolate = 0, smClosest = 1, smFirst = 2, smLast = 3 };

class TRecordQuantity : public TRecordGeneric {
public:
    // No sensor, no unit, empty texts and floatFormat, limits 0, smInterpolate.
    TRecordQuantity() = default;
    // Stores every argument unchanged; floatFormat stays empty until accuracy is assigned.
    TRecordQuantity(TRecordSensor* sensor, std::string qLabel, std::string qType,
                    std::string description, TRecordUnit* qUnit, float qMinimum, float qMaximum,
                    float resolution, float accuracy, TSynchronisationMethod synchronisationMethod);

    TRecordSensor* sensor = nullptr;  // not owned
    std::string qLabel;
    std::string descriptor;
    std::string qType;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float resolution = 0.0f;
    TSynchronisationMethod synchronisationMethod = smInterpolate;
    TRecordUnit* qUnit = nullptr;  // not owned

    // Number pattern for values of this quantity, derived by setAccuracy.
    const std::string& floatFormat() const { return floatFormat_; }
    float accuracy() const { return accuracy_; }
    // Stores the value and derives floatFormat: "0.00" unless the value is above 0, then "0."
    // followed by -round(log10(value)) zeros (half to even).
    void setAccuracy(float value);

    bool isRawSpectrum() const;   // sensor class "Spectrometer", label "Spectrum"
    bool isStabSpectrum() const;  // sensor class "Kelvor", label "StabSpectrum"
    bool isSpectrum() const;      // either; false without a sensor

    void appendJSONString(std::string& out) const override;
    // "sensor_id" and "unit_id" are not read here.
    bool readFromJSON(const TJSONValue& jsonValue) override;

    using TRecordGeneric::isIdentical;
    // Sensors identical by the sensor test and qLabel equal. Two quantities without a sensor
    // count as having identical sensors; one without and one with do not.
    bool isIdentical(const TRecordQuantity& quantity) const;
    // Copy through the JSON form, sharing sensor and unit with this quantity.
    std::unique_ptr<TRecordQuantity> clone() const;

private:
    std::string floatFormat_;
    float accuracy_ = 0.0f;
};

}  // namespace qdat
