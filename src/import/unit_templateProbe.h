#pragma once
// The default-template probe: a data file or project file read as its import reads it, to
// learn which sensors deliver data; no measurement is kept.
#include <algorithm>
#include <vector>

#include "import/unit_importerJSON.h"
#include "import/unit_importerOKP.h"
#include "model/unit_recordMeasurement.h"

namespace qdat {

// TImporter: TImporterJSON or TImporterOKP. The sensors are appended to `dataSensors`, each
// once, in the order they first deliver data; a project file's are every sensor it describes,
// in file order.
template <class TImporter>
class TTemplateProbe final : public TImporter {
public:
    TTemplateProbe(TKelvorProject* kelvorProject, std::vector<const TRecordSensor*>& dataSensors)
        : TImporter(kelvorProject), dataSensors_(dataSensors) {}
    // The thread calls the members below: it is stopped before they go.
    ~TTemplateProbe() override { this->stopThread(); }

protected:
    bool keepsMeasurements() const override { return false; }
    void noteDataSensor(const TRecordSensor* sensor) override { appendDataSensor(sensor, dataSensors_); }
    bool dataSensorNoted(std::string_view eId) const override {
        return std::any_of(dataSensors_.begin(), dataSensors_.end(),
                           [eId](const TRecordSensor* sensor) { return sensor->eId == eId; });
    }

private:
    std::vector<const TRecordSensor*>& dataSensors_;
};

using TProbeJSON = TTemplateProbe<TImporterJSON>;
using TProbeOKP = TTemplateProbe<TImporterOKP>;

}  // namespace qdat
