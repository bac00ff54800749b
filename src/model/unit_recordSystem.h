#pragma once
// The acquisition system that produced the data; one per project.
#include <memory>
#include <string>

#include "model/unit_recordGeneric.h"

namespace qdat {

class TRecordSystem : public TRecordGeneric {
public:
    TRecordSystem() = default;
    TRecordSystem(std::string hostName, std::string orvaneId, std::string objectVersion,
                  std::string carrierVersion, std::string psuVersion);

    std::string hostName;
    std::string orvaneId;
    std::string objectVersion;
    std::string carrierVersion;
    std::string psuVersion;

    using TRecordGeneric::appendJSONString;
    void appendJSONString(std::string& out) const override;
    // Never reads "id"; a member of the wrong type makes it return false (fields read so far
    // keep their new values).
    bool readFromJSON(const TJSONValue& jsonValue) override;

    using TRecordGeneric::isIdentical;
    bool isIdentical(const TRecordSystem& other) const;  // all five texts equal
    std::unique_ptr<TRecordSystem> clone() const;
};

}  // namespace qdat
