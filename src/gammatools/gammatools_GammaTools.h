#pragma once
// The calibration of one detector and the analysis done with it.
//
// The object is one class, but its operations live in several files by subject:
//   gammatools_GammaTools.cpp       data, maintenance, files, the binary stream form
//   gammatools_calibrationJSON.cpp  the JSON and string forms and the text reports
//   gammatools_stabilization.cpp    stabilization, fitting, gain search, result tables
//   gammatools_testSpectra.cpp      artificial test spectra
//
// Invariant after every load, SetOCFdata or copyFrom: the four per-nuclide arrays (codes,
// counts, standard spectra, scaling factors) have the same length n, and the fit engine has
// been rebuilt from the current data. Not shared between threads.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gammatools/Unit_GammaSpectrum.h"
#include "gammatools/gammatools_FitEngine.h"
#include "gammatools/gammatools_Fitresults.h"
#include "platform/platform_stringList.h"

namespace qdat {

class TJSONValue;
class TStream;

// a0, a1, a2 of the energy calibration, or c0, c1, c2 of the resolution.
using TStabPar = std::array<float, 3>;
using TSingleArray = std::vector<float>;
using TIntArray = std::vector<int32_t>;

// Energy channels (0 to 299) of the fit window, both included.
struct TAnalysisWindow {
    int32_t LLD = 0;
    int32_t ULD = 0;
    bool operator==(const TAnalysisWindow&) const = default;
};

// Search interval of the gain factor A1.
struct TSTabInterval {
    float Min = 0;
    float Max = 0;
    bool operator==(const TSTabInterval&) const = default;
};

// Observer of every fit made during a gain search: (energy spectrum, A1 tried, fit results).
using TStabUpdateEvent =
    std::function<void(const TEnergySpectrum& spectrum, float A1, const TFitresults& results)>;

// The number of energy channels of the calibration's scale (channel k covers 10k to 10(k+1) keV).
inline constexpr int kEnergyChannels = 300;

// The marker between the binary section and the calibration string of the stream form.
inline constexpr std::string_view kJsonMarker = "JSON STARTS HERE";

class TGammaTools {
public:
    TGammaTools();
    virtual ~TGammaTools();
    TGammaTools(const TGammaTools&) = delete;
    TGammaTools& operator=(const TGammaTools&) = delete;

    static std::unique_ptr<TGammaTools> CreateFromFile(const std::string& filename);

    // --- files and streams (gammatools_GammaTools.cpp) ---
    virtual void LoadFromFile(const std::string& filename);
    void Save();
    void SaveAs(const std::string& newFileName);
    const std::string& fileName() const { return fileName_; }

    void serializeToStream(TStream& stream) const;
    // Reads from position 0. A binary section cut short or claiming more than the stream
    // holds raises the stream's read error and changes nothing but ObjVersion and Json.
    void serializeFromStream(TStream& stream);

    // --- maintenance (gammatools_GammaTools.cpp) ---
    // Raises EQdatError, changing nothing, when a per-nuclide argument holds fewer entries
    // than NuclideCodes or when there are more codes than energy channels.
    void SetOCFdata(const std::string& DetectorID, const TStringList& CalibrationData,
                    int32_t MCAChannels, const TStabPar& StabPar,
                    const TAnalysisWindow& AnalysisWindow, double reservedDate,
                    const TStringList& NuclideNames, const TIntArray& NuclideCodes,
                    const TSingleArray& NuclideCts, const TEnergySpectra& NuclideSpectra,
                    const TSingleArray& ScalingFactors, const TStabPar& Resolution,
                    int32_t DetectorType, float TypicalCountRate, int32_t ToolDiameter,
                    const TSTabInterval& StabInterval);
    void copyFrom(const TGammaTools& source);
    void initializeRuntime();

