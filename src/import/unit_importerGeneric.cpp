#include "import/unit_importerGeneric.h"

#include <chrono>
#include <ctime>

#include "model/unit_recordGeneric.h"

namespace qdat {

double currentDayNumber() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const int64_t ms = now.time_since_epoch().count() + static_cast<int64_t>(local.tm_gmtoff) * 1000;
    return millisecondsToDayNumber(ms);
}

TImporterGeneric::TImporterGeneric() : clock(currentDayNumber) { lastOnProgressEvent = clock(); }

TImporterGeneric::TImporterGeneric(TKelvorProject* project) : TImporterGeneric() { kelvorProject = project; }

void TImporterGeneric::stopThread() {
    onTerminate = nullptr;
    terminate();
    waitFor();
}

void TImporterGeneric::reportProgress(float progress) {
    if (!onProgress) return;
    const double now = clock();
    if (progress != 1.0f && now - lastOnProgressEvent <= progressInterval) return;
    onProgress(*this, progress);
    lastOnProgressEvent = clock();
}

}  // namespace qdat
