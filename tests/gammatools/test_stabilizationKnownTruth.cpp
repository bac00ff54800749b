// Gain search and fits on simulated surveys whose true gain and concentrations are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "gammatools/gammatools_GammaTools.h"
#include "gammatools/gammatools_simSupport.h"

namespace qdat {
namespace {

using testing::simulateSurvey;
using testing::TSimSpectrum;

constexpr int kMCAChannels = 512;
constexpr int kFirstCountedChannel = 51;  // counts above MCA channel 50 make a group
constexpr double kGroupCounts = 10000;
constexpr float kStep = 0.01f;

struct TGroup {
    TGammaSpectrum spectrum{kMCAChannels};
    double trueA1 = 0;  // count-weighted
    // Live-time weighted, what the summed spectrum holds, and the cosmic component (always 1).
    std::vector<double> amounts;
};

double countsAbove50(const std::vector<float>& counts) {
    return std::accumulate(counts.begin() + kFirstCountedChannel, counts.end(), 0.0);
}

// Consecutive spectra summed until they hold enough counts; a short rest is dropped.
std::vector<TGroup> groupSpectra(const std::vector<TSimSpectrum>& spectra) {
    std::vector<TGroup> groups;
    TGroup g;
    double counts = 0, weightedA1 = 0, live = 0;
    TNuclideAmounts weightedAmounts{};
    for (const TSimSpectrum& s : spectra) {
        g.spectrum.addData(0, s.live, s.counts);
        const double c = countsAbove50(s.counts);
        counts += c;
        weightedA1 += c * s.a1;
        live += s.live;
        for (int n = 0; n < cSimNuclideCount; ++n) weightedAmounts[n] += s.live * s.amounts[n];
        if (counts < kGroupCounts) continue;
        g.trueA1 = weightedA1 / counts;
        for (int n = 0; n < cSimNuclideCount; ++n) g.amounts.push_back(weightedAmounts[n] / live);
        g.amounts.push_back(1.0);
        groups.push_back(std::move(g));
        g = TGroup{};
        counts = weightedA1 = live = 0;
        weightedAmounts = {};
    }
    return groups;
}

struct TStats {
    double mean = 0, sd = 0, maxAbs = 0;
};

TStats statsOf(const std::vector<double>& v) {
    TStats s;
    for (double x : v) s.mean += x / static_cast<double>(v.size());
    for (double x : v) {
        s.sd += (x - s.mean) * (x - s.mean) / static_cast<double>(v.size() - 1);
        s.maxAbs = std::max(s.maxAbs, std::fabs(x));
    }
    s.sd = std::sqrt(s.sd);
    return s;
}

class KnownTruth : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::TSimSurvey survey = simulateSurvey(2000, 11);
        sim_ = std::move(survey.sim);
        groups_ = new std::vector<TGroup>(groupSpectra(survey.spectra));
    }
    static void TearDownTestSuite() {
        delete groups_;
        groups_ = nullptr;
        sim_.reset();
    }
    static std::unique_ptr<TGammaTools> tools() { return simCalibrationTools(sim_->calibration()); }
    static float nominalA1() { return static_cast<float>(sim_->nominalCalibration().a1); }

    static inline std::unique_ptr<TSurveySimulator> sim_;
    static inline std::vector<TGroup>* groups_ = nullptr;
};

TEST_F(KnownTruth, GainSearchRecoversTheGroupsGain) {
    ASSERT_GE(groups_->size(), 100u);
    auto calibration = tools();
    std::vector<double> fullErrors, narrowErrors;
    for (TGroup& g : *groups_) {
        TGammaSpectrum& s = g.spectrum;
        s.A1 = nominalA1();
        calibration->UpdateStabilization(s, true, kStep);
        fullErrors.push_back(s.A1 - g.trueA1);
        s.A1 = nominalA1();
        calibration->UpdateStabilization(s, false, kStep);
        narrowErrors.push_back(s.A1 - g.trueA1);
    }
    for (const auto& [name, errors] : {std::pair{"full", &fullErrors}, std::pair{"narrow", &narrowErrors}}) {
        const TStats st = statsOf(*errors);
        std::printf("A1 error of the %s search over %zu groups: mean %.5f, sd %.5f, max |error| %.5f\n", name,
                    errors->size(), st.mean, st.sd, st.maxAbs);
        EXPECT_LE(st.maxAbs, 0.005) << name;
    }
}

