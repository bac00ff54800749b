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
    if (onProgress && progressThrottle.admit(progress)) onProgress(*this, progress);
}

}  // namespace qdat
