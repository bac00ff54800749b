/*
 * Represents one acquisition sensor by its identity texts and an owned JSON configuration, which
 * is written inline in the record's text and copied into a new owned value on read and on clone.
 */
#include "model/unit_recordSensor.h"

namespace qdat {

TRecordSensor::TRecordSensor(std::string eId_, std::string name_, std::string objectVersion_,
                             std::string classID_, std::unique_ptr<TJSONValue> sensorConfig_)
    : eId(std::move(eId_)),
      objectVersion(std::move(objectVersion_)),
      classID(std::move(classID_)),
      sensorConfig(std::move(sensorConfig_)),
      name(std::move(name_)) {}

std::string TRecordSensor::getLabel() const {
    // Example: a sensor with an empty name and classID "Spectrometer" is labelled "Spectrometer".
    if (!name.empty()) return name;
    if (!classID.empty()) return classID;
    return "Unknown";
}

void TRecordSensor::appendJSONString(std::string& out) const {
    out.push_back('{');
    appendIdMember(out, id);
    appendTextMember(out, "classID", classID, id < 0);
    appendTextMember(out, "eID", eId);
    appendTextMember(out, "objectVersion", objectVersion);
    appendKey(out, "sensorConfig", false);
    if (sensorConfig)
        sensorConfig->writeTo(out);
    else
        out.append("null");
    out.push_back('}');
}

bool TRecordSensor::readFromJSON(const TJSONValue& jsonValue) {
    id = readInteger(jsonValue, "id", -1);
    classID = readString(jsonValue, "classID", "");
    eId = readString(jsonValue, "eID", "");
    objectVersion = readString(jsonValue, "objectVersion", "");
    // The value found is copied into a new owned TJSONValue, replacing any previous configuration.
    sensorConfig = std::make_unique<TJSONValue>(readRequired(jsonValue, "sensorConfig"));
    return true;
}

bool TRecordSensor::isIdentical(const TRecordSensor& other) const {
    // name, objectVersion and sensorConfig are not compared.
    return eId == other.eId && classID == other.classID;
}

std::unique_ptr<TRecordSensor> TRecordSensor::clone() const {
    // Copied directly rather than through the JSON text, which need not parse (control
    // characters in an id); the name is not part of that text and is not copied.
    auto copy = std::make_unique<TRecordSensor>(
        eId, std::string(), objectVersion, classID,
        sensorConfig ? std::make_unique<TJSONValue>(*sensorConfig) : std::make_unique<TJSONValue>());
    // A sensor without configuration gets a default-constructed value in the copy rather than
    // none; a negative id becomes -1.
    copy->id = id >= 0 ? id : -1;
    return copy;
}

}  // namespace qdat
