#pragma once
// The summed stabilized spectrum of some rows of a GSF file as an SVG picture: counts per
// energy channel on a logarithmic scale, with the fit and each fitted standard spectrum over
// it and the analysis window shaded.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gammatools/gammatools_Fitresults.h"
#include "gammatools/gammatools_GammaTools.h"
#include "gridfiles/unit_GSF.h"
#include "gsftool/gsftool_fitter.h"

namespace qdat {

using TRowRanges = std::vector<std::pair<int32_t, int32_t>>;  // first and last row, included

class TSpectrumPlot {
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 600;

    // Sums the stabilized spectra of the rows (each at its own gain) and fits the sum. A row
    // that cannot be stabilized raises "row <n>: <reason>".
    TSpectrumPlot(const TGSF& gsf, const TGsfFitter& fitter, const TRowRanges& rows, bool asPPM);

    std::string svg(const std::string& title) const;
    const TFitresults& results() const { return results_; }
    const TEnergySpectrum& summed() const { return results_.Energyspectrum; }

    // "10-69", "3,5,8-9": rows of a grid of rowCount rows; raises EQdatError with a message
    // that says what is wrong for anything else.
    static TRowRanges parseRows(const std::string& text, int32_t rowCount);

private:
    std::string legendLine(int nuclide) const;

    const TGSF& gsf_;
    std::unique_ptr<TGammaTools> tools_;
    TFitresults results_;
    bool asPPM_;
};

}  // namespace qdat
