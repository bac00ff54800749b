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

}  // namespace

TEST(ImporterGenericProgress, AtMostOneEventPer100msAndAlwaysTheLast) {
    int64_t now = 5000;
    TProbeImporter importer;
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
    importer.reportProgress(0.3f);
    now += 50;
    importer.reportProgress(0.4f);
    importer.reportProgress(1.0f);
    importer.reportProgress(1.0f);
    EXPECT_EQ(delivered, (std::vector<float>{0.3f, 1.0f, 1.0f}));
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
    importer.reportProgress(0.5f);
    EXPECT_EQ(delivered, std::vector<float>{0.5f});
}
