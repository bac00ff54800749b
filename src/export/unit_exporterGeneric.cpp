#include "export/unit_exporterGeneric.h"

#include <algorithm>

namespace qdat {

TExporterGeneric::TExporterGeneric(TKelvorProject& kelvorProject) : kelvorProject_(kelvorProject) {}

void TExporterGeneric::start(const std::string& filename) {
    filename_ = filename;
    TThread::start();
}

void TExporterGeneric::reportProgress(float progress) {
    if (!onProgress) return;
    if (progressThrottle.admit(progress)) onProgress(*this, progress);
}

void TExporterGeneric::reportError(const std::string& message) {
    if (onError) onError(*this, message);
}

bool TExporterGeneric::isSetExported(const TRecordSet* dSet) const {
    return exportedSets_.empty() ||
           std::find(exportedSets_.begin(), exportedSets_.end(), dSet) != exportedSets_.end();
}

bool TExporterGeneric::isMeasurementExported(const TRecordMeasurement& measurement) const {
    for (const TRecordQuantity* quantity : requiredQuantities_)
        if (!measurement.hasQuantity(quantity)) return false;
    if (exportedSets_.empty()) return true;
    return std::any_of(measurement.data.begin(), measurement.data.end(),
                       [this](const auto& record) { return isSetExported(record->dSet); });
}

void TExporterGeneric::execute() { exportFile(); }

void TExporterGeneric::executeFailed(const std::string& message) { reportError(message); }

}  // namespace qdat
