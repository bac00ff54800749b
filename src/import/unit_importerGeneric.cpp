#include "import/unit_importerGeneric.h"

#include <chrono>
#include <ctime>

#include "model/unit_recordGeneric.h"

namespace qdat {

double currentDayNumber() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const std::time_t seconds = system_clock::to_time_t(now);
    // The offset belongs to the second; asked for every line an import reads, it is looked
    // up once per second (the time-zone lookup costs more than the line's progress check).
    thread_local std::time_t offsetSecond = -1;
    thread_local long offset = 0;
    if (seconds != offsetSecond) {
        std::tm local{};
        localtime_r(&seconds, &local);
        offset = local.tm_gmtoff;
        offsetSecond = seconds;
    }
    const int64_t ms = now.time_since_epoch().count() + static_cast<int64_t>(offset) * 1000;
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
