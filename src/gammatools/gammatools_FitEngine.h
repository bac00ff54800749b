#pragma once
// Decomposes a measured spectrum into a linear combination of standard spectra, one per
// nuclide, over the analysis channels: an iteratively reweighted least-squares fit, a
// non-negative least-squares fit (Lawson-Hanson active set), a window method solving the
// square system of window sums, and the three-window stripping method.
//
// Every buffer is sized by the constructor; solve allocates nothing. The singularity check
// of the full normal matrix is cached and runs again only after the standard spectra or the
// analysis channels change.
//
// Input errors raise EQdatError with the operation's message when raiseExceptions is true;
// otherwise the operation does nothing and returns false (or an empty result).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qdat {

enum TFitMode : uint8_t {
    fmDefault = 0,
    fmChiSquared = 1,
    fmNNLS = 2,
    fmWindows = 3,
    fmRealWindows = 4,
};

// Channels LLD up to ULD - 1 (ULD is excluded).
struct TNuclideWindow {
    uint16_t LLD = 0;
    uint16_t ULD = 0;
};

using TStandardSpectrum = std::vector<float>;
using TFittedSpectrum = std::vector<float>;

// Dense matrix of doubles indexed [row][column], rows contiguous.
class TMatrix {
public:
    TMatrix() = default;
    TMatrix(size_t rows, size_t columns) { resize(rows, columns); }

    // Every element becomes 0.
    void resize(size_t rows, size_t columns);
    size_t rows() const { return rows_; }
    size_t columns() const { return columns_; }

    double* operator[](size_t row) { return data_.data() + row * columns_; }
    const double* operator[](size_t row) const { return data_.data() + row * columns_; }

private:
    size_t rows_ = 0;
    size_t columns_ = 0;
    std::vector<double> data_;
};

// Gauss-Jordan elimination with full pivoting of the leading p x p block of b, in place.
// The first largest |element| in row-major order is the pivot; a pivot below 1e-14 in
// magnitude makes the matrix singular: false, with b left partly reduced. rowIndex and
// colIndex hold at least p entries of scratch space.
bool invertMatrix(TMatrix& b, size_t p, std::span<size_t> rowIndex, std::span<size_t> colIndex);
// inverse := a^-1 for a square a (allocates its scratch space).
bool invertMatrix(const TMatrix& a, TMatrix& inverse);

// Step of an NNLS backtrack: alpha, the largest step in [0, 1] that keeps every included
// nuclide's iterate x_j on its way to the candidate z_j non-negative, taken over the
// included nuclides whose candidate is below 1e-14 (0 when such a nuclide has x_j = z_j);
// blocking, the nuclide that limits it (the first on ties), or x.size() when alpha is 1.
struct TBacktrackStep {
    double alpha;
    size_t blocking;
};
TBacktrackStep nnlsBacktrackStep(std::span<const double> x, std::span<const double> z,
                                 std::span<const uint8_t> included);

class TFitEngine {
public:
    // Every analysis channel active (the window 0 .. spectrumLength - 1), every nuclide
    // window (0, 0), standard spectra 0.
    TFitEngine(uint16_t nuclideCount, uint16_t spectrumLength);

    uint16_t nuclideCount() const { return n_; }
    uint16_t spectrumLength() const { return m_; }

    bool raiseExceptions() const { return raiseExceptions_; }
    void setRaiseExceptions(bool value) { raiseExceptions_ = value; }
    // At least one pass: 0 is taken as 1.
    uint8_t weightingLoopCount() const { return weightingLoopCount_; }
    void setWeightingLoopCount(uint8_t value);
    // The method solve uses for fmDefault; assigning fmDefault is ignored.
    TFitMode fitMode() const { return fitMode_; }
    void setFitMode(TFitMode value);

    // Stores the spectrum (m values) as nuclide index's column.
    bool setStandardSpectrum(uint16_t index, std::span<const float> spectrum);
    TStandardSpectrum getStandardSpectrum(uint16_t index) const;

    void clearAnalysisWindows();
    // Activates channels LLD to ULD (both included); ULD beyond the last channel is taken as
    // the last channel, and a window starting behind its end activates nothing.
    void addAnalysisWindow(uint16_t LLD, uint16_t ULD);
    void setAnalysisWindow(uint16_t LLD, uint16_t ULD);
    bool getAnalysisChannels(uint16_t index) const;
    void setAnalysisChannels(uint16_t index, bool active);

    // Requires LLD < ULD < m and index < n. Returns whether the window was stored; the
    // stripping ratios are recomputed also after a refused request.
    bool setNuclideWindow(uint16_t index, uint16_t LLD, uint16_t ULD);
    TNuclideWindow getNuclideWindow(uint16_t index) const;

