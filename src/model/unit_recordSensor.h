#pragma once
// One sensor of the acquisition system.
#include <memory>
#include <string>

#include "model/unit_recordGeneric.h"

namespace qdat {

class TRecordSensor : public TRecordGeneric {
public:
    TRecordSensor() = default;
    TRecordSensor(std::string eId, std::string name, std::string objectVersion, std::string classID,
                  std::unique_ptr<TJSONValue> sensorConfig);

    std::string eId;
    std::string objectVersion;
    std::string classID;
    std::unique_ptr<TJSONValue> sensorConfig;  // owned; nullptr: no configuration
    std::string name;                          // display name, not part of the JSON form

    // name, else classID, else "Unknown".
    std::string getLabel() const;

    // A sensor without configuration writes "sensorConfig":null.
    void appendJSONString(std::string& out) const override;
    // "sensorConfig" is required (null allowed); the sensor keeps its own deep copy.
    bool readFromJSON(const TJSONValue& jsonValue) override;

    using TRecordGeneric::isIdentical;
    bool isIdentical(const TRecordSensor& other) const;  // eId and classID equal
    // Copy through the JSON form; name is not copied.
    std::unique_ptr<TRecordSensor> clone() const;
};

}  // namespace qdat
