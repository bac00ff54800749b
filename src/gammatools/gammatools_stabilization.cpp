// Stabilization of MCA spectra onto the energy scale, fits with the standard spectra, the gain
// search, and the tables made from fit results.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "gammatools/gammatools_GammaTools.h"
#include "gammatools/gammatools_nuclides.h"
#include "platform/platform_error.h"
#include "platform/platform_parallelFor.h"

namespace qdat {

namespace {

constexpr int kLastEnergyChannel = kEnergyChannels - 1;
// Fallback search interval of the gain factor, and the half width of a narrow search.
constexpr float kDefaultStabMin = 0.3f;
constexpr float kDefaultStabMax = 3.0f;
constexpr float kNarrowHalfWidth = 0.1f;
constexpr float kNoFit = 1e38f;
// Candidates fitted per hand-over to the second thread (bounds its buffers), and the fewest
// worth a hand-over.
constexpr size_t kScanChunk = 256;
constexpr size_t kMinSharedCandidates = 8;

[[noreturn]] void indexError(const char* operation) {
    throw EQdatError(std::string("Index out of bounds in TGammaTools.") + operation + ".");
}

// Shares MCA channels 0..M-1 of h out among the energy channels by their overlap on the
// energy scale, E(j) = a0 + j (a1 + j a2) being the lower edge of MCA channel j. Single
// precision throughout, in the order of the documented steps.
void shareOut(const float* h, int32_t M, float a0, float a1, float a2, TEnergySpectrum& out) {
    const auto E = [a0, a1, a2](int32_t j) {
        const auto x = static_cast<float>(j);
        return a0 + x * (a1 + x * a2);
    };
    out.fill(0.0f);
    int32_t i = 0;
    int32_t j = 0;
    float lo = E(0);
    float hi = E(1);
    float width = hi - lo;
    float edge = 1.0f;
    bool mcaUsedUp = false;
    // Every pass advances i or j, so the loop ends whatever the calibration holds.
    for (;;) {
        if (edge > hi) {
            out[i] += (hi - lo) * h[j] / width;
            ++j;
            if (j >= M - 1) {
                mcaUsedUp = true;
                break;
            }
            lo = hi;
            hi = E(j + 1);
            width = hi - lo;
        } else {
            out[i] += (edge - lo) * h[j] / width;
            ++i;
            if (i >= kLastEnergyChannel) break;
            lo = edge;
            edge = static_cast<float>(i + 1);
        }
    }
    if (!mcaUsedUp) {
        // Energy channel 299 collects everything above energy 299.
        out[kLastEnergyChannel] = (hi - edge) * h[j] / width;
        for (int32_t k = j + 1; k < M; ++k) out[kLastEnergyChannel] += h[k];
        return;
    }
    // The scale reaches beyond the MCA: the channels above carry on with the last full value
    // and channel 299 takes the balance with the last MCA channel. With every MCA channel
    // inside energy channel 0 there is no full value to carry on: 0.
    const float prev = i > 0 ? out[i - 1] : 0.0f;
    float last = h[M - 1] + out[i] - prev;
    out[i] = prev;
    while (i < kLastEnergyChannel) {
        ++i;
        out[i] = prev;
        last = last - prev;
    }
    out[kLastEnergyChannel] = last;
}

// 16-bit engine arguments: a value that does not fit is passed as one the engine refuses.
uint16_t engineIndex(int32_t value) {
    return value < 0 || value > UINT16_MAX ? uint16_t{UINT16_MAX} : static_cast<uint16_t>(value);
}

void setFailedFit(TFitresults& r) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    r.Chi2 = inf;
    r.Delta = inf;
    r.rmsq = inf;
    std::fill(r.Conc.begin(), r.Conc.end(), -1.0f);
    std::fill(r.sConc.begin(), r.sConc.end(), -1.0f);
}

}  // namespace

// A second thread for the candidates of a scan, with its own copy of the engine, while the
// calibration's thread fits the others. Both claim candidates one at a time, so a helper that
// gets no processor for a while leaves its share to the caller instead of holding it up.
class TGammaTools::TGainScanPartner {
public:
    explicit TGainScanPartner(const TFitEngine& engine) : engine_(engine) {}

    // False when no thread could be started.
    bool available() const { return team_.helpers() > 0; }
    // Only while no scan runs: the engine may have changed since the last search.
    void takeEngine(const TFitEngine& engine) { engine_ = engine; }
    // The candidates of the next scan and their Chi2.
    float* candidates() { return candidates_.data(); }
    float* chi2() { return chi2_.data(); }