    float getStabPar(int index) const;
    void setStabPar(int index, float value);
    float getA1() const { return StabPars[1]; }
    void setA1(float value) { StabPars[1] = value; }
    int32_t getMCAchannels() const { return mcaChannels; }
    void setMCAchannels(int32_t value) { mcaChannels = value; }
    void setAnalysisWindow(const TAnalysisWindow& window);
    TEnergySpectrum getSS(int index) const;
    void SetSS(int index, const TEnergySpectrum& spectrum);
    TEnergySpectrum getNuclideSpectrum(int index) const { return getSS(index); }
    std::string getNuclideName(int index) const;
    void setNuclideName(int index, const std::string& name);
    void SetNuclideNames(const TStringList& names);
    void setCalibrationData(const TStringList& lines);
    int32_t getNuclideCode(int index) const;
    void setNuclideCode(int index, int32_t code);
    float getScalingFactor(int index) const;
    void setScalingFactor(int index, float value);
    void setNotifyStabUpdate(TStabUpdateEvent handler) { NotifyStabupdate = std::move(handler); }
    int getNoOfSS() const { return static_cast<int>(NuclideCodes_.size()); }
    int NoOfSS() const { return getNoOfSS(); }
    bool isValid() const { return validState; }

    int nuclideCode2index(int32_t nCode) const;
    float getNuclideCounts(int index, int32_t LLD, int32_t ULD) const;
    float getResolutionAsPercent(float GammaEnergy) const;

    const TIntArray& NuclideCodes() const { return NuclideCodes_; }
    const TSingleArray& NuclideCts() const { return NuclideCts_; }
    const TEnergySpectra& NuclideSpectra() const { return NuclideSpectra_; }
    const TSingleArray& Scalingfactors() const { return Scalingfactors_; }

    int32_t ObjVersion() const { return objVersion_; }
    bool Json() const { return json_; }
    TFitEngine* FitEngine() const { return fitEngine_.get(); }

    // --- text forms (gammatools_calibrationJSON.cpp) ---
    virtual void LoadFromString(const std::string& ocfString);
    TStringList getOCFinfoAsStrings() const;
    void SaveAsText(const std::string& filename, bool StoreSpectraToo, float PHI) const;

    // --- stabilization and fitting (gammatools_stabilization.cpp) ---
    // The first M = min(mcaChannels, channels of the spectrum) channels are mapped; M < 2
    // raises "Invalid number of channels in TGammaTools.Stabilize.".
    TEnergySpectrum Stabilize(const TGammaSpectrum& Spectrum, float chiScaler);
    TEnergySpectrum Stabilize(const TMCASpectrum& Spectrum, float a1, float chiScaler);
    // Channels 0 and 1 (live time, chi-square scaler) are left as Stabilize gives them.
    TEnergySpectrum StabilizeAndSubtractBG(const TGammaSpectrum& Spectrum,
                                           const TEnergySpectrum& BGspectrum);
    // Keeps the spectrum's A1 when no candidate can be tried (an empty range, a step that is
    // not positive) or none fits; the result is then the rmsq at that A1. On an exception
    // the spectrum's A1 is left as it was. Without an observer (NotifyStabupdate), when the
    // process may run on two processors, the candidates of a scan are fitted on two threads
    // (a second one kept for later searches); the results are those of one thread. The
    // spectrum must not change while the search runs.
    float UpdateStabilization(TGammaSpectrum& Spectrum, bool fullUpdate, float searchStep);
    // A failed solve gives Chi2, Delta and rmsq +inf and every Conc and sConc -1. A window fit
    // leaves the engine's analysis channels at the calibration's window again.
    void fit(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitMode fitMode,
             TFitresults* FitResults);
    int ChiSqFit(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitresults* FitResults);
    int nnlsFit(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitresults* FitResults);
    int WAFit(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitresults* FitResults);
    void setWAWindow(int index, const TWAWindow& window);
    void setWAWindow(int index, int32_t lowerLevel, int32_t upperLevel);

