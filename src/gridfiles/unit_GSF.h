#pragma once
// A GSF file: an MPA grid table with one gamma spectrum per row, the calibration used to
// stabilise and fit those spectra, three background spectra, an output grid for fit results,
// further named result grids, a project log and the concentration unit settings, with its
// binary stream (version 1242; the MPA stream comes first).
//
// Row invariant: the number of spectra equals rows(). Every TMPA operation that adds or removes
// rows is overridden to add or remove spectra in step (at the same positions); the output grids
// are not resized by them. A stream whose spectra count differs from its row count is refused.
//
// Ownership: the GSF owns its spectra, calibration object, output grid, further grids, log and
// fit results. Handing in an object it already holds frees nothing. The spectra may leave their
// channels in a store outside (getSpectra().setChannelSource): stabilising, fitting and saving
// then take them from there, by row, so the rows must stay as they are meanwhile.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gammatools/Unit_GammaSpectrum.h"
#include "gammatools/gammatools_Fitresults.h"
#include "gammatools/gammatools_GammaTools.h"
#include "gridfiles/Unit_GammaSpectra.h"
#include "gridfiles/Unit_MPA.h"
#include "gridfiles/Unit_ProjectLog.h"
#include "platform/platform_stream.h"
#include "platform/platform_stringList.h"

namespace qdat {

using TGSF_ProgressNotifier = std::function<void(int32_t percentage, const std::string& Note)>;

// Stabilisation groups: runs of rows of at least `counts` counts from channel LLD on and
// minElapsedLifetime seconds of live time; a group whose final fit is not below Chi2 fails.
// The defaults are those the GSF export writes with, so qdat_gsf info can find its groups again.
struct TStabilizationSettings {
    int32_t counts = 10000;
    int32_t LLD = 50;
    float Chi2 = 3.0f;
    float minElapsedLifetime = 60.0f;
    bool fullUpdate = false;
};

class TGSF : public TMPA {
public:
    static constexpr int32_t objectVersion = 1242;
    // The tag reason of rows whose stabilisation group failed.
    static constexpr uint32_t kFailedStabilizationReason = 4;
    // The reason bit of rows with a value the export had none for (0.0 stands in the cell):
    // readers leave such a row's positions out.
    static constexpr uint16_t kMissingValuesReason = 8;
    // The channel whose contents the cosmics correction puts into the "Cosmics" column.
    static constexpr int32_t kCosmicsChannel = 255;

    TGSF();
    ~TGSF() override;
    TGSF(const TGSF&) = delete;
    TGSF& operator=(const TGSF&) = delete;

    // ---- streams: the GSF stream (MPA section first)

    void serializeToStream(TStream& stream) const override;
    // Reads versions up to 1242 (newer ones as 1242). On any error the object is unchanged.
    // Besides the errors of the sections' own readers: "cannot read objectversion in Unit_GSF",
    // and "Amount of spectra in this GSF differs from the rowcount: " followed by rows minus
    // spectra when the two differ.
    void serializeFromStream(TStream& stream) override;
    // Both move the file's bytes in large blocks (a GSF is many small fields).
    void Save() override;
    // Sets Filename and reads the file, opened read-only (hides the table's, which reads the
    // same but field by field from the file). cpLeftInFile leaves the spectra's channels in the
    // file, which stays open (TGammaSpectra::channelsInFile): for a reader that passes over the
    // spectra a few times and takes their channels through the collection (channelsOf,
    // withChannels) instead of from spectrum(i), whose slots hold none.
    enum class TChannelPlace { cpInMemory, cpLeftInFile };
    void LoadFromFile(const std::string& filename, TChannelPlace place = TChannelPlace::cpInMemory);

    // ---- row operations keeping one spectrum per row (new spectra: MCAchannels channels)

    // Inserts a header first into the output grid (at the table's column count, when the output
    // grid has at least as many columns as the table) and at the end of every further grid;
    // the duplicate-column error is raised before any grid changes when the header exists in
    // the table or in a grid it would be added to.
    int32_t addCol(const std::string& header) override;
    int32_t InsertRow(int32_t index) override;
    void appendRow(const TMPA_Row& aRow) override;
    void addRow() override;
    void addRows(int32_t count) override;
    void removeRow(int32_t index, int32_t count) override;
    void Initialize(const TStringList& headers, int32_t rowCount) override;
    // The rows of a GSF merger bring copies of its spectra, those of a plain table new ones.
    bool MergeMPA(const TMPA& merger) override;
    void removeCol(int32_t index, int32_t count) override;
    void readVersion1MPAfile(TStream& stream) override;