    // Fits candidates 0 .. count - 1, the caller's thread with `engine`, the helper with its copy.
    // Raises what a fit raised.
    void fit(const TGammaTools& tools, TFitEngine& engine, const TGammaSpectrum& spectrum, size_t count) {
        scan_ = {&tools, &engine, &spectrum};
        // Captures no more than the loop's body holds without a heap allocation.
        team_.run(count, 1, [this](size_t first, size_t end, unsigned worker) {
            TFitEngine& own = worker == 0 ? *scan_.engine : engine_;
            TEnergySpectrum& out = outs_[worker];
            for (size_t i = first; i < end; ++i)
                chi2_[i] = scan_.tools->candidateChi2(own, *scan_.spectrum, candidates_[i], out);
        });
    }

private:
    struct TScan {
        const TGammaTools* tools = nullptr;
        TFitEngine* engine = nullptr;  // the caller's
        const TGammaSpectrum* spectrum = nullptr;
    };
    TScan scan_;
    TFitEngine engine_;
    std::array<TEnergySpectrum, 2> outs_{};  // by worker
    std::array<float, kScanChunk> candidates_{};
    std::array<float, kScanChunk> chi2_{};
    TParallelFor team_{1, "qdat-gain"};  // last: its thread uses everything above
};

void TGammaTools::TGainScanPartnerDeleter::operator()(TGainScanPartner* partner) const { delete partner; }

// --- stabilization ---

TFitEngine& TGammaTools::engine(const char* operation) const {
    if (!fitEngine_) throw EQdatError(std::string("No calibration data in TGammaTools.") + operation + ".");
    return *fitEngine_;
}

int32_t TGammaTools::stabilizationChannels(const TMCASpectrum& spectrum) const {
    const int64_t M = std::min<int64_t>(mcaChannels, static_cast<int64_t>(spectrum.size()));
    if (M < 2) throw EQdatError("Invalid number of channels in TGammaTools.Stabilize.");
    return static_cast<int32_t>(M);
}

int32_t TGammaTools::stabilizeInto(const TMCASpectrum& spectrum, float a1, TEnergySpectrum& out) const {
    const int32_t M = stabilizationChannels(spectrum);
    shareOut(spectrum.data(), M, StabPars[0], a1, StabPars[2], out);
    return M;
}

void TGammaTools::stabilizeWithHeader(const TMCASpectrum& spectrum, float a1, float livetime, float chiScaler,
                                      TEnergySpectrum& out) const {
    const int32_t M = stabilizeInto(spectrum, a1, out);
    out[0] = livetime;
    out[1] = chiScaler * 300.0f / static_cast<float>(M);
}

TEnergySpectrum TGammaTools::Stabilize(const TGammaSpectrum& Spectrum, float chiScaler) {
    TEnergySpectrum out;
    stabilizeWithHeader(Spectrum.MCASpectrum(), Spectrum.A1, Spectrum.livetime, chiScaler, out);
    return out;
}

// As a spectrum of live time 1 with gain a1.
TEnergySpectrum TGammaTools::Stabilize(const TMCASpectrum& Spectrum, float a1, float chiScaler) {
    TEnergySpectrum out;
    stabilizeWithHeader(Spectrum, a1, 1.0f, chiScaler, out);
    return out;
}

TEnergySpectrum TGammaTools::StabilizeAndSubtractBG(const TGammaSpectrum& Spectrum,
                                                    const TEnergySpectrum& BGspectrum) {
    TEnergySpectrum out = Stabilize(Spectrum, 1.0f);
    // The background is in counts per second; channels 0 and 1 hold no counts.
    for (int i = 2; i < kEnergyChannels; ++i) out[i] = out[i] - Spectrum.livetime * BGspectrum[i];
    return out;
}

// --- fitting ---

void TGammaTools::restoreAnalysisChannels() {
    // A window from a file may lie outside the scale: the engine gets the part inside it.
    const int32_t lld = std::clamp<int32_t>(AnalysisWindow.LLD, 0, kLastEnergyChannel);
    const int32_t uld = std::clamp<int32_t>(AnalysisWindow.ULD, 0, kLastEnergyChannel);
    if (lld <= uld) {
        fitEngine_->setAnalysisWindow(static_cast<uint16_t>(lld), static_cast<uint16_t>(uld));
    } else {
        fitEngine_->clearAnalysisWindows();
    }
}

