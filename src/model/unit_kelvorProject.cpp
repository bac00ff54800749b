/*
 * Keeps a project's sets, sensors, quantities, units, measurements and OCF strings in owning lists
 * and finds records in them. Lookups scan a list from its end, so the latest matching record wins,
 * and lookups with addIfNotExists append a new record when none matches. reIndex renumbers each
 * list so that ids equal positions. Several measurements can be merged into one, quantity by
 * quantity, and the old lookup names only throw, naming their replacements.
 */
#include "model/unit_kelvorProject.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/platform_error.h"

namespace qdat {

TKelvorProject::TKelvorProject() : system_(std::make_unique<TRecordSystem>()) {}

TKelvorProject::~TKelvorProject() {
    system_.reset();
    OCFStrings.clear();
    sets.clear();
    sensors.clear();
    quantities.clear();
    units.clear();
    measurements.clear();
}

void TKelvorProject::setSystem(std::unique_ptr<TRecordSystem> newSystem) {
    // Handing back the pointer already held must not leave two owners: release keeps system_ as it
    // is without freeing it.
    if (newSystem.get() == system_.get()) {
        static_cast<void>(newSystem.release());  // already ours
        return;
    }
    // A null system is replaced by an empty one, so system_ is never null here, as in the
    // constructor.
    system_ = newSystem ? std::move(newSystem) : std::make_unique<TRecordSystem>();
}

void TKelvorProject::clear() {
    system_ = std::make_unique<TRecordSystem>();
    // A fresh empty system replaces the old one, so the cleared project stays usable.
    OCFStrings.clear();
    sensors.clear();
    sets.clear();
    quantities.clear();
    units.clear();
    measurements.clear();
}

void TKelvorProject::sortMeasurements() {
    const auto earlier = [](const std::unique_ptr<TRecordMeasurement>& a,
                            const std::unique_ptr<TRecordMeasurement>& b) {
        // NaN stamps sort last: the sort needs a strict weak order.
        if (std::isnan(a->timestamp)) return false;
        // e.g. stamps 2, NaN, 1 sort to 1, 2, NaN.
        return std::isnan(b->timestamp) || a->timestamp < b->timestamp;
    };
    // Data files are written in time order: one pass usually finds nothing to do. Either way
    // measurements of equal time stamps keep the order they were read in.
    if (!std::is_sorted(measurements.begin(), measurements.end(), earlier))
        std::stable_sort(measurements.begin(), measurements.end(), earlier);
}

namespace {

template <class T>
void indexByPosition(std::vector<std::unique_ptr<T>>& list) {
    int32_t position = 0;
    // Ids become 0, 1, 2 and so on in list order, overwriting whatever ids the records had.
    for (auto& record : list) record->id = position++;
}

// The last record in list order that satisfies `match`, or nullptr.
template <class T, class Match>
T* findLast(const std::vector<std::unique_ptr<T>>& list, Match match) {
    // Searching from the end makes a later duplicate shadow an earlier one.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (match(**it)) return it->get();
    return nullptr;
}

template <class T, class Match>
std::vector<T*> findAll(const std::vector<std::unique_ptr<T>>& list, Match match) {
    std::vector<T*> result;
    for (const auto& record : list)
        if (match(*record)) result.push_back(record.get());
    return result;
}

// The list owns the record; the returned pointer stays valid while the list grows, since only the
// owning pointers move.
template <class T>
T* append(std::vector<std::unique_ptr<T>>& list, std::unique_ptr<T> record) {
    list.push_back(std::move(record));
    return list.back().get();
}

// Bytes go through unsigned char so that tolower never gets a negative value; letters are folded
// byte by byte under the current C locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

void TKelvorProject::reIndex() {
    indexByPosition(sets);
    indexByPosition(sensors);
    indexByPosition(quantities);
    indexByPosition(units);
    indexByPosition(measurements);
}

TRecordSet* TKelvorProject::getSet(std::string_view sLabel, bool addIfNotExists) {
    // Only the label is compared, and a new set gets nothing but the label.
    if (TRecordSet* found = findLast(sets, [&](const TRecordSet& s) { return s.sLabel == sLabel; }))
        return found;
    if (!addIfNotExists) return nullptr;
    auto created = std::make_unique<TRecordSet>();
    created->sLabel = std::string(sLabel);
    return append(sets, std::move(created));
}

TRecordSet* TKelvorProject::getSet(std::string_view sLabel, std::string_view,
                                   bool addIfNotExists) {
    return getSet(sLabel, addIfNotExists);
}

TRecordSensor* TKelvorProject::getSensor(std::string_view eId, bool addIfNotExists) {
    if (TRecordSensor* found =
            findLast(sensors, [&](const TRecordSensor& s) { return s.eId == eId; }))
        return found;
    if (!addIfNotExists) return nullptr;
    auto created = std::make_unique<TRecordSensor>();
    created->eId = std::string(eId);
    return append(sensors, std::move(created));
}

TRecordSensor* TKelvorProject::getSensor(int32_t sensorId) const {
    // Compares the id field, not the position in the list.
    return findLast(sensors, [&](const TRecordSensor& s) { return s.id == sensorId; });
}

TRecordQuantity* TKelvorProject::getQuantity(int32_t quantityId) const {
    return findLast(quantities, [&](const TRecordQuantity& q) { return q.id == quantityId; });
}

TRecordQuantity* TKelvorProject::getQuantity(TRecordSensor* sensor, std::string_view qLabel,
                                             bool addIfNotExists) {
    if (TRecordQuantity* found = findLast(quantities, [&](const TRecordQuantity& q) {
            // Sensors match by their identity test, a null sensor only another null one; a new
            // quantity is bound to the given sensor pointer.
            const bool sameSensor = (q.sensor == nullptr || sensor == nullptr)
                                        ? q.sensor == sensor
                                        : q.sensor->isIdentical(*sensor);
            return sameSensor && q.qLabel == qLabel;
        }))
        return found;
    if (!addIfNotExists) return nullptr;
    auto created = std::make_unique<TRecordQuantity>();
    created->sensor = sensor;
    created->qLabel = std::string(qLabel);
    return append(quantities, std::move(created));
}

TRecordQuantity* TKelvorProject::getQuantity(std::string_view eId, std::string_view qLabel,
                                             bool addIfNotExists) {
    TRecordSensor* sensor = getSensor(eId, false);
    // An unknown sensor gives null even with addIfNotExists: no sensor is created here.
    if (sensor == nullptr) return nullptr;
    return getQuantity(sensor, qLabel, addIfNotExists);
}

std::vector<TRecordQuantity*> TKelvorProject::getQuantities(const TRecordSensor* sensor) const {
    // Unlike the lookup above, the sensor is compared as a pointer.
    return findAll(quantities, [&](const TRecordQuantity& q) { return q.sensor == sensor; });
}

std::vector<TRecordQuantity*> TKelvorProject::getQuantities(std::string_view sensorClassID,
                                                            std::string_view qLabel) const {
    return findAll(quantities, [&](const TRecordQuantity& q) {
        // Quantities without a sensor never match.
        return q.sensor != nullptr && q.sensor->classID == sensorClassID && q.qLabel == qLabel;
    });
}

std::vector<TRecordQuantity*> TKelvorProject::getSpectrumQuantities() const {
    return findAll(quantities, [](const TRecordQuantity& q) { return q.isSpectrum(); });
}

TRecordUnit* TKelvorProject::getUnit(std::string_view uLabel, std::string_view uLabelEx,
                                     bool addIfNotExists) {
    if (TRecordUnit* found = findLast(units, [&](const TRecordUnit& u) {
            return u.uLabel == uLabel && u.uLabelEx == uLabelEx;
        }))
        return found;
    if (!addIfNotExists) return nullptr;
    // Both labels must match exactly.
    return append(units, std::make_unique<TRecordUnit>(std::string(uLabel), std::string(uLabelEx)));
}

TRecordUnit* TKelvorProject::getUnit(int32_t unitId) const {
    return findLast(units, [&](const TRecordUnit& u) { return u.id == unitId; });
}

void TKelvorProject::addOCFString(std::string_view ocfString, bool allowDuplicates) {
    // Duplicates are found ignoring case, and the spelling added first stays; with allowDuplicates
    // every string is appended.
    if (!allowDuplicates &&
        std::any_of(OCFStrings.begin(), OCFStrings.end(),
                    [&](const std::string& s) { return equalsIgnoringCase(s, ocfString); }))
        return;
    OCFStrings.emplace_back(ocfString);
}

int32_t TKelvorProject::deleteDataBySet(const TRecordSet* dSet) {
    size_t removed = 0;
    for (auto& measurement : measurements) {
        // Set pointers are compared, so records of a set that only looks the same stay; the count
        // removed over all measurements is returned.
        removed += measurement->data.eraseIf([&](const std::unique_ptr<TRecordData>& d) { return d->dSet == dSet; });
    }
    return static_cast<int32_t>(removed);
}

namespace {

// The combined record of one quantity over the collected records; its initial zeros stay
// when the records disagree in quantity or length.
std::unique_ptr<TRecordData> combineRecords(TRecordQuantity* quantity, TRecordSet* targetSet,
                                            const std::vector<TRecordData*>& collected) {
    // Livetime and Realtime are summed as scalars; e.g. 10, 10 and 12 give 32.
    const bool summed = quantity != nullptr &&
                        (quantity->qLabel == "Livetime" || quantity->qLabel == "Realtime");
    if (summed) {
        auto record = std::make_unique<TRecordData>(quantity, targetSet, 0.0);
        static_cast<void>(record->setValueAsSum(collected));
        return record;
    }
    // From here on collected.front() is read, so the list needs at least one record.
    auto* firstArray = dynamic_cast<const TRecordDataArray*>(collected.front());
    const bool spectrum = quantity != nullptr && quantity->isSpectrum();
    if (spectrum || firstArray != nullptr) {
        // A spectrum whose first record is scalar gets length 0.
        const uint16_t length = firstArray != nullptr ? firstArray->arrayLength() : 0;
        auto record = std::make_unique<TRecordDataArray>(length, quantity, targetSet, 0.0);
        std::vector<TRecordDataArray*> arrays;
        arrays.reserve(collected.size());
        bool allArrays = true;
        for (TRecordData* item : collected) {
            auto* array = dynamic_cast<TRecordDataArray*>(item);
            allArrays = allArrays && array != nullptr;
            arrays.push_back(array);
        }
        // A mix of arrays and scalars leaves the zeros; otherwise spectra are summed and other
        // arrays averaged.
        if (allArrays) {
            if (spectrum)
                static_cast<void>(record->setValueAsSum(arrays));
            else
                static_cast<void>(record->setValueAsAverage(arrays));
        }
        return record;
    }
    auto record = std::make_unique<TRecordData>(quantity, targetSet, 0.0);
    // Other scalars are averaged, e.g. 20 and 22 give 21; a record of another quantity leaves 0.
    static_cast<void>(record->setValueAsAverage(collected));
    return record;
}

}  // namespace

std::unique_ptr<TRecordMeasurement> TKelvorProject::combineSpectrumMeasurements(
    const std::vector<TRecordMeasurement*>& measurementList, TRecordSet* targetSet) const {
    // No measurements give null rather than an empty measurement.
    if (measurementList.empty()) return nullptr;
    auto result = std::make_unique<TRecordMeasurement>();
    double sum = 0.0;
    for (const TRecordMeasurement* m : measurementList) sum += m->timestamp;
    // The time stamp is the mean, e.g. 100, 110 and 120 give 110; a single NaN stamp makes it NaN.
    result->timestamp = sum / static_cast<double>(measurementList.size());

    std::vector<TRecordData*> collected;
    // Quantities come from the first measurement only: one found only in later measurements is
    // dropped, and one missing from some is combined over those that have it.
    for (TRecordQuantity* quantity : measurementList.front()->quantities()) {
        collected.clear();
        for (const TRecordMeasurement* m : measurementList)
            if (TRecordData* record = m->getData(quantity)) collected.push_back(record);
        // Each combined record is placed in targetSet, and one is added for every quantity, even
        // when its value stayed zero.
        result->addData(combineRecords(quantity, targetSet, collected));
    }
    return result;
}

// These lookup names do nothing but throw EQdatError naming the call to use instead.
TRecordSet* TKelvorProject::getSetByLabel(std::string_view, bool) {
    throw EQdatError("Deprecated, use TKelvorProject.getSet instead.");
}
TRecordSet* TKelvorProject::getSetByLabelAndDescription(std::string_view, std::string_view, bool) {
    throw EQdatError("Deprecated, use TKelvorProject.getSet instead.");
}
TRecordSensor* TKelvorProject::getSensorByEId(std::string_view, bool) {
    throw EQdatError("Deprecated, use TKelvorProject.getSensor instead.");
}
TRecordSensor* TKelvorProject::getSensorById(int32_t) {
    throw EQdatError("Deprecated, use TKelvorProject.getSensor instead.");
}
TRecordQuantity* TKelvorProject::getQuantityById(int32_t) {
    throw EQdatError("Deprecated, use TKelvorProject.getQuantity instead.");
}
TRecordQuantity* TKelvorProject::getQuantityBySensorAndLabel(TRecordSensor*, std::string_view,
                                                             bool) {
    throw EQdatError("Deprecated, use TKelvorProject.getQuantity instead.");
}
TRecordQuantity* TKelvorProject::getQuantityByEIdAndLabel(std::string_view, std::string_view,
                                                          bool) {
    throw EQdatError("Deprecated, use TKelvorProject.getQuantity instead.");
}
std::vector<TRecordQuantity*> TKelvorProject::getQuantitiesBySensor(TRecordSensor*) {
    throw EQdatError("Deprecated, use TKelvorProject.getQuantities instead.");
}
TRecordUnit* TKelvorProject::getUnitByLabels(std::string_view, std::string_view, bool) {
    throw EQdatError("Deprecated, use TKelvorProject.getUnit instead.");
}
TRecordUnit* TKelvorProject::getUnitById(int32_t) {
    throw EQdatError("Deprecated, use TKelvorProject.getUnit instead.");
}
int32_t TKelvorProject::removeDataBySet(TRecordSet*) {
    throw EQdatError(
        "TKelvorProject.removeDataBySet is deprecated, use TKelvorProject.deleteDataBySet "
        "instead.");
}

}  // namespace qdat
