#include "model/unit_recordDataArray.h"

#include <limits>

#include "platform/platform_error.h"
#include "platform/platform_numberText.h"

namespace qdat {

TRecordDataArray::TRecordDataArray(uint16_t arrayLength, double value_)
    : TRecordData(0.0), values_(arrayLength, static_cast<float>(value_)) {}

TRecordDataArray::TRecordDataArray(uint16_t arrayLength, TRecordQuantity* quantity_,
                                   TRecordSet* dSet_, double value_)
    : TRecordData(quantity_, dSet_, 0.0), values_(arrayLength, static_cast<float>(value_)) {}

TRecordDataArray::TRecordDataArray(std::span<const float> elements, TRecordQuantity* quantity_,
                                   TRecordSet* dSet_)
    : TRecordData(quantity_, dSet_, 0.0), values_(elements.begin(), elements.end()) {}

void TRecordDataArray::setArrayLength(uint16_t length) { values_.resize(length, 0.0f); }

float TRecordDataArray::getValue(uint16_t index) const {
    if (index >= values_.size()) throw EQdatError("Index out of bounds in TRecordDataArray.getValue.");
    return values_[index];
}

void TRecordDataArray::setValue(uint16_t index, float value_) {
    if (index == std::numeric_limits<uint16_t>::max())
        throw EQdatError("Index out of bounds in TRecordDataArray.setValue.");
    if (index >= values_.size()) values_.resize(static_cast<size_t>(index) + 1, 0.0f);
    values_[index] = value_;
}

void TRecordDataArray::appendValueAsString(std::string& out) const {
    const std::string& pattern = valuePattern();
    out.push_back('[');
    bool first = true;
    for (const float element : values_) {
        if (!first) out.push_back(',');
        first = false;
        appendFormatNumber(out, pattern, static_cast<double>(element));
    }
    out.push_back(']');
}

void TRecordDataArray::readValueFromJSON(const TJSONValue& jsonValue) {
    const TJSONValue& v = readRequired(jsonValue, "v");
    if (!v.isArray())
        throw EQdatError(std::string("Conversion from ") + v.typeName() + " to TJSONArray is not supported");
    const auto& elements = v.elements();
    // A 16-bit length cannot hold more; dropping the rest would lose data silently.
    if (elements.size() > std::numeric_limits<uint16_t>::max())
        throw EQdatError("Index out of bounds in TRecordDataArray.readValueFromJSON.");
    TValues read;
    read.reserve(elements.size());
    for (const TJSONValue& element : elements) read.push_back(element.asSingle());
    values_ = std::move(read);
}

bool TRecordDataArray::isIdentical(const TRecordDataArray& data) const {
    // Set, quantity and elements; the scalar value takes no part for arrays.
    return hasSameOrigin(data) && values_ == data.values_;
}

std::unique_ptr<TRecordDataArray> TRecordDataArray::clone() const {
    auto copy = std::make_unique<TRecordDataArray>(0, quantity, dSet, 0.0);
    copy->values_ = values_;
    return copy;
}

std::unique_ptr<TRecordData> TRecordDataArray::cloneData() const { return clone(); }

void TRecordDataArray::copyValues(TRecordDataArray& target) const { target.values_ = values_; }

bool TRecordDataArray::accumulate(const std::vector<TRecordDataArray*>& dataList,
                                  std::vector<double>& sums) const {
    sums.assign(values_.size(), 0.0);
    for (const TRecordDataArray* item : dataList) {
        if (item == nullptr || item->quantity != quantity || item->values_.size() != values_.size())
            return false;
        for (size_t i = 0; i < sums.size(); ++i) sums[i] += static_cast<double>(item->values_[i]);
    }
    return true;
}

bool TRecordDataArray::setValueAsSum(const std::vector<TRecordDataArray*>& dataList) {
    std::vector<double> sums;
    if (!accumulate(dataList, sums)) return false;
    for (size_t i = 0; i < sums.size(); ++i) values_[i] = static_cast<float>(sums[i]);
    return true;
}

bool TRecordDataArray::setValueAsAverage(const std::vector<TRecordDataArray*>& dataList) {
    std::vector<double> sums;
    if (dataList.empty() || !accumulate(dataList, sums)) return false;
    const double count = static_cast<double>(dataList.size());
    for (size_t i = 0; i < sums.size(); ++i) values_[i] = static_cast<float>(sums[i] / count);
    return true;
}

}  // namespace qdat