void TGammaTools::fitScaled(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitMode fitMode,
                            TFitresults* FitResults, float chiScaler) {
    TFitEngine& e = engine("fit");
    const bool windows = (fitMode == fmDefault ? e.fitMode() : fitMode) == fmWindows;
    const bool solved = e.solve(EnergySpectrum, fitMode);
    // The window method fits its windows' channels and leaves them set in the engine.
    if (windows) restoreAnalysisChannels();
    if (FitResults == nullptr) return;

    TFitresults& r = *FitResults;
    const size_t n = NuclideCodes_.size();
    r.NoSS = static_cast<uint16_t>(std::min<size_t>(n, UINT16_MAX));
    if (r.Conc.size() != n) r.Conc.resize(n);
    if (r.sConc.size() != n) r.sConc.resize(n);
    r.Energyspectrum = EnergySpectrum;
    r.A1 = StabPars[1];
    r.Livetime = liveTime;
    if (!solved) {
        setFailedFit(r);
        return;
    }
    r.Chi2 = e.chi2();
    r.Delta = e.delta();
    r.rmsq = e.rmsq() * chiScaler;
    for (size_t i = 0; i < n; ++i) {
        const auto index = static_cast<uint16_t>(i);
        r.Conc[i] = Scalingfactors_[i] * e.getConcentration(index) / liveTime;
        r.sConc[i] = Scalingfactors_[i] * e.getSConcentration(index) / liveTime;
    }
}

void TGammaTools::fit(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitMode fitMode,
                      TFitresults* FitResults) {
    fitScaled(EnergySpectrum, liveTime, fitMode, FitResults, EnergySpectrum[1]);
}

int TGammaTools::ChiSqFit(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitresults* FitResults) {
    fit(EnergySpectrum, liveTime, fmChiSquared, FitResults);
    return 0;
}

int TGammaTools::nnlsFit(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitresults* FitResults) {
    fit(EnergySpectrum, liveTime, fmNNLS, FitResults);
    return 0;
}

int TGammaTools::WAFit(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitresults* FitResults) {
    fit(EnergySpectrum, liveTime, fmWindows, FitResults);
    return 0;
}

void TGammaTools::setWAWindow(int index, const TWAWindow& window) {
    setWAWindow(index, window.lowerLevel, window.upperLevel);
}

void TGammaTools::setWAWindow(int index, int32_t lowerLevel, int32_t upperLevel) {
    engine("setWAWindow").setNuclideWindow(engineIndex(index), engineIndex(lowerLevel), engineIndex(upperLevel));
}

// --- gain search ---

void TGammaTools::tryGain(TGammaSpectrum& Spectrum, TFitresults& results) {
    const TEnergySpectrum stabilized = Stabilize(Spectrum, 1.0f);
    fit(stabilized, Spectrum.livetime, fmChiSquared, &results);
    if (NotifyStabupdate) NotifyStabupdate(stabilized, Spectrum.A1, results);
}

float TGammaTools::candidateChi2(TFitEngine& e, const TGammaSpectrum& Spectrum, float a1,
                                 TEnergySpectrum& out) const {
    stabilizeWithHeader(Spectrum.MCASpectrum(), a1, Spectrum.livetime, 1.0f, out);
    return e.solve(out, fmChiSquared) ? e.chi2() : std::numeric_limits<float>::infinity();
}

bool TGammaTools::preparePartner() {
    if (NotifyStabupdate || partnerUnavailable_) return false;
    if (scanPartner_) {
        scanPartner_->takeEngine(*fitEngine_);
        return true;
    }
    if (usableCores() < 2) {
        partnerUnavailable_ = true;
        return false;
    }
    scanPartner_.reset(new TGainScanPartner(*fitEngine_));
    if (!scanPartner_->available()) {
        scanPartner_.reset();
        partnerUnavailable_ = true;  // no thread to be had: one is enough
    }
    return !partnerUnavailable_;
}

