/*
 * Checks the spectrum fitting engine, its matrix inverter and its NNLS backtrack step against
 * independent reference solutions and hand-worked numbers. The first test builds seeded random
 * problems and solves each twice: once with a long-double Cholesky weighted least squares and an
 * exhaustive NNLS, and once with the engine, for one, two and three weighting passes. The other
 * tests use small fixtures built by peak, mix and threeNuclides. They cover defaults, analysis and
 * nuclide windows, singular systems, the window and stripping methods, and NNLS backtracking. Many
 * tests run a call twice, first with exceptions raised and then with raising off, where the same
 * failure must return false and leave the state as it was.
 */
#include "gammatools/gammatools_FitEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model/model_testSupport.h"

namespace qdat {
namespace {

using Spectrum = std::vector<float>;

// ---------------------------------------------------------------------------------------------
// Independent references: weighted least squares by Cholesky of the normal equations in long
// double, and non-negative least squares by enumerating every active set.

struct Problem {
    // Channel count; the reference loops and the engine's spectrum length both use it.
    uint16_t m = 0;
    std::vector<Spectrum> spectra;  // n standard spectra
    // Measured counts, one per channel, fitted as y ≈ sum_j x_j * spectra[j].
    Spectrum y;
    // One entry per channel: 1 marks an analysis channel and 0 leaves it out; flagWeights uses
    // these values directly as 0/1 weights.
    std::vector<uint8_t> flags;
};

// Result of a reference fit: x and sigma are indexed by nuclide and are zero for columns outside
// the solved subset, and objective is the weighted residual sum of squares.
struct Reference {
    std::vector<double> x;
    std::vector<double> sigma;
    long double objective = 0;
};

// Weighted least squares over the given columns (others 0): minimises sum w_i^2 (y - A x)^2.
bool weightedLeastSquares(const Problem& p, const std::vector<double>& w, const std::vector<size_t>& columns,
                          Reference& out) {
    // k may be 0, and then nothing is solved: x and sigma stay all zero, the call returns true,
    // and objective is sum w^2 y^2.
    const size_t n = p.spectra.size(), k = columns.size();
    std::vector<long double> N(k * k, 0), r(k, 0);
    for (size_t i = 0; i < p.m; ++i) {
        // Only channels with nonzero weight contribute, so channels flagged 0 drop out of both N
        // and r.
        const long double w2 = static_cast<long double>(w[i]) * w[i];
        for (size_t a = 0; a < k; ++a) {
            const long double ea = p.spectra[columns[a]][i];
            r[a] += w2 * ea * p.y[i];
            // Accumulates N = A^T W^2 A (k×k, row-major) and r = A^T W^2 y over the selected
            // columns only.
            for (size_t b = 0; b < k; ++b) N[a * k + b] += w2 * ea * p.spectra[columns[b]][i];
        }
    }
    // Cholesky N = L L^T.
    std::vector<long double> L(k * k, 0);
    // Builds the lower factor row by row; a non-positive diagonal remainder means N is not
    // positive definite (dependent columns, or fewer weighted channels than columns), and the
    // function gives up with false.
    for (size_t a = 0; a < k; ++a)
        for (size_t b = 0; b <= a; ++b) {
            long double s = N[a * k + b];
            for (size_t c = 0; c < b; ++c) s -= L[a * k + c] * L[b * k + c];
            if (a == b) {
                if (s <= 0) return false;
                L[a * k + a] = std::sqrt(s);
            } else {
                L[a * k + b] = s / L[b * k + b];
            }
        }
    // Takes v by value so every call solves N v = rhs on its own copy: forward substitution with
    // L, then backward substitution with L^T.
    const auto cholSolve = [&](std::vector<long double> v) {
        for (size_t a = 0; a < k; ++a) {
            for (size_t c = 0; c < a; ++c) v[a] -= L[a * k + c] * v[c];
            v[a] /= L[a * k + a];
        }
        // Counts a from k-1 down to 0; the a-- > 0 test stops before the unsigned index wraps.
        for (size_t a = k; a-- > 0;) {
            for (size_t c = a + 1; c < k; ++c) v[a] -= L[c * k + a] * v[c];
            v[a] /= L[a * k + a];
        }
        return v;
    };
    const std::vector<long double> z = cholSolve(r);
    out.x.assign(n, 0.0);
    out.sigma.assign(n, 0.0);
    // Each sigma is the square root of the a-th diagonal element of N^-1, found by solving N u =
    // e_a for the unit vector e_a.
    for (size_t a = 0; a < k; ++a) {
        out.x[columns[a]] = static_cast<double>(z[a]);
        std::vector<long double> unit(k, 0);
        unit[a] = 1;
        out.sigma[columns[a]] = static_cast<double>(std::sqrt(cholSolve(unit)[a]));
    }
    // The objective is recomputed from the residuals rather than from the normal equations, so
    // values from different column subsets compare directly.
    out.objective = 0;
    for (size_t i = 0; i < p.m; ++i) {
        long double model = 0;
        for (size_t a = 0; a < k; ++a) model += static_cast<long double>(z[a]) * p.spectra[columns[a]][i];
        const long double d = p.y[i] - model;
        out.objective += static_cast<long double>(w[i]) * w[i] * d * d;
    }
    return true;
}

// Returns the indices 0..n-1, selecting every nuclide for an unconstrained fit.
std::vector<size_t> allColumns(size_t n) {
    std::vector<size_t> c(n);
    for (size_t j = 0; j < n; ++j) c[j] = j;
    return c;
}

// The non-negative optimum is the best of the unconstrained solutions on subsets that come out
// non-negative.
Reference exhaustiveNNLS(const Problem& p, const std::vector<double>& w) {
    // The loop below is exponential in n; the tests stay at n ≤ 6, which means at most 64 subsets.
    const size_t n = p.spectra.size();
    Reference best;
    bool found = false;
    // Mask 0 is the empty subset, which always solves and is always feasible, so best is set at
    // least once.
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
        std::vector<size_t> columns;
        for (size_t j = 0; j < n; ++j)
            if (mask & (1u << j)) columns.push_back(j);
        Reference r;
        if (!weightedLeastSquares(p, w, columns, r)) continue;
        bool feasible = true;
        // Only the solved columns are checked; every other x is already exactly 0.
        for (size_t j : columns) feasible = feasible && r.x[j] >= 0;
        // Strict < keeps the earliest mask on ties in the objective.
        if (feasible && (!found || r.objective < best.objective)) {
            best = r;
            found = true;
        }
    }
    return best;
}

// 0/1 weights make the first pass an unweighted fit over the analysis channels.
std::vector<double> flagWeights(const Problem& p) { return {p.flags.begin(), p.flags.end()}; }

// Poisson weights from the unweighted model of x on the flagged channels.
std::vector<double> modelWeights(const Problem& p, const std::vector<double>& x) {
    std::vector<double> w(p.m, 0.0);
    for (size_t i = 0; i < p.m; ++i) {
        // Channels outside the analysis set keep weight 0, so they stay out of the weighted fit
        // too.
        if (!p.flags[i]) continue;
        double model = 0;
        for (size_t j = 0; j < x.size(); ++j) model += x[j] * p.spectra[j][i];
        // Weight 1/sqrt(model) gives a squared weight of 1/model, the Poisson variance; for
        // example, model 4 gives w = 0.5 and w^2 = 0.25. A model below 1, including a negative
        // one, uses weight 1, which keeps the division and the square root finite.
        w[i] = model >= 1 ? 1 / std::sqrt(model) : 1;
    }
    return w;
}

// Peaks at spread positions on a falling continuum; some true concentrations negative so that
// the non-negative fit has bounds to respect. Counts with Poisson-sized noise.
Problem randomProblem(uint16_t n, uint32_t seed) {
    // Seeded, so each (n, seed) pair gives the same problem on every run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Problem p;
    p.m = 300;
    p.spectra.assign(n, Spectrum(p.m));
    std::vector<double> c(n);
    for (size_t j = 0; j < n; ++j) {
        // Centres are spread evenly over 30..270 with ±10 of jitter; for example, n = 2 and j = 0
        // gives 30 + 240*0.5/2 = 90 before the jitter.
        const double center = 30 + 240 * (j + 0.5) / n + 20 * (u(rng) - 0.5);
        const double width = 6 + 10 * u(rng), height = 20 + 80 * u(rng);
        const double continuum = 2 + 8 * u(rng), decay = 0.004 + 0.02 * u(rng);
        for (size_t i = 0; i < p.m; ++i) {
            const double t = (i - center) / width;
            p.spectra[j][i] = static_cast<float>(height * std::exp(-0.5 * t * t) + continuum * std::exp(-decay * i));
        }
        // Nuclides 1, 4, … get concentrations between -0.2 and -0.7 and the rest get 1 to 10, so
        // for n = 1 nothing is negative.
        c[j] = (j % 3 == 1) ? -0.2 - 0.5 * u(rng) : 1 + 9 * u(rng);
    }
    std::normal_distribution<double> noise(0, 1);
    p.y.resize(p.m);
    for (size_t i = 0; i < p.m; ++i) {
        double model = 0;
        for (size_t j = 0; j < n; ++j) model += c[j] * p.spectra[j][i];
        // Noise has standard deviation sqrt(max(|model|, 1)), so near-zero or negative models
        // still get unit noise.
        p.y[i] = static_cast<float>(model + noise(rng) * std::sqrt(std::max(std::fabs(model), 1.0)));
    }
    p.flags.assign(p.m, 0);
    // These flags must match the channels that loadProblem gives the engine (window 8..291 minus
    // 120..124), or the reference and the engine would fit different channels.
    for (size_t i = 8; i <= 291; ++i) p.flags[i] = (i < 120 || i > 124) ? 1 : 0;
    return p;
}

// Sets the engine up to match Problem::flags; the analysis window is inclusive at both ends here.
void loadProblem(TFitEngine& engine, const Problem& p) {
    // A failed ASSERT_TRUE here returns from loadProblem only, and the calling test carries on.
    for (uint16_t j = 0; j < p.spectra.size(); ++j) ASSERT_TRUE(engine.setStandardSpectrum(j, p.spectra[j]));
    engine.setAnalysisWindow(8, 291);
    for (uint16_t i = 120; i <= 124; ++i) engine.setAnalysisChannels(i, false);
}

// The tolerances are relative, so a reference value of exactly 0 (a nuclide left out by NNLS)
// needs the engine to report exactly 0.
void expectMatches(const TFitEngine& engine, const Reference& ref, const std::string& what) {
    for (uint16_t j = 0; j < ref.x.size(); ++j) {
        EXPECT_NEAR(engine.getConcentration(j), ref.x[j], 1e-6 * std::fabs(ref.x[j])) << what << " nuclide " << j;
        EXPECT_NEAR(engine.getSConcentration(j), ref.sigma[j], 1e-6 * ref.sigma[j]) << what << " nuclide " << j;
    }
}

// chi2 and delta of the model x against the data, summed in singles in ascending channel order.
void expectGoodnessOfFit(const TFitEngine& engine, const Problem& p, const std::vector<double>& x,
                         const std::string& what) {
    // Accumulates in float, like the engine is expected to, so rounding order matters; the chi2
    // term skips channels whose model is at most 1e-14 in magnitude.
    float chi2 = 0, delta = 0;
    int active = 0;
    for (size_t i = 0; i < p.m; ++i) {
        if (!p.flags[i]) continue;
        ++active;
        double model = 0;
        for (size_t j = 0; j < x.size(); ++j) model += x[j] * p.spectra[j][i];
        const double d2 = (model - p.y[i]) * (model - p.y[i]);
        delta += static_cast<float>(d2);
        if (std::fabs(model) > 1e-14) chi2 += static_cast<float>(d2 / std::fabs(model));
    }
    // The degrees of freedom are never below 1, so rmsq stays finite when there are no more
    // channels than nuclides.
    const double dof = std::max(active - static_cast<int>(x.size()), 1);
    EXPECT_NEAR(engine.chi2(), chi2, 1e-5 * chi2) << what;
    EXPECT_NEAR(engine.delta(), delta, 1e-5 * delta) << what;
    EXPECT_NEAR(engine.rmsq(), std::sqrt(chi2 / dof), 1e-5 * std::sqrt(chi2 / dof)) << what;
}

// Runs 18 random problems; seed * 100 + n gives each (n, seed) pair its own generator seed.
TEST(FitEngine, FitsAgreeWithIndependentSolutionsOnRandomProblems) {
    for (uint16_t n = 1; n <= 6; ++n)
        for (uint32_t seed : {11u, 12u, 13u}) {
            const Problem p = randomProblem(n, seed * 100 + n);
            const std::string name = "n=" + std::to_string(n) + " seed=" + std::to_string(seed);
            TFitEngine engine(n, p.m);
            loadProblem(engine, p);
            const std::vector<size_t> all = allColumns(n);

            // The passes chain: ols takes 0/1 weights, wls takes weights from ols.x, and wls3
            // takes weights from wls.x.
            Reference ols, wls, wls3;
            ASSERT_TRUE(weightedLeastSquares(p, flagWeights(p), all, ols));
            ASSERT_TRUE(weightedLeastSquares(p, modelWeights(p, ols.x), all, wls));
            ASSERT_TRUE(weightedLeastSquares(p, modelWeights(p, wls.x), all, wls3));
            // nnls2 takes its Poisson weights from the non-negative solution, not from ols.
            const Reference nnls = exhaustiveNNLS(p, flagWeights(p));
            const Reference nnls2 = exhaustiveNNLS(p, modelWeights(p, nnls.x));

            // One pass means the unweighted fit only.
            engine.setWeightingLoopCount(1);
            ASSERT_TRUE(engine.solve(p.y, fmChiSquared));
            expectMatches(engine, ols, name + " one chi-square pass");
            expectGoodnessOfFit(engine, p, ols.x, name + " one chi-square pass");
            ASSERT_TRUE(engine.solve(p.y, fmNNLS));
            expectMatches(engine, nnls, name + " one NNLS pass");
            expectGoodnessOfFit(engine, p, nnls.x, name + " one NNLS pass");

            // Two passes add one Poisson-weighted refit on top of the unweighted one.
            engine.setWeightingLoopCount(2);
            ASSERT_TRUE(engine.solve(p.y, fmChiSquared));
            expectMatches(engine, wls, name + " two chi-square passes");
            expectGoodnessOfFit(engine, p, wls.x, name + " two chi-square passes");
            ASSERT_TRUE(engine.solve(p.y, fmNNLS));
            expectMatches(engine, nnls2, name + " two NNLS passes");

            // Every weighted pass takes its weights from the unweighted model of the pass before.
            engine.setWeightingLoopCount(3);
            ASSERT_TRUE(engine.solve(p.y, fmChiSquared));
            expectMatches(engine, wls3, name + " three chi-square passes");
        }
}

// ---------------------------------------------------------------------------------------------
// Small fixtures.

Spectrum peak(uint16_t m, double center, double width, double height) {
    // Gaussian with the given centre, standard deviation and height, sampled at channels 0..m-1.
    Spectrum s(m);
    for (size_t i = 0; i < m; ++i) s[i] = static_cast<float>(height * std::exp(-0.5 * std::pow((i - center) / width, 2)));
    return s;
}

// Takes the length from spectra[0], so spectra must not be empty and c needs at least one entry
// per spectrum.
Spectrum mix(const std::vector<Spectrum>& spectra, const std::vector<float>& c) {
    Spectrum y(spectra[0].size(), 0.0f);
    for (size_t j = 0; j < spectra.size(); ++j)
        for (size_t i = 0; i < y.size(); ++i) y[i] += c[j] * spectra[j][i];
    return y;
}

// Three nuclides on 40 channels with whole-number counts, nuclide 0 having nothing in windows
// 1 and 2 (so that stripping is exact): windows [5,10), [15,20), [25,30).
std::vector<Spectrum> threeNuclides() {
    Spectrum s0(40, 0.0f), s1(40, 0.0f), s2(40, 0.0f);
    // Triangle peaking at 10 in channel 7, nonzero only in 2..11, so nuclide 0 has no counts in
    // windows 1 and 2.
    for (size_t i = 2; i < 12; ++i) s0[i] = static_cast<float>(10 - std::abs(static_cast<int>(i) - 7));
    // Values 1..5 in channels 3..23; this covers windows 0 and 1 but leaves window 2 empty.
    for (size_t i = 3; i < 24; ++i) s1[i] = static_cast<float>(1 + (i % 5));
    // A 2..4 baseline everywhere plus 20 in channels 24..30, so window 2 is dominated by nuclide
    // 2.
    for (size_t i = 0; i < 40; ++i) s2[i] = static_cast<float>(2 + (i % 3) + (i >= 24 && i < 31 ? 20 : 0));
    return {s0, s1, s2};
}

void loadThreeNuclides(TFitEngine& engine) {
    const auto s = threeNuclides();
    for (uint16_t j = 0; j < 3; ++j) engine.setStandardSpectrum(j, s[j]);
    // Nuclide windows are half-open [LLD, ULD), unlike the inclusive analysis windows.
    engine.setNuclideWindow(0, 5, 10);
    engine.setNuclideWindow(1, 15, 20);
    engine.setNuclideWindow(2, 25, 30);
}

TEST(FitEngine, DefaultsAndProperties) {
    // A fresh engine reports the defaults: exceptions on, two weighting passes, chi-square mode,
    // every channel active, and all windows, spectra and results zero.
    TFitEngine engine(3, 40);
    EXPECT_EQ(engine.nuclideCount(), 3);
    EXPECT_EQ(engine.spectrumLength(), 40);
    EXPECT_TRUE(engine.raiseExceptions());
    EXPECT_EQ(engine.weightingLoopCount(), 2);
    EXPECT_EQ(engine.fitMode(), fmChiSquared);
    for (uint16_t i = 0; i < 40; ++i) EXPECT_TRUE(engine.getAnalysisChannels(i));
    for (uint16_t j = 0; j < 3; ++j) {
        EXPECT_EQ(engine.getNuclideWindow(j).LLD, 0);
        EXPECT_EQ(engine.getNuclideWindow(j).ULD, 0);
        EXPECT_EQ(engine.getStandardSpectrum(j), Spectrum(40, 0.0f));
        EXPECT_EQ(engine.getConcentration(j), 0.0f);
    }
    EXPECT_EQ(engine.fittedSpectrum(), Spectrum(40, 0.0f));

    engine.setFitMode(fmNNLS);
    // fmDefault is not stored as a mode; the previous mode, NNLS, stays.
    engine.setFitMode(fmDefault);
    EXPECT_EQ(engine.fitMode(), fmNNLS);
    // Zero is raised to the minimum of one pass.
    engine.setWeightingLoopCount(0);  // a fit needs at least one pass
    EXPECT_EQ(engine.weightingLoopCount(), 1);
    const Spectrum s = peak(40, 12, 3, 50);
    EXPECT_TRUE(engine.setStandardSpectrum(1, s));
    EXPECT_EQ(engine.getStandardSpectrum(1), s);
    // A fixed-size array of the right length is accepted as a standard spectrum, as a vector is.
    std::array<float, 40> fixedSize{};
    fixedSize[7] = 2.5f;
    EXPECT_TRUE(engine.setStandardSpectrum(2, fixedSize));
    EXPECT_EQ(engine.getStandardSpectrum(2)[7], 2.5f);
}

TEST(FitEngine, InputErrorsRaiseOrAreRefused) {
    struct Case {
        const char* message;
        // Returns the call's own result; any call without a result returns false after it runs.
        std::function<bool(TFitEngine&)> call;  // false when refused
    };
    const Spectrum good(40, 1.0f), shorter(39, 1.0f);
    const std::vector<Case> cases = {
        {"Invalid spectrum length in TFitEngine.setStandardSpectrum.",
         [&](TFitEngine& e) { return e.setStandardSpectrum(0, shorter); }},
        {"Index out of bounds in TFitEngine.setStandardSpectrum.",
         [&](TFitEngine& e) { return e.setStandardSpectrum(2, good); }},
        {"Index out of bounds in TFitEngine.getStandardSpectrum.",
         [](TFitEngine& e) { return !e.getStandardSpectrum(2).empty(); }},
        {"Index out of bounds in TFitEngine.getAnalysisChannels.",
         [](TFitEngine& e) { return e.getAnalysisChannels(40); }},
        {"Index out of bounds in TFitEngine.setAnalysisChannels.",
         [](TFitEngine& e) {
             // setAnalysisChannels gives no result, so the lambda runs it and reports a refusal.
             e.setAnalysisChannels(40, false);
             return false;
         }},
        {"Illegal window selected in TFitEngine.setNuclideWindow.",
         [](TFitEngine& e) { return e.setNuclideWindow(0, 20, 20); }},
        {"Illegal window selected in TFitEngine.setNuclideWindow.",
         [](TFitEngine& e) { return e.setNuclideWindow(0, 10, 40); }},
        {"Index out of bounds in TFitEngine.setNuclideWindow.",
         [](TFitEngine& e) { return e.setNuclideWindow(2, 10, 20); }},
        {"Invalid spectrum length in TFitEngine.solve.",
         [&](TFitEngine& e) { return e.solve(shorter, fmChiSquared); }},
        {"Invalid analysis windows in TFitEngine.solveWindows.",
         [&](TFitEngine& e) { return e.solve(good, fmWindows); }},
    };
    // Each case runs on a fresh two-nuclide, 40-channel engine: it must throw its message with
    // exceptions on, then return false with them off.
    for (const Case& c : cases) {
        TFitEngine engine(2, 40);
        engine.setStandardSpectrum(0, peak(40, 10, 3, 100));
        engine.setStandardSpectrum(1, peak(40, 25, 3, 100));
        MODEL_EXPECT_THROW_MSG(c.call(engine), c.message);
        engine.setRaiseExceptions(false);
        EXPECT_FALSE(c.call(engine)) << c.message;
        // The failed calls must leave the nuclide windows and the analysis channels as they were.
        EXPECT_EQ(engine.getNuclideWindow(0).ULD, 0) << c.message;
        EXPECT_TRUE(engine.getAnalysisChannels(39)) << c.message;
    }
}

TEST(FitEngine, FitModeSelection) {
    TFitEngine engine(2, 40);
    const std::vector<Spectrum> s = {peak(40, 10, 3, 100), peak(40, 25, 3, 100)};
    engine.setStandardSpectrum(0, s[0]);
    engine.setStandardSpectrum(1, s[1]);
    const Spectrum y = mix(s, {2, -1});
    // With the mode still at its default, chi-square, the negative component is kept.
    ASSERT_TRUE(engine.solve(y, fmDefault));
    EXPECT_NEAR(engine.getConcentration(1), -1, 1e-6);
    engine.setFitMode(fmNNLS);
    ASSERT_TRUE(engine.solve(y, fmDefault));
    EXPECT_EQ(engine.getConcentration(1), 0.0f);

    // An illegal mode still throws with raising turned off.
    engine.setRaiseExceptions(false);
    MODEL_EXPECT_THROW_MSG(engine.solve(y, static_cast<TFitMode>(5)), "Illegal fit mode in TFitEngine.solve.");
    // setFitMode stores an out-of-range mode without complaint; solve is where it is refused.
    engine.setFitMode(static_cast<TFitMode>(7));
    MODEL_EXPECT_THROW_MSG(engine.solve(y, fmDefault), "Illegal fit mode in TFitEngine.solve.");
}

TEST(FitEngine, AnalysisWindowsStayInsideTheChannels) {
    struct Case {
        uint16_t m, lld, uld;
        // Expected inclusive range of active channels; for example, {40, 30, 65535} clips the
        // upper end to 39, and lld > uld or lld ≥ m leaves no channel active.
        int first, last;  // expected active range, first > last for none
    };
    const std::vector<Case> cases = {
        {40, 5, 9, 5, 9},        {40, 0, 39, 0, 39},  {40, 30, 65535, 30, 39},
        {40, 10, 5, 1, 0},       {40, 40, 50, 1, 0},  {40, 39, 39, 39, 39},
        {0, 0, 65535, 1, 0},
    };
    for (const Case& c : cases) {
        TFitEngine engine(1, c.m);
        engine.setAnalysisWindow(c.lld, c.uld);
        // With m = 0 this loop does not run; that case only checks that setting the window does
        // not fail.
        for (uint16_t i = 0; i < c.m; ++i)
            EXPECT_EQ(engine.getAnalysisChannels(i), c.first <= i && i <= c.last) << c.lld << ".." << c.uld << " @" << i;
    }
    TFitEngine engine(1, 40);
    engine.clearAnalysisWindows();
    // Added windows are inclusive and combine as a union: channels 2..3 and 30..39.
    engine.addAnalysisWindow(2, 3);
    engine.addAnalysisWindow(30, 65535);
    // Switching off single channel 2 leaves channel 3 of the same window active.
    engine.setAnalysisChannels(2, false);
    for (uint16_t i = 0; i < 40; ++i) EXPECT_EQ(engine.getAnalysisChannels(i), i == 3 || i >= 30) << i;
}

TEST(FitEngine, DegenerateSizesNeverReachOutsideTheBuffers) {
    const Spectrum empty;
    // Zero channels: an empty spectrum is a valid standard, but a fit has no equations.
    TFitEngine noChannels(2, 0);
    EXPECT_TRUE(noChannels.setStandardSpectrum(1, empty));
    EXPECT_FALSE(noChannels.solve(empty, fmChiSquared));  // no channel: singular

    TFitEngine noNuclides(0, 10);
    const Spectrum y(10, 3.0f);
    // With zero nuclides, the least-squares and window modes succeed with nothing to solve.
    for (TFitMode mode : {fmChiSquared, fmNNLS, fmWindows}) EXPECT_TRUE(noNuclides.solve(y, mode));
    // Stripping still fails: it needs exactly three nuclides.
    EXPECT_FALSE(noNuclides.solve(y, fmRealWindows));
    // Reading concentrations past the nuclide count gives 0 without throwing, even with exceptions
    // on.
    EXPECT_EQ(noNuclides.getConcentration(0), 0.0f);
    EXPECT_EQ(noNuclides.getSConcentration(0), 0.0f);

    // Stripping needs three nuclides.
    TFitEngine two(2, 40);
    two.setStandardSpectrum(0, peak(40, 10, 3, 100));
    two.setStandardSpectrum(1, peak(40, 25, 3, 100));
    EXPECT_TRUE(two.setNuclideWindow(0, 5, 15));
    EXPECT_TRUE(two.setNuclideWindow(1, 20, 30));
    // The measurement is one spectrum times 1, but the stripping method is refused for two
    // nuclides anyway.
    EXPECT_FALSE(two.solve(mix({peak(40, 10, 3, 100)}, {1}), fmRealWindows));
    EXPECT_EQ(two.getConcentration(2), 0.0f);
}

TEST(InvertMatrix, FullPivotingAndItsUndo) {
    const std::vector<std::vector<std::vector<double>>> cases = {
        {{2}},
        {{0, 1}, {1, 0}},                               // pivot off the diagonal
        {{1, 2}, {3, 4}},                               // row swap
        {{1, 5}, {2, 1}},                               // column swap
        {{0, 0, 4}, {1, 7, 0}, {9, 1, 1}},              // both, several steps
        {{1e-15, 1}, {1, 1}},                           // tiny leading element
        {{4, 1, 2, 0.5}, {1, 3, 0, 1}, {2, 0, 5, 1}, {0.5, 1, 1, 6}},
    };
    for (const auto& rows : cases) {
        const size_t p = rows.size();
        TMatrix a(p, p), inverse;
        for (size_t r = 0; r < p; ++r)
            for (size_t c = 0; c < p; ++c) a[r][c] = rows[r][c];
        // Each case must invert, and both A·A^-1 and A^-1·A must be within 1e-12 of the identity.
        ASSERT_TRUE(invertMatrix(a, inverse)) << p;
        for (size_t r = 0; r < p; ++r)
            for (size_t c = 0; c < p; ++c) {
                double product = 0, productLeft = 0;
                for (size_t k = 0; k < p; ++k) {
                    product += a[r][k] * inverse[k][c];
                    productLeft += inverse[r][k] * a[k][c];
                }
                EXPECT_NEAR(product, r == c ? 1.0 : 0.0, 1e-12) << p << " " << r << "," << c;
                EXPECT_NEAR(productLeft, r == c ? 1.0 : 0.0, 1e-12) << p << " " << r << "," << c;
            }
    }
    TMatrix none, noneInverse;
    // A 0×0 matrix inverts successfully.
    EXPECT_TRUE(invertMatrix(none, noneInverse));
}

TEST(InvertMatrix, PivotBelowTheAbsoluteThresholdIsSingular) {
    const std::vector<std::vector<std::vector<double>>> cases = {
        {{0}},
        {{1, 2}, {2, 4}},
        {{1, 0}, {0, 1e-15}},  // second pivot below 1e-14
        {{1e-15, 0}, {0, 1e-15}},
        {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
    };
    for (const auto& rows : cases) {
        const size_t p = rows.size();
        TMatrix a(p, p), inverse;
        for (size_t r = 0; r < p; ++r)
            for (size_t c = 0; c < p; ++c) a[r][c] = rows[r][c];
        EXPECT_FALSE(invertMatrix(a, inverse)) << p;
    }
    // A lone pivot of 2e-14 passes the threshold, so the limit lies between 1e-15 and 2e-14, and
    // the inverse is exactly 1/2e-14.
    TMatrix small(1, 1), inverse;
    small[0][0] = 2e-14;
    ASSERT_TRUE(invertMatrix(small, inverse));
    EXPECT_DOUBLE_EQ(inverse[0][0], 0.5e14);
}

TEST(FitEngine, ExactMixtureInEveryMode) {
    TFitEngine engine(3, 40);
    loadThreeNuclides(engine);
    // Nuclide 2 has concentration 0, so NNLS meets its bound exactly at the true answer; stripping
    // is exact because of the fixture's zero windows.
    const Spectrum y = mix(threeNuclides(), {2, 3, 0});
    for (TFitMode mode : {fmChiSquared, fmNNLS, fmWindows, fmRealWindows}) {
        ASSERT_TRUE(engine.solve(y, mode)) << int(mode);
        EXPECT_NEAR(engine.getConcentration(0), 2, 1e-5) << mode;
        EXPECT_NEAR(engine.getConcentration(1), 3, 1e-5) << mode;
        EXPECT_NEAR(engine.getConcentration(2), 0, 1e-5) << mode;
        EXPECT_NEAR(engine.chi2(), 0, 1e-6) << mode;
        EXPECT_NEAR(engine.delta(), 0, 1e-6) << mode;
        // Every mode reproduces the mixture, so the fitted spectrum matches y channel by channel.
        for (size_t i = 0; i < 40; ++i) EXPECT_NEAR(engine.fittedSpectrum()[i], y[i], 1e-4) << mode << " @" << i;
    }
}

TEST(FitEngine, NegativeComponentIsZeroOnlyForNNLS) {
    TFitEngine engine(2, 40);
    // Peaks 6 channels apart with width 4 overlap strongly, so the -1 component cannot be ignored
    // by the unconstrained fit.
    const std::vector<Spectrum> s = {peak(40, 14, 4, 100), peak(40, 20, 4, 100)};
    engine.setStandardSpectrum(0, s[0]);
    engine.setStandardSpectrum(1, s[1]);
    const Spectrum y = mix(s, {2, -1});
    ASSERT_TRUE(engine.solve(y, fmNNLS));
    // NNLS clamps nuclide 1 and reports a zero uncertainty for it.
    EXPECT_EQ(engine.getConcentration(1), 0.0f);
    EXPECT_EQ(engine.getSConcentration(1), 0.0f);
    EXPECT_GE(engine.getConcentration(0), 0.0f);
    ASSERT_TRUE(engine.solve(y, fmChiSquared));
    EXPECT_NEAR(engine.getConcentration(0), 2, 1e-5);
    EXPECT_NEAR(engine.getConcentration(1), -1, 1e-5);
}

TEST(FitEngine, SingularStandardSpectraGiveFalseWithoutMessage) {
    TFitEngine engine(3, 40);
    loadThreeNuclides(engine);
    const Spectrum y = mix(threeNuclides(), {1, 1, 1});
    // Nuclide 2 now copies nuclide 1, so the columns are dependent and every mode returns false
    // without throwing, even with exceptions on.
    engine.setStandardSpectrum(2, threeNuclides()[1]);
    for (TFitMode mode : {fmChiSquared, fmNNLS, fmWindows, fmRealWindows}) EXPECT_FALSE(engine.solve(y, mode)) << mode;
    // The check follows every change of the spectra and of the analysis channels.
    engine.setStandardSpectrum(2, threeNuclides()[2]);
    EXPECT_TRUE(engine.solve(y, fmChiSquared));
    // Channels 5 and 6 give two equations for three unknowns, which is singular.
    engine.setAnalysisWindow(5, 6);  // two channels for three nuclides
    EXPECT_FALSE(engine.solve(y, fmChiSquared));
    // Channel 20 (s0 = 0, s1 = 1, s2 = 4) makes three independent channels.
    engine.addAnalysisWindow(20, 20);
    EXPECT_TRUE(engine.solve(y, fmChiSquared));
    engine.setAnalysisChannels(20, false);
    EXPECT_FALSE(engine.solve(y, fmNNLS));
    // Channel 35 has counts only in s2, which restores a third independent equation.
    engine.setAnalysisChannels(35, true);
    EXPECT_TRUE(engine.solve(y, fmNNLS));
    // With no analysis channels left, the system is singular.
    engine.clearAnalysisWindows();
    EXPECT_FALSE(engine.solve(y, fmNNLS));
}

TEST(FitEngine, SingularWeightedSystemRaisesOrClearsTheResults) {
    // Tiny standard counts and a large measurement: the unweighted system passes the absolute
    // pivot threshold, the Poisson-weighted one falls below it.
    TFitEngine engine(1, 300);
    const Spectrum s(300, 1e-6f), y(300, 1e6f);
    engine.setStandardSpectrum(0, s);
    engine.setWeightingLoopCount(1);
    // The unweighted normal element is 300 * (1e-6)^2 = 3e-10, well above the pivot threshold.
    ASSERT_TRUE(engine.solve(y, fmChiSquared));
    const float chi2 = engine.chi2();
    // The fit gives x ≈ 1e12, so the model is 1e6 per channel, w^2 = 1e-6, and the weighted
    // element is 300 * 1e-12 * 1e-6 = 3e-16, which is singular.
    engine.setWeightingLoopCount(2);
    for (TFitMode mode : {fmChiSquared, fmNNLS}) {
        engine.setRaiseExceptions(true);
        MODEL_EXPECT_THROW_MSG(engine.solve(y, mode),
                               "Matrix with standard spectra is singular in TFitEngine.updateSolution.");
        engine.setRaiseExceptions(false);
        EXPECT_FALSE(engine.solve(y, mode));
        // A failed weighted pass clears the concentrations and uncertainties, but chi2 stays from
        // the last fit that produced a spectrum.
        EXPECT_EQ(engine.getConcentration(0), 0.0f);
        EXPECT_EQ(engine.getSConcentration(0), 0.0f);
        EXPECT_EQ(engine.chi2(), chi2);  // still the last fit that produced a spectrum
    }
}

TEST(FitEngine, TinyConcentrationsReadAsZero) {
    const std::vector<std::pair<float, float>> cases = {
        {5e-15f, 0.0f}, {-5e-15f, 0.0f}, {2e-14f, 2e-14f}, {-2e-14f, -2e-14f}, {0.25f, 0.25f}};
    TFitEngine engine(1, 10);
    // With a standard of all ones and unweighted fitting, the fitted concentration equals the
    // constant measured value.
    engine.setStandardSpectrum(0, Spectrum(10, 1.0f));
    engine.setWeightingLoopCount(1);
    for (const auto& [stored, read] : cases) {
        ASSERT_TRUE(engine.solve(Spectrum(10, stored), fmChiSquared));
        EXPECT_FLOAT_EQ(engine.getConcentration(0), read) << stored;
    }
}

TEST(FitEngine, RmsqDividesByOneWithoutDegreesOfFreedom) {
    // Two channels, two nuclides; the bound on nuclide 1 leaves a residual.
    TFitEngine engine(2, 10);
    Spectrum s0(10, 0.0f), s1(10, 0.0f);
    s0[3] = 4, s0[4] = 1, s1[3] = 1, s1[4] = 4;
    engine.setStandardSpectrum(0, s0);
    engine.setStandardSpectrum(1, s1);
    // Two active channels and two nuclides make the degrees of freedom 0, which rmsq replaces by
    // 1.
    engine.setAnalysisWindow(3, 4);
    engine.setWeightingLoopCount(1);
    // y = s0 - 0.1*s1 gives 3.9 in channel 3 and 0.6 in channel 4.
    const Spectrum y = mix({s0, s1}, {1, -0.1f});
    ASSERT_TRUE(engine.solve(y, fmNNLS));
    ASSERT_EQ(engine.getConcentration(1), 0.0f);
    // c0 minimises (3.9 - 4c)^2 + (0.6 - c)^2: c = (4*3.9 + 0.6) / 17.
    const double c0 = (4 * 3.9 + 0.6) / 17;
    EXPECT_NEAR(engine.getConcentration(0), c0, 1e-6);
    // chi2 divides each squared residual by the model in that channel (4c0 and c0).
    const double chi2 = std::pow(4 * c0 - 3.9, 2) / (4 * c0) + std::pow(c0 - 0.6, 2) / c0;
    EXPECT_NEAR(engine.chi2(), chi2, 1e-6);
    EXPECT_NEAR(engine.rmsq(), std::sqrt(chi2), 1e-6);
}

TEST(FitEngine, WindowMethodSolvesTheWindowSums) {
    TFitEngine engine(2, 20);
    Spectrum s0(20, 0.0f), s1(20, 0.0f);
    // The window sums make column 0 = (8, 3) and column 1 = (2, 9), one row per window.
    for (size_t i = 2; i < 6; ++i) s0[i] = 2, s1[i] = 0.5f;   // window 0: [2,6)
    for (size_t i = 10; i < 13; ++i) s0[i] = 1, s1[i] = 3;    // window 1: [10,13)
    // Counts outside both windows, including y[17] = 1000, do not affect the window method.
    s0[15] = 7;                                               // outside both windows
    engine.setStandardSpectrum(0, s0);
    engine.setStandardSpectrum(1, s1);
    engine.setNuclideWindow(0, 2, 6);
    engine.setNuclideWindow(1, 10, 13);
    Spectrum y(20, 0.0f);
    for (size_t i = 2; i < 6; ++i) y[i] = 20;   // C0 = 80
    for (size_t i = 10; i < 13; ++i) y[i] = 30; // C1 = 90
    y[17] = 1000;
    ASSERT_TRUE(engine.solve(y, fmWindows));
    // A = [[8, 2], [3, 9]], det 66, A^-1 = [[9, -2], [-3, 8]] / 66.
    const double inv[2][2] = {{9 / 66.0, -2 / 66.0}, {-3 / 66.0, 8 / 66.0}};
    const double C[2] = {80, 90};
    for (uint16_t k = 0; k < 2; ++k) {
        // For example, x0 = (9*80 - 2*90)/66 = 540/66 ≈ 8.18 and x1 = (-3*80 + 8*90)/66 = 480/66 ≈
        // 7.27.
        EXPECT_NEAR(engine.getConcentration(k), inv[k][0] * C[0] + inv[k][1] * C[1], 1e-6);
        // Poisson variance of the window counts carried through A^-1.
        const double variance = inv[k][0] * inv[k][0] * C[0] + inv[k][1] * inv[k][1] * C[1];
        EXPECT_NEAR(engine.getSConcentration(k), std::sqrt(variance), 1e-6);
    }
    // A successful window fit replaces the analysis channels with the union of the nuclide
    // windows.
    for (uint16_t i = 0; i < 20; ++i) EXPECT_EQ(engine.getAnalysisChannels(i), (i >= 2 && i < 6) || (i >= 10 && i < 13)) << i;
}

TEST(FitEngine, RefusedWindowFitLeavesTheChannelsAndLaterFitsWork) {
    TFitEngine engine(3, 40);
    loadThreeNuclides(engine);
    const Spectrum y = mix(threeNuclides(), {2, 3, 1});
    engine.setAnalysisWindow(1, 38);
    // The concentration from this chi-square fit is the baseline that the unset engine must later
    // reproduce exactly.
    ASSERT_TRUE(engine.solve(y, fmChiSquared));
    const float before = engine.getConcentration(2);

    // A window matrix that cannot be inverted: nuclides 0 and 1 look alike in every window.
    TFitEngine alike(3, 40);
    loadThreeNuclides(alike);
    alike.setAnalysisWindow(1, 38);
    Spectrum s1 = threeNuclides()[0];
    // Only channel 20 differs, so the window matrix has two equal columns while the full
    // chi-square system stays solvable.
    s1[20] = 5;  // differs outside the windows only
    alike.setStandardSpectrum(1, s1);
    alike.setRaiseExceptions(false);
    EXPECT_FALSE(alike.solve(y, fmWindows));
    // A refused window fit leaves the analysis channels at 1..38.
    for (uint16_t i = 0; i < 40; ++i) EXPECT_EQ(alike.getAnalysisChannels(i), i >= 1 && i <= 38) << i;
    EXPECT_TRUE(alike.solve(y, fmChiSquared));

    // Windows never set on a fresh engine.
    TFitEngine unset(3, 40);
    for (uint16_t j = 0; j < 3; ++j) unset.setStandardSpectrum(j, threeNuclides()[j]);
    unset.setAnalysisWindow(1, 38);
    unset.setRaiseExceptions(false);
    EXPECT_FALSE(unset.solve(y, fmWindows));
    for (uint16_t i = 0; i < 40; ++i) EXPECT_EQ(unset.getAnalysisChannels(i), i >= 1 && i <= 38) << i;
    ASSERT_TRUE(unset.solve(y, fmChiSquared));
    // Exact equality: the same spectra and channels must give bit-identical results whether or not
    // a window fit was refused first.
    EXPECT_EQ(unset.getConcentration(2), before);
    ASSERT_TRUE(unset.solve(y, fmNNLS));
    // The true concentrations are all non-negative, so NNLS recovers nuclide 2 at 1.
    EXPECT_NEAR(unset.getConcentration(2), 1, 1e-5);
}

// One engine refitting after each change gives what a new engine set up the same way gives:
// nothing kept from an earlier fit outlives a change of the standard spectra or channels.
TEST(FitEngine, RefitsAfterChangesEqualFitsOfANewEngine) {
    // Four nuclides with seed 21; nuclide 1 has a negative true concentration, so the two modes
    // differ.
    const Problem p = randomProblem(4, 21);
    TFitEngine reused(4, p.m);
    loadProblem(reused, p);
    std::vector<Spectrum> spectra = p.spectra;
    std::vector<uint8_t> flags = p.flags;
    // Each check builds a fresh engine from the current spectra and flags and compares both modes
    // for bit-identical results.
    const auto expectAsNew = [&](const char* what) {
        TFitEngine fresh(4, p.m);
        for (uint16_t j = 0; j < 4; ++j) fresh.setStandardSpectrum(j, spectra[j]);
        // The fresh engine starts with every channel active, so each channel is set explicitly
        // from flags.
        for (uint16_t i = 0; i < p.m; ++i) fresh.setAnalysisChannels(i, flags[i] != 0);
        for (TFitMode mode : {fmChiSquared, fmNNLS}) {
            ASSERT_TRUE(reused.solve(p.y, mode)) << what;
            ASSERT_TRUE(fresh.solve(p.y, mode)) << what;
            EXPECT_EQ(reused.fittedSpectrum(), fresh.fittedSpectrum()) << what << " mode " << int{mode};
            EXPECT_EQ(reused.chi2(), fresh.chi2()) << what << " mode " << int{mode};
            for (uint16_t j = 0; j < 4; ++j) EXPECT_EQ(reused.getSConcentration(j), fresh.getSConcentration(j)) << what;
        }
    };
    expectAsNew("first fits");
    expectAsNew("the same fits again");
    // Changing one standard channel must invalidate anything the reused engine kept from earlier
    // fits.
    spectra[2][150] *= 3;
    reused.setStandardSpectrum(2, spectra[2]);
    expectAsNew("a standard spectrum changed");
    flags[200] = 0;
    reused.setAnalysisChannels(200, false);
    expectAsNew("a channel left out");
    // A window fit leaves its windows' channels as the analysis channels.
    const uint16_t windows[4][2] = {{20, 60}, {70, 110}, {130, 180}, {190, 260}};
    // The expected channels after the window fit are the union of the half-open windows.
    flags.assign(p.m, 0);
    for (uint16_t k = 0; k < 4; ++k) {
        ASSERT_TRUE(reused.setNuclideWindow(k, windows[k][0], windows[k][1]));
        for (uint16_t i = windows[k][0]; i < windows[k][1]; ++i) flags[i] = 1;
    }
    ASSERT_TRUE(reused.solve(p.y, fmWindows));
    expectAsNew("after a window fit");
}

TEST(FitEngine, NuclideWindowsAreStoredOnlyWhenLegal) {
    TFitEngine engine(3, 40);
    // ULD may be m-1; 40 is m and is refused below.
    EXPECT_TRUE(engine.setNuclideWindow(1, 10, 39));
    engine.setRaiseExceptions(false);
    EXPECT_FALSE(engine.setNuclideWindow(1, 50, 50));
    EXPECT_FALSE(engine.setNuclideWindow(1, 10, 40));
    EXPECT_FALSE(engine.setNuclideWindow(3, 1, 2));
    // The refused calls leave the last legal window, 10..39, stored.
    EXPECT_EQ(engine.getNuclideWindow(1).LLD, 10);
    EXPECT_EQ(engine.getNuclideWindow(1).ULD, 39);
}

// Windows of one channel each: S = [[2,0,0],[1,4,1],[4,2,8]] (S[k][w]), so Alpha = 1/4,
// Beta = 1/2, Gamma = 1/4, a = 1/4, b = g = 0.
TEST(FitEngine, StrippingMethodWorkedExample) {
    TFitEngine engine(3, 10);
    const Spectrum s0 = {0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, s1 = {0, 1, 4, 1, 0, 0, 0, 0, 0, 0},
                   s2 = {0, 4, 2, 8, 0, 0, 0, 0, 0, 0};
    engine.setStandardSpectrum(0, s0);
    engine.setStandardSpectrum(1, s1);
    engine.setStandardSpectrum(2, s2);
    engine.setNuclideWindow(0, 1, 2);
    engine.setNuclideWindow(1, 2, 3);
    engine.setNuclideWindow(2, 3, 4);
    // Channels 4..9 hold 9 counts each, outside all three windows, so stripping ignores them.
    const Spectrum y = {0, 123, 64, 31, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(engine.solve(y, fmRealWindows));
    // T = (31 - 64/4) / (15/16) = 16, U = 64 - 16/4 = 60, K = 123 - 16/2 - 60/4 = 100.
    EXPECT_FLOAT_EQ(engine.getConcentration(0), 50);
    EXPECT_FLOAT_EQ(engine.getConcentration(1), 15);
    EXPECT_FLOAT_EQ(engine.getConcentration(2), 2);
    const double sT = std::sqrt(31 + 2.0 * 2.0) * 16 / 15;
    const double sU = std::sqrt(64 + sT * sT / 16);
    const double sK = std::sqrt(123 + sT * sT / 4 + sU * sU / 16);
    // Each uncertainty is the propagated net-count uncertainty divided by that same window count.
    EXPECT_FLOAT_EQ(engine.getSConcentration(2), static_cast<float>(sT / 8));
    EXPECT_FLOAT_EQ(engine.getSConcentration(1), static_cast<float>(sU / 4));
    EXPECT_FLOAT_EQ(engine.getSConcentration(0), static_cast<float>(sK / 2));
}

TEST(FitEngine, StrippingWithoutValidRatiosGivesFalse) {
    const Spectrum y = mix(threeNuclides(), {2, 3, 1});
    // A refused stripping fit returns false and leaves every concentration and uncertainty at
    // zero.
    const auto expectNoResult = [&](TFitEngine& engine, const char* what) {
        EXPECT_FALSE(engine.solve(y, fmRealWindows)) << what;
        for (uint16_t j = 0; j < 3; ++j) {
            EXPECT_EQ(engine.getConcentration(j), 0.0f) << what;
            EXPECT_EQ(engine.getSConcentration(j), 0.0f) << what;
        }
    };
    TFitEngine never(3, 40);
    for (uint16_t j = 0; j < 3; ++j) never.setStandardSpectrum(j, threeNuclides()[j]);
    expectNoResult(never, "windows never set");
    never.setNuclideWindow(0, 5, 10);
    never.setNuclideWindow(1, 15, 20);
    expectNoResult(never, "one window unset");

    TFitEngine atZero(3, 40);
    loadThreeNuclides(atZero);
    ASSERT_TRUE(atZero.solve(y, fmRealWindows));
    // A window starting at channel 0 is legal to store but not usable for stripping, and the
    // ratios from the previous window must not be used.
    atZero.setNuclideWindow(0, 0, 10);  // ratios of the old window must not be used
    expectNoResult(atZero, "window starting at 0");

    TFitEngine spectraLater(3, 40);  // ratios taken while the spectra were still 0
    spectraLater.setNuclideWindow(0, 5, 10);
    spectraLater.setNuclideWindow(1, 15, 20);
    spectraLater.setNuclideWindow(2, 25, 30);
    for (uint16_t j = 0; j < 3; ++j) spectraLater.setStandardSpectrum(j, threeNuclides()[j]);
    expectNoResult(spectraLater, "spectra after windows");
}

TEST(FitEngine, GoodnessOfFitAfterStrippingDescribesTheFittedSpectrum) {
    TFitEngine engine(3, 40);
    loadThreeNuclides(engine);
    Spectrum first = mix(threeNuclides(), {2, 3, 1});
    // An extra 7 counts in channel 30 give the chi-square fit a nonzero residual to compare later.
    first[30] += 7;
    ASSERT_TRUE(engine.solve(first, fmChiSquared));
    const float chi2 = engine.chi2(), delta = engine.delta(), rmsq = engine.rmsq();
    const Spectrum fitted = engine.fittedSpectrum();
    ASSERT_GT(chi2, 0.0f);

    // The stripping fit sets the concentrations but leaves the fitted spectrum and the
    // goodness-of-fit values from the chi-square fit untouched.
    ASSERT_TRUE(engine.solve(mix(threeNuclides(), {5, 1, 4}), fmRealWindows));
    EXPECT_NEAR(engine.getConcentration(0), 5, 1e-4);
    EXPECT_EQ(engine.fittedSpectrum(), fitted);
    EXPECT_EQ(engine.chi2(), chi2);
    EXPECT_EQ(engine.delta(), delta);
    EXPECT_EQ(engine.rmsq(), rmsq);
}

TEST(FitEngine, NNLSWithNothingToAcceptReportsNoUncertainties) {
    TFitEngine engine(2, 40);
    const std::vector<Spectrum> s = {peak(40, 10, 3, 100), peak(40, 25, 3, 100)};
    engine.setStandardSpectrum(0, s[0]);
    engine.setStandardSpectrum(1, s[1]);
    ASSERT_TRUE(engine.solve(mix(s, {3, 4}), fmNNLS));
    ASSERT_GT(engine.getSConcentration(0), 0.0f);
    // With both true concentrations negative, NNLS accepts no nuclide, and values and
    // uncertainties from the previous fit must not remain.
    ASSERT_TRUE(engine.solve(mix(s, {-1, -1}), fmNNLS));
    for (uint16_t j = 0; j < 2; ++j) {
        EXPECT_EQ(engine.getConcentration(j), 0.0f);
        EXPECT_EQ(engine.getSConcentration(j), 0.0f);
    }
}

TEST(FitEngine, NNLSBacktrackTakesTheLimitingNuclideOut) {
    // Nuclide 0 enters first and turns negative when nuclide 1 joins; the backtrack step
    // leaves it at a rounding residue far above 1e-14, which must not keep it in the set.
    const Spectrum s0 = {3, 3, 2, 9, 9, 6}, s1 = {3, 4, 2, 8, 2, 5};
    const Spectrum y = mix({s0, s1}, {-4100, 15400});
    TFitEngine engine(2, 6);
    engine.setStandardSpectrum(0, s0);
    engine.setStandardSpectrum(1, s1);
    engine.setWeightingLoopCount(1);
    ASSERT_TRUE(engine.solve(y, fmNNLS));
    double sy = 0, ss = 0;
    // With nuclide 0 removed, the answer is the one-column unweighted fit: c1 = sum s1*y / sum
    // s1^2 with sigma 1/sqrt(sum s1^2).
    for (size_t i = 0; i < 6; ++i) sy += double(s1[i]) * y[i], ss += double(s1[i]) * s1[i];
    EXPECT_EQ(engine.getConcentration(0), 0.0f);
    EXPECT_NEAR(engine.getConcentration(1), sy / ss, 1e-6 * sy / ss);
    EXPECT_NEAR(engine.getSConcentration(1), 1 / std::sqrt(ss), 1e-6 / std::sqrt(ss));
}

TEST(NNLSBacktrackStep, StaysInTheUnitIntervalAndNamesTheLimitingNuclide) {
    struct Case {
        std::vector<double> x, z;
        std::vector<uint8_t> included;
        double alpha;
        // Index of the nuclide that limits the step; equals x.size() (2 here) when no nuclide
        // does.
        size_t blocking;
    };
    // Only included nuclides with z below 1e-14 count, and alpha is the smallest x/(x - z) clamped
    // to [0, 1]; for example, x = (3, 1) and z = (-1, -1) give 3/4 and 1/2, so alpha is 0.5 and
    // nuclide 1 blocks.
    const std::vector<Case> cases = {
        {{1, 2}, {3, 4}, {1, 1}, 1.0, 2},           // no candidate below 1e-14
        {{1, 2}, {-1, 4}, {1, 1}, 0.5, 0},          // x / (x - z)
        {{3, 1}, {-1, -1}, {1, 1}, 0.5, 1},         // the smaller ratio
        {{1, 1}, {-1, -1}, {1, 1}, 0.5, 0},         // first on ties
        {{1, 2}, {-3, 4}, {0, 1}, 1.0, 2},          // excluded nuclides do not count
        {{0, 2}, {0, -2}, {1, 1}, 0.0, 0},          // x = z
        {{5e-15, 1}, {8e-15, 2}, {1, 1}, 0.0, 0},   // ratio -5/3 from rounding
        {{-1e-11, 1}, {-3, 2}, {1, 1}, 0.0, 0},     // iterate left just below 0
    };
    for (const Case& c : cases) {
        const TBacktrackStep step = nnlsBacktrackStep(c.x, c.z, c.included);
        // Compared exactly, so the clamp must give exactly 0.0 or 1.0.
        EXPECT_EQ(step.alpha, c.alpha) << c.x[0] << "," << c.z[0];
        EXPECT_EQ(step.blocking, c.blocking) << c.x[0] << "," << c.z[0];
    }
}

}  // namespace
}  // namespace qdat
