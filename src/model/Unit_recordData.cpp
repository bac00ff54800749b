/*
 * Writes and reads one scalar data record as a JSON object, compares records by set, quantity and
 * value, and sets a record's value to the sum or mean of other records of its quantity.
 */
#include "model/Unit_recordData.h"

#include "platform/platform_numberText.h"

namespace qdat {

// Checked on 64-bit builds only, where a pointer takes 8 bytes.
static_assert(sizeof(void*) != 8 || sizeof(TRecordData) <= 32, "a data record grew");
static_assert(alignof(TRecordData) <= TRecordGeneric::cRecordAlignment);

TRecordData::TRecordData(double value_) : value(value_) {}

TRecordData::TRecordData(TRecordQuantity* quantity_, TRecordSet* dSet_, double value_)
    : dSet(dSet_), value(value_), quantity(quantity_) {}

void TRecordData::appendJSONString(std::string& out) const {
    out.push_back('{');
    appendIdMember(out, id);
    // True while no member has been written yet, and passed on to "s" and "q"; e.g. id -1, no set
    // and quantity id 3 give {"q":3,"v":...}.
    bool first = id < 0;
    if (dSet != nullptr) {
        appendIntegerMember(out, "s", dSet->id, first);
        first = false;
    }
    appendIntegerMember(out, "q", quantity != nullptr ? quantity->id : -1, first);
    appendKey(out, "v", false);
    appendValueAsString(out);
    out.push_back('}');
}

bool TRecordData::readFromJSON(const TJSONValue& jsonValue) {
    id = readInteger(jsonValue, "id", -1);
    readValueFromJSON(jsonValue);
    return true;
}

const std::string& TRecordData::valuePattern() const {
    // A static empty string, because the result is returned by reference.
    static const std::string kGeneral;
    return quantity != nullptr ? quantity->floatFormat() : kGeneral;
}

std::string TRecordData::getValueAsString() const {
    std::string out;
    appendValueAsString(out);
    return out;
}

void TRecordData::appendValueAsString(std::string& out) const {
    appendJSONNumber(out, valuePattern(), value);
}

void TRecordData::readValueFromJSON(const TJSONValue& jsonValue) {
    const TJSONValue* v = jsonValue.find("v");
    if (v != nullptr && v->isNumber()) {
        value = v->asDouble();
        return;
    }
    // A string "v" counts only when nonFiniteOfText reads it into value; otherwise the "value"
    // member is tried, with 0 when that is missing too.
    if (v != nullptr && v->isString() && nonFiniteOfText(v->asString(), value)) return;
    value = readDouble(jsonValue, "value", 0.0);
}

namespace {

// A missing set or quantity matches only a missing one.
template <class T>
bool sameRecord(const T* a, const T* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->isIdentical(*b);
}

}  // namespace

bool TRecordData::hasSameOrigin(const TRecordData& data) const {
    return sameRecord(dSet.get(), data.dSet.get()) && sameRecord(quantity, data.quantity);
}

bool TRecordData::isIdentical(const TRecordData& data) const {
    // Exact comparison: a NaN value never equals itself, so such a record is not identical even to
    // its copy.
    return hasSameOrigin(data) && value == data.value;
}

std::unique_ptr<TRecordData> TRecordData::clone() const {
    // Set and quantity pointers are shared with the copy, not duplicated.
    return std::make_unique<TRecordData>(quantity, dSet, value);
}

std::unique_ptr<TRecordData> TRecordData::cloneData() const { return clone(); }

bool TRecordData::accumulate(const std::vector<TRecordData*>& dataList, double& sum) const {
    sum = 0.0;
    for (const TRecordData* item : dataList) {
        // Quantities are compared as pointers; a null entry or another quantity stops the sum, and
        // callers then leave value as it was.
        if (item == nullptr || item->quantity != quantity) return false;
        sum += item->value;
    }
    return true;
}

bool TRecordData::setValueAsSum(const std::vector<TRecordData*>& dataList) {
    double sum;
    if (!accumulate(dataList, sum)) return false;
    value = sum;
    return true;
}

bool TRecordData::setValueAsAverage(const std::vector<TRecordData*>& dataList) {
    double sum;
    // An empty list is refused before dividing; e.g. values 2, 3 and 4 give a sum of 9 and an
    // average of 3.
    if (dataList.empty() || !accumulate(dataList, sum)) return false;
    value = sum / static_cast<double>(dataList.size());
    return true;
}

}  // namespace qdat
