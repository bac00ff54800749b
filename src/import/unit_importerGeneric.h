#pragma once
// Common base of the importers: a worker thread that reads one file into a project, with the
// target set, the parsing template and the throttled progress report.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "import/unit_importTemplate.h"
#include "model/unit_kelvorProject.h"
#include "platform/platform_progressThrottle.h"
#include "platform/platform_thread.h"

namespace qdat {

class TImporterGeneric : public TThread {
public:
    // Events may be raised on the worker thread.
    using TProgressEvent = std::function<void(TImporterGeneric& sender, float progress)>;
    using TErrorEvent =
        std::function<void(TImporterGeneric& sender, uint32_t lineNr, const std::string& errMessage)>;

    // Created suspended, without a template.
    TImporterGeneric();
    explicit TImporterGeneric(TKelvorProject* kelvorProject);
    // The project, the set and the template are not freed.
    ~TImporterGeneric() override = default;

    TKelvorProject* kelvorProject = nullptr;   // not owned
    TRecordSet* targetSet = nullptr;           // not owned; unset: the importer picks one
    const TImportTemplate* importTemplate = nullptr;  // not owned; unset: everything is imported
    TProgressEvent onProgress;
    TErrorEvent onError;
    // At most one event per 100 ms from construction on; replaceable so that tests can drive
    // its clock.
    TProgressThrottle progressThrottle;

    // After the thread has ended: the file was read to its end, whatever its bad lines. False
    // for a file that could not be opened, or whose reading stopped early (too many errors,
    // encrypted, another system's, a read error, a termination request).
    bool readToEnd() const { return readToEnd_; }

protected:
    // An import keeps every measurement it reads. A probe for the default template
    // (TTemplateProbe) reads as an import does but keeps none: it notes the sensors that
    // deliver data instead.
    virtual bool keepsMeasurements() const { return true; }
    virtual void noteDataSensor(const TRecordSensor*) {}
    virtual bool dataSensorNoted(std::string_view) const { return false; }

    void markReadToEnd() { readToEnd_ = true; }

    // Stops and joins a running thread without raising its termination notification. Every
    // importer's destructor calls it first, so that the thread never outlives the members it
    // uses.
    void stopThread();

    // Delivers 1.0 always, anything else only if more than 100 ms have passed since the last
    // delivered event.
    void reportProgress(float progress);
    // An exception that left the body: onError with the message, as a failure of the whole
    // file (line 0).
    void executeFailed(const std::string& message) override;

private:
    bool readToEnd_ = false;  // written on the worker thread, read after it has been joined
};

}  // namespace qdat