    // Returns true when a solution was produced. A singular full normal matrix (no message)
    // and a spectrum of the wrong length change nothing. A method that produces no solution
    // leaves the concentrations and uncertainties 0 (-1 after an NNLS fit beyond its
    // backtrack limit), and the fitted spectrum with its goodness of fit from the previous
    // fit; a refused window fit leaves the analysis channels as they were. The stripping method needs n >= 3 and stripping ratios
    // from nuclide windows that all start above channel 0; without them it returns false.
    bool solve(std::span<const float> measuredSpectrum, TFitMode mode);

    // 0 for |value| < 1e-14 and for an index >= n.
    float getConcentration(uint16_t index) const;
    float getSConcentration(uint16_t index) const;

    const TFittedSpectrum& fittedSpectrum() const { return fittedSingles_; }
    // Goodness of the last fit that set the fitted spectrum, against the spectrum it fitted.
    float chi2() const { return chi2_; }
    float rmsq() const { return rmsq_; }
    float delta() const { return delta_; }

private:
    bool fail(const char* message) const;
    void invalidateCache() {
        cacheChecked_ = false;
        unweightedKept_ = false;
    }
    bool fullMatrixInvertible();

    void applyWeights(bool unweighted);
    // out := the standard spectra, channel i weighted by w[i].
    void weighSpectra(const double* w, TMatrix& out) const;
    // The weighted standard spectra of the current pass.
    const TMatrix& weightedSpectra() const { return passUnweighted_ ? unweightedEWT_ : EWT_; }
    // YW and EW^T . YW from the weights w and the weighted spectra EW.
    void weighMeasured(const double* w);
    bool updateSolution();
    bool leastSquaresFailed();
    void spreadSolution(std::span<double> target) const;
    void setUncertaintiesFromCovariance();

    bool solveChiSquared();
    bool solveNNLS();
    bool nnlsPass();
    void computeDual();
    size_t strongestDual() const;
    bool hasNegativeCandidate() const;
    void backtrack(const TBacktrackStep& step);
    void nnlsFailed();
    bool solveWindows();
    bool solveRealWindows();

    double windowSum(size_t nuclide, const TNuclideWindow& window) const;
    bool windowsValid() const;
    void computeStrippingRatios();

    void clearResults();
    void setFittedFromConcentrations();
    void updateGoodnessOfFit();

    uint16_t n_;
    uint16_t m_;
    bool raiseExceptions_ = true;
    uint8_t weightingLoopCount_ = 2;
    TFitMode fitMode_ = fmChiSquared;

    // Matrices with one row per nuclide hold the documented m x n matrices transposed, so
    // that every standard spectrum is contiguous and the channel loops vectorise.
    std::vector<uint8_t> flags_;           // m analysis-channel flags
    std::vector<TNuclideWindow> windows_;  // n
    TMatrix ET_;                           // n x m: standard spectra (E transposed)
    std::vector<double> Y_;                // m measured spectrum of the last solve
    TMatrix EWT_;                          // n x m: weighted standard spectra of a weighted pass
    std::vector<double> YW_;               // m
    std::vector<double> fitted_;           // m
    std::vector<float> fittedSingles_;     // m, the property's copy
    std::vector<double> work_;             // m: weights, models, residuals
    std::vector<double> dual_;             // n
    std::vector<uint8_t> included_;        // n
    std::vector<size_t> includedIndex_;    // k included nuclides, ascending
    TMatrix gram_;                         // n x n: EW^T . EW of the current weights
    std::vector<double> projectionAll_;    // n: EW^T . YW
    std::vector<double> solution_;         // k
    std::vector<double> projection_;       // k: Ek^T . YW
    std::vector<double> candidate_;        // n: solution spread to nuclide positions
    TMatrix normal_;                       // n x n
    TMatrix covariance_;                   // k x k
    std::vector<size_t> pivotRows_;        // n
    std::vector<size_t> pivotColumns_;     // n
    std::vector<double> concentrations_;   // n
    std::vector<float> uncertainties_;     // n
    TMatrix windowMatrix_;                 // n x n: row k = counts of nuclide k in each window
    TMatrix S_;                            // n x n: S[k][w], kept for the stripping method
    std::vector<double> windowCounts_;     // n

    float Alpha_ = 0, Beta_ = 0, Gamma_ = 0, a_ = 0, b_ = 0, g_ = 0;
    bool strippingValid_ = false;

    bool cacheChecked_ = false;
    bool cacheInvertible_ = false;
    // The unweighted pass's weighted spectra and normal matrix depend on the standard spectra
    // and the analysis channels only: kept from one solve to the next until either changes.
    TMatrix unweightedEWT_;   // n x m
    TMatrix unweightedGram_;  // n x n
    bool unweightedKept_ = false;
    // The current pass is the unweighted one, whose weighted spectra are unweightedEWT_.
    bool passUnweighted_ = false;

    float chi2_ = 0;
    float rmsq_ = 0;
    float delta_ = 0;
};

}  // namespace qdat
