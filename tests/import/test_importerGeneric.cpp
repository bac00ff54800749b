#include <gtest/gtest.h>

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

constexpr double ms = 1.0 / 86400000.0;

}  // namespace

TEST(ImporterGenericProgress, AtMostOneEventPer100msAndAlwaysTheLast) {
    double now = 45000.0;
    TProbeImporter importer;
    importer.clock = [&] { return now; };
    importer.lastOnProgressEvent = now;  // as at construction
    std::vector<float> delivered;
    importer.onProgress = [&](TImporterGeneric& sender, float p) {
        EXPECT_EQ(&sender, &importer);
        delivered.push_back(p);
    };
    importer.reportProgress(0.1f);  // within 100 ms of construction
    now += 99 * ms;
    importer.reportProgress(0.2f);
    now += 3 * ms;
    importer.reportProgress(0.3f);
    now += 50 * ms;
    importer.reportProgress(0.4f);
    importer.reportProgress(1.0f);
    importer.reportProgress(1.0f);
    EXPECT_EQ(delivered, (std::vector<float>{0.3f, 1.0f, 1.0f}));
    EXPECT_EQ(importer.lastOnProgressEvent, now);
}

TEST(ImporterGenericProgress, NothingWithoutHandler) {
    TProbeImporter importer;
    const double before = importer.lastOnProgressEvent;
    importer.clock = [] { return 99999.0; };
    importer.reportProgress(1.0f);
    EXPECT_EQ(importer.lastOnProgressEvent, before);
    // The default clock is local wall-clock time as a day number: after 2020, before 2100.
    EXPECT_GT(before, 43831.0);
    EXPECT_LT(before, 73051.0);
}
