#pragma once
// An array of single-precision values of one quantity in one set (spectra and other
// multi-channel quantities).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/Unit_recordData.h"
#include "platform/platform_memory.h"

namespace qdat {

class TRecordDataArray : public TRecordData {
public:
    TRecordDataArray() = default;  // id -1, length 0
    ~TRecordDataArray() override;
    // Every element is `value` rounded to single precision; the scalar value is 0.
    TRecordDataArray(uint16_t arrayLength, double value);
    TRecordDataArray(uint16_t arrayLength, TRecordQuantity* quantity, TRecordSet* dSet,
                     double value);
    // These elements (at most 65535; the caller checks); the scalar value is 0.
    TRecordDataArray(std::span<const float> elements, TRecordQuantity* quantity, TRecordSet* dSet);

    uint16_t arrayLength() const { return elementCount_; }
    // New elements are 0; shrinking drops the trailing ones.
    void setArrayLength(uint16_t length);

    // Throws "Index out of bounds in TRecordDataArray.getValue." when index >= arrayLength.
    float getValue(uint16_t index) const;
    // Grows the array to index + 1 elements first when needed. Index 65535 cannot be held by
    // a 16-bit length: throws "Index out of bounds in TRecordDataArray.setValue.".
    void setValue(uint16_t index, float value);

    // Direct access to the contiguous elements.
    std::span<const float> values() const { return {values_, elementCount_}; }
    std::span<float> values() { return {values_, elementCount_}; }

    // "[" + the formatted elements separated by "," + "]".
    void appendValueAsString(std::string& out) const override;

    using TRecordData::isIdentical;
    // Sets and quantities identical, equal length and every element exactly equal.
    bool isIdentical(const TRecordDataArray& data) const;
    std::unique_ptr<TRecordDataArray> clone() const;
    std::unique_ptr<TRecordData> cloneData() const override;
    // Gives the target this array's length and elements; its quantity, set and id stay.
    void copyValues(TRecordDataArray& target) const;

    // Element-wise sum / average of arrays of this same quantity (by reference) and length.
    // A mismatch returns false and leaves the elements unchanged; the average of none is false.
    bool setValueAsSum(const std::vector<TRecordDataArray*>& dataList);
    bool setValueAsAverage(const std::vector<TRecordDataArray*>& dataList);

protected:
    // "v" is required and must be an array of at most 65535 numbers; on failure the
    // elements are unchanged.
    void readValueFromJSON(const TJSONValue& jsonValue) override;

private:
    // A pointer and two 16-bit counts take half of what a vector would: a project holds an
    // array per spectrum.
    void assign(std::span<const float> elements);
    // Room for `capacity` elements, keeping the first ones.
    void reallocate(uint16_t capacity);
    bool accumulate(const std::vector<TRecordDataArray*>& dataList,
                    std::vector<double>& sums) const;
    float* values_ = nullptr;  // elementCapacity_ elements in the record pool
    uint16_t elementCount_ = 0;
    uint16_t elementCapacity_ = 0;
};

}  // namespace qdat
