/*
 * Runs on the worker thread. When the clock looks reset it first fixes measurement timestamps from
 * GPS dates, then sorts the measurements and makes one pass over them. That pass copies the
 * input-set readings of other quantities onto the measurements that carry the sync quantity, and
 * writes them into the output set. For each project quantity it remembers the last reading and its
 * time, and each new reading fills the sync measurements lying between the two within the time
 * limit. Progress, warnings and errors go out through optional handlers.
 */
#include "sync/unit_synchronizer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qdat {

namespace {

// checkClock treats any timestamp within one day of this value as a failed clock.
constexpr double kMillenniumDayNumber = 36526.0;  // 2000-01-01 00:00, where a failed clock starts

// A limit below zero would blank every value, and one that is not finite would take readings
// from any distance (and walk back over every spectrum for each): both stand for the default.
double usableTimeLimit(float limit) {
    // 30/86400 is 30 seconds expressed as a fraction of a day, the unit the timestamps use.
    return std::isfinite(limit) && limit >= 0.0f ? limit : 30.0f / 86400.0f;
}

// f is where the target lies between the readings: 0 at prev, 1 at next. For example, f 0.3 with
// prev 100 and next 200 gives 130 when interpolating and 100 for closest.
double interpolatedValue(TSynchronisationMethod method, double f, double prev, double next) {
    switch (method) {
        case smInterpolate: return f * next + (1.0 - f) * prev;
        case smClosest: return f <= 0.5 ? prev : next;
        case smFirst: return prev;
        case smLast: return next;
    }
    return 0.0;
}

// Index of a quantity in the project's list. Measurements of one sensor list their quantities
// in the same order: the index found at a data position is tried first there.
class TQuantityIndex {
public:
    explicit TQuantityIndex(const TKelvorProject& project) {
        index_.reserve(project.quantities.size());
        for (size_t i = 0; i < project.quantities.size(); ++i) index_.emplace(project.quantities[i].get(), i);
    }

    // A hit in the per-position cache skips the hash lookup. A miss searches the map and
    // overwrites the cache entry for that position. A quantity that is not in the project gives
    // nullopt and leaves the cache as it was.
    std::optional<size_t> find(const TRecordQuantity* quantity, size_t position) {
        if (quantity != nullptr && position < atPosition_.size() && atPosition_[position].first == quantity)
            return atPosition_[position].second;
        const auto found = index_.find(quantity);
        if (found == index_.end()) return std::nullopt;
        if (position >= atPosition_.size()) atPosition_.resize(position + 1);
        atPosition_[position] = {quantity, found->second};
        return found->second;
    }

private:
    std::unordered_map<const TRecordQuantity*, size_t> index_;
    std::vector<std::pair<const TRecordQuantity*, size_t>> atPosition_;
};

using TReadings = std::vector<std::pair<size_t, const TRecordData*>>;  // quantity index, record

// One pass over m's records: true when m carries the time base (in any set); otherwise its
// readings in the input set, in project quantity order and each quantity's in data order.
bool gatherReadings(const TRecordMeasurement& m, const TRecordQuantity* timeBase, const TRecordSet* inputSet,
                    TQuantityIndex& quantityIndex, TReadings& readings) {
    readings.clear();
    for (size_t position = 0; position < m.data.size(); ++position) {
        const TRecordData* record = m.data[position].get();
        // Returns at once; the caller ignores any readings gathered so far, because a time-base
        // measurement only receives values.
        if (record->quantity == timeBase) return true;
        if (record->dSet != inputSet) continue;
        if (const std::optional<size_t> i = quantityIndex.find(record->quantity, position))
            readings.emplace_back(*i, record);
    }
    const auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The check skips sorting in the usual case where the cached order already holds. The stable
    // sort keeps a quantity's repeated readings in data order.
    if (!std::is_sorted(readings.begin(), readings.end(), byIndex))
        std::stable_sort(readings.begin(), readings.end(), byIndex);
    return false;
}

}  // namespace

TSynchronizer::TSynchronizer(TKelvorProject& kelvorProject) : kelvorProject_(kelvorProject) {}

// With no handler set, the report does nothing.
void TSynchronizer::report(const TErrorEvent& event, const std::string& message) {
    if (event) event(*this, message);
}

void TSynchronizer::execute() { synchronize(); }

// Called on the worker thread, so onError handlers run there as well.
void TSynchronizer::executeFailed(const std::string& message) { report(onError, message); }

void TSynchronizer::synchronize() {
    if (!checkClock()) {
        report(onWarning, "Internal clock failure detected, starting recovery.");
        recoverClock();
    }
    kelvorProject_.sortMeasurements();
    if (syncQuantity == nullptr) {
        report(onError, "No quantity to synchronize to has been set.");
        return;
    }
    if (kelvorProject_.sets.empty()) {
        report(onError, "No sets are available, synchronizing is not possible.");
        return;
    }
    // The defaults are written into the public fields, so the caller can read them back
    // afterwards.
    if (inputSet == nullptr) inputSet = kelvorProject_.sets.back().get();
    if (outputSet == nullptr) {
        // Ownership of the clone moves into the project's sets; outputSet keeps only a pointer to
        // it.
        std::unique_ptr<TRecordSet> set = inputSet->clone();
        set->synchronized = true;
        set->sLabel = "Synchronized data";
        set->description = "Data synchronized on " + syncQuantity->qLabel + ".";
        outputSet = set.get();
        kelvorProject_.sets.push_back(std::move(set));
    }
    synchronizeData();
}

