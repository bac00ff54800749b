/*
 * Passes a progress event only when more than intervalMs have gone by since the last admitted one,
 * or when progress is exactly 1.0.
 */
#include "platform/platform_progressThrottle.h"

#include "platform/platform_fileSystem.h"

namespace qdat {

TProgressThrottle::TTickSource TProgressThrottle::defaultTick() { return &tickMilliseconds; }

TProgressThrottle::TProgressThrottle(TTickSource tick) : tick_(std::move(tick)), lastEvent_(tick_()) {}

bool TProgressThrottle::admit(float progress) {
    const int64_t now = tick_();
    // With the last event at 1000, a call at 1100 is refused and one at 1101 is admitted.
    if (progress != 1.0f && now - lastEvent_ <= intervalMs) return false;
    lastEvent_ = now;
    return true;
}

}  // namespace qdat
