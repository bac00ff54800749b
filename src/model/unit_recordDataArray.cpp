/*
 * Stores an array record's elements in a block from the record pool, tracked by a 16-bit count and
 * a 16-bit capacity, and keeps the inherited scalar value at 0. Every size change goes through
 * reallocate, which copies the kept prefix and frees the old block. assign, setArrayLength and
 * setValue decide when it is called. JSON reading, cloning and copyValues all end in assign. Sum
 * and average share accumulate, which checks every input before any element is written.
 */
#include "model/unit_recordDataArray.h"

#include <algorithm>
#include <limits>

#include "platform/platform_error.h"
#include "platform/platform_numberText.h"

namespace qdat {

// On 64-bit builds the record must stay within 48 bytes, and its alignment may not exceed the
// record pool's.
static_assert(sizeof(void*) != 8 || sizeof(TRecordDataArray) <= 48, "an array record grew");
static_assert(alignof(TRecordDataArray) <= TRecordGeneric::cRecordAlignment);

TRecordDataArray::TRecordDataArray(uint16_t arrayLength, double value_)
    : TRecordDataArray(arrayLength, nullptr, nullptr, value_) {}

TRecordDataArray::TRecordDataArray(uint16_t arrayLength, TRecordQuantity* quantity_,
                                   TRecordSet* dSet_, double value_)
    : TRecordData(quantity_, dSet_, 0.0) {
    // reallocate sees a count of 0 and copies nothing; the count is set afterwards and each
    // element filled, so length 3 and value 0.1 give three copies of 0.1f.
    reallocate(arrayLength);
    elementCount_ = arrayLength;
    std::fill_n(values_, arrayLength, static_cast<float>(value_));
}

TRecordDataArray::TRecordDataArray(std::span<const float> elements, TRecordQuantity* quantity_,
                                   TRecordSet* dSet_)
    : TRecordData(quantity_, dSet_, 0.0) {
    assign(elements);
}

TRecordDataArray::~TRecordDataArray() {
    // The pool gets back the byte size it handed out, which follows the capacity, not the count.
    freeRecord(values_, std::size_t{elementCapacity_} * sizeof(float));
}

void TRecordDataArray::reallocate(uint16_t capacity) {
    // Capacity 0 frees the block and leaves values_ null; otherwise the first min(count, capacity)
    // elements are copied, so shrinking from 10 to 4 keeps elements 0 to 3.
    float* moved = capacity == 0 ? nullptr : static_cast<float*>(allocateRecord(std::size_t{capacity} * sizeof(float)));
    elementCount_ = std::min(elementCount_, capacity);
    std::copy_n(values_, elementCount_, moved);
    freeRecord(values_, std::size_t{elementCapacity_} * sizeof(float));
    values_ = moved;
    elementCapacity_ = capacity;
}

void TRecordDataArray::assign(std::span<const float> elements) {
    const auto length = static_cast<uint16_t>(elements.size());
    if (length > elementCapacity_) {
        elementCount_ = 0;  // nothing worth keeping
        reallocate(length);
    }
    std::copy_n(elements.data(), length, values_);
    elementCount_ = length;
}

void TRecordDataArray::setArrayLength(uint16_t length) {
    if (length > elementCapacity_) reallocate(length);
    // Only the gap between the old and new count is zeroed, so growing from 2 to 5 clears elements
    // 2 to 4 even where an earlier shrink left old values.
    if (length > elementCount_) std::fill(values_ + elementCount_, values_ + length, 0.0f);
    elementCount_ = length;
}

float TRecordDataArray::getValue(uint16_t index) const {
    if (index >= elementCount_) throw EQdatError("Index out of bounds in TRecordDataArray.getValue.");
    return values_[index];
}

void TRecordDataArray::setValue(uint16_t index, float value_) {
    if (index == std::numeric_limits<uint16_t>::max())
        throw EQdatError("Index out of bounds in TRecordDataArray.setValue.");
    if (index >= elementCount_) {
        // Grown twice over, as a vector would be: setValue is also used to fill an array.
        if (index >= elementCapacity_)
            reallocate(static_cast<uint16_t>(std::clamp<std::size_t>(std::size_t{elementCapacity_} * 2, index + 1u,
                                                                     std::numeric_limits<uint16_t>::max())));
        // Zero-fills the elements between the old count and index, so with 3 elements setValue(5,
        // x) leaves elements 3 and 4 at 0.
        setArrayLength(static_cast<uint16_t>(index + 1));
    }
    values_[index] = value_;
}

void TRecordDataArray::appendValueAsString(std::string& out) const {
    const std::string& pattern = valuePattern();
    out.push_back('[');
    bool first = true;
    for (const float element : values()) {
        if (!first) out.push_back(',');
        first = false;
        appendJSONNumber(out, pattern, static_cast<double>(element));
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
    // Converting into a temporary first means a throw from asSingleOrNonFinite leaves this array
    // untouched.
    std::vector<float> read;
    read.reserve(elements.size());
    for (const TJSONValue& element : elements) read.push_back(asSingleOrNonFinite(element));
    assign(read);
}

bool TRecordDataArray::isIdentical(const TRecordDataArray& data) const {
    // Set, quantity and elements; the scalar value takes no part for arrays.
    return hasSameOrigin(data) && std::ranges::equal(values(), data.values());
}

std::unique_ptr<TRecordDataArray> TRecordDataArray::clone() const {
    return std::make_unique<TRecordDataArray>(values(), quantity, dSet);
}

std::unique_ptr<TRecordData> TRecordDataArray::cloneData() const { return clone(); }

void TRecordDataArray::copyValues(TRecordDataArray& target) const {
    if (&target != this) target.assign(values());
}

bool TRecordDataArray::accumulate(const std::vector<TRecordDataArray*>& dataList,
                                  std::vector<double>& sums) const {
    sums.assign(elementCount_, 0.0);
    for (const TRecordDataArray* item : dataList) {
        if (item == nullptr || item->quantity != quantity || item->elementCount_ != elementCount_)
            return false;
        for (size_t i = 0; i < sums.size(); ++i) sums[i] += static_cast<double>(item->values_[i]);
    }
    return true;
}

bool TRecordDataArray::setValueAsSum(const std::vector<TRecordDataArray*>& dataList) {
    std::vector<double> sums;
    if (!accumulate(dataList, sums)) return false;
    // Elements are written only after every item passed, so a mismatch part way through changes
    // nothing; this array counts only if it is in the list.
    for (size_t i = 0; i < sums.size(); ++i) values_[i] = static_cast<float>(sums[i]);
    return true;
}

bool TRecordDataArray::setValueAsAverage(const std::vector<TRecordDataArray*>& dataList) {
    std::vector<double> sums;
    // The empty list is refused before dividing; [1,2] and [3,4] sum to [4,6] and average to
    // [2,3], computed in double and then rounded to float.
    if (dataList.empty() || !accumulate(dataList, sums)) return false;
    const double count = static_cast<double>(dataList.size());
    for (size_t i = 0; i < sums.size(); ++i) values_[i] = static_cast<float>(sums[i] / count);
    return true;
}

}  // namespace qdat
