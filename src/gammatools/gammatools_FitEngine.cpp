#include "gammatools/gammatools_FitEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/platform_error.h"

namespace qdat {

namespace {

constexpr double kTiny = 1e-14;

// The channel loops of a fit run on wider vectors where the processor has them. Without fused
// multiply-add and without reordering, every lane computes what the narrow loop computes: the
// results are the same to the bit.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define QDAT_WIDE_LOOPS [[gnu::target_clones("avx2", "default")]]
#else
#define QDAT_WIDE_LOOPS
#endif

void swapRows(TMatrix& b, size_t p, size_t r1, size_t r2) {
    std::swap_ranges(b[r1], b[r1] + p, b[r2]);
}

void swapColumns(TMatrix& b, size_t p, size_t c1, size_t c2) {
    for (size_t r = 0; r < p; ++r) std::swap(b[r][c1], b[r][c2]);
}

// Sum of a[i] * b[i]; eight partial sums let the loop vectorise.
QDAT_WIDE_LOOPS double dot(const double* a, const double* b, size_t length) {
    double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t i = 0;
    for (; i + 8 <= length; i += 8)
        for (size_t l = 0; l < 8; ++l) s[l] += a[i + l] * b[i + l];
    for (; i < length; ++i) s[0] += a[i] * b[i];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

// y += alpha * x
QDAT_WIDE_LOOPS void axpy(double alpha, const double* x, double* y, size_t length) {
    for (size_t i = 0; i < length; ++i) y[i] += alpha * x[i];
}

// out[i] := w[i] * e[i]
QDAT_WIDE_LOOPS void weighChannels(const double* w, const double* e, double* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = w[i] * e[i];
}

// out := C^T . C, where the rows of ct are the columns of C.
void normalMatrix(const TMatrix& ct, TMatrix& out) {
    const size_t k = ct.rows(), length = ct.columns();
    for (size_t r = 0; r < k; ++r)
        for (size_t c = r; c < k; ++c) out[r][c] = out[c][r] = dot(ct[r], ct[c], length);
}

}  // namespace

void TMatrix::resize(size_t rows, size_t columns) {
    rows_ = rows;
    columns_ = columns;
    data_.assign(rows * columns, 0.0);
}

bool invertMatrix(TMatrix& b, size_t p, std::span<size_t> rowIndex, std::span<size_t> colIndex) {
    for (size_t k = 0; k < p; ++k) {
        size_t pivotRow = k;
        size_t pivotColumn = k;
        double pivot = b[k][k];
        for (size_t r = k; r < p; ++r)
            for (size_t c = k; c < p; ++c)
                if (std::fabs(b[r][c]) > std::fabs(pivot)) {
                    pivot = b[r][c];
                    pivotRow = r;
                    pivotColumn = c;
                }
        if (!(std::fabs(pivot) >= kTiny)) return false;
        rowIndex[k] = pivotRow;
        colIndex[k] = pivotColumn;
        if (pivotRow != k) swapRows(b, p, k, pivotRow);
        if (pivotColumn != k) swapColumns(b, p, k, pivotColumn);

        double* pivotRowData = b[k];
        pivotRowData[k] = 1.0;
        for (size_t c = 0; c < p; ++c) pivotRowData[c] /= pivot;
        for (size_t r = 0; r < p; ++r) {
            if (r == k) continue;
            double* row = b[r];
            const double t = row[k];
            row[k] = 0.0;
            for (size_t c = 0; c < p; ++c) row[c] -= t * pivotRowData[c];
        }
    }
    for (size_t k = p; k-- > 0;)
        if (colIndex[k] != k) swapRows(b, p, k, colIndex[k]);
    for (size_t k = p; k-- > 0;)
        if (rowIndex[k] != k) swapColumns(b, p, k, rowIndex[k]);
    return true;
}

bool invertMatrix(const TMatrix& a, TMatrix& inverse) {
    const size_t p = std::min(a.rows(), a.columns());
    inverse = a;
    std::vector<size_t> rowIndex(p), colIndex(p);
    return invertMatrix(inverse, p, rowIndex, colIndex);
}

TBacktrackStep nnlsBacktrackStep(std::span<const double> x, std::span<const double> z,
                                 std::span<const uint8_t> included) {
    TBacktrackStep step{1.0, x.size()};
    for (size_t j = 0; j < included.size(); ++j) {
        if (included[j] == 0 || !(z[j] < kTiny)) continue;
        const double ratio = x[j] == z[j] ? 0.0 : x[j] / (x[j] - z[j]);
        if (ratio < step.alpha) step = {ratio, j};
    }
    // An iterate that rounding left on the wrong side of its candidate gives a ratio below 0;
    // stepping by it would move the iterates away from the feasible region.
    step.alpha = std::clamp(step.alpha, 0.0, 1.0);
    return step;
}

TFitEngine::TFitEngine(uint16_t nuclideCount, uint16_t spectrumLength)
    : n_(nuclideCount),
      m_(spectrumLength),
      flags_(spectrumLength, 1),
      windows_(nuclideCount),
      ET_(nuclideCount, spectrumLength),
      Y_(spectrumLength, 0.0),
      EWT_(nuclideCount, spectrumLength),
      YW_(spectrumLength, 0.0),
      fitted_(spectrumLength, 0.0),
      fittedSingles_(spectrumLength, 0.0f),
      work_(spectrumLength, 0.0),
      dual_(nuclideCount, 0.0),
      included_(nuclideCount, 0),
      includedIndex_(nuclideCount, 0),
      gram_(nuclideCount, nuclideCount),
      projectionAll_(nuclideCount, 0.0),
      solution_(nuclideCount, 0.0),
      projection_(nuclideCount, 0.0),
      candidate_(nuclideCount, 0.0),
      normal_(nuclideCount, nuclideCount),
      covariance_(nuclideCount, nuclideCount),
      pivotRows_(nuclideCount, 0),
      pivotColumns_(nuclideCount, 0),
      concentrations_(nuclideCount, 0.0),
      uncertainties_(nuclideCount, 0.0f),
      windowMatrix_(nuclideCount, nuclideCount),
      S_(nuclideCount, nuclideCount),
      windowCounts_(nuclideCount, 0.0),
      unweightedEWT_(nuclideCount, spectrumLength),
      unweightedGram_(nuclideCount, nuclideCount) {
    setAnalysisWindow(0, static_cast<uint16_t>(spectrumLength - 1));
}

bool TFitEngine::fail(const char* message) const {
    if (raiseExceptions_) throw EQdatError(message);
    return false;
}

void TFitEngine::setWeightingLoopCount(uint8_t value) {
    weightingLoopCount_ = std::max<uint8_t>(value, 1);
}

void TFitEngine::setFitMode(TFitMode value) {
    if (value != fmDefault) fitMode_ = value;
}

// ---- standard spectra and channels ----

bool TFitEngine::setStandardSpectrum(uint16_t index, std::span<const float> spectrum) {
    if (spectrum.size() != m_) return fail("Invalid spectrum length in TFitEngine.setStandardSpectrum.");
    if (index >= n_) return fail("Index out of bounds in TFitEngine.setStandardSpectrum.");
    std::copy(spectrum.begin(), spectrum.end(), ET_[index]);
    invalidateCache();
    return true;
}

TStandardSpectrum TFitEngine::getStandardSpectrum(uint16_t index) const {
    if (index >= n_) {
        fail("Index out of bounds in TFitEngine.getStandardSpectrum.");
        return {};
    }
    const double* e = ET_[index];
    return TStandardSpectrum(e, e + m_);
}

void TFitEngine::clearAnalysisWindows() {
    std::fill(flags_.begin(), flags_.end(), 0);
    invalidateCache();
}

void TFitEngine::addAnalysisWindow(uint16_t LLD, uint16_t ULD) {
    // Bounds come from calibration files: a ULD beyond the spectrum (or a -1 stored in 16
    // bits) means "to the end".
    if (m_ > 0) {
        const size_t last = std::min<size_t>(ULD, m_ - 1u);
        for (size_t i = LLD; i <= last; ++i) flags_[i] = 1;
    }
    invalidateCache();
}

void TFitEngine::setAnalysisWindow(uint16_t LLD, uint16_t ULD) {
    clearAnalysisWindows();
    addAnalysisWindow(LLD, ULD);
}

bool TFitEngine::getAnalysisChannels(uint16_t index) const {
    if (index >= m_) return fail("Index out of bounds in TFitEngine.getAnalysisChannels.");
    return flags_[index] != 0;
}

void TFitEngine::setAnalysisChannels(uint16_t index, bool active) {
    if (index >= m_) {
        fail("Index out of bounds in TFitEngine.setAnalysisChannels.");
        return;
    }
    flags_[index] = active ? 1 : 0;
    invalidateCache();
}

// ---- nuclide windows and stripping ratios ----

bool TFitEngine::setNuclideWindow(uint16_t index, uint16_t LLD, uint16_t ULD) {
    bool stored = false;
    if (!(LLD < ULD && ULD < m_))
        fail("Illegal window selected in TFitEngine.setNuclideWindow.");
    else if (index >= n_)
        fail("Index out of bounds in TFitEngine.setNuclideWindow.");
    else {
        windows_[index] = {LLD, ULD};
        stored = true;
    }
    computeStrippingRatios();
    return stored;
}

TNuclideWindow TFitEngine::getNuclideWindow(uint16_t index) const {
    return index < n_ ? windows_[index] : TNuclideWindow{};
}

double TFitEngine::windowSum(size_t nuclide, const TNuclideWindow& window) const {
    // Stored windows satisfy ULD < m.
    double sum = 0.0;
    const double* e = ET_[nuclide];
    for (size_t ch = window.LLD; ch < window.ULD; ++ch) sum += e[ch];
    return sum;
}

bool TFitEngine::windowsValid() const {
    return std::all_of(windows_.begin(), windows_.end(),
                       [](const TNuclideWindow& w) { return w.LLD < w.ULD; });
}

void TFitEngine::computeStrippingRatios() {
    // Ratios from an earlier set of windows no longer describe the current ones.
    strippingValid_ = false;
    if (n_ < 3) return;
    if (std::any_of(windows_.begin(), windows_.end(), [](const TNuclideWindow& w) { return w.LLD == 0; }))
        return;
    for (size_t k = 0; k < 3; ++k)
        for (size_t w = 0; w < n_; ++w) S_[k][w] = windowSum(k, windows_[w]);
    Alpha_ = static_cast<float>(S_[2][1] / S_[2][2]);
    Beta_ = static_cast<float>(S_[2][0] / S_[2][2]);
    Gamma_ = static_cast<float>(S_[1][0] / S_[1][1]);
    a_ = static_cast<float>(S_[1][2] / S_[1][1]);
    b_ = static_cast<float>(S_[0][2] / S_[0][0]);
    g_ = static_cast<float>(S_[0][1] / S_[0][0]);
    const float ratios[] = {Alpha_, Beta_, Gamma_, a_, b_, g_};
    const double denominator = 1.0 - static_cast<double>(a_) * Alpha_;
    strippingValid_ = std::all_of(std::begin(ratios), std::end(ratios), [](float r) { return std::isfinite(r); }) &&
                      S_[0][0] != 0.0 && S_[1][1] != 0.0 && S_[2][2] != 0.0 && denominator != 0.0;
}

// ---- solve ----

bool TFitEngine::fullMatrixInvertible() {
    if (!cacheChecked_) {
        applyWeights(true);
        normal_ = gram_;
        cacheInvertible_ = invertMatrix(normal_, n_, pivotRows_, pivotColumns_);
        cacheChecked_ = true;
    }
    return cacheInvertible_;
}

bool TFitEngine::solve(std::span<const float> measuredSpectrum, TFitMode mode) {
    if (mode == fmDefault) mode = fitMode_;
    if (!fullMatrixInvertible()) return false;
    if (measuredSpectrum.size() != m_) return fail("Invalid spectrum length in TFitEngine.solve.");
    std::copy(measuredSpectrum.begin(), measuredSpectrum.end(), Y_.begin());
    switch (mode) {
        case fmChiSquared: return solveChiSquared();
        case fmNNLS: return solveNNLS();
        case fmWindows: return solveWindows();
        case fmRealWindows: return solveRealWindows();
        default: throw EQdatError("Illegal fit mode in TFitEngine.solve.");
    }
}

float TFitEngine::getConcentration(uint16_t index) const {
    if (index >= n_) return 0.0f;
    const double value = concentrations_[index];
    return (value > -kTiny && value < kTiny) ? 0.0f : static_cast<float>(value);
}

float TFitEngine::getSConcentration(uint16_t index) const {
    return index < n_ ? uncertainties_[index] : 0.0f;
}

void TFitEngine::clearResults() {
    std::fill(concentrations_.begin(), concentrations_.end(), 0.0);
    std::fill(uncertainties_.begin(), uncertainties_.end(), 0.0f);
}

// ---- least squares ----

void TFitEngine::applyWeights(bool unweighted) {
    // Weighted passes take the Poisson variance from the unweighted model E.x of the previous
    // pass (x in concentrations_), whatever weights that pass used.
    double* w = work_.data();
    passUnweighted_ = unweighted;
    if (unweighted) {
        std::copy(flags_.begin(), flags_.end(), w);
        if (!unweightedKept_) {
            weighSpectra(w, unweightedEWT_);
            normalMatrix(unweightedEWT_, unweightedGram_);
            unweightedKept_ = true;
        }
        gram_ = unweightedGram_;
    } else {
        std::fill(work_.begin(), work_.end(), 0.0);
        for (size_t j = 0; j < n_; ++j) axpy(concentrations_[j], ET_[j], w, m_);
        for (size_t i = 0; i < m_; ++i) {
            // A model below 1 counts with weight 1 = 1 / sqrt(1).
            const double model = w[i] >= 1.0 ? w[i] : 1.0;
            w[i] = flags_[i] / std::sqrt(model);
        }
        weighSpectra(w, EWT_);
        normalMatrix(EWT_, gram_);
    }
    weighMeasured(w);
}

void TFitEngine::weighSpectra(const double* w, TMatrix& out) const {
    for (size_t j = 0; j < n_; ++j) weighChannels(w, ET_[j], out[j], m_);
}

void TFitEngine::weighMeasured(const double* w) {
    weighChannels(w, Y_.data(), YW_.data(), m_);
    const TMatrix& ewt = weightedSpectra();
    for (size_t j = 0; j < n_; ++j) projectionAll_[j] = dot(ewt[j], YW_.data(), m_);
}

bool TFitEngine::updateSolution() {
    // The normal matrix and projection of the included nuclides are taken from those of all
    // nuclides, which applyWeights computed for this pass's weights.
    size_t k = 0;
    for (size_t j = 0; j < n_; ++j)
        if (included_[j] != 0) includedIndex_[k++] = j;
    for (size_t a = 0; a < k; ++a)
        for (size_t b = 0; b < k; ++b) covariance_[a][b] = gram_[includedIndex_[a]][includedIndex_[b]];
    if (!invertMatrix(covariance_, k, pivotRows_, pivotColumns_)) return leastSquaresFailed();

    // solution := covariance . (Ek^T . YW), the same product associated the cheap way.
    for (size_t a = 0; a < k; ++a) projection_[a] = projectionAll_[includedIndex_[a]];
    for (size_t a = 0; a < k; ++a) solution_[a] = dot(covariance_[a], projection_.data(), k);
    return true;
}

bool TFitEngine::leastSquaresFailed() {
    // The covariance is partly reduced and the solution meaningless: report no result.
    clearResults();
    if (raiseExceptions_) throw EQdatError("Matrix with standard spectra is singular in TFitEngine.updateSolution.");
    return false;
}

void TFitEngine::spreadSolution(std::span<double> target) const {
    std::fill(target.begin(), target.end(), 0.0);
    size_t a = 0;
    for (size_t j = 0; j < n_; ++j)
        if (included_[j] != 0) target[j] = solution_[a++];
}

void TFitEngine::setUncertaintiesFromCovariance() {
    std::fill(uncertainties_.begin(), uncertainties_.end(), 0.0f);
    size_t a = 0;
    for (size_t j = 0; j < n_; ++j) {
        if (included_[j] == 0) continue;
        const double variance = covariance_[a][a];
        uncertainties_[j] = variance > 0.0 ? static_cast<float>(std::sqrt(variance)) : 0.0f;
        ++a;
    }
}

bool TFitEngine::solveChiSquared() {
    std::fill(included_.begin(), included_.end(), 1);
    for (unsigned pass = 0; pass < weightingLoopCount_; ++pass) {
        applyWeights(pass == 0);
        if (!updateSolution()) return false;
        spreadSolution(concentrations_);
    }
    setUncertaintiesFromCovariance();
    setFittedFromConcentrations();
    updateGoodnessOfFit();
    return true;
}

bool TFitEngine::solveNNLS() {
    for (unsigned pass = 0; pass < weightingLoopCount_; ++pass) {
        // Weights first: they come from the previous pass's result, which the pass clears.
        applyWeights(pass == 0);
        if (!nnlsPass()) return false;
    }
    setFittedFromConcentrations();
    updateGoodnessOfFit();
    return true;
}

bool TFitEngine::nnlsPass() {
    std::fill(included_.begin(), included_.end(), 0);
    clearResults();
    std::span<double> x(concentrations_);
    const uint64_t backtrackLimit = static_cast<uint64_t>(n_) * n_;
    uint64_t backtracks = 0;
    for (;;) {
        computeDual();
        for (;;) {
            const size_t entering = strongestDual();
            if (entering == n_) return true;
            included_[entering] = 1;
            if (!updateSolution()) return false;
            spreadSolution(candidate_);
            if (!(candidate_[entering] < kTiny)) break;
            // A dual above the cut with a coefficient below it is rounding of a zero dual (a
            // nuclide absent from an exact fit). Backtracking would drop it and take the same
            // step again until the backtrack limit, so it is no candidate for this step.
            included_[entering] = 0;
            dual_[entering] = 0.0;
        }
        while (hasNegativeCandidate()) {
            if (backtracks > backtrackLimit) {
                nnlsFailed();
                return false;
            }
            backtrack(nnlsBacktrackStep(x, candidate_, included_));
            ++backtracks;
            if (!updateSolution()) return false;
            spreadSolution(candidate_);
        }
        for (size_t j = 0; j < n_; ++j) x[j] = included_[j] != 0 ? candidate_[j] : 0.0;
        setUncertaintiesFromCovariance();
    }
}

void TFitEngine::backtrack(const TBacktrackStep& step) {
    std::span<double> x(concentrations_);
    for (size_t j = 0; j < n_; ++j) {
        if (included_[j] != 0) {
            x[j] += step.alpha * (candidate_[j] - x[j]);
            if (std::fabs(x[j]) < kTiny) included_[j] = 0;
        } else {
            x[j] *= 1.0 - step.alpha;
        }
    }
    // The limiting nuclide reaches 0; rounding leaves it at about 1e-16 of the concentrations'
    // size, which the absolute 1e-14 cut misses for large values. Left in, a step clamped to 0
    // would repeat until the backtrack limit.
    if (step.blocking < n_) {
        x[step.blocking] = 0.0;
        included_[step.blocking] = 0;
    }
}

void TFitEngine::computeDual() {
    // From the residual rather than from the normal matrix: near the solution the dual is
    // small, and the difference of large products would drown it in rounding.
    const TMatrix& ewt = weightedSpectra();
    double* residual = work_.data();
    std::fill(work_.begin(), work_.end(), 0.0);
    for (size_t j = 0; j < n_; ++j)
        if (concentrations_[j] != 0.0) axpy(concentrations_[j], ewt[j], residual, m_);
    for (size_t i = 0; i < m_; ++i) residual[i] = (YW_[i] - residual[i]) * flags_[i];
    // Only nuclides outside the set are candidates.
    for (size_t j = 0; j < n_; ++j) dual_[j] = included_[j] != 0 ? 0.0 : dot(ewt[j], residual, m_);
}

size_t TFitEngine::strongestDual() const {
    // The largest positive dual of the nuclides not included, the lowest index on ties; n when
    // none reaches 1e-14.
    size_t best = n_;
    double maxDual = 0.0;
    for (size_t j = 0; j < n_; ++j)
        if (included_[j] == 0 && dual_[j] > maxDual) {
            maxDual = dual_[j];
            best = j;
        }
    return maxDual < kTiny ? n_ : best;
}

bool TFitEngine::hasNegativeCandidate() const {
    for (size_t j = 0; j < n_; ++j)
        if (included_[j] != 0 && candidate_[j] < 0.0) return true;
    return false;
}

void TFitEngine::nnlsFailed() {
    std::fill(concentrations_.begin(), concentrations_.end(), -1.0);
    std::fill(uncertainties_.begin(), uncertainties_.end(), -1.0f);
}

// ---- window methods ----

bool TFitEngine::solveWindows() {
    clearResults();
    // Checked before anything changes, so a refused fit leaves the analysis channels (and the
    // singularity check made for them) as they were.
    if (!windowsValid()) return fail("Invalid analysis windows in TFitEngine.solveWindows.");
    // windowMatrix_ holds A transposed: row k = counts of nuclide k in every window.
    for (size_t w = 0; w < n_; ++w) {
        double counts = 0.0;
        for (size_t ch = windows_[w].LLD; ch < windows_[w].ULD; ++ch) counts += Y_[ch];
        windowCounts_[w] = counts;
        for (size_t k = 0; k < n_; ++k) covariance_[w][k] = windowMatrix_[k][w] = windowSum(k, windows_[w]);
    }
    if (!invertMatrix(covariance_, n_, pivotRows_, pivotColumns_)) return false;
    for (size_t k = 0; k < n_; ++k) concentrations_[k] = dot(covariance_[k], windowCounts_.data(), n_);

    for (size_t w = 0; w < n_; ++w) {
        const double scale = 1.0 / std::sqrt(std::max(windowCounts_[w], 1.0));
        for (size_t k = 0; k < n_; ++k) windowMatrix_[k][w] *= scale;
    }
    normalMatrix(windowMatrix_, normal_);
    if (invertMatrix(normal_, n_, pivotRows_, pivotColumns_))
        for (size_t k = 0; k < n_; ++k)
            uncertainties_[k] = normal_[k][k] > 0.0 ? static_cast<float>(std::sqrt(normal_[k][k])) : 0.0f;

    std::fill(flags_.begin(), flags_.end(), 0);
    for (const TNuclideWindow& w : windows_) std::fill(flags_.begin() + w.LLD, flags_.begin() + w.ULD, 1);
    unweightedKept_ = false;
    setFittedFromConcentrations();
    updateGoodnessOfFit();
    return true;
}

bool TFitEngine::solveRealWindows() {
    clearResults();
    if (!strippingValid_) return false;
    float C[3] = {0.0f, 0.0f, 0.0f};
    for (size_t w = 0; w < 3; ++w)
        for (size_t ch = windows_[w].LLD; ch < windows_[w].ULD; ++ch) C[w] += static_cast<float>(Y_[ch]);
    const double Alpha = Alpha_, Beta = Beta_, Gamma = Gamma_, a = a_;
    const double T = (C[2] - a * C[1]) / (1.0 - a * Alpha);
    const double U = C[1] - Alpha * T;
    const double K = C[0] - Beta * T - Gamma * U;
    concentrations_[0] = K / S_[0][0];
    concentrations_[1] = U / S_[1][1];
    concentrations_[2] = T / S_[2][2];

    const auto sq = [](double v) { return v * v; };
    const double sigmaT = std::sqrt(C[2] + sq(a * std::sqrt(C[1]))) / (1.0 - Alpha * a);
    const double sigmaU = std::sqrt(C[1] + sq(Alpha * sigmaT));
    const double sigmaK = std::sqrt(C[0] + sq(Beta * sigmaT) + sq(Gamma * sigmaU));
    uncertainties_[0] = static_cast<float>(sigmaK / S_[0][0]);
    uncertainties_[1] = static_cast<float>(sigmaU / S_[1][1]);
    uncertainties_[2] = static_cast<float>(sigmaT / S_[2][2]);
    // The fitted spectrum and its goodness of fit still describe the previous fit.
    return true;
}

// ---- fitted spectrum and goodness of fit ----

void TFitEngine::setFittedFromConcentrations() {
    std::fill(fitted_.begin(), fitted_.end(), 0.0);
    for (size_t j = 0; j < n_; ++j) axpy(concentrations_[j], ET_[j], fitted_.data(), m_);
    std::transform(fitted_.begin(), fitted_.end(), fittedSingles_.begin(),
                   [](double v) { return static_cast<float>(v); });
}

void TFitEngine::updateGoodnessOfFit() {
    // Computed when the fitted spectrum is set, so the figures keep describing that fit when
    // a later method leaves it alone.
    float chi2 = 0.0f;
    float delta = 0.0f;
    int64_t active = 0;
    for (size_t i = 0; i < m_; ++i) {
        if (flags_[i] == 0) continue;
        ++active;
        const double d = fitted_[i] - Y_[i];
        const double square = d * d;
        delta = static_cast<float>(delta + square);
        const double magnitude = std::fabs(fitted_[i]);
        if (magnitude > kTiny) chi2 = static_cast<float>(chi2 + square / magnitude);
    }
    int64_t dof = active - n_;
    if (dof <= 0) dof = 1;
    chi2_ = chi2;
    delta_ = delta;
    rmsq_ = static_cast<float>(std::sqrt(static_cast<double>(chi2) / static_cast<double>(dof)));
}

}  // namespace qdat
