#pragma once
// The exported measurements as a GSF file: one grid row and one 512-channel spectrum per
// measurement, the calibration carried in the project, and the spectra stabilised against it
// group by group. The file is written under a temporary name and renamed when complete, so a
// failed export leaves no file that looks finished.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "export/unit_exporterGeneric.h"
#include "gammatools/Unit_GammaSpectrum.h"
#include "gammatools/gammatools_GammaTools.h"
#include "platform/platform_stringList.h"

namespace qdat {

class TGSF;
class TProjectSpectra;

class TExporterGSF : public TExporterGeneric {
public:
    static constexpr int32_t channels = 512;
    static constexpr int32_t rowGrowth = 1000;

    static constexpr const char* kNoOCFData = "No OCF data found, unable to export to GSF.";
    static constexpr const char* kInvalidOCFData =
        "The imported OCF calibration data is invalid. Export to GSF has failed.";
    static constexpr const char* kNoSpectra = "No spectra found, unable to export.";

    using TExporterGeneric::TExporterGeneric;

    // The measurement's spectrum of spectrumQuantity as 512 channels, with the live time of
    // that quantity's own sensor ("Livetime"; 0 when it has none). No channels, or a value that
    // is not an array, give 512 zero channels.
    static std::unique_ptr<TGammaSpectrum> makeSpectrum(const TRecordMeasurement& measurement,
                                                        const TRecordQuantity* spectrumQuantity);

    // The header a quantity label gets in the grid: its label, unless that names one of the
    // export's own columns (ignoring case), which keep their names; then the label followed by
    // " (2)", " (3)" ... whichever is free first.
    static std::string headerFor(const std::string& label, const TStringList& taken);

protected:
    void exportFile() override;

private:
    void writeGSF(TGammaTools& tools, const std::string& target);
    void addHeaders(TStringList& headers);
    void fillGrid(TGSF& gsf, const TStringList& headers, TProjectSpectra& spectra);
    void gsfProgress(int32_t percentage, const std::string& Note);
};

}  // namespace qdat
