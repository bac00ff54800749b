/*
 * Describes one measured channel: its sensor and unit by pointer, its label, type, limits and
 * accuracy, and its synchronisation method. setAccuracy keeps the accuracy and the number pattern
 * derived from it in step, and both readFromJSON and clone go through it. The spectrum tests
 * recognise a channel by its sensor's class and its label.
 */
#include "model/unit_recordQuantity.h"

#include <cmath>
#include <limits>

#include "platform/platform_numberText.h"

namespace qdat {

TRecordQuantity::TRecordQuantity(TRecordSensor* sensor_, std::string qLabel_, std::string qType_,
                                 std::string description_, TRecordUnit* qUnit_, float qMinimum,
                                 float qMaximum, float resolution_, float accuracy,
                                 TSynchronisationMethod synchronisationMethod_)
    : sensor(sensor_),
      qLabel(std::move(qLabel_)),
      descriptor(std::move(description_)),
      qType(std::move(qType_)),
      minimum(qMinimum),
      maximum(qMaximum),
      resolution(resolution_),
      synchronisationMethod(synchronisationMethod_),
      qUnit(qUnit_),
      accuracy_(accuracy) {}

void TRecordQuantity::setAccuracy(float value) {
    accuracy_ = value;
    floatFormat_ = "0.00";
    // Zero, negative and NaN values all fail this test and keep "0.00".
    if (!(value > 0.0f)) return;
    // nearbyint in the default rounding mode rounds half to even.
    const double k = std::nearbyint(std::log(static_cast<double>(value)) / std::log(10.0));
    floatFormat_ = "0.";
    if (k <= -1.0) floatFormat_.append(static_cast<size_t>(-k), '0');
}

bool TRecordQuantity::isRawSpectrum() const {
    return sensor != nullptr && sensor->classID == "Spectrometer" && qLabel == "Spectrum";
}

bool TRecordQuantity::isStabSpectrum() const {
    return sensor != nullptr && sensor->classID == "Kelvor" && qLabel == "StabSpectrum";
}

bool TRecordQuantity::isSpectrum() const { return isRawSpectrum() || isStabSpectrum(); }

namespace {

void appendSingleMember(std::string& out, std::string_view key, float value) {
    // Always opens with a comma, so it may only follow a member already written.
    out.append(",\"");
    out.append(key);
    out.append("\":");
    appendJSONNumber(out, "", static_cast<double>(value));
}

}  // namespace

void TRecordQuantity::appendJSONString(std::string& out) const {
    out.push_back('{');
    appendIdMember(out, id);
    // The label is the first member only when appendIdMember wrote nothing, that is for an id
    // below 0.
    appendTextMember(out, "measureLabel", qLabel, id < 0);
    appendTextMember(out, "measureDescriptor", descriptor);
    // Sensor and unit are written by their ids and left out when absent.
    if (sensor != nullptr) appendIntegerMember(out, "sensor_id", sensor->id);
    if (qUnit != nullptr) appendIntegerMember(out, "unit_id", qUnit->id);
    appendTextMember(out, "measureType", qType);
    appendSingleMember(out, "measureLow", minimum);
    appendSingleMember(out, "measureHigh", maximum);
    appendSingleMember(out, "measureResolution", resolution);
    appendSingleMember(out, "measureAccuracy", accuracy_);
    appendIntegerMember(out, "synchronisation_method", synchronisationMethod);
    out.push_back('}');
}

// Missing members take the defaults given; the method keeps only the low byte of the stored
// number, so 258 becomes 2 (smFirst).
bool TRecordQuantity::readFromJSON(const TJSONValue& jsonValue) {
    id = readInteger(jsonValue, "id", -1);
    qLabel = readString(jsonValue, "measureLabel", "Unknown");
    descriptor = readString(jsonValue, "measureDescriptor", "");
    qType = readString(jsonValue, "measureType", "number");
    minimum = readSingleOrNonFinite(jsonValue, "measureLow", std::numeric_limits<float>::lowest());
    maximum = readSingleOrNonFinite(jsonValue, "measureHigh", std::numeric_limits<float>::max());
    resolution = readSingleOrNonFinite(jsonValue, "measureResolution", 1e-7f);
    // Going through setAccuracy keeps floatFormat in step with the accuracy just read.
    setAccuracy(readSingleOrNonFinite(jsonValue, "measureAccuracy", 0.01f));
    // One byte holds the method, as stored files carry it.
    synchronisationMethod =
        static_cast<TSynchronisationMethod>(
        static_cast<uint8_t>(readCardinal(jsonValue, "synchronisation_method", 0)));
    return true;
}

bool TRecordQuantity::isIdentical(const TRecordQuantity& quantity) const {
    // Comparing sensors by the sensor test rather than by pointer lets a quantity match one whose
    // sensor is a separate but equal record.
    const bool sensorsIdentical =
        (sensor == nullptr || quantity.sensor == nullptr)
            ? sensor == quantity.sensor
            : sensor->isIdentical(*quantity.sensor);
    return sensorsIdentical && qLabel == quantity.qLabel;
}

std::unique_ptr<TRecordQuantity> TRecordQuantity::clone() const {
    // Copied directly rather than through the JSON text, which need not parse (a NAN limit,
    // a raw line break); floatFormat is derived anew from the accuracy.
    auto copy = std::make_unique<TRecordQuantity>(sensor, qLabel, qType, descriptor, qUnit, minimum,
                                                  maximum, resolution, accuracy(), synchronisationMethod);
    // Any negative id becomes -1 in the copy.
    copy->id = id >= 0 ? id : -1;
    // Needed because the constructor leaves floatFormat empty.
    copy->setAccuracy(accuracy());
    return copy;
}

}  // namespace qdat