    TEnergySpectrum getFittedSpectrum(const TFitresults& fitResults) const;
    TEnergySpectrum getResidualSpectrum(const TFitresults& fitResults) const;
    TEnergySpectrum ConcAsSpectrum(const TFitresults& fitResults, int index) const;
    float getTCperNuclide(const TFitresults& fitResults, int index) const;
    float getTheoreticalTCinCPS(const TFitresults& fitResults) const;
    float getsTheoreticalTCinCPS(const TFitresults& fitResults) const;
    TSingleArray getFitresultsAsValues(const TFitresults& fitResults, bool asPPM, bool oxides,
                                       bool relErrors) const;
    TStringList getFitresultsValuesAsStrings(const TFitresults& fitResults, bool asPPM,
                                             bool oxides, bool relErrors) const;
    TStringList getFitresultsUnits(const TFitresults& fitResults, bool asPPM,
                                   bool asOxides) const;
    TStringList getFitresultHeaders() const;
    // The factor from value k of a fit row (getFitresultHeaders' order: concentrations and
    // their errors in Bq/kg, then counts and figures) to the unit asked for: the nuclide's
    // Bq/kg -> ppm factor for the first 2 x NoOfSS values with asPPM, else 1.
    float fitValueFactor(int32_t k, bool asPPM) const;

    // --- artificial test spectra (gammatools_testSpectra.cpp) ---
    // Expected counts are sum_j S_j x conc_j / SF_j x live time in every mode, so a fit gives
    // the concentrations back. The binomial draws of modes 0 and 1 give channel i the
    // probability expected[i] / total; mode 1 draws so the channels with expected[i]^2 < 5.
    // The live-time search fits with a chi-square scaler of 1 and stops when sConc / |Conc|
    // reaches the requirement of every nuclide given a concentration; precisionReached tells
    // whether it did. It generates nothing for an Error of the wrong length, a value outside
    // 0..1 or a LiveTimeStep that is not positive.
    std::unique_ptr<TGammaSpectrum> generateTestSpectrum();
    std::unique_ptr<TGammaSpectrum> generateTestSpectrum(const TSingleArray& concsInBq,
                                                         float Livetime);
    TEnergySpectrum generateTestSpectrum300(const TSingleArray& concsInBq, float Livetime,
                                            int32_t SimsMode);
    TEnergySpectrum generateAndFitSpectrum(const TSingleArray& concsInBq, TFitMode fitMode,
                                           TFitresults* FitResults, float Livetime);
    TEnergySpectrum generateAndFitSpectrum(const TSingleArray& concsInBq, TFitMode fitMode,
                                           TFitresults* FitResults, const TSingleArray& Error,
                                           float LiveTimeStep);
    // Whether the last live-time search reached the required precision (false also when it
    // refused its input).
    bool precisionReached() const { return precisionReached_; }
    // The generator is seeded once from the clock; tests fix the seed here.
    void seedRandom(uint64_t seed) {
        random_.seed(seed);
        hasSpareNormal_ = false;
    }

    // --- properties ---
    std::string detectorID;
    std::string OcfGUID;
    TStringList Calibrationdata{true};
    int32_t mcaChannels = 0;
    TStabPar StabPars{};
    TAnalysisWindow AnalysisWindow;
    double reservedDate = 0;
    TStringList NuclideNames{true};
    TStabPar Resolution{};
    int32_t DetectorType = 0;
    float TypicalCountRate = 0;
    TSTabInterval Stabinterval;
    int32_t reservedInt = 0;
    int32_t ToolDiameter = 0;
    bool validState = true;
    TStabUpdateEvent NotifyStabupdate;

protected:
    // Copies what the JSON form carries (the fields a string load takes) from another object,
    // then rebuilds the engine.
    void copyJSONFieldsFrom(const TGammaTools& source);
    void copyCommonFieldsFrom(const TGammaTools& source);
    void setLoadedForm(int32_t objVersion, bool json) {
        objVersion_ = objVersion;
        json_ = json;
    }
    // Per-nuclide arrays, replaced together (each at least n = codes.size() long, cut to n).
    void setNuclideArrays(const TIntArray& codes, const TSingleArray& counts,
                          const TEnergySpectra& spectra, const TSingleArray& scalingFactors);

private:
    // The JSON branch of serializeFromStream; textStart is the position behind the marker.
    void readTextForm(TStream& stream, int64_t textStart);

    std::string fileName_;
    TIntArray NuclideCodes_;
    TSingleArray NuclideCts_;
    TEnergySpectra NuclideSpectra_;
    TSingleArray Scalingfactors_;
    int32_t objVersion_ = 0;
    bool json_ = false;
    std::unique_ptr<TFitEngine> fitEngine_;
    std::mt19937_64 random_;