// The candidates of scanGain in chunks, fitted on two threads; the first smallest Chi2 wins.
// False when a fit raised; nothing is decided then.
bool TGammaTools::scanGainOnTwoThreads(TGammaSpectrum& Spectrum, float lo, float hi, float step, float& bestA1,
                                       bool& found) {
    TGainScanPartner& partner = *scanPartner_;
    float* candidates = partner.candidates();
    float* chi2 = partner.chi2();
    TEnergySpectrum out;
    float best = kNoFit;
    found = false;
    float a1 = lo;
    bool more = a1 <= hi;
    while (more) {
        size_t count = 0;
        while (more && count < kScanChunk) {
            candidates[count++] = a1;
            const float next = a1 + step;
            more = next > a1 && next <= hi;  // a step lost in rounding would never reach hi
            a1 = next;
        }
        bool raised = false;
        if (count < kMinSharedCandidates) {
            try {
                for (size_t i = 0; i < count; ++i) chi2[i] = candidateChi2(*fitEngine_, Spectrum, candidates[i], out);
            } catch (...) {
                raised = true;
            }
        } else {
            // The last candidate is the caller's and fitted last: the calibration's engine is then
            // left by it, as by a scan on one thread.
            try {
                partner.fit(*this, *fitEngine_, Spectrum, count - 1);
                chi2[count - 1] = candidateChi2(*fitEngine_, Spectrum, candidates[count - 1], out);
            } catch (...) {
                raised = true;
            }
        }
        if (raised) return false;
        for (size_t i = 0; i < count; ++i) {
            if (chi2[i] < best) {
                best = chi2[i];
                bestA1 = candidates[i];
                found = true;
            }
        }
        Spectrum.A1 = candidates[count - 1];
    }
    return true;
}

// Tries lo, lo + step, ... up to hi; the first smallest Chi2 wins. False when no candidate
// was tried or none fitted. A scan on two threads that meets an error is redone here, where
// the error is raised as it comes.
bool TGammaTools::scanGain(TGammaSpectrum& Spectrum, float lo, float hi, float step, float& bestA1,
                           bool twoThreads) {
    if (!(step > 0.0f)) return false;
    bool found = false;
    if (twoThreads && scanGainOnTwoThreads(Spectrum, lo, hi, step, bestA1, found)) return found;
    float best = kNoFit;
    for (float a1 = lo; a1 <= hi;) {
        Spectrum.A1 = a1;
        tryGain(Spectrum, searchResults_);
        if (searchResults_.Chi2 < best) {
            best = searchResults_.Chi2;
            bestA1 = a1;
            found = true;
        }
        const float next = a1 + step;
        if (!(next > a1)) break;  // a step lost in rounding would never reach hi
        a1 = next;
    }
    return found;
}

float TGammaTools::UpdateStabilization(TGammaSpectrum& Spectrum, bool fullUpdate, float searchStep) {
    stabilizationChannels(Spectrum.MCASpectrum());
    engine("UpdateStabilization");
    if (Stabinterval.Min <= 0 || Stabinterval.Max <= 0) Stabinterval = {kDefaultStabMin, kDefaultStabMax};
    const float start = Spectrum.A1;
    const float lo = fullUpdate ? Stabinterval.Min : std::max(start - kNarrowHalfWidth, kDefaultStabMin);
    const float hi = fullUpdate ? Stabinterval.Max : std::min(start + kNarrowHalfWidth, kDefaultStabMax);
    if (searchResults_.Conc.size() != NuclideCodes_.size())
        searchResults_ = TFitresults(static_cast<uint16_t>(std::min<size_t>(NuclideCodes_.size(), UINT16_MAX)));
    try {
        const bool twoThreads = preparePartner();
        float found = start;
        float coarse = start;
        if (scanGain(Spectrum, lo, hi, searchStep, coarse, twoThreads)) {
            found = coarse;
            float fine = coarse;
            if (scanGain(Spectrum, coarse - searchStep, coarse + searchStep, searchStep / 10.0f, fine, twoThreads))
                found = fine;
        }
        Spectrum.A1 = found;
        tryGain(Spectrum, searchResults_);
    } catch (...) {
        Spectrum.A1 = start;
        throw;
    }
    return searchResults_.rmsq;
}

// --- derived spectra and count rates ---

void TGammaTools::checkResults(const TFitresults& fitResults, const char* operation) const {
    const size_t n = NuclideCodes_.size();
    if (fitResults.Conc.size() < n || fitResults.sConc.size() < n) indexError(operation);
}

