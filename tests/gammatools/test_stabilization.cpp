/*
 * Tests how TGammaTools turns MCA spectra into energy spectra, fits them, searches the gain, and
 * builds result tables. Channel 0 of an energy spectrum holds the live time, channel 1 the scaler,
 * and channels from 2 on hold counts. Small helpers build repeatable count arrays and wrap them as
 * spectra. They also compute, in double, an overlap reference and model spectra from the simulated
 * calibration, and the results of TGammaTools are checked against these. The gain-search tests
 * record each candidate through the stabilization observer. They split the recorded gains into a
 * rising coarse scan, a rising fine scan and the final fit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gammatools/gammatools_GammaTools.h"
#include "gammatools/gammatools_nuclides.h"
#include "gammatools/gammatools_simSupport.h"
#include "model/model_testSupport.h"

namespace qdat {
namespace {

using testing::simTools;

// The value a failed fit writes into Chi2, Delta and rmsq. Tests compare it exactly.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Whole counts 0..999 from a fixed sequence.
TMCASpectrum countsOf(int channels, uint32_t seed = 1) {
    TMCASpectrum h(static_cast<size_t>(channels));
    for (float& v : h) {
        // Linear congruential step in uint32_t, which wraps modulo 2^32. The same seed and length
        // always give the same array, so a test can rebuild an array and compare against it.
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits and taking the remainder by 1000 gives whole counts 0..999.
        // Whole floats keep the sums and halves in the exact tests free of rounding.
        v = static_cast<float>((seed >> 8) % 1000);
    }
    return h;
}

TGammaSpectrum spectrumOf(const TMCASpectrum& h, float live, float a1) {
    TGammaSpectrum s(static_cast<int32_t>(h.size()));
    // Stabilize reads the gain a1 from the spectrum itself, not from StabPars, so each test passes
    // it here.
    s.setData(0, live, h, a1, false);
    return s;
}

// Independent stabilization in double: each MCA channel shared by the overlap of its energy
// interval with the energy channels; channel 299 takes everything above 299.
std::vector<double> overlapReference(const TMCASpectrum& h, int M, double a0, double a1, double a2) {
    std::vector<double> out(kEnergyChannels, 0.0);
    // E(j) is the energy of the lower edge of MCA channel j, so channel j covers E(j)..E(j+1). For
    // example, with a0=0, a1=2, a2=0, channel 5 spans 10..12.
    auto E = [&](double j) { return a0 + j * (a1 + j * a2); };
    for (int j = 0; j < M; ++j) {
        const double lo = E(j), hi = E(j + 1);
        for (int i = 0; i < kEnergyChannels; ++i) {
            // The last energy channel has no upper edge, so any energy above 299 lands in it.
            const double top = i == kEnergyChannels - 1 ? 1e30 : i + 1.0;
            // A channel with lo=10.5 and hi=12.5 gives 0.25 of its counts to channel 10, 0.5 to
            // channel 11 and 0.25 to channel 12. Energies below 0 overlap no channel and are lost.
            const double overlap = std::min(hi, top) - std::max(lo, static_cast<double>(i));
            // Channels 0 and 1 also collect counts here, but the test skips them because Stabilize
            // stores live time and scaler there.
            if (overlap > 0) out[i] += h[j] * overlap / (hi - lo);
        }
    }
    return out;
}

// --- Stabilize ------------------------------------------------------------------------------

TEST(Stabilize, SharesEachChannelByItsOverlapWithTheEnergyChannels) {
    struct TCase {
        float a0, a1, a2;
        int M;
    };
    // Cases cover: gain 1 with one MCA channel past the scale, gain 2, and quadratic scales with
    // negative and positive offsets and a negative a2.
    const TCase cases[] = {
        {0, 1, 0, 301}, {0, 2, 0, 200}, {-1, 0.6f, 1e-5f, 512}, {0.4f, 1.7f, -2e-4f, 400}, {-3, 0.3f, 4e-6f, 1024},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.a1);
        TGammaTools tools;
        tools.mcaChannels = c.M;
        // The reference is built from c.a1 while StabPars carries 99 in the middle. A match
        // therefore shows that the gain comes from the spectrum.
        tools.StabPars = {c.a0, 99.0f, c.a2};  // element 1 is not used
        const TMCASpectrum h = countsOf(c.M);
        const TEnergySpectrum out = tools.Stabilize(spectrumOf(h, 7.5f, c.a1), 2.0f);
        const std::vector<double> ref = overlapReference(h, c.M, c.a0, c.a1, c.a2);
        // The tolerance allows for float accumulation: 1e-4 relative plus 1e-3 absolute. Channels
        // 0 and 1 are checked separately below.
        for (int i = 2; i < kEnergyChannels; ++i) EXPECT_NEAR(out[i], ref[i], 1e-4 * ref[i] + 1e-3) << i;
        EXPECT_EQ(out[0], 7.5f);
        // The scaler is scaled by 300/M. For example, M=200 and scaler 2 give 3.
        EXPECT_EQ(out[1], 2.0f * 300.0f / static_cast<float>(c.M));
    }
}

TEST(Stabilize, ExactOnWholeChannelGains) {
    TGammaTools tools;
    tools.StabPars = {0, 1, 0};
    tools.mcaChannels = 301;
    const TMCASpectrum h = countsOf(301);
    TEnergySpectrum out = tools.Stabilize(spectrumOf(h, 3, 1), 1);
    // With gain 1 from 0, MCA channel i lies exactly on energy channel i, so the counts must match
    // exactly.
    for (int i = 2; i <= 298; ++i) ASSERT_EQ(out[i], h[i]) << i;
    // Channel 299 takes MCA channel 299 plus the extra channel 300, because the last energy
    // channel has no top.
    EXPECT_EQ(out[299], h[299] + h[300]);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 300.0f / 301.0f);

    tools.mcaChannels = 200;
    out = tools.Stabilize(spectrumOf(countsOf(200), 1, 2), 1);
    const TMCASpectrum h2 = countsOf(200);
    // With gain 2, MCA channel j spans 2j..2j+2 and gives half to each of two energy channels.
    // Energy channel i therefore holds h2[i/2]/2, using integer division.
    for (int i = 2; i <= 298; ++i) ASSERT_EQ(out[i], h2[i / 2] / 2) << i;
}

// Below energy 299 the scale has no MCA channel left: the channels above carry on with the
// last full value and channel 299 takes the balance.
TEST(Stabilize, ScaleReachingBeyondTheMCA) {
    TGammaTools tools;
    // a0 and a2 are zero and the spectrum's gain is 0.5, so two MCA channels of 1 count fall into
    // each energy channel. 512 channels reach only energy 256.
    tools.StabPars = {0, 0, 0};
    tools.mcaChannels = 512;
    const TEnergySpectrum out = tools.Stabilize(spectrumOf(TMCASpectrum(512, 1.0f), 1, 0.5f), 1);
    for (int i = 2; i <= 298; ++i) ASSERT_EQ(out[i], 2.0f) << i;
    // MCA channel 510 gave 1 to channel 255, channel 511 is not shared: 1 + 1 - 2, less 2 for
    // each of the 44 channels 256..299.
    EXPECT_EQ(out[299], -88.0f);

    // Both MCA channels inside energy channel 0: there is no full value to carry on.
    tools.mcaChannels = 2;
    // Gain 0.1 puts the two MCA channels at 0..0.1 and 0.1..0.2, both inside energy channel 0. All
    // 5+7=12 counts end up in channel 299.
    const TEnergySpectrum tiny = tools.Stabilize(spectrumOf({5, 7}, 1, 0.1f), 1);
    for (int i = 2; i <= 298; ++i) ASSERT_EQ(tiny[i], 0.0f) << i;
    EXPECT_EQ(tiny[299], 12.0f);
}

TEST(Stabilize, UsesTheChannelsBothTheCalibrationAndTheSpectrumHave) {
    const TMCASpectrum h = countsOf(512);
    TGammaTools tools;
    // Only a0 and a2 matter here; the gain 0.6 comes from each spectrum.
    tools.StabPars = {-1, 0, 1e-5f};
    struct TCase {
        int32_t mcaChannels;
        int length;
        int M;
    };
    // Stabilize uses min(mcaChannels, spectrum length) channels: 512 and 300 give 300, 300 and 512
    // give 300, 1024 and 512 give 512. Each case must equal a stabilization where both counts
    // already agree.
    for (const TCase c : {TCase{512, 300, 300}, TCase{300, 512, 300}, TCase{1024, 512, 512}}) {
        SCOPED_TRACE(c.mcaChannels);
        tools.mcaChannels = c.mcaChannels;
        const TEnergySpectrum out =
            tools.Stabilize(spectrumOf(TMCASpectrum(h.begin(), h.begin() + c.length), 1, 0.6f), 1);
        tools.mcaChannels = c.M;
        const TEnergySpectrum same = tools.Stabilize(spectrumOf(TMCASpectrum(h.begin(), h.begin() + c.M), 1, 0.6f), 1);
        EXPECT_EQ(out, same);
        // With scaler 1, channel 1 becomes 300/M, where M is the number of channels actually used.
        EXPECT_EQ(out[1], 300.0f / static_cast<float>(c.M));
    }
    // Each case leaves at most one usable channel: a calibration count of 0, 1 or negative, or a
    // spectrum of length 1 or 0. Each must be refused.
    for (const TCase c : {TCase{0, 512, 0}, TCase{1, 512, 0}, TCase{-5, 512, 0}, TCase{512, 1, 0}, TCase{512, 0, 0}}) {
        tools.mcaChannels = c.mcaChannels;
        MODEL_EXPECT_THROW_MSG(tools.Stabilize(spectrumOf(TMCASpectrum(h.begin(), h.begin() + c.length), 1, 0.6f), 1),
                               "Invalid number of channels in TGammaTools.Stabilize.");
        // The array overload takes counts, gain, scaler, and it must refuse the same cases with
        // the same message.
        MODEL_EXPECT_THROW_MSG(tools.Stabilize(TMCASpectrum(h.begin(), h.begin() + c.length), 0.6f, 1),
                               "Invalid number of channels in TGammaTools.Stabilize.");
    }
}

TEST(Stabilize, ChannelArrayIsASpectrumOfLiveTimeOne) {
    TGammaTools tools;
    tools.StabPars = {-1, 0, 1e-5f};
    tools.mcaChannels = 512;
    const TMCASpectrum h = countsOf(512);
    TEnergySpectrum expected = tools.Stabilize(spectrumOf(h, 1, 0.61f), 0.5f);
    // Stabilizing a raw array must equal stabilizing a spectrum of live time 1 with the same gain
    // and scaler. Channel 0 then holds 1.
    EXPECT_EQ(tools.Stabilize(h, 0.61f, 0.5f), expected);
    EXPECT_EQ(expected[0], 1.0f);
}

TEST(Stabilize, BackgroundSubtractionLeavesLiveTimeAndScalerAlone) {
    TGammaTools tools;
    tools.StabPars = {-1, 0, 1e-5f};
    tools.mcaChannels = 512;
    const TGammaSpectrum s = spectrumOf(countsOf(512), 20, 0.6f);
    TEnergySpectrum background;
    // The background takes values 0 to 1.5 in steps of 0.25. These multiples of 0.25 keep 20 ×
    // background exact in float, so channels can be compared with EXPECT_EQ.
    for (int i = 0; i < kEnergyChannels; ++i) background[i] = 0.25f * static_cast<float>(i % 7);
    const TEnergySpectrum plain = tools.Stabilize(s, 1);
    const TEnergySpectrum out = tools.StabilizeAndSubtractBG(s, background);
    EXPECT_EQ(out[0], 20.0f);
    EXPECT_EQ(out[1], plain[1]);
    // Only the count channels change: each drops by live time × background, while channels 0 and 1
    // match the plain result.
    for (int i = 2; i < kEnergyChannels; ++i) EXPECT_EQ(out[i], plain[i] - 20.0f * background[i]) << i;
}

// --- fit --------------------------------------------------------------------------------------

// The simulated calibration with a different scaling factor per component.
std::unique_ptr<TGammaTools> calibration() {
    // Each standard spectrum gets its own scaling factor. The loop reads factors[j], so it needs
    // at most five components.
    auto tools = simTools();
    const float factors[] = {100, 50, 25, 10, 2};
    for (int j = 0; j < tools->getNoOfSS(); ++j) tools->setScalingFactor(j, factors[j]);
    return tools;
}

// Concentrations the fits must return, one per component, in the unit of the scaling factors.
const std::vector<float> kAmounts = {470, 31, 37, 8, 1};

// live x sum of amount / scaling factor x standard spectrum, computed in double.
TEnergySpectrum modelSpectrum(const TGammaTools& tools, const std::vector<float>& amounts, float live,
                              float scaler = 1) {
    TEnergySpectrum es{};
    for (int i = 2; i < kEnergyChannels; ++i) {
        double sum = 0;
        for (int j = 0; j < tools.getNoOfSS(); ++j)
            sum += static_cast<double>(amounts[j]) / tools.getScalingFactor(j) * tools.NuclideSpectra()[j][i];
        // Multiplying by live time turns the rate into counts. Channels 0 and 1 get the live time
        // and scaler after the loop.
        es[i] = static_cast<float>(sum * live);
    }
    es[0] = live;
    es[1] = scaler;
    return es;
}

TEST(Fit, GivesConcentrationsInTheUnitOfTheScalingFactors) {
    auto tools = calibration();
    const int n = tools->getNoOfSS();
    for (TFitMode mode : {fmChiSquared, fmNNLS}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Channel 1 holds a scaler of 0.75, and the concentrations must still come back to within
        // 0.1 %.
        const TEnergySpectrum es = modelSpectrum(*tools, kAmounts, 100.0f, 0.75f);
        TFitresults r(static_cast<uint16_t>(n));
        // fit dispatches on the mode, and both chi-square and NNLS must recover kAmounts.
        tools->fit(es, 100.0f, mode, &r);
        for (int j = 0; j < n; ++j) EXPECT_NEAR(r.Conc[j], kAmounts[j], 1e-3 * kAmounts[j]) << j;
        for (int j = 0; j < n; ++j) EXPECT_GT(r.sConc[j], 0) << j;
        // The results also record the spectrum fitted, the calibration's gain, the live time and
        // the component count.
        EXPECT_EQ(r.Energyspectrum, es);
        EXPECT_EQ(r.A1, tools->getA1());
        EXPECT_EQ(r.Livetime, 100.0f);
        EXPECT_EQ(r.NoSS, n);
    }
    // rmsq carries the chi-square scaler of channel 1.
    TEnergySpectrum noisy = modelSpectrum(*tools, kAmounts, 10.0f, 1.0f);
    // Every third channel from 2 is raised by 5 % and rounded, so the fit is no longer exact and
    // rmsq is above zero.
    for (int i = 2; i < kEnergyChannels; i += 3) noisy[i] = std::round(noisy[i] * 1.05f);
    TFitresults one(5), three(5);
    tools->ChiSqFit(noisy, 10, &one);
    // A scaler of 3 in channel 1 must triple rmsq compared with the scaler of 1 used above.
    noisy[1] = 3;
    tools->ChiSqFit(noisy, 10, &three);
    EXPECT_GT(one.rmsq, 0);
    EXPECT_FLOAT_EQ(three.rmsq, 3 * one.rmsq);
    // A results object of another size is sized to the calibration.
    TFitresults small(2);
    // A results object for two components is resized to the calibration's five rather than
    // refused.
    tools->ChiSqFit(noisy, 10, &small);
    EXPECT_EQ(small.Conc.size(), 5u);
    EXPECT_EQ(small.NoSS, 5);
}

TEST(Fit, FailedSolveGivesInfinityAndMinusOne) {
    auto tools = calibration();
    const TEnergySpectrum es = modelSpectrum(*tools, kAmounts, 10);
    TFitresults r(5);
    tools->ChiSqFit(es, 10, &r);  // a good fit first: the engine holds its figures
    ASSERT_LT(r.Chi2, 1);
    // Component 1 becomes a copy of component 0, so the standard spectra are linearly dependent
    // and the solve fails.
    tools->SetSS(1, tools->getSS(0));  // two equal components: no solution
    for (TFitMode mode : {fmChiSquared, fmNNLS}) {
        // Both modes must report infinity and -1 instead of throwing. The figures left by the
        // earlier good fit must not leak into the results.
        tools->fit(es, 10, mode, &r);
        EXPECT_EQ(r.Chi2, kInf);
        EXPECT_EQ(r.Delta, kInf);
        EXPECT_EQ(r.rmsq, kInf);
        EXPECT_EQ(r.Conc, std::vector<float>(5, -1.0f));
        EXPECT_EQ(r.sConc, std::vector<float>(5, -1.0f));
    }
}

TEST(Fit, WindowFitLeavesTheCalibrationsAnalysisChannels) {
    auto tools = calibration();
    // One window of energy channels per component, in the calibration's component order.
    const TWAWindow windows[] = {{137, 157}, {166, 186}, {241, 281}, {60, 72}, {200, 230}};
    for (int j = 0; j < 5; ++j) tools->setWAWindow(j, windows[j]);
    const TEnergySpectrum es = modelSpectrum(*tools, kAmounts, 50);
    TFitresults before(5), windowed(5), after(5);
    tools->ChiSqFit(es, 50, &before);
    tools->WAFit(es, 50, &windowed);
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(windowed.Conc[j], kAmounts[j], 1e-3 * kAmounts[j]) << j;
    for (uint16_t i = 0; i < kEnergyChannels; ++i)
        ASSERT_EQ(tools->FitEngine()->getAnalysisChannels(i), i >= 30 && i <= 290) << i;
    // fmDefault runs chi-square. A bit-for-bit match with the earlier fit shows the window fit
    // left nothing behind that alters it.
    tools->fit(es, 50, fmDefault, &after);  // the engine's own method: chi-square
    EXPECT_EQ(after.Conc, before.Conc);
    EXPECT_EQ(after.Chi2, before.Chi2);

    // A window from a file beyond the scale: the part on it.
    tools->AnalysisWindow = {-10, 500};
    // initializeRuntime applies the new analysis window. The windows are set again after it,
    // before the window fit.
    tools->initializeRuntime();
    for (int j = 0; j < 5; ++j) tools->setWAWindow(j, windows[j]);
    tools->fit(es, 50, fmWindows, &windowed);
    // The part of -10..500 that lies on the scale is every channel 0..299, so all channels are
    // analysed.
    for (uint16_t i = 0; i < kEnergyChannels; ++i) ASSERT_TRUE(tools->FitEngine()->getAnalysisChannels(i)) << i;
}

TEST(Fit, WindowsOutOfRangeAreRefusedByTheEngine) {
    auto tools = calibration();
    struct TCase {
        int index;
        int32_t lower, upper;
        const char* message;
    };
    // Accepted cases are an ordinary window and the full 1..299. Refused cases are a negative
    // lower edge, reversed edges, an upper edge of 300, and edges that would read as 10..20 if cut
    // to 16 bits. Indexes 5 and -1 lie outside the five components.
    const TCase cases[] = {
        {0, 137, 157, nullptr},
        {4, 1, 299, nullptr},
        {0, -1, 157, "Illegal window selected in TFitEngine.setNuclideWindow."},
        {0, 157, 137, "Illegal window selected in TFitEngine.setNuclideWindow."},
        {0, 100, 300, "Illegal window selected in TFitEngine.setNuclideWindow."},
        {0, 65536 + 10, 65536 + 20, "Illegal window selected in TFitEngine.setNuclideWindow."},
        {5, 10, 20, "Index out of bounds in TFitEngine.setNuclideWindow."},
        {-1, 10, 20, "Index out of bounds in TFitEngine.setNuclideWindow."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.lower);
        if (c.message == nullptr) {
            // The three-argument overload must store the window unchanged in the engine.
            tools->setWAWindow(c.index, c.lower, c.upper);
            const TNuclideWindow w = tools->FitEngine()->getNuclideWindow(static_cast<uint16_t>(c.index));
            EXPECT_EQ(w.LLD, c.lower);
            EXPECT_EQ(w.ULD, c.upper);
        } else {
            MODEL_EXPECT_THROW_MSG(tools->setWAWindow(c.index, TWAWindow{c.lower, c.upper}), c.message);
        }
    }
}

// --- gain search --------------------------------------------------------------------------------

struct TCandidate {
    // One observer call: the gain tried, with its chi-square and rmsq.
    float a1, chi2, rmsq;
};

// A spectrum of the simulated detector at gain a1, with a little noise.
TGammaSpectrum simulatedSpectrum(float a1, float live) {
    // Built once and shared by every call, since only its expected rates are read.
    static const TDetectorModel model;
    const TSimEnergyCalibration nominal{-1.0, 0.6, 1e-5};
    std::vector<double> rates;
    // Expected rates at gain a1 on the nominal a0 and a2, for the reference amounts over 512
    // channels.
    model.expectedMCARates(TDetectorModel::referenceAmounts(), {nominal.a0, a1, nominal.a2}, 512, rates);
    TMCASpectrum h(512);
    // Odd channels are raised by 2 % and even ones lowered by 2 %, then rounded. The fit is
    // therefore not perfect, yet the spectrum is the same on every run.
    for (int j = 0; j < 512; ++j) h[j] = std::round(static_cast<float>(rates[j] * live) * (j % 2 ? 1.02f : 0.98f));
    return spectrumOf(h, live, a1);
}

void recordCandidates(TGammaTools& tools, std::vector<TCandidate>& seen) {
    // The observer runs for every candidate and once more for the final fit. The check shows the
    // energy spectrum it gets carries the fit's live time in channel 0.
    tools.setNotifyStabUpdate([&seen](const TEnergySpectrum& es, float a1, const TFitresults& r) {
        EXPECT_EQ(es[0], r.Livetime);
        seen.push_back({a1, r.Chi2, r.rmsq});
    });
}

TEST(UpdateStabilization, ScansCoarseThenFineAndEndsWithTheBestFit) {
    struct TCase {
        bool fullUpdate;
        float startA1;
        TSTabInterval interval;
        float lo, hi;  // the coarse scan's range
    };
    // Narrow searches span the start gain ±0.1, held at or above 0.3: 0.35 gives 0.3..0.45. Full
    // searches span Stabinterval, and an unset {0,0} becomes 0.3..3.0.
    const TCase cases[] = {
        {false, 1.0f, {0.5f, 0.7f}, 0.9f, 1.1f},
        {false, 0.35f, {0.5f, 0.7f}, 0.3f, 0.45f},
        {false, 0.62f, {0.5f, 0.7f}, 0.52f, 0.72f},
        {true, 1.0f, {0.5f, 0.7f}, 0.5f, 0.7f},
        {true, 1.0f, {0, 0}, 0.3f, 3.0f},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.lo);
        auto tools = calibration();
        tools->Stabinterval = c.interval;
        std::vector<TCandidate> seen;
        recordCandidates(*tools, seen);
        TGammaSpectrum s = simulatedSpectrum(0.6f, 30);
        s.A1 = c.startA1;
        // The coarse step is 0.01. The fine scan is expected to use a tenth of it.
        const float rmsq = tools->UpdateStabilization(s, c.fullUpdate, 0.01f);

        ASSERT_GE(seen.size(), 3u);
        size_t fineStart = 1;
        while (fineStart < seen.size() && seen[fineStart].a1 > seen[fineStart - 1].a1) ++fineStart;
        const std::vector<TCandidate> coarse(seen.begin(), seen.begin() + static_cast<ptrdiff_t>(fineStart));
        // The last observer call is the final fit at the chosen gain, so it belongs to neither
        // scan.
        const std::vector<TCandidate> fine(seen.begin() + static_cast<ptrdiff_t>(fineStart), seen.end() - 1);
        EXPECT_FLOAT_EQ(coarse.front().a1, c.lo);
        EXPECT_LE(coarse.back().a1, c.hi + 1e-6f);
        // The coarse scan ends within one step of hi; the extra 0.001 allows for float rounding in
        // the repeated additions.
        EXPECT_GT(coarse.back().a1 + 0.011f, c.hi);
        for (size_t k = 1; k < coarse.size(); ++k) EXPECT_NEAR(coarse[k].a1 - coarse[k - 1].a1, 0.01f, 1e-5f);
        size_t best = 0;
        for (size_t k = 1; k < coarse.size(); ++k)
            if (coarse[k].chi2 < coarse[best].chi2) best = k;
        ASSERT_FALSE(fine.empty());
        // The fine scan starts one coarse step below the best coarse gain and ends no more than
        // one step above it.
        EXPECT_EQ(fine.front().a1, coarse[best].a1 - 0.01f);
        EXPECT_LE(fine.back().a1, coarse[best].a1 + 0.01f + 1e-6f);
        for (size_t k = 1; k < fine.size(); ++k) EXPECT_NEAR(fine[k].a1 - fine[k - 1].a1, 0.001f, 1e-5f);
        size_t fineBest = 0;
        for (size_t k = 1; k < fine.size(); ++k)
            if (fine[k].chi2 < fine[fineBest].chi2) fineBest = k;
        // The gain written back is the fine candidate with the lowest chi-square. The final fit is
        // made there, and its rmsq is the return value.
        EXPECT_EQ(s.A1, fine[fineBest].a1);
        EXPECT_EQ(seen.back().a1, s.A1);
        EXPECT_EQ(rmsq, seen.back().rmsq);
        // A full search with an unset interval stores 0.3..3.0 on the tools.
        EXPECT_EQ(tools->Stabinterval, (c.interval.Min > 0 ? c.interval : TSTabInterval{0.3f, 3.0f}));
        if (c.fullUpdate) {
            EXPECT_NEAR(s.A1, 0.6f, 0.0015f);
        }
    }
}

TEST(UpdateStabilization, KeepsTheGainWhenNoCandidateCanBeTried) {
    struct TCase {
        const char* name;
        bool fullUpdate;
        float startA1;
        TSTabInterval interval;
        float step;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case leaves no candidate to try: a start of 3.5, an upside-down interval, or a step
    // that is 0, negative or NaN.
    const TCase cases[] = {
        {"gain above the narrow range", false, 3.5f, {0.5f, 0.7f}, 0.01f},
        {"interval upside down", true, 0.6f, {2.0f, 1.0f}, 0.01f},
        {"step 0", true, 0.61f, {0.5f, 0.7f}, 0.0f},
        {"negative step", false, 0.61f, {0.5f, 0.7f}, -0.01f},
        {"step not a number", true, 0.61f, {0.5f, 0.7f}, nan},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto tools = calibration();
        tools->Stabinterval = c.interval;
        std::vector<TCandidate> seen;
        recordCandidates(*tools, seen);
        TGammaSpectrum s = simulatedSpectrum(0.6f, 30);
        s.A1 = c.startA1;
        const float rmsq = tools->UpdateStabilization(s, c.fullUpdate, c.step);
        EXPECT_EQ(s.A1, c.startA1);
        // Only the final fit, at the start gain, reaches the observer.
        ASSERT_EQ(seen.size(), 1u) << "only the final fit";
        EXPECT_EQ(seen[0].a1, c.startA1);
        EXPECT_EQ(rmsq, seen[0].rmsq);
    }
}

TEST(UpdateStabilization, StepLostInRoundingEndsEachScan) {
    auto tools = calibration();
    tools->Stabinterval = {0.5f, 0.7f};
    int calls = 0;
    tools->setNotifyStabUpdate([&calls](const TEnergySpectrum&, float, const TFitresults&) { ++calls; });
    TGammaSpectrum s = simulatedSpectrum(0.6f, 30);
    // In float, 0.5 + 1e-12 is still 0.5, so each scan stops after its first candidate. That gives
    // coarse 1 + fine 1 + final 1 = 3 calls, ending at the interval's lower end, 0.5.
    tools->UpdateStabilization(s, true, 1e-12f);
    EXPECT_EQ(s.A1, 0.5f);
    EXPECT_EQ(calls, 3);
}

TEST(UpdateStabilization, NeverTakesAFailedFit) {
    auto tools = calibration();
    tools->SetSS(1, tools->getSS(0));
    std::vector<TCandidate> seen;
    recordCandidates(*tools, seen);
    TGammaSpectrum s = simulatedSpectrum(0.6f, 30);
    s.A1 = 0.61f;
    // With every fit infinite, the search returns infinity and keeps the start gain, even though
    // more than 20 candidates were tried.
    EXPECT_EQ(tools->UpdateStabilization(s, false, 0.01f), kInf);
    EXPECT_EQ(s.A1, 0.61f);
    EXPECT_GT(seen.size(), 20u);
    for (const TCandidate& c : seen) EXPECT_EQ(c.chi2, kInf);
}

TEST(UpdateStabilization, ErrorsLeaveTheSpectrumAndTheCalibrationAlone) {
    auto tools = calibration();
    tools->Stabinterval = {0, 0};
    TGammaSpectrum s = spectrumOf({1}, 1, 0.61f);
    MODEL_EXPECT_THROW_MSG(tools->UpdateStabilization(s, true, 0.01f),
                           "Invalid number of channels in TGammaTools.Stabilize.");
    EXPECT_EQ(s.A1, 0.61f);
    // The interval stays unset even though a full search would otherwise store 0.3..3.0.
    EXPECT_EQ(tools->Stabinterval, TSTabInterval{});

    // An observer that fails mid-search: the gain is put back.
    TGammaSpectrum good = simulatedSpectrum(0.6f, 30);
    good.A1 = 0.62f;
    int calls = 0;
    tools->setNotifyStabUpdate([&calls](const TEnergySpectrum&, float, const TFitresults&) {
        // The fifth call lands mid-search. The exception reaches the caller and the start gain
        // 0.62 must be restored.
        if (++calls == 5) throw EQdatError("stop");
    });
    MODEL_EXPECT_THROW_MSG(tools->UpdateStabilization(good, true, 0.01f), "stop");
    EXPECT_EQ(good.A1, 0.62f);

    // A TGammaTools without standard spectra must refuse the search.
    TGammaTools empty;
    empty.mcaChannels = 512;
    TGammaSpectrum any = simulatedSpectrum(0.6f, 1);
    MODEL_EXPECT_THROW_MSG(empty.UpdateStabilization(any, true, 0.01f),
                           "No calibration data in TGammaTools.UpdateStabilization.");
}

// Without an observer the candidates are fitted on two threads (this machine lets the tests
// run on several processors); with one they are fitted in order on one. Both must find the
// same gain, give the same result and leave the engine as the last fit left it.
TEST(UpdateStabilization, TwoThreadsFindWhatOneFinds) {
    struct TCase {
        const char* name;
        bool fullUpdate;
        float startA1, trueA1, live;
        bool singular;  // two equal standard spectra: every fit fails
    };
    const TCase cases[] = {
        {"narrow", false, 0.61f, 0.6f, 30, false},
        {"narrow, little counts", false, 0.58f, 0.6f, 0.2f, false},
        {"full", true, 1.0f, 0.6f, 30, false},
        {"full, another gain", true, 1.0f, 1.2f, 30, false},
        {"every fit fails", false, 0.61f, 0.6f, 30, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto one = calibration();
        auto two = calibration();
        for (TGammaTools* tools : {one.get(), two.get()}) {
            // Both objects get the same interval and, in the singular case, the same duplicated
            // component, so only the threading differs.
            tools->Stabinterval = {0.3f, 3.0f};
            if (c.singular) tools->SetSS(1, tools->getSS(0));
        }
        int fits = 0;
        // Only one has an observer, so one fits on one thread and two fits on two.
        one->setNotifyStabUpdate([&fits](const TEnergySpectrum&, float, const TFitresults&) { ++fits; });
        // The same object twice: the second thread is kept from one search to the next.
        for (int round = 0; round < 2; ++round) {
            TGammaSpectrum s1 = simulatedSpectrum(c.trueA1, c.live);
            TGammaSpectrum s2 = s1;
            s1.A1 = s2.A1 = c.startA1;
            const float rmsq1 = one->UpdateStabilization(s1, c.fullUpdate, 0.01f);
            const float rmsq2 = two->UpdateStabilization(s2, c.fullUpdate, 0.01f);
            EXPECT_GT(fits, 20);
            EXPECT_EQ(s2.A1, s1.A1);
            // Comparing bit patterns also matches infinities in the singular case and any
            // difference in the last bit.
            EXPECT_EQ(std::bit_cast<uint32_t>(rmsq2), std::bit_cast<uint32_t>(rmsq1));
            EXPECT_EQ(two->FitEngine()->fittedSpectrum(), one->FitEngine()->fittedSpectrum());
            EXPECT_EQ(std::bit_cast<uint32_t>(two->FitEngine()->chi2()), std::bit_cast<uint32_t>(one->FitEngine()->chi2()));
            if (!c.singular) {
                // At 0.2 s live the counts are few, so the gain may be off by much more.
                EXPECT_NEAR(s2.A1, c.trueA1, c.live < 1 ? 0.05f : 0.002f);
            }
        }
    }
}

// A fit that raises on the second thread is redone on the caller's, where it raises as it
// would there: counts so large that the weighted normal matrix looks singular.
TEST(UpdateStabilization, AnErrorOnTheSecondThreadIsRaisedToTheCaller) {
    auto tools = calibration();
    tools->Stabinterval = {0.3f, 3.0f};
    // Counts of 1e30 in every channel make the weighted fit fail on the second thread as well as
    // the caller's. The test checks the caller sees the engine's message and keeps its gain.
    TGammaSpectrum s = spectrumOf(TMCASpectrum(512, 1e30f), 1, 0.61f);
    MODEL_EXPECT_THROW_MSG(tools->UpdateStabilization(s, true, 0.01f),
                           "Matrix with standard spectra is singular in TFitEngine.updateSolution.");
    EXPECT_EQ(s.A1, 0.61f);
    TGammaSpectrum good = simulatedSpectrum(0.6f, 30);
    // The same object must still search normally after the error.
    tools->UpdateStabilization(good, false, 0.01f);
    EXPECT_NEAR(good.A1, 0.6f, 0.002f);
}

// --- derived spectra, count rates and result tables ------------------------------------------

TEST(FitResults, DerivedSpectraAndCountRates) {
    auto tools = calibration();
    const float live = 40;
    const TEnergySpectrum es = modelSpectrum(*tools, kAmounts, live);
    TFitresults r(5);
    tools->ChiSqFit(es, live, &r);
    const TEnergySpectrum F = tools->getFittedSpectrum(r);
    const TEnergySpectrum R = tools->getResidualSpectrum(r);
    for (int i = 30; i <= 290; ++i) {
        // The fitted spectrum is per second of live time, so F × live must match the model counts
        // inside the analysis channels 30..290.
        EXPECT_NEAR(F[i] * live, es[i], 1e-3 * es[i] + 1e-3) << i;
        EXPECT_NEAR(R[i], 0, 1e-3 * es[i] + 1e-3) << i;
    }
    double fitted = 0, byComponent[kEnergyChannels] = {};
    for (int j = 0; j < 5; ++j) {
        // The per-component spectra must add up to the fitted spectrum over all channels.
        const TEnergySpectrum V = tools->ConcAsSpectrum(r, j);
        for (int i = 0; i < kEnergyChannels; ++i) byComponent[i] += V[i];
    }
    for (int i = 0; i < kEnergyChannels; ++i) {
        EXPECT_NEAR(byComponent[i], F[i], 1e-5 * std::fabs(F[i]) + 1e-6) << i;
        fitted += F[i];
    }
    // The counts of each standard spectrum are its total, so the count rates add up to the model.
    EXPECT_NEAR(tools->getTheoreticalTCinCPS(r), fitted, 1e-4 * fitted);
    // Component 2's count rate is its standard counts × concentration / scaling factor 25.
    EXPECT_NEAR(tools->getTCperNuclide(r, 2), tools->NuclideCts()[2] * r.Conc[2] / 25.0f, 1e-3);
    // Poisson error of the counts, converted back to cps. For example, 100 cps over 40 s gives
    // sqrt(4000)/40 ≈ 1.58.
    EXPECT_FLOAT_EQ(tools->getsTheoreticalTCinCPS(r), std::sqrt(live * tools->getTheoreticalTCinCPS(r)) / live);

    TFitresults odd = r;
    odd.Livetime = 0;
    // A live time of 0, or concentrations of -1 from a failed fit, give -1 rather than a figure.
    EXPECT_EQ(tools->getsTheoreticalTCinCPS(odd), -1.0f);
    odd.Livetime = 10;
    odd.Conc = {-1, -1, -1, -1, -1};
    EXPECT_EQ(tools->getsTheoreticalTCinCPS(odd), -1.0f);
}

TEST(FitResults, ResultsOfAnotherSizeAreRefused) {
    auto tools = calibration();
    const TFitresults small(3);
    // Results for three components against a five-component calibration are refused.
    // getResidualSpectrum and getTheoreticalTCinCPS report the message of the method that finds
    // the mismatch.
    MODEL_EXPECT_THROW_MSG(tools->getFittedSpectrum(small), "Index out of bounds in TGammaTools.getFittedSpectrum.");
    MODEL_EXPECT_THROW_MSG(tools->getResidualSpectrum(small), "Index out of bounds in TGammaTools.getFittedSpectrum.");
    MODEL_EXPECT_THROW_MSG(tools->getTheoreticalTCinCPS(small), "Index out of bounds in TGammaTools.getTCperNuclide.");
    MODEL_EXPECT_THROW_MSG(tools->getFitresultsAsValues(small, false, false, false),
                           "Index out of bounds in TGammaTools.getFitresultsAsValues.");
    const TFitresults full(5);
    MODEL_EXPECT_THROW_MSG(tools->ConcAsSpectrum(full, 5), "Index out of bounds in TGammaTools.ConcAsSpectrum.");
    MODEL_EXPECT_THROW_MSG(tools->getTCperNuclide(full, -1), "Index out of bounds in TGammaTools.getTCperNuclide.");
}

TEST(FitResults, ValuesAsNumbersAndTexts) {
    auto tools = calibration();
    TFitresults r(5);
    r.Conc = {5, 0.5f, 2, -3, 1};
    r.sConc = {1, 0.2f, 0.4f, 0.3f, 0.1f};
    r.rmsq = 1.25f;
    r.A1 = 0.6f;
    r.Livetime = 10;
    const float tc = tools->getTheoreticalTCinCPS(r);
    for (bool asPPM : {false, true}) {
        for (bool oxides : {false, true}) {
            for (bool relErrors : {false, true}) {
                SCOPED_TRACE(::testing::Message() << asPPM << oxides << relErrors);
                const TSingleArray v = tools->getFitresultsAsValues(r, asPPM, oxides, relErrors);
                // The 14 values are five concentrations, five uncertainties, count rate, its
                // error, rmsq and gain.
                ASSERT_EQ(v.size(), 14u);
                for (int j = 0; j < 5; ++j) {
                    // The ppm factor comes from the nuclide code and the oxide flag. It scales
                    // concentrations and absolute uncertainties, but not relative errors.
                    const float f = asPPM ? Bq2PPM(tools->getNuclideCode(j), oxides) : 1.0f;
                    EXPECT_EQ(v[j], f * r.Conc[j]);
                    // Relative errors for a concentration above 1, the uncertainty itself below.
                    const float expected = relErrors ? (r.Conc[j] > 1 ? r.sConc[j] / r.Conc[j] : r.sConc[j])
                                                     : f * r.sConc[j];
                    // For example, concentration 5 with uncertainty 1 gives 0.2; 0.5 gives 0.2
                    // itself; -3 gives 0.3.
                    EXPECT_EQ(v[5 + j], expected) << j;
                }
                EXPECT_EQ(v[10], tc);
                EXPECT_EQ(v[11], tools->getsTheoreticalTCinCPS(r));
                EXPECT_EQ(v[12], 1.25f);
                EXPECT_EQ(v[13], 0.6f);
            }
        }
    }
    const TStringList texts = tools->getFitresultsValuesAsStrings(r, false, false, true);
    ASSERT_EQ(texts.count(), 14);
    EXPECT_EQ(texts[0], "5.00");
    EXPECT_EQ(texts[3], "-3.00");
    EXPECT_EQ(texts[5], "0.20");
    // texts[5] is the relative error 1/5, and texts[6] is the absolute 0.2, since 0.5 is not above
    // 1.
    EXPECT_EQ(texts[6], "0.20");
    EXPECT_EQ(texts[12], "1.25");
    EXPECT_EQ(texts[13], "0.60");
}

std::vector<std::string> linesOf(const TStringList& list) {
    std::vector<std::string> lines;
    // Copied into a vector so whole lists can be compared with EXPECT_EQ.
    for (int i = 0; i < list.count(); ++i) lines.push_back(list[i]);
    return lines;
}

TEST(FitResults, UnitsAndHeaders) {
    auto tools = calibration();
    const TFitresults r(5);
    using L = std::vector<std::string>;
    // Without ppm, only the four trailing units are listed: cps for the count rate and its error,
    // and none for rmsq and gain.
    EXPECT_EQ(linesOf(tools->getFitresultsUnits(r, false, true)), (L{"cps", "cps", "", ""}));
    // In ppm there are ten concentration and uncertainty units ahead of the same four.
    L ppm(10, "ppm"), oxides(10, "ppm Ox");
    for (const char* tail : {"cps", "cps", "", ""}) {
        ppm.push_back(tail);
        oxides.push_back(tail);
    }
    EXPECT_EQ(linesOf(tools->getFitresultsUnits(r, true, false)), ppm);
    EXPECT_EQ(linesOf(tools->getFitresultsUnits(r, true, true)), oxides);

    // The names come from the codes, whatever names the calibration holds.
    TSimCalibration c = testing::simCalibration();
    // Dropping the last component from every table gives a four-component calibration.
    c.nuclideNames.pop_back();
    c.nuclideCodes.pop_back();
    c.nuclideCts.pop_back();
    c.nuclideSpectra.pop_back();
    c.scalingFactors.pop_back();
    EXPECT_EQ(linesOf(simCalibrationTools(c)->getFitresultHeaders()),
              (L{"40-K", "238-U", "232-Th", "137-Cs", "S 40-K", "S 238-U", "S 232-Th", "S 137-Cs", "Countrate", "S Cts",
                 "Chi2", "Stab"}));
    // Five components give 5 names + 5 uncertainties + 4 trailing headers = 14.
    EXPECT_EQ(linesOf(tools->getFitresultHeaders()).size(), 14u);
}

}  // namespace
}  // namespace qdat
