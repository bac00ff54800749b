#pragma once
// Lets at most one progress event through per 100 ms; the final 1.0 always passes.
// Measured on the monotonic tick, so a change of the wall clock cannot mute or flood events.
#include <cstdint>
#include <functional>

namespace qdat {

class TProgressThrottle {
public:
    using TTickSource = std::function<int64_t()>;  // monotonic milliseconds
    static constexpr int64_t intervalMs = 100;

    // The interval starts at construction, so a report right after it is dropped.
    explicit TProgressThrottle(TTickSource tick = defaultTick());

    // True when an event with this progress is to be delivered now; the time of the
    // delivery is then remembered.
    bool admit(float progress);

private:
    static TTickSource defaultTick();
    TTickSource tick_;
    int64_t lastEvent_;
};

}  // namespace qdat
