/*
 * Checks two behaviours of TImporterGeneric through two small subclasses: the throttling of
 * progress events, and how an exception thrown by the import body is reported. TProbeImporter does
 * nothing when run and makes reportProgress public, so a test can drive progress by hand. The
 * progress tests replace progressThrottle with one that reads a local clock, which they step
 * forward between calls. TFailingImporter throws from execute, and the failure test runs it
 * through start and waitFor, then inspects what reached onError.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "import/unit_importerGeneric.h"

using namespace qdat;

namespace {

class TProbeImporter : public TImporterGeneric {
public:
    using TImporterGeneric::TImporterGeneric;
    using TImporterGeneric::reportProgress;

protected:
    void execute() override {}
};

class TFailingImporter : public TImporterGeneric {
protected:
    void execute() override { throw std::runtime_error("disk gone"); }
};

}  // namespace

TEST(ImporterGenericProgress, AtMostOneEventPer100msAndAlwaysTheLast) {
    int64_t now = 5000;
    TProbeImporter importer;
    // The injected clock reads `now` by reference, so each `now +=` below moves the throttle's
    // time. The 100 ms interval counts from 5000, the value at the moment the throttle is built.
    importer.progressThrottle = TProgressThrottle([&] { return now; });  // as at construction
    std::vector<float> delivered;
    importer.onProgress = [&](TImporterGeneric& sender, float p) {
        EXPECT_EQ(&sender, &importer);
        delivered.push_back(p);
    };
    importer.reportProgress(0.1f);  // within 100 ms of construction
    now += 99;
    importer.reportProgress(0.2f);
    now += 3;
    // At 5102 the clock is 102 ms past construction, so 0.3 is the first event delivered, and the
    // interval starts again from 5102.
    importer.reportProgress(0.3f);
    now += 50;
    // At 5152 only 50 ms have passed since the 0.3 event, so this 0.4 is dropped.
    importer.reportProgress(0.4f);
    now += 100;
    // At 5252 the 0.4 goes out even though it equals the last value reported. Both 1.0 reports
    // then go out at the same instant, because a report of 1.0 is never held back.
    importer.reportProgress(0.4f);  // a repeat, 150 ms after the last event
    importer.reportProgress(1.0f);
    importer.reportProgress(1.0f);
    EXPECT_EQ(delivered, (std::vector<float>{0.3f, 0.4f, 1.0f, 1.0f}));
}

TEST(ImporterGenericProgress, NothingWithoutHandler) {
    int64_t now = 5000;
    TProbeImporter importer;
    importer.progressThrottle = TProgressThrottle([&] { return now; });
    now += 150;
    importer.reportProgress(1.0f);  // no handler: the interval does not start again
    std::vector<float> delivered;
    importer.onProgress = [&](TImporterGeneric&, float p) { delivered.push_back(p); };
    now += 50;
    // This event goes out at 5200, 200 ms after construction. Had the earlier report with no
    // handler restarted the interval at 5150, this one would be only 50 ms in and would be
    // dropped.
    importer.reportProgress(0.5f);
    EXPECT_EQ(delivered, std::vector<float>{0.5f});
}

// An importer that does not word its failures itself still reports them, as a failure of the
// whole file.
TEST(ImporterGenericFailure, AnExceptionLeavingTheBodyReachesOnError) {
    TFailingImporter importer;
    std::vector<std::pair<uint32_t, std::string>> errors;
    importer.onError = [&](TImporterGeneric&, uint32_t lineNr, const std::string& m) { errors.emplace_back(lineNr, m); };
    // execute runs on the importer's thread, so waitFor must return before `errors` is read. The
    // exception text arrives unchanged, with line number 0.
    importer.start();
    importer.waitFor();
    EXPECT_EQ(errors, (std::vector<std::pair<uint32_t, std::string>>{{0, "disk gone"}}));
}
