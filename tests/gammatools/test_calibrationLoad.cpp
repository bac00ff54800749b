/*
 * Checks rescaleCalibration, which converts a calibration made for another MCA channel count to
 * the 512 channels requested. With k = original channels / 512, the offset StabPars[0] stays, the
 * linear term and both interval bounds scale by k, and the quadratic term scales by k squared.
 * Channel counts of 1, 0 and -3 are refused with false.
 */
#include "gammatools/gammatools_calibrationLoad.h"

#include <gtest/gtest.h>

#include "gammatools/gammatools_simSupport.h"

namespace qdat {
namespace {

TEST(CalibrationLoad, CalibrationsOfOtherChannelCountsAreRescaled) {
    struct TCase {
        int32_t mca;
        float k;
    };
    // For example, 1024 channels give k = 2, so 0.6 becomes 1.2, 1e-5 becomes 4e-5 and the
    // interval becomes 1.0 to 1.4. The case of 512 itself must leave everything unchanged.
    for (const TCase c : {TCase{512, 1.0f}, TCase{1024, 2.0f}, TCase{2048, 4.0f}, TCase{256, 0.5f}}) {
        auto tools = testing::simTools();
        tools->setMCAchannels(c.mca);
        tools->StabPars = {-1.0f, 0.6f, 1e-5f};
        tools->Stabinterval = {0.5f, 0.7f};
        ASSERT_TRUE(rescaleCalibration(*tools, 512)) << c.mca;
        EXPECT_EQ(tools->getMCAchannels(), 512);
        EXPECT_FLOAT_EQ(tools->StabPars[0], -1.0f);
        EXPECT_FLOAT_EQ(tools->StabPars[1], 0.6f * c.k);
        EXPECT_FLOAT_EQ(tools->StabPars[2], 1e-5f * c.k * c.k);
        EXPECT_FLOAT_EQ(tools->Stabinterval.Min, 0.5f * c.k);
        EXPECT_FLOAT_EQ(tools->Stabinterval.Max, 0.7f * c.k);
    }
    for (const int32_t mca : {1, 0, -3}) {
        auto tools = testing::simTools();
        tools->setMCAchannels(mca);
        EXPECT_FALSE(rescaleCalibration(*tools, 512)) << mca;
    }
}

}  // namespace
}  // namespace qdat