    // ---- spectra

    TGammaTools* gammaTools() const { return gammaTools_.get(); }
    TGammaSpectra& getSpectra() { return GammaSpectra; }
    const TGammaSpectra& getSpectra() const { return GammaSpectra; }
    // The collection takes over the spectra; there must be one per row, else
    // "Amount of spectra differs from the rowcount in TGSF.setSpectra" and nothing changes.
    void setSpectra(TSpectra spectra);
    // "Index out of bounds in TGammaSpectra.Spectrum." outside the rows.
    TGammaSpectrum* spectrum(int32_t index) const { return GammaSpectra.Spectrum(index); }
    std::string getDetectorID() const { return gammaTools_->detectorID; }
    static bool checkSpectrum(const TMCASpectrum& spectrum, float livetime);
    // Time stamp, live time and channels of the row's spectrum; A1 -1.0, not stabilised.
    void setSpectrum(int32_t row, const TMCASpectrum& spectrum, float livetime, double acqTime);
    // The last row whose column-0 value rounded to the nearest integer (ties to even) equals
    // spectrumReference; -1 if none.
    int32_t indexOf(int32_t spectrumReference) const;

    // ---- stabilisation and fitting

    void setProgress(TGSF_ProgressNotifier progress) { ProgressNotifier = std::move(progress); }
    // Stabilises the spectra group by group (TStabilizationSettings); a failed group keeps the
    // previous A1 and its rows are tagged with reason 4. Ends with StoreA1InMPA.
    void RedoStabilization(const TStabilizationSettings& settings);
    void RedoStabilization(int32_t stabCounts, int32_t stabLLD, float Chi2, float minElapsedLifetime,
                           bool FullUpdate) {
        RedoStabilization(TStabilizationSettings{stabCounts, stabLLD, Chi2, minElapsedLifetime, FullUpdate});
    }
    // The spectra of the stabilisation group that starts at row index, summed; index is left
    // at the group's end (the first row after it).
    std::unique_ptr<TGammaSpectrum> nextStabilizationGroup(int32_t& index,
                                                           const TStabilizationSettings& settings) const;
    // Adds the column "Stab" (addCol, so the duplicate error when it exists) holding each row's
    // A1.
    void StoreA1InMPA();
    // Fits the sum of the spectra of rows index to index + count - 1 (cut at the last row) and
    // returns the averaged row followed by the fit results; "Index out of bounds in
    // TGSF.fitSpectra." when index is not a row or count is below 1.
    TMPA_Row fitSpectra(int32_t index, int32_t count);
    TMPA_Row AppendFitresultstoMPARow(const TMPA_Row& aRow, bool asPPM, bool asOxides,
                                      bool asRelErrors);
    // Created on first use for the calibration's number of standard spectra.
    TFitresults* getFitresults();
    // Frees the current calibration object (unless it is newTools itself) and the fit results,
    // then InitializeOutputGrid. No object means a new, empty calibration object.
    void replaceGammatoolsObject(std::unique_ptr<TGammaTools> newTools);

    // ---- backgrounds (counts per second)

    const TEnergySpectrum& getBGSpectrum() const { return BGSpectrum; }
    void setBGSpectrum(const TEnergySpectrum& spectrum);
    void clearBGSpectrum();
    bool hasBackground() const;
    TEnergySpectrum getCosmicBG(float cosmicScaler) const;
    const TEnergySpectrum& getCarrierBG() const { return CarrierBG; }
    TEnergySpectrum getCosmicPlusCarrierBG(float cosmicScaler) const;
    void setCosmicBG(const TEnergySpectrum& spectrum) { CosmicBG = spectrum; }
    void setCarrierBG(const TEnergySpectrum& spectrum) { CarrierBG = spectrum; }
    void ClearCosmicBG() { CosmicBG.fill(0.0f); }
    void ClearCarrierBG() { CarrierBG.fill(0.0f); }

    // ---- output grids

