#pragma once
// The result of fitting one energy spectrum with a calibration's standard spectra. A fit that
// found no solution leaves Chi2, Delta and rmsq +inf and every Conc and sConc -1.
#include <cstdint>
#include <vector>

#include "gammatools/Unit_GammaSpectrum.h"

namespace qdat {

class TFitresults {
public:
    explicit TFitresults(uint16_t noOfSS = 0)
        : NoSS(noOfSS), Conc(noOfSS, 0.0f), sConc(noOfSS, 0.0f) {}

    TEnergySpectrum Energyspectrum{};  // the spectrum fitted, live time and chi scaler included
    uint16_t NoSS = 0;
    float A1 = 0;        // a1 of the calibration at the time of the fit
    float Livetime = 0;  // seconds
    float Chi2 = 0;
    float Delta = 0;
    float rmsq = 0;      // the engine's rmsq times channel 1 of the fitted spectrum
    std::vector<float> Conc;   // Bq/kg, one per standard spectrum
    std::vector<float> sConc;  // standard uncertainties, same unit
};

// A window of energy channels for the window fit.
struct TWAWindow {
    int32_t lowerLevel = 0;
    int32_t upperLevel = 0;
};

}  // namespace qdat
