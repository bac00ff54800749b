/*
 * Implements the importer base: construction, stopping the worker thread silently, and passing
 * throttled progress and whole-file errors to the optional handlers.
 */
#include "import/unit_importerGeneric.h"

namespace qdat {

TImporterGeneric::TImporterGeneric() = default;

TImporterGeneric::TImporterGeneric(TKelvorProject* project) : TImporterGeneric() { kelvorProject = project; }

void TImporterGeneric::stopThread() {
    onTerminate = nullptr;
    terminate();
    waitFor();
}

void TImporterGeneric::reportProgress(float progress) {
    // The throttle is consulted only when a handler is set, so without onProgress no report uses
    // up its 100 ms interval.
    if (onProgress && progressThrottle.admit(progress)) onProgress(*this, progress);
}

void TImporterGeneric::executeFailed(const std::string& message) {
    if (onError) onError(*this, 0, message);
}

}  // namespace qdat