    TMPA& getOutput() { return *output_; }
    const TMPA& getOutput() const { return *output_; }
    void InitializeOutputGrid();
    // The table's headers followed by the calibration's fit-result headers.
    TStringList getheadersIncludingFitResults() const;
    // Descriptors are looked up ignoring letter case; nullptr when absent.
    TMPA* getOutputEX(const std::string& descriptor) const;
    TMPA* getOutputEX(int32_t index) const;
    // "Error in TGS.createOutputEX\r\nAn MPA with name <descriptor> exists already" for a
    // registered descriptor.
    TMPA* createOutputEX(const std::string& descriptor, const TStringList& headers);
    // True for a new descriptor; false when the descriptor held a grid, which is freed and
    // replaced (nothing is freed when it is mpa itself). A grid this GSF holds otherwise (the
    // table, the output grid, a grid under another descriptor) is refused with
    // "Error in TGS.addOutputEX\r\nThe MPA is held by this GSF already" and stays where it is.
    bool addOutputEX(std::unique_ptr<TMPA> mpa, const std::string& descriptor);
    bool removeOutputEX(const std::string& descriptor);
    const TStringList& getOutputEXdescriptors() const { return outputEX; }

    // ---- import

    // Loads the calibration from the file, rowCount spectra of 512 channels, the table
    // initialised with MPAHeaders and rowCount rows, every row valid, and a log entry.
    void initializeForImport(const std::string& OCFfileName, const TStringList& MPAHeaders,
                             int32_t rowCount);
    void initializeForImport(const TGammaTools& tools, const TStringList& MPAHeaders,
                             int32_t rowCount);

    // ---- units

    // Fills runs of zero cells in every column: inner runs by linear interpolation between
    // the non-zero cells around them, a run at the end with the last non-zero value.
    void interpolateOldSDF();
    // Converts the concentration columns of the output grid (concentrations and uncertainties)
    // and of the further grids (the first three concentrations) between Bq/kg and ppm / %.
    void setConcUnits(bool asPPM, bool asOxides);
    bool asPPM() const { return concInPPM; }
    bool asOxides() const { return asOxides_; }
    float indexedBq2PPM(int nuclideIndex, bool Oxide) const;
    float indexedPPM2Bq(int nuclideIndex, bool Oxide) const;

    // ---- log

    void log(int32_t eventID, const std::string& event) { projectLog_.Log(eventID, event); }
    TProjectLog& projectLog() { return projectLog_; }
    const TProjectLog& projectLog() const { return projectLog_; }

    // The detector whose files of versions up to 1240 get their "Cosmics" column refilled from
    // channel 255 of the spectra. No such detector is known: empty, the correction is off.
    std::string cosmicsCorrectionDetectorID;
    static constexpr const char* kCosmicsFixedNote = "Cosmics values fixed from channel 255 of the spectra";

private:
    // The sections after the MPA section, read into this (new) object.
    void readSections(TStream& stream);
    void readBackgrounds(TStream& stream, int32_t version);
    void readOutputEX(TStream& stream);
    void readCalibrationBlock(TStream& stream, int64_t length);
    void fixCosmics(int32_t version);
    void takeOver(TGSF& loaded);

    // Adds or removes spectra at the end until there is one per row.
    void matchSpectraToRows();
    std::unique_ptr<TGammaSpectrum> newSpectrum() const;
    int outputEXIndex(const TMPA* grid) const;
    void convertConcentrations(TMPA& grid, int32_t column, float factor);

    TGammaSpectra GammaSpectra;
    std::unique_ptr<TGammaTools> gammaTools_;
    TEnergySpectrum BGSpectrum{};
    TEnergySpectrum CosmicBG{};
    TEnergySpectrum CarrierBG{};
    mutable float hasBG = -1.0f;
    TGSF_ProgressNotifier ProgressNotifier;
    std::unique_ptr<TMPA> output_;
    bool concInPPM = false;
    bool asOxides_ = false;
    TProjectLog projectLog_;
    // Descriptors with the grid of each attached; the grids are owned by outputEXGrids, in the
    // same order.
    TStringList outputEX;
    std::vector<std::unique_ptr<TMPA>> outputEXGrids;
    std::unique_ptr<TFitresults> fitResults;
    // While LoadFromFile reads with cpLeftInFile: the file the spectra leave their channels in.
    std::shared_ptr<const TRandomAccessFile> loadingFrom_;
};

}  // namespace qdat
