#pragma once
// A unit of measure.
#include <memory>
#include <string>

#include "model/unit_recordGeneric.h"

namespace qdat {

class TRecordUnit : public TRecordGeneric {
public:
    TRecordUnit() = default;
    TRecordUnit(std::string uLabel, std::string uLabelEx);

    std::string uLabel;    // short label, "label"
    std::string uLabelEx;  // long label, "label_ex"

    void appendJSONString(std::string& out) const override;
    // "id", "label" and "label_ex" are all required.
    bool readFromJSON(const TJSONValue& jsonValue) override;

    using TRecordGeneric::isIdentical;
    bool isIdentical(const TRecordUnit& qUnit) const;  // both labels equal
    std::unique_ptr<TRecordUnit> clone() const;
};

}  // namespace qdat
