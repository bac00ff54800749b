#pragma once
// Puts the readings of every quantity onto the time base of one quantity (the spectrum of
// the chosen spectrometer), in a new set, after correcting a failed internal clock from
// GPS dates. Runs once; freed only after its thread has ended.
#include <functional>
#include <string>

#include "model/unit_kelvorProject.h"
#include "platform/platform_thread.h"

namespace qdat {

class TSynchronizer : public TThread {
public:
    using TProgressEvent = std::function<void(TSynchronizer& sender, float progress)>;
    using TErrorEvent = std::function<void(TSynchronizer& sender, const std::string& errMessage)>;

    explicit TSynchronizer(TKelvorProject& kelvorProject);  // suspended

    TProgressEvent onProgress;
    TErrorEvent onError;
    TErrorEvent onWarning;
    TRecordSet* inputSet = nullptr;     // none: the project's last set
    TRecordSet* outputSet = nullptr;    // none: a new set "Synchronized data" is added
    // Day fraction; a negative or non-finite one counts as the default 30 seconds.
    float maxTimeDifference = 30.0f / 86400.0f;
    TRecordQuantity* syncQuantity = nullptr;

protected:
    void execute() override;
    // Every exception is reported through onError with its message.
    void executeFailed(const std::string& message) override;

    // The steps of execute(), open to subclasses so that each can be measured alone.
    bool checkClock() const;
    void recoverClock();
    void synchronizeData();  // the pass; needs inputSet and outputSet

private:
    void synchronize();
    void addSynchronizedValue(const TRecordData& prev, const TRecordData& next,
                              TRecordMeasurement& target, double prevTime, double nextTime);
    void report(const TErrorEvent& event, const std::string& message);

    TKelvorProject& kelvorProject_;
};

}  // namespace qdat