TEST_F(KnownTruth, FitsAtTheFoundGainGiveTheSimulatedConcentrations) {
    auto calibration = tools();
    const int n = calibration->getNoOfSS();
    std::vector<std::vector<double>> pulls(n);
    int outside = 0, negativeNNLS = 0;
    TFitresults chi(static_cast<uint16_t>(n)), nnls(static_cast<uint16_t>(n));
    for (TGroup& g : *groups_) {
        TGammaSpectrum& s = g.spectrum;
        s.A1 = nominalA1();
        calibration->UpdateStabilization(s, true, kStep);
        const TEnergySpectrum es = calibration->Stabilize(s, 1.0f);
        calibration->ChiSqFit(es, s.livetime, &chi);
        calibration->nnlsFit(es, s.livetime, &nnls);
        for (int j = 0; j < n; ++j) {
            const double pull = (chi.Conc[j] - g.amounts[j]) / chi.sConc[j];
            pulls[j].push_back(pull);
            if (std::fabs(pull) > 3) ++outside;
            if (nnls.Conc[j] < 0) ++negativeNNLS;
        }
    }
    const size_t fits = groups_->size() * static_cast<size_t>(n);
    std::printf("%d of %zu concentrations outside 3 uncertainties\n", outside, fits);
    EXPECT_LE(outside, static_cast<int>(0.01 * static_cast<double>(fits)));
    for (int j = 0; j < n; ++j) {
        const TStats st = statsOf(pulls[j]);
        std::printf("pulls of %s: mean %.3f, sd %.3f, max |pull| %.2f\n", calibration->getNuclideName(j).c_str(),
                    st.mean, st.sd, st.maxAbs);
        // The cosmic component is smooth, so the sharing of counts between neighbouring
        // channels narrows its pulls most; it is no concentration and is only reported.
        if (j >= cSimNuclideCount) continue;
        EXPECT_GE(st.sd, 0.7) << j;
        EXPECT_LE(st.sd, 1.3) << j;
    }
    EXPECT_EQ(negativeNNLS, 0);
}

// Expected spectra without counting noise: gain and concentrations come back within 1 %.
TEST_F(KnownTruth, WithoutNoiseTheFitGivesTheConcentrationsWithinOnePerCent) {
    auto calibration = tools();
    const TSimEnergyCalibration nominal = sim_->nominalCalibration();
    const TNuclideAmounts reference = TDetectorModel::referenceAmounts();
    const TNuclideAmounts cases[] = {reference, {300, 60, 20, 30}, {800, 20, 90, 5}};
    const int n = calibration->getNoOfSS();
    std::vector<double> rates;
    for (const TNuclideAmounts& amounts : cases) {
        for (double factor : {0.97, 1.0, 1.025}) {
            const double a1 = nominal.a1 * factor;
            SCOPED_TRACE(a1);
            sim_->model().expectedMCARates(amounts, {nominal.a0, a1, nominal.a2}, kMCAChannels, rates);
            const float live = 100.0f;
            TMCASpectrum counts(kMCAChannels);
            for (int j = 0; j < kMCAChannels; ++j) counts[j] = static_cast<float>(rates[j] * live);
            TGammaSpectrum s(kMCAChannels);
            s.setData(0, live, counts, nominalA1(), false);
            calibration->UpdateStabilization(s, true, kStep);
            EXPECT_NEAR(s.A1, a1, 0.001);
            TFitresults r(static_cast<uint16_t>(n));
            calibration->ChiSqFit(calibration->Stabilize(s, 1.0f), live, &r);
            for (int j = 0; j < cSimNuclideCount; ++j) EXPECT_NEAR(r.Conc[j], amounts[j], 0.01 * amounts[j]) << j;
            // The small cosmic component takes up what the sharing of counts does to the peaks'
            // shapes (a few per cent in a channel on a peak's flank).
            EXPECT_NEAR(r.Conc[n - 1], 1.0, 0.05);
        }
    }
}

// A test spectrum is made for the gain 300/512 on a linear scale from 0: the search finds it.
// The grid of the fine scan lies 0.001 apart, and counting noise moves the best candidate by
// a step now and then below some 10^5 counts: these spectra hold 1.5 10^5 to 1.5 10^6.
TEST(KnownTruthTestSpectra, GainSearchFindsTheGainOfATestSpectrum) {
    auto calibration = testing::simTools();
    calibration->StabPars = {0, 0.5859375f, 0};
    calibration->seedRandom(21);
    const TSingleArray amounts = {470, 31, 37, 8, 1};
    for (float live : {100.0f, 100.0f, 300.0f, 1000.0f}) {
        for (bool fullUpdate : {true, false}) {
            SCOPED_TRACE(live);
            auto s = calibration->generateTestSpectrum(amounts, live);
            s->A1 = 0.62f;
            calibration->UpdateStabilization(*s, fullUpdate, kStep);
            EXPECT_NEAR(s->A1, 0.5859375f, 0.001) << fullUpdate;
        }
    }
}

}  // namespace
}  // namespace qdat
