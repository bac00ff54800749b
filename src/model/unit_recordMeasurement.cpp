/*
 * Holds one reading time and the data records taken then, in the order they were added. Lookups
 * scan that list front to back, matching a record's quantity by pointer and, when a set is given,
 * its set as well. The JSON form writes the id, the converted time and each record's own text in
 * list order, while readFromJSON fills only id and time. clone and isIdentical walk the list in
 * order, the latter pairing records by position.
 */
#include "model/unit_recordMeasurement.h"

#include <algorithm>

#include "platform/platform_error.h"

namespace qdat {

// On 64-bit builds the size is capped, as a project keeps one measurement per reading; the
// alignment check keeps the class within what the record pool hands out.
static_assert(sizeof(void*) != 8 || sizeof(TRecordMeasurement) <= 40, "a measurement grew");
static_assert(alignof(TRecordMeasurement) <= TRecordGeneric::cRecordAlignment);

TRecordMeasurement::TRecordMeasurement() { id = 0; }

TRecordMeasurement::TRecordMeasurement(double timestamp_) : timestamp(timestamp_) {}

// Example: a full list of 100 entries is reserved to 150 and one of 4 to 12, since at least 8
// entries are added; the returned pointer refers to the record the list now owns.
TRecordData* TRecordMeasurement::addData(std::unique_ptr<TRecordData> record) {
    // The synchronizer adds a handful of values to each spectrum's measurement, which the
    // import made exactly as long as its line: doubling would leave most of the list empty.
    if (data.size() == data.capacity()) data.reserve(data.size() + std::max<size_t>(8, data.size() / 2));
    data.push_back(std::move(record));
    return data.back().get();
}

std::vector<TRecordQuantity*> TRecordMeasurement::quantities() const {
    std::vector<TRecordQuantity*> result;
    result.reserve(data.size());
    // A record without a quantity contributes a null entry, so the result has one entry per
    // record.
    for (const auto& record : data) result.push_back(record->quantity);
    return result;
}

bool TRecordMeasurement::hasQuantity(const TRecordQuantity* quantity) const {
    return getData(quantity) != nullptr;
}

namespace {

bool matches(const TRecordData& record, const TRecordQuantity* quantity, const TRecordSet* dSet) {
    return record.quantity == quantity && (dSet == nullptr || record.dSet == dSet);
}

bool hasRawSpectrum(const TRecordData& record) {
    return record.quantity != nullptr && record.quantity->isRawSpectrum();
}

}  // namespace

// Returns the first match in list order, so a later record with the same quantity is only
// reachable through getAllData.
TRecordData* TRecordMeasurement::getData(const TRecordQuantity* quantity,
                                         const TRecordSet* dSet) const {
    for (const auto& record : data)
        if (matches(*record, quantity, dSet)) return record.get();
    return nullptr;
}

std::vector<TRecordData*> TRecordMeasurement::getAllData(const TRecordQuantity* quantity,
                                                         const TRecordSet* dSet) const {
    std::vector<TRecordData*> result;
    for (const auto& record : data)
        if (matches(*record, quantity, dSet)) result.push_back(record.get());
    return result;
}

TRecordData* TRecordMeasurement::getRawSpectrumData() const {
    for (const auto& record : data)
        if (hasRawSpectrum(*record)) return record.get();
    return nullptr;
}

bool TRecordMeasurement::hasRawSpectrumQuantity() const { return getRawSpectrumData() != nullptr; }

TRecordQuantity* TRecordMeasurement::getRawSpectrumQuantity() const {
    const TRecordData* record = getRawSpectrumData();
    return record != nullptr ? record->quantity : nullptr;
}

void TRecordMeasurement::appendJSONString(std::string& out) const {
    out.push_back('{');
    appendIdMember(out, id);
    // vT is the first member exactly when no id was written (id below 0); "data" always follows vT
    // and so always takes a comma.
    appendIntegerMember(out, "vT", dayNumberToMilliseconds(timestamp), id < 0);
    appendKey(out, "data", false);
    out.push_back('[');
    bool first = true;
    for (const auto& record : data) {
        if (!first) out.push_back(',');
        first = false;
        record->appendJSONString(out);
    }
    out.append("]}");
}

// The JSON data array is not read; clearing the list leaves the record holding only what addData
// adds later.
bool TRecordMeasurement::readFromJSON(const TJSONValue& jsonValue) {
    id = readInteger(jsonValue, "id", -1);
    timestamp = millisecondsToDayNumber(readInt64(jsonValue, "vT", 0));
    data.clear();
    return true;
}

bool TRecordMeasurement::isIdentical(const TRecordMeasurement& measurement) const {
    if (timestamp != measurement.timestamp || data.size() != measurement.data.size()) return false;
    for (size_t i = 0; i < data.size(); ++i)
        if (!data[i]->TRecordData::isIdentical(*measurement.data[i])) return false;
    return true;
}

std::unique_ptr<TRecordMeasurement> TRecordMeasurement::clone() const {
    // The timestamp constructor leaves the copy's id -1 and fileNr 0; each record is copied by its
    // own cloneData.
    auto copy = std::make_unique<TRecordMeasurement>(timestamp);
    copy->data.reserve(data.size());
    for (const auto& record : data) copy->data.push_back(record->cloneData());
    return copy;
}

TRecordData* TRecordMeasurement::getDataByQuantityAndSet(const TRecordQuantity*,
                                                         const TRecordSet*) const {
    throw EQdatError("Deprecated, use TRecordMeasurement.getData instead.");
}

std::vector<TRecordData*> TRecordMeasurement::filterDataByQuantityAndSet(const TRecordQuantity*,
                                                                         const TRecordSet*) const {
    throw EQdatError("Deprecated, use TRecordMeasurement.getAllData instead.");
}

void appendDataSensors(const TRecordMeasurement& measurement, std::vector<const TRecordSensor*>& sensors) {
    for (const auto& data : measurement.data)
        if (data->quantity != nullptr) appendDataSensor(data->quantity->sensor, sensors);
}

void appendDataSensor(const TRecordSensor* sensor, std::vector<const TRecordSensor*>& sensors) {
    if (sensor != nullptr && std::find(sensors.begin(), sensors.end(), sensor) == sensors.end())
        sensors.push_back(sensor);
}

}  // namespace qdat
