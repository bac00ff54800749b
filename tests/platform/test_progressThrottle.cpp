#include "platform/platform_progressThrottle.h"

#include <gtest/gtest.h>

#include <vector>

namespace qdat {
namespace {

TEST(ProgressThrottle, OneEventPerIntervalButTheLastAlways) {
    int64_t now = 1000;
    TProgressThrottle throttle([&now] { return now; });
    struct Step {
        int64_t time;
        float progress;
        bool delivered;
    };
    const std::vector<Step> steps = {
        {1000, 0.0f, false},   // right after construction
        {1100, 0.1f, false},   // 100 ms is not more than 100 ms
        {1101, 0.2f, true},
        {1150, 0.3f, false},
        {1150, 1.0f, true},    // the final value passes at once
        {1200, 0.4f, false},   // and restarts the interval
        {1251, 0.5f, true},
    };
    for (const Step& s : steps) {
        now = s.time;
        EXPECT_EQ(throttle.admit(s.progress), s.delivered) << s.time << " " << s.progress;
    }
}

}  // namespace
}  // namespace qdat
