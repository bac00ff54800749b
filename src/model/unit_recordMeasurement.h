#pragma once
// A time stamp with the data records taken at that time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/Unit_recordData.h"
#include "model/unit_recordDataArray.h"
#include "model/unit_recordDataList.h"
#include "model/unit_recordGeneric.h"
#include "model/unit_recordQuantity.h"
#include "model/unit_recordSet.h"
#include "platform/platform_memory.h"

namespace qdat {

class TRecordMeasurement : public TRecordGeneric {
public:
    TRecordMeasurement();                         // timestamp 0, id 0
    explicit TRecordMeasurement(double timestamp);  // id -1

    // Owning list of data records; its storage is in the record pool like the records'.
    using TDataList = TRecordDataList;

    // First, so that it fills the base's padding: a project holds a measurement per reading.
    int32_t fileNr = 0;      // input file number, not in the JSON form
    double timestamp = 0.0;  // day number
    TDataList data;          // owned, arrays included

    // Appends a record to the owned data list and returns it. A full list grows by a few
    // entries, not twice over: records are added one by one to lists that are mostly full.
    TRecordData* addData(std::unique_ptr<TRecordData> record);

    // The quantity of every data record in data order (once per record).
    std::vector<TRecordQuantity*> quantities() const;
    bool hasQuantity(const TRecordQuantity* quantity) const;
    // First record of this quantity (and of this set, when one is given); by reference.
    TRecordData* getData(const TRecordQuantity* quantity, const TRecordSet* dSet = nullptr) const;
    std::vector<TRecordData*> getAllData(const TRecordQuantity* quantity,
                                         const TRecordSet* dSet = nullptr) const;
    bool hasRawSpectrumQuantity() const;
    TRecordQuantity* getRawSpectrumQuantity() const;
    TRecordData* getRawSpectrumData() const;

    // {"id":..,"vT":..,"data":[..]}; the data texts are appended in one pass.
    void appendJSONString(std::string& out) const override;
    // "id" (default -1) and "vT" (default 0); empties the data list; always true.
    bool readFromJSON(const TJSONValue& jsonValue) override;

    using TRecordGeneric::isIdentical;
    // Equal time stamps and data records pairwise identical by the scalar data test.
    bool isIdentical(const TRecordMeasurement& measurement) const;
    // Same time stamp (id -1) and a copy of every data record in order.
    std::unique_ptr<TRecordMeasurement> clone() const;

    // Withdrawn; always throw.
    TRecordData* getDataByQuantityAndSet(const TRecordQuantity* quantity,
                                         const TRecordSet* dSet) const;
    std::vector<TRecordData*> filterDataByQuantityAndSet(const TRecordQuantity* quantity,
                                                         const TRecordSet* dSet) const;
};

// The sensors that delivered data: those of the measurement's data records not in sensors
// yet are appended, in the order of the records, each once.
void appendDataSensors(const TRecordMeasurement& measurement, std::vector<const TRecordSensor*>& sensors);
// The same for one sensor that delivered data (none: nothing).
void appendDataSensor(const TRecordSensor* sensor, std::vector<const TRecordSensor*>& sensors);

}  // namespace qdat