TEnergySpectrum TGammaTools::getFittedSpectrum(const TFitresults& fitResults) const {
    checkResults(fitResults, "getFittedSpectrum");
    TEnergySpectrum F{};
    for (int i = 0; i < kEnergyChannels; ++i) {
        float sum = 0.0f;
        for (size_t j = 0; j < NuclideCodes_.size(); ++j)
            sum += fitResults.Conc[j] * NuclideSpectra_[j][i] / Scalingfactors_[j];
        F[i] = sum;
    }
    return F;
}

TEnergySpectrum TGammaTools::getResidualSpectrum(const TFitresults& fitResults) const {
    TEnergySpectrum R = getFittedSpectrum(fitResults);
    for (int i = 0; i < kEnergyChannels; ++i) R[i] = fitResults.Energyspectrum[i] - R[i] * fitResults.Livetime;
    return R;
}

TEnergySpectrum TGammaTools::ConcAsSpectrum(const TFitresults& fitResults, int index) const {
    checkResults(fitResults, "ConcAsSpectrum");
    if (index < 0 || index >= getNoOfSS()) indexError("ConcAsSpectrum");
    const auto j = static_cast<size_t>(index);
    TEnergySpectrum V{};
    for (int i = 0; i < kEnergyChannels; ++i) V[i] = fitResults.Conc[j] * NuclideSpectra_[j][i] / Scalingfactors_[j];
    return V;
}

float TGammaTools::getTCperNuclide(const TFitresults& fitResults, int index) const {
    checkResults(fitResults, "getTCperNuclide");
    if (index < 0 || index >= getNoOfSS()) indexError("getTCperNuclide");
    const auto j = static_cast<size_t>(index);
    return NuclideCts_[j] * fitResults.Conc[j] / Scalingfactors_[j];
}

float TGammaTools::getTheoreticalTCinCPS(const TFitresults& fitResults) const {
    float sum = 0.0f;
    for (int j = 0; j < getNoOfSS(); ++j) sum += getTCperNuclide(fitResults, j);
    return sum;
}

float TGammaTools::getsTheoreticalTCinCPS(const TFitresults& fitResults) const {
    const float live = fitResults.Livetime;
    const float product = live * getTheoreticalTCinCPS(fitResults);
    if (!(product >= 0.0f) || live == 0.0f) return -1.0f;
    return std::sqrt(product) / live;
}

// --- result tables ---

TSingleArray TGammaTools::getFitresultsAsValues(const TFitresults& fitResults, bool asPPM, bool oxides,
                                                bool relErrors) const {
    checkResults(fitResults, "getFitresultsAsValues");
    const size_t n = NuclideCodes_.size();
    TSingleArray values(2 * n + 4);
    for (size_t j = 0; j < n; ++j) {
        const float f = asPPM ? Bq2PPM(NuclideCodes_[j], oxides) : 1.0f;
        const float c = fitResults.Conc[j];
        values[j] = f * c;
        values[n + j] = relErrors ? fitResults.sConc[j] / std::max(c, 1.0f) : f * fitResults.sConc[j];
    }
    values[2 * n] = getTheoreticalTCinCPS(fitResults);
    values[2 * n + 1] = getsTheoreticalTCinCPS(fitResults);
    values[2 * n + 2] = fitResults.rmsq;
    values[2 * n + 3] = fitResults.A1;
    return values;
}

TStringList TGammaTools::getFitresultsValuesAsStrings(const TFitresults& fitResults, bool asPPM, bool oxides,
                                                      bool relErrors) const {
    TStringList lines;
    for (float v : getFitresultsAsValues(fitResults, asPPM, oxides, relErrors)) lines.add(fixedText(v, 2));
    return lines;
}

TStringList TGammaTools::getFitresultsUnits(const TFitresults&, bool asPPM, bool asOxides) const {
    TStringList lines;
    if (asPPM) {
        const char* unit = asOxides ? "ppm Ox" : "ppm";
        for (int j = 0; j < getNoOfSS(); ++j) {
            lines.add(unit);
            lines.add(unit);
        }
    }
    for (const char* unit : {"cps", "cps", "", ""}) lines.add(unit);
    return lines;
}

TStringList TGammaTools::getFitresultHeaders() const {
    TStringList lines;
    for (int32_t code : NuclideCodes_) lines.add(nuclideCodeToName(code));
    for (int32_t code : NuclideCodes_) lines.add("S " + nuclideCodeToName(code));
    for (const char* header : {"Countrate", "S Cts", "Chi2", "Stab"}) lines.add(header);
    return lines;
}

}  // namespace qdat