bool TSynchronizer::checkClock() const {
    return std::none_of(kelvorProject_.measurements.begin(), kelvorProject_.measurements.end(),
                        [](const auto& m) {
                            return std::fabs(m->timestamp - kMillenniumDayNumber) < 1.0;
                        });
}

void TSynchronizer::recoverClock() {
    // In each run of consecutive measurements from one file, the first measurement with a GPS date
    // gives the offset. That offset is added to the measurements waiting before it and to every
    // later one in the run.
    const std::vector<TRecordQuantity*> gpsDates = kelvorProject_.getQuantities("GPS", "Date");
    double offset = 0.0;
    bool haveOffset = false;
    int32_t previousFileNr = -1;
    std::vector<TRecordMeasurement*> pending;
    for (const auto& owned : kelvorProject_.measurements) {
        TRecordMeasurement& m = *owned;
        if (m.fileNr != previousFileNr) haveOffset = false;
        previousFileNr = m.fileNr;
        if (haveOffset) {
            m.timestamp += offset;
            continue;
        }
        // pending is not cleared at a file change. Measurements of a run without any GPS date
        // therefore take the offset found in a later run, and those after the last GPS date keep
        // their timestamps.
        pending.push_back(&m);
        const auto date = std::find_if(gpsDates.begin(), gpsDates.end(),
                                       [&m](const TRecordQuantity* q) { return m.hasQuantity(q); });
        if (date == gpsDates.end()) continue;
        // The GPS value is divided by kMillisecondsPerDay and shifted by kUnixEpochDayNumber, so
        // it lands on the same day scale as the timestamps.
        const double gpsTime = m.getData(*date)->value / kMillisecondsPerDay + kUnixEpochDayNumber;
        offset = gpsTime - m.timestamp;
        // Kept as found in the recorded data: a small offset is taken as whole days lost
        // per file.
        if (offset < 2.0) offset += m.fileNr;
        haveOffset = true;
        for (TRecordMeasurement* p : pending) p->timestamp += offset;
        pending.clear();
    }
}

void TSynchronizer::synchronizeData() {
    const size_t quantityCount = kelvorProject_.quantities.size();
    TQuantityIndex quantityIndex(kelvorProject_);
    // For each project quantity, these hold the last input-set reading seen and the timestamp of
    // its measurement.
    std::vector<const TRecordData*> prevData(quantityCount, nullptr);
    std::vector<double> prevTime(quantityCount, 0.0);
    // Filled in project order, so walking it backwards visits the latest time-base measurements
    // first.
    std::vector<TRecordMeasurement*> syncMeasurements;
    TReadings readings;
    const double maxDiff = usableTimeLimit(maxTimeDifference);
    const size_t total = kelvorProject_.measurements.size();
    size_t count = 0;

    for (const auto& owned : kelvorProject_.measurements) {
        TRecordMeasurement& m = *owned;
        if (gatherReadings(m, syncQuantity, inputSet, quantityIndex, readings)) {
            syncMeasurements.push_back(&m);
        } else {
            for (const auto& [i, d] : readings) {
                if (prevData[i] != nullptr) {
                    // The walk stops at a sync measurement older than the previous reading, or
                    // more than maxDiff before this one. Example in seconds, with readings at 0
                    // and 50 and a 30-second limit: a sync measurement at 25 is filled, one at 35
                    // is skipped (35 from the earlier reading), and one at 15 ends the walk (15 <
                    // 20).
                    for (auto s = syncMeasurements.rbegin(); s != syncMeasurements.rend(); ++s) {
                        const double t = (*s)->timestamp;
                        if (t < prevTime[i] || t < m.timestamp - maxDiff) break;
                        // A sync measurement that already has this quantity keeps its value. The
                        // second test also keeps the target within maxDiff of the earlier reading.
                        if (!(*s)->hasQuantity(d->quantity) && t - prevTime[i] <= maxDiff)
                            addSynchronizedValue(*prevData[i], *d, **s, prevTime[i], m.timestamp);
                    }
                }
                prevData[i] = d;
                prevTime[i] = m.timestamp;
            }
        }
        ++count;
        // total is never zero here, because count has reached at least 1000.
        if (onProgress && count % 1000 == 0)
            onProgress(*this, static_cast<float>(static_cast<double>(count) / total));
    }
}

void TSynchronizer::addSynchronizedValue(const TRecordData& prev, const TRecordData& next,
                                         TRecordMeasurement& target, double prevTime,
                                         double nextTime) {
    // The new record belongs to the output set and holds 0 until the synchronisation method's
    // value is written.
    TRecordData* value =
        target.addData(std::make_unique<TRecordData>(prev.quantity, outputSet, 0.0));
    // Equal times would divide by zero, so f is fixed at 0.5 then. Otherwise, for example, prev
    // 10, next 20 and target 13 give f 0.3.
    const double f =
        nextTime == prevTime ? 0.5 : (target.timestamp - prevTime) / (nextTime - prevTime);
    value->value = interpolatedValue(prev.quantity->synchronisationMethod, f, prev.value, next.value);
}

}  // namespace qdat