    // --- working state of stabilization and fitting (gammatools_stabilization.cpp) ---
    TFitEngine& engine(const char* operation) const;
    int32_t stabilizationChannels(const TMCASpectrum& spectrum) const;
    // Returns M.
    int32_t stabilizeInto(const TMCASpectrum& spectrum, float a1, TEnergySpectrum& out) const;
    // stabilizeInto, then channel 0 the live time and channel 1 the chi-square scaler.
    void stabilizeWithHeader(const TMCASpectrum& spectrum, float a1, float livetime, float chiScaler,
                             TEnergySpectrum& out) const;
    void fitScaled(const TEnergySpectrum& EnergySpectrum, float liveTime, TFitMode fitMode,
                   TFitresults* FitResults, float chiScaler);
    void restoreAnalysisChannels();
    void tryGain(TGammaSpectrum& Spectrum, TFitresults& results);
    bool scanGain(TGammaSpectrum& Spectrum, float lo, float hi, float step, float& bestA1,
                  bool twoThreads);
    // Chi2 of the spectrum stabilized with gain a1 and fitted by engine, as tryGain finds it.
    float candidateChi2(TFitEngine& engine, const TGammaSpectrum& Spectrum, float a1,
                        TEnergySpectrum& out) const;
    // The second thread of the gain search with its copy of the engine; nullptr until the
    // first search that can use it. False when no second thread can be had.
    class TGainScanPartner;
    struct TGainScanPartnerDeleter {
        void operator()(TGainScanPartner* partner) const;
    };
    bool preparePartner();
    bool scanGainOnTwoThreads(TGammaSpectrum& Spectrum, float lo, float hi, float step,
                              float& bestA1, bool& found);
    std::unique_ptr<TGainScanPartner, TGainScanPartnerDeleter> scanPartner_;
    bool partnerUnavailable_ = false;
    void checkResults(const TFitresults& fitResults, const char* operation) const;
    TFitresults searchResults_;  // reused by every candidate of every gain search

    // --- working state of the test spectra (gammatools_testSpectra.cpp) ---
    TEnergySpectrum expectedSpectrum(const TSingleArray& concsInBq, float Livetime,
                                     const char* operation) const;
    double uniformRandom();
    double normalRandom();
    float gaussianNoise(float x);
    float randomRounding(float x);
    int64_t binomialRandom(int64_t trials, double p);
    bool hasSpareNormal_ = false;
    double spareNormal_ = 0;
    bool precisionReached_ = false;
};

// Position just behind the marker (the stream is left there), or -1; searches from position 0.
int64_t find_JSON_STARTS_HERE(TStream& stream);

// Tool diameter in mm of detectors of earlier tools, 255 for an unknown identifier. The table
// comes from the setting QDAT_TOOL_DIAMETERS (read once); no rows are built in.
int32_t toolDiameterFromDetectorID(std::string_view detectorID);
// Detector identifier -> tool diameter in mm.
using TToolDiameterTable = std::map<std::string, int32_t, std::less<>>;
// The setting's form "id=mm,id=mm": blanks around either part ignored, ids compared exactly,
// the last row of an id wins; a row without "=", with an empty id or with anything but a
// whole number 0 or above as mm is skipped.
TToolDiameterTable parseToolDiameterSetting(std::string_view setting);

// --- the JSON and string forms (gammatools_calibrationJSON.cpp) ---
std::string calibrationToJSON(const TGammaTools& calibration);
std::string calibrationToString(const TGammaTools& calibration, bool scrambled);
// Raises EQdatError for text that is not a calibration object.
std::unique_ptr<TGammaTools> calibrationFromJSON(std::string_view text);
// The same, of a parsed value.
std::unique_ptr<TGammaTools> calibrationFromJSON(const TJSONValue& value);
// nullptr when the text cannot be understood.
std::unique_ptr<TGammaTools> calibrationFromString(std::string_view text);

// --- test spectra (gammatools_testSpectra.cpp) ---
TMCASpectrum energyToMCASpectrum(const TEnergySpectrum& es, int M, int N);

}  // namespace qdat
