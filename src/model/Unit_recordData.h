#pragma once
// One scalar value of one quantity in one set.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/unit_recordGeneric.h"
#include "model/unit_recordQuantity.h"
#include "model/unit_recordSet.h"

namespace qdat {

class TRecordData : public TRecordGeneric {
public:
    explicit TRecordData(double value = 0.0);
    TRecordData(TRecordQuantity* quantity, TRecordSet* dSet, double value);

    // Declared first, it fills the padding behind the base's id: a scalar record takes 32
    // bytes, and a project holds one per reading.
    TSetReference dSet;                   // not owned; may be unset
    double value = 0.0;
    TRecordQuantity* quantity = nullptr;  // not owned; always set inside a project

    // {"id":..,"s":..,"q":..,"v":..}: "id" only when >= 0, "s" only with a set; without a
    // quantity "q" is -1 and the value is written in the general number form.
    void appendJSONString(std::string& out) const override;
    // "id" (default -1), then the value member(s); always true.
    bool readFromJSON(const TJSONValue& jsonValue) override;

    // The text of the "v" member: formatNumber with the quantity's floatFormat.
    std::string getValueAsString() const;
    virtual void appendValueAsString(std::string& out) const;

    using TRecordGeneric::isIdentical;
    // Sets identical (set test), quantities identical (quantity test), values exactly equal;
    // for arrays only the scalar value is compared. A missing set or quantity matches only a
    // missing one.
    bool isIdentical(const TRecordData& data) const;
    std::unique_ptr<TRecordData> clone() const;
    // Copy of the record's own class (array or scalar), as its clone() makes it.
    virtual std::unique_ptr<TRecordData> cloneData() const;

    // Sum / average of the values of records of this same quantity (by reference). A record of
    // another quantity returns false and leaves value unchanged; the average of none is false.
    bool setValueAsSum(const std::vector<TRecordData*>& dataList);
    bool setValueAsAverage(const std::vector<TRecordData*>& dataList);

protected:
    // Sets identical and quantities identical (a missing one matches only a missing one).
    bool hasSameOrigin(const TRecordData& data) const;
    // Reads the value member(s) of a data object.
    virtual void readValueFromJSON(const TJSONValue& jsonValue);
    // The quantity's number pattern; empty (general form) without a quantity.
    const std::string& valuePattern() const;

private:
    bool accumulate(const std::vector<TRecordData*>& dataList, double& sum) const;
};

}  // namespace qdat
