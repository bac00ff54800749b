#pragma once
// Base of every exporter: a worker thread that writes one output file from a project, with
// the selection lists, the progress and error events and the shared filters. An exporter is
// used for one export and freed only after its thread has ended (waitFor or the termination
// notification), since the thread works on the subclass's members.
#include <functional>
#include <string>
#include <vector>

#include "platform/platform_progressThrottle.h"
#include "model/unit_kelvorProject.h"
#include "platform/platform_thread.h"

namespace qdat {

class TExporterGeneric : public TThread {
public:
    using TProgressEvent = std::function<void(TExporterGeneric& sender, float progress)>;
    using TErrorEvent = std::function<void(TExporterGeneric& sender, const std::string& errMessage)>;

    // Suspended; the selection lists start empty.
    explicit TExporterGeneric(TKelvorProject& kelvorProject);

    // The lists never own their records; the project does.
    std::vector<TRecordQuantity*>& requiredQuantities() { return requiredQuantities_; }
    std::vector<TRecordQuantity*>& exportedQuantities() { return exportedQuantities_; }
    std::vector<TRecordSet*>& exportedSets() { return exportedSets_; }  // empty: every set

    TProgressEvent onProgress;
    TErrorEvent onError;
    // At most one event per 100 ms from construction on; replaceable so that tests can drive
    // its clock.
    TProgressThrottle progressThrottle;

    // Stores the output path and starts the thread.
    void start(const std::string& filename);
    const std::string& filename() const { return filename_; }

    // After the thread has ended: the output was written, and holds rows wherever the project
    // holds spectra. False once any failure has been reported.
    bool succeeded() const { return !failed_; }

    // True when exportedSets is empty or holds this set (by identity).
    bool isSetExported(const TRecordSet* dSet) const;
    // Carries every required quantity and, when sets are selected, some data of one of them.
    bool isMeasurementExported(const TRecordMeasurement& measurement) const;

protected:
    // The writer's own work. Any exception it raises, such as the failure of a write, is
    // reported through onError with its message, so the thread never ends silently.
    virtual void exportFile() = 0;

    // At most one event per 100 ms, except that 1.0 always gets through.
    void reportProgress(float progress);
    // Calls write(measurement) for every exported measurement in list order, reporting the
    // progress i / count every 1000 measurements.
    template <class TWrite>
    void forEachExportedMeasurement(TWrite&& write) {
        const auto& measurements = kelvorProject_.measurements;
        const size_t n = measurements.size();
        for (size_t i = 0; i < n; ++i) {
            if (i % 1000 == 0) reportProgress(static_cast<float>(static_cast<double>(i) / n));
            const TRecordMeasurement& measurement = *measurements[i];
            if (isMeasurementExported(measurement)) write(measurement);
        }
    }
    // A failure: the output is missing or incomplete.
    void reportError(const std::string& message);
    // Told through onError as well, but the output is whole.
    void reportNotice(const std::string& message);

    TKelvorProject& kelvorProject_;

private:
    void execute() final;
    void executeFailed(const std::string& message) final;
    void reportWhenNoRowWritten();

    std::string filename_;
    std::vector<TRecordQuantity*> requiredQuantities_;
    std::vector<TRecordQuantity*> exportedQuantities_;
    std::vector<TRecordSet*> exportedSets_;
    bool failed_ = false;  // written on the worker thread, read after it has been joined
};

}  // namespace qdat
