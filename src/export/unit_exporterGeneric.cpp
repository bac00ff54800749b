/*
 * Runs one export on the worker thread and filters what it exports. execute calls the subclass's
 * exportFile, then checks that rows could have been written, but only when no failure was
 * reported. A measurement is exported when it carries every required quantity and, if sets are
 * selected, has a record from one of them. reportError and reportNotice both go through onError;
 * only reportError marks the export failed. executeFailed passes a thrown exception's message to
 * reportError.
 */
#include "export/unit_exporterGeneric.h"

#include <algorithm>
#include <unordered_set>

#include "platform/platform_fileSystem.h"

namespace qdat {

TExporterGeneric::TExporterGeneric(TKelvorProject& kelvorProject) : kelvorProject_(kelvorProject) {}

void TExporterGeneric::start(const std::string& filename) {
    // Set before the thread starts, since exportFile reads it on the worker thread.
    filename_ = filename;
    TThread::start();
}

void TExporterGeneric::reportProgress(float progress) {
    if (!onProgress) return;
    // Without a listener the throttle is not consulted, so it spends no slot.
    if (progressThrottle.admit(progress)) onProgress(*this, progress);
}

void TExporterGeneric::reportError(const std::string& message) {
    failed_ = true;
    if (onError) onError(*this, message);
}

void TExporterGeneric::reportNotice(const std::string& message) {
    if (onError) onError(*this, message);
}

bool TExporterGeneric::isSetExported(const TRecordSet* dSet) const {
    return exportedSets_.empty() ||
           std::find(exportedSets_.begin(), exportedSets_.end(), dSet) != exportedSets_.end();
}

bool TExporterGeneric::isMeasurementExported(const TRecordMeasurement& measurement) const {
    for (const TRecordQuantity* quantity : requiredQuantities_)
        if (!measurement.hasQuantity(quantity)) return false;
    // Without selected sets the required-quantity test alone decides, even for a measurement with
    // no data.
    if (exportedSets_.empty()) return true;
    return std::any_of(measurement.data.begin(), measurement.data.end(),
                       [this](const auto& record) { return isSetExported(record->dSet); });
}

void TExporterGeneric::execute() {
    exportFile();
    if (!failed_) reportWhenNoRowWritten();
}

namespace {

std::string spectrumName(const TRecordQuantity& quantity) {
    return quantity.sensor != nullptr ? quantity.qLabel + " (" + quantity.sensor->eId + ")" : quantity.qLabel;
}

// "the spectrum A" or "the spectra A, B and C".
std::string spectraText(const std::vector<const TRecordQuantity*>& spectra) {
    if (spectra.size() == 1) return "the spectrum " + spectrumName(*spectra.front());
    std::string text = "the spectra ";
    for (size_t i = 0; i < spectra.size(); ++i) {
        // For A, B, C this gives "A, B and C"; two give "A and B".
        if (i > 0) text += i + 1 == spectra.size() ? " and " : ", ";
        text += spectrumName(*spectra[i]);
    }
    return text;
}

}  // namespace

// A file with a header and nothing else passes for a finished export; when the project holds
// spectra but no measurement carries every required one (two spectrometers matched, say),
// the user is told which spectra were asked for and which there are.
void TExporterGeneric::reportWhenNoRowWritten() {
    // With nothing required every measurement qualifies, so there is nothing to explain.
    if (requiredQuantities_.empty()) return;
    const auto& measurements = kelvorProject_.measurements;
    if (std::any_of(measurements.begin(), measurements.end(),
                    [this](const auto& m) { return isMeasurementExported(*m); }))
        return;
    std::unordered_set<const TRecordQuantity*> carried;
    for (const auto& measurement : measurements)
        for (const auto& record : measurement->data)
            if (record->quantity != nullptr && record->quantity->isSpectrum()) carried.insert(record->quantity);
    std::vector<const TRecordQuantity*> held;  // in the project's order, as the program lists quantities
    for (const auto& quantity : kelvorProject_.quantities)
        if (carried.count(quantity.get()) != 0) held.push_back(quantity.get());
    // A project without any spectra gives no message: an empty output is then expected.
    if (held.empty()) return;
    const std::vector<const TRecordQuantity*> required(requiredQuantities_.begin(), requiredQuantities_.end());
    reportError("No rows exported to " + extractFileName(filename()) + ", as no measurement carries " +
                (required.size() == 1 ? "" : "all of ") + spectraText(required) + ". The project holds " +
                spectraText(held) + ".");
}

void TExporterGeneric::executeFailed(const std::string& message) { reportError(message); }

}  // namespace qdat
