/*
 * Tests the simulated test spectra of TGammaTools: how energyToMCASpectrum spreads energy channels
 * over MCA channels, generateTestSpectrum and generateTestSpectrum300 in each noise mode, seeding,
 * and generateAndFitSpectrum at a fixed live time or searching for the live time that meets
 * required precisions. calibration() builds a tools object with one scaling factor per component
 * and a seed. expectedCounts() gives the noise-free count of each channel that the tests compare
 * against. Mode -1 is checked channel by channel. The noisy modes are checked statistically over
 * many draws, and the fits by the spread of their pulls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gammatools/gammatools_GammaTools.h"
#include "gammatools/gammatools_simSupport.h"
#include "model/model_testSupport.h"

namespace qdat {
namespace {

// The simulated calibration with a different scaling factor per component, and a seed.
std::unique_ptr<TGammaTools> calibration(uint64_t seed = 5) {
    // The five factors pair with the five entries of kAmounts by component index, so component 0
    // gets 100 and component 4 gets 2.
    auto tools = testing::simTools();
    const float factors[] = {100, 50, 25, 10, 2};
    for (int j = 0; j < tools->getNoOfSS(); ++j) tools->setScalingFactor(j, factors[j]);
    // Seeding comes last, so every object built with the same seed draws the same sequence;
    // SeededGeneratorRepeatsAndMovesOn depends on that.
    tools->seedRandom(seed);
    return tools;
}

// Concentration per component, in the order of the factors above. With them, expectedCounts
// weights component 0's standard spectrum by 470 / 100 = 4.7 per second of live time.
const TSingleArray kAmounts = {470, 31, 37, 8, 1};

// Expected counts of each energy channel, in double.
std::vector<double> expectedCounts(const TGammaTools& tools, const TSingleArray& amounts, double live) {
    // Each channel sums, over components, amount divided by scaling factor, times that component's
    // standard spectrum in the channel, times the live time.
    std::vector<double> e(kEnergyChannels, 0.0);
    for (int i = 0; i < kEnergyChannels; ++i)
        for (int j = 0; j < tools.getNoOfSS(); ++j)
            e[i] += amounts[j] / tools.getScalingFactor(j) * tools.NuclideSpectra()[j][i] * live;
    return e;
}

// --- energyToMCASpectrum -----------------------------------------------------------------------

TEST(EnergyToMCASpectrum, SplitsEveryEnergyChannelIntoEqualParts) {
    TEnergySpectrum flat;
    // With every energy channel at 512 and M = 512, each part is 512 / 512 = 1. Each MCA channel
    // from 1 on collects N = 300 parts and holds 300, while channel 0 takes energy channel 0's 512
    // unchanged.
    flat.fill(512);
    const TMCASpectrum mca = energyToMCASpectrum(flat, 512, 300);
    ASSERT_EQ(mca.size(), 512u);
    EXPECT_EQ(mca[0], 512.0f);
    for (size_t k = 1; k < 512; ++k) ASSERT_EQ(mca[k], 300.0f) << k;

    TEnergySpectrum es;
    // (p * 37) % 101 makes neighbouring channels differ, so a part taken from the wrong energy
    // channel changes the sum.
    for (int p = 0; p < kEnergyChannels; ++p) es[p] = static_cast<float>((p * 37) % 101);
    // The pairs put M above, equal to and well below N, and N below and above the energy channel
    // count, where used clamps it.
    for (const auto& [M, N] : {std::pair{512, 300}, std::pair{1024, 300}, std::pair{100, 300}, std::pair{7, 300},
                              std::pair{512, 150}, std::pair{512, 400}}) {
        // Shows M and N as one number, e.g. 512300 for M = 512, N = 300.
        SCOPED_TRACE(M * 1000 + N);
        const int used = std::min(N, kEnergyChannels);
        const TMCASpectrum out = energyToMCASpectrum(es, M, N);
        ASSERT_EQ(out.size(), static_cast<size_t>(M));
        // Channel k takes the parts k N .. k N + N - 1 of the row; part q is es[q / M] / M.
        for (int k = 1; k < M; ++k) {
            double sum = 0;
            for (int p = 0; p < used; ++p) {
                // Channel k owns parts k*used to k*used + used, and energy channel p owns parts
                // p*M to p*M + M; the overlap is what they share. For M = 512, used = 300, k = 1:
                // 212 parts of channel 0 and 88 of channel 1, giving (212 es[0] + 88 es[1]) / 512.
                // The products are taken in 64 bits.
                const int64_t first = std::max<int64_t>(int64_t{k} * used, int64_t{p} * M);
                const int64_t last = std::min<int64_t>(int64_t{k} * used + used, int64_t{p} * M + M);
                if (last > first) sum += static_cast<double>(last - first) * es[p] / M;
            }
            // A relative tolerance for float output plus an absolute one for sums near 0.
            ASSERT_NEAR(out[k], sum, 1e-4 * sum + 1e-4) << k;
        }
        // Channel 0 is never split: it keeps es[0] for every M and N.
        EXPECT_EQ(out[0], es[0]);
    }
    // M = 0 gives no channels at all.
    EXPECT_TRUE(energyToMCASpectrum(es, 0, 300).empty());
}

// --- test spectra ----------------------------------------------------------------------------

TEST(TestSpectra, SpectrumOf512WholeChannels) {
    auto tools = calibration();
    // A 512-channel spectrum at live time 12.5, with the fixed gain and the stabilisation flag
    // set.
    const auto s = tools->generateTestSpectrum(kAmounts, 12.5f);
    ASSERT_EQ(s->getLength(), 512);
    EXPECT_EQ(s->A1, 0.5859375f);
    EXPECT_EQ(s->livetime, 12.5f);
    EXPECT_TRUE(s->stabValid);
    EXPECT_GT(s->timeStamp, 45000.0);
    double total = 0;
    // Counts must be non-negative whole numbers, as drawn counts are.
    for (float v : s->MCASpectrum()) {
        ASSERT_GE(v, 0.0f);
        ASSERT_EQ(v, std::floor(v));
        total += v;
    }
    // Counts as fit reads them: scaling factors divided out.
    double expected = 0;
    for (double e : expectedCounts(*tools, kAmounts, 12.5)) expected += e;
    // The total is compared within five times the square root of its expected value, i.e. five
    // Poisson standard deviations.
    EXPECT_NEAR(total, expected, 5 * std::sqrt(expected));

    // Without arguments, the live time is 1.
    const auto unit = tools->generateTestSpectrum();
    EXPECT_EQ(unit->livetime, 1.0f);
    EXPECT_EQ(unit->getLength(), 512);
}

TEST(TestSpectra, NoConcentrationGivesAnEmptySpectrumInEveryMode) {
    auto tools = calibration();
    // One zero per component. Each mode, the noise-free -1 included, must give all-zero channels.
    const TSingleArray zero(5, 0.0f);
    for (int32_t mode : {-1, 0, 1, 2}) {
        const TEnergySpectrum es = tools->generateTestSpectrum300(zero, 100, mode);
        for (float v : es) ASSERT_EQ(v, 0.0f) << mode;
    }
    const auto spectrum = tools->generateTestSpectrum(zero, 100);
    for (float v : spectrum->MCASpectrum()) ASSERT_EQ(v, 0.0f);
}

TEST(TestSpectra, RefusesUnknownModesAndMissingConcentrations) {
    auto tools = calibration();
    // Modes above 2 are refused and named in the message. A two-entry concentration array is
    // refused by both generators.
    MODEL_EXPECT_THROW_MSG(tools->generateTestSpectrum300(kAmounts, 1, 3),
                           "Invalid SimsMode for generating artifical spectra 3");
    MODEL_EXPECT_THROW_MSG(tools->generateTestSpectrum300(kAmounts, 1, 12),
                           "Invalid SimsMode for generating artifical spectra 12");
    MODEL_EXPECT_THROW_MSG(tools->generateTestSpectrum300({1, 2}, 1, 1),
                           "Index out of bounds in TGammaTools.generateTestSpectrum300.");
    MODEL_EXPECT_THROW_MSG(tools->generateTestSpectrum({1, 2}, 1),
                           "Index out of bounds in TGammaTools.generateTestSpectrum.");
}

TEST(TestSpectra, ExpectedSpectrumWithoutNoise) {
    auto tools = calibration();
    // Mode -1 adds no noise: each channel equals expectedCounts within a relative 1e-5.
    const TEnergySpectrum es = tools->generateTestSpectrum300(kAmounts, 30, -1);
    const std::vector<double> e = expectedCounts(*tools, kAmounts, 30);
    for (int i = 0; i < kEnergyChannels; ++i) EXPECT_NEAR(es[i], e[i], 1e-5 * e[i]) << i;
}

// Over many draws each channel's mean is its expected count and (but for the Gaussian mode's
// cut at 0) so is its variance.
TEST(TestSpectra, NoisyModesScatterAroundTheExpectedCounts) {
    constexpr int kDraws = 400;
    const float live = 2;
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        // A seed of its own per mode keeps the three modes' draws apart.
        auto tools = calibration(100 + static_cast<uint64_t>(mode));
        const std::vector<double> e = expectedCounts(*tools, kAmounts, live);
        std::vector<double> sum(kEnergyChannels, 0), squares(kEnergyChannels, 0);
        for (int d = 0; d < kDraws; ++d) {
            const TEnergySpectrum es = tools->generateTestSpectrum300(kAmounts, live, mode);
            for (int i = 0; i < kEnergyChannels; ++i) {
                ASSERT_EQ(es[i], std::floor(es[i]));
                sum[i] += es[i];
                squares[i] += static_cast<double>(es[i]) * es[i];
            }
        }
        double chi2 = 0, varianceRatio = 0;
        int channels = 0;
        for (int i = 0; i < kEnergyChannels; ++i) {
            // Channels expecting fewer than 20 counts are skipped; there the Gaussian mode's cut
            // at 0 would bias both mean and variance.
            if (e[i] < 20) continue;
            const double mean = sum[i] / kDraws, variance = squares[i] / kDraws - mean * mean;
            // The mean of kDraws Poisson draws has variance e / kDraws, so each term is about 1.
            // For e = 100 that variance is 0.25, and a mean of 100.5 adds 0.25 / 0.25 = 1.
            chi2 += (mean - e[i]) * (mean - e[i]) / (e[i] / kDraws);
            varianceRatio += variance / e[i];
            ++channels;
        }
        // More than 100 channels must enter, so the averages rest on enough terms.
        ASSERT_GT(channels, 100);
        EXPECT_NEAR(chi2 / channels, 1.0, 0.35);
        EXPECT_NEAR(varianceRatio / channels, 1.0, 0.05);
    }
}

TEST(TestSpectra, SeededGeneratorRepeatsAndMovesOn) {
    auto tools = calibration(42);
    const TEnergySpectrum first = tools->generateTestSpectrum300(kAmounts, 1, 0);
    const TEnergySpectrum second = tools->generateTestSpectrum300(kAmounts, 1, 0);
    // Two draws in a row differ, and reseeding with 42 repeats the first. A fresh object seeded
    // with 42 gives the same spectrum, so the generator state belongs to each object.
    EXPECT_NE(first, second);
    tools->seedRandom(42);
    EXPECT_EQ(tools->generateTestSpectrum300(kAmounts, 1, 0), first);
    auto other = calibration(42);
    EXPECT_EQ(other->generateTestSpectrum300(kAmounts, 1, 0), first);
}

// --- generate and fit ------------------------------------------------------------------------

TEST(GenerateAndFit, FitGivesBackTheConcentrations) {
    // For each fit mode, 60 runs at live time 20 give 240 pulls over the first four components.
    // Fitted minus true, divided by the stated uncertainty, should have mean 0 and standard
    // deviation 1 within 0.25.
    for (TFitMode mode : {fmChiSquared, fmNNLS}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto tools = calibration(7);
        std::vector<double> pulls;
        double rmsq = 0;
        constexpr int kRuns = 60;
        for (int run = 0; run < kRuns; ++run) {
            TFitresults r(5);
            const TEnergySpectrum es = tools->generateAndFitSpectrum(kAmounts, mode, &r, 20);
            // The result holds the spectrum that was fitted and the live time used.
            EXPECT_EQ(r.Energyspectrum, es);
            EXPECT_EQ(r.Livetime, 20.0f);
            rmsq += r.rmsq / kRuns;
            for (int j = 0; j < 4; ++j) pulls.push_back((r.Conc[j] - kAmounts[j]) / r.sConc[j]);
        }
        double mean = 0, sd = 0;
        for (double p : pulls) mean += p / static_cast<double>(pulls.size());
        // Sample variance, divided by n - 1.
        for (double p : pulls) sd += (p - mean) * (p - mean) / static_cast<double>(pulls.size() - 1);
        sd = std::sqrt(sd);
        EXPECT_NEAR(mean, 0, 0.25);
        EXPECT_NEAR(sd, 1, 0.25);
        // Fitted with a chi-square scaler of 1: about 1 per degree of freedom.
        EXPECT_NEAR(rmsq, 1, 0.2);
    }
}

TEST(LiveTimeSearch, RefusedInputsGenerateNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct TCase {
        const char* name;
        TSingleArray error;
        float step;
    };
    // Each case breaks one rule: five required precisions, each a number within 0..1, and a
    // positive step. Zeros are accepted, as the other entries of these rows show.
    const TCase cases[] = {
        {"too few values", {0.1f, 0.1f}, 1},
        {"too many values", TSingleArray(6, 0.1f), 1},
        {"above 1", {0.1f, 1.5f, 0, 0, 0}, 1},
        {"negative", {0.1f, -0.1f, 0, 0, 0}, 1},
        {"not a number", {0.1f, nan, 0, 0, 0}, 1},
        {"step 0", {0.1f, 0.1f, 0, 0, 0}, 0},
        {"negative step", {0.1f, 0.1f, 0, 0, 0}, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto tools = calibration();
        TFitresults r(5);
        // A marker value that shows the refused call left the results untouched.
        r.Livetime = 123;
        const TEnergySpectrum es = tools->generateAndFitSpectrum(kAmounts, fmChiSquared, &r, c.error, c.step);
        // A refused search returns an all-zero spectrum and reports that precision was not
        // reached.
        EXPECT_EQ(es, TEnergySpectrum{});
        EXPECT_EQ(r.Livetime, 123.0f);
        EXPECT_FALSE(tools->precisionReached());
    }
}

TEST(LiveTimeSearch, StopsAtTheFirstLiveTimeThatReachesThePrecision) {
    auto tools = calibration(3);
    // Required relative precision per component. The check on component 3 treats 0 as asking for
    // no more than 1.
    const TSingleArray required = {0.05f, 0.2f, 0.1f, 0, 0};
    TFitresults r(5);
    const TEnergySpectrum es = tools->generateAndFitSpectrum(kAmounts, fmChiSquared, &r, required, 0.5f);
    ASSERT_TRUE(tools->precisionReached());
    EXPECT_EQ(r.Energyspectrum, es);
    // Each of the first three meets its bound: uncertainty over absolute concentration is at most
    // the required value.
    for (int j = 0; j < 3; ++j) EXPECT_LE(r.sConc[j] / std::fabs(r.Conc[j]), required[j]) << j;
    EXPECT_LE(r.sConc[3] / std::fabs(r.Conc[3]), 1.0f) << "0 asks for no more than 1";
    // A whole number of steps, more than one for these requirements.
    const float steps = r.Livetime / 0.5f;
    // The live time is a whole multiple of the 0.5 step, and more than one step was needed.
    EXPECT_NEAR(steps, std::round(steps), 1e-4);
    EXPECT_GT(steps, 1.5f);
}

// A nuclide fitted below 0 has no precision: a tiny caesium amount is never determined.
TEST(LiveTimeSearch, ConcentrationFittedBelowZeroDoesNotCount) {
    auto tools = calibration(9);
    // Caesium at 0.01 with a required precision of 0.01 is never met, since fits below 0 don't
    // count. The search ends at 5001 steps of 0.01, a live time of about 50.01.
    const TSingleArray amounts = {470, 31, 37, 0.01f, 1};
    const TSingleArray required = {0, 0, 0, 0.01f, 0};
    TFitresults r(5);
    tools->generateAndFitSpectrum(amounts, fmChiSquared, &r, required, 0.01f);
    EXPECT_FALSE(tools->precisionReached());
    EXPECT_NEAR(r.Livetime, 5001 * 0.01f, 0.01f);
}

}  // namespace
}  // namespace qdat
