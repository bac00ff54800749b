#pragma once
// The in-memory project: system record, descriptor lists, measurements and calibration texts.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/Unit_recordData.h"
#include "model/unit_recordDataArray.h"
#include "model/unit_recordMeasurement.h"
#include "model/unit_recordQuantity.h"
#include "model/unit_recordSensor.h"
#include "model/unit_recordSet.h"
#include "model/unit_recordSystem.h"
#include "model/unit_recordUnit.h"

namespace qdat {

class TKelvorProject {
public:
    TKelvorProject();
    TKelvorProject(const TKelvorProject&) = delete;
    TKelvorProject& operator=(const TKelvorProject&) = delete;
    ~TKelvorProject();

    // Calibration texts as the data files carry them, in arrival order.
    std::vector<std::string> OCFStrings;
    double fileDate = 0.0;    // date stored in the project file read; 0 otherwise
    std::string fileVersion;  // version stored in the project file read; empty otherwise
    // The lists own their records; callers append to them directly.
    std::vector<std::unique_ptr<TRecordSet>> sets;
    std::vector<std::unique_ptr<TRecordSensor>> sensors;
    std::vector<std::unique_ptr<TRecordQuantity>> quantities;
    std::vector<std::unique_ptr<TRecordUnit>> units;
    std::vector<std::unique_ptr<TRecordMeasurement>> measurements;  // time order once sorted

    // Never absent.
    TRecordSystem& system() { return *system_; }
    const TRecordSystem& system() const { return *system_; }
    // Takes ownership; the previous record is destroyed. A null argument installs an empty
    // system record, so that the project never lacks one.
    void setSystem(std::unique_ptr<TRecordSystem> newSystem);

    // New empty system record, no texts, empty lists; fileDate and fileVersion stay.
    void clear();
    // By timestamp, ascending; not stable; ids unchanged.
    void sortMeasurements();
    // Every record gets its list position as id (the system record is left alone).
    void reIndex();

    // Lookups: exact, case-sensitive, whole list scanned, the last match wins. With
    // addIfNotExists a record is created and appended when nothing matches.
    TRecordSet* getSet(std::string_view sLabel, bool addIfNotExists);
    // The description takes no part in matching or creation.
    TRecordSet* getSet(std::string_view sLabel, std::string_view description, bool addIfNotExists);
    TRecordSensor* getSensor(std::string_view eId, bool addIfNotExists);
    TRecordSensor* getSensor(int32_t sensorId) const;
    TRecordQuantity* getQuantity(int32_t quantityId) const;
    // The sensor is matched by the sensor test (eId and classID), not by reference.
    TRecordQuantity* getQuantity(TRecordSensor* sensor, std::string_view qLabel,
                                 bool addIfNotExists);
    // Without a sensor of that eId nothing is found or created.
    TRecordQuantity* getQuantity(std::string_view eId, std::string_view qLabel,
                                 bool addIfNotExists);
    std::vector<TRecordQuantity*> getQuantities(const TRecordSensor* sensor) const;  // by reference
    // Quantities without a sensor never match.
    std::vector<TRecordQuantity*> getQuantities(std::string_view sensorClassID,
                                                std::string_view qLabel) const;
    std::vector<TRecordQuantity*> getSpectrumQuantities() const;
    TRecordUnit* getUnit(std::string_view uLabel, std::string_view uLabelEx, bool addIfNotExists);
    TRecordUnit* getUnit(int32_t unitId) const;

    // Appends the text unless allowDuplicates is false and an equal text ignoring letter case
    // is already stored.
    void addOCFString(std::string_view ocfString, bool allowDuplicates);
    // Removes and destroys every data record of this set (by reference); returns the count.
    int32_t deleteDataBySet(const TRecordSet* dSet);
    // Sums spectra, Livetime and Realtime, averages the rest, over the given measurements; the
    // result is owned by the caller and not added to the project. Null for an empty list.
    std::unique_ptr<TRecordMeasurement> combineSpectrumMeasurements(
        const std::vector<TRecordMeasurement*>& measurementList, TRecordSet* targetSet) const;

    // Withdrawn; always throw.
    TRecordSet* getSetByLabel(std::string_view sLabel, bool addIfNotExists);
    TRecordSet* getSetByLabelAndDescription(std::string_view sLabel, std::string_view description,
                                            bool addIfNotExists);
    TRecordSensor* getSensorByEId(std::string_view eId, bool addIfNotExists);
    TRecordSensor* getSensorById(int32_t sensorId);
    TRecordQuantity* getQuantityById(int32_t quantityId);
    TRecordQuantity* getQuantityBySensorAndLabel(TRecordSensor* sensor, std::string_view qLabel,
                                                 bool addIfNotExists);
    TRecordQuantity* getQuantityByEIdAndLabel(std::string_view eId, std::string_view qLabel,
                                              bool addIfNotExists);
    std::vector<TRecordQuantity*> getQuantitiesBySensor(TRecordSensor* sensor);
    TRecordUnit* getUnitByLabels(std::string_view uLabel, std::string_view uLabelEx,
                                 bool addIfNotExists);
    TRecordUnit* getUnitById(int32_t unitId);
    int32_t removeDataBySet(TRecordSet* dSet);

private:
    std::unique_ptr<TRecordSystem> system_;
};

}  // namespace qdat
