#pragma once
// Fits the stabilized spectrum of every row of a GSF file with the file's own calibration, on
// several threads, each with its own copy of the calibration (a calibration object and its fit
// engine serve one thread at a time). Results are in Bq/kg, as the calibration gives them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gammatools/gammatools_FitEngine.h"
#include "gammatools/gammatools_GammaTools.h"
#include "gridfiles/unit_GSF.h"

namespace qdat {

struct TGsfFitOptions {
    TFitMode mode = fmChiSquared;
    unsigned threads = 0;  // 0: every core this process may run on
};

enum class TRowFit : uint8_t { rfSolved, rfUnsolved, rfFailed };

// One row per grid row: the calibration's 2n + 4 result values (getFitresultsAsValues in
// Bq/kg: concentrations, uncertainties, count rate and its uncertainty, rmsq, A1).
class TGsfFitTable {
public:
    TGsfFitTable(int32_t rows, int32_t nuclides);

    int32_t rows() const { return rows_; }
    int32_t nuclides() const { return nuclides_; }
    int32_t valuesPerRow() const { return 2 * nuclides_ + 4; }
    float* row(int32_t r) { return values_.data() + static_cast<size_t>(r) * valuesPerRow(); }
    const float* row(int32_t r) const { return values_.data() + static_cast<size_t>(r) * valuesPerRow(); }
    float concentration(int32_t r, int32_t nuclide) const { return row(r)[nuclide]; }
    float uncertainty(int32_t r, int32_t nuclide) const { return row(r)[nuclides_ + nuclide]; }
    float countRate(int32_t r) const { return row(r)[2 * nuclides_]; }
    float rmsq(int32_t r) const { return row(r)[2 * nuclides_ + 2]; }

    std::vector<TRowFit> status;
    // Rows whose fit raised an error: how many, and the first one with its message.
    int32_t failedRows = 0;
    int32_t firstFailedRow = -1;
    std::string firstFailure;
    int32_t unsolvedRows = 0;

private:
    int32_t rows_;
    int32_t nuclides_;
    std::vector<float> values_;
};

using TFitProgress = std::function<void(float progress)>;

class TGsfFitter {
public:
    // Raises EQdatError when the file's calibration cannot fit (no standard spectra, more than
    // 64 of them, no MCA channels, a nuclide without a window for the window method).
    TGsfFitter(const TGSF& gsf, const TGsfFitOptions& options);

    // progress is called on the calling thread, at most every 100 ms and with 1.0 at the end.
    // An error of one row is kept in the table and the other rows are fitted; anything that
    // stops a worker as a whole is raised here after every worker has ended.
    TGsfFitTable run(const TFitProgress& progress = {}) const;

    // The stabilized spectrum of a row, background subtracted when the file has one; scratch
    // holds the row's channels where the file's spectra leave them in a source.
    static TEnergySpectrum stabilizedRow(const TGSF& gsf, TGammaTools& tools, int32_t row,
                                         TGammaSpectra::TScratch& scratch);
    // A copy of the file's calibration set up for the fit mode.
    std::unique_ptr<TGammaTools> makeTools() const;
    TFitMode mode() const { return options_.mode; }

    // The window the window method gives a nuclide code: energy channels [LLD, ULD), or
    // {0, 0} for a code without one.
    static TWAWindow standardWindow(int32_t nuclideCode);

private:
    struct TRowFailure {
        int32_t row = -1;
        std::string message;
    };
    void fitRows(TGsfFitTable& table, int32_t first, int32_t last, TGammaTools& tools,
                 TFitresults& results, TGammaSpectra::TScratch& scratch, TRowFailure& failure) const;

    const TGSF& gsf_;
    TGsfFitOptions options_;
};

// The fit table stored as the file's output grid: the table's own columns followed by the
// fit-result columns, one row per grid row with its tag record; then the concentration units
// set as asked (ppm or Bq/kg).
void storeFitResults(TGSF& gsf, const TGsfFitTable& table, bool asPPM);

// Writes the GSF under a temporary name beside the file and renames it over the file, so that
// a failure leaves the original as it was. Raises "Writing to file <name> failed.".
void saveGsfReplacing(TGSF& gsf, const std::string& fileName);

}  // namespace qdat
