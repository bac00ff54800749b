#include "gammatools/gammatools_nuclides.h"

namespace qdat {

namespace {

struct TMassFactor {
    int32_t code;
    double bqPerMass;       // Bq/kg per ppm (per cent for potassium)
    double bqPerMassOxide;  // the same per ppm of the oxide
};

constexpr TMassFactor kMassFactors[] = {
    {kNuclideK40, 316.0, 262.0},
    {kNuclideTh232, 4.1, 3.55},
    {kNuclideU238, 12.3, 10.4},
};

// Factors in double, rounded to single once: Bq2PPM is the single nearest 1/4.1, not 1
// divided by the single nearest 4.1.
double bqPerMass(int32_t code, bool oxide) {
    for (const TMassFactor& f : kMassFactors) {
        if (f.code != code) continue;
        return oxide ? f.bqPerMassOxide : f.bqPerMass;
    }
    return 1.0;
}

}  // namespace

std::string nuclideCodeToName(int32_t code) {
    switch (code) {
        case kNuclideK40: return "40-K";
        case kNuclideCo60: return "60-Co";
        case kNuclideCs137: return "137-Cs";
        case kNuclideRn222: return "222-Rn";
        case kNuclideTh232: return "232-Th";
        case kNuclideU238: return "238-U";
        case kNuclideCosmics: return "Cosmics";
        case kNuclideCosmicsOuter: return "CosmicsOuter";
        case kNuclideRn222at609: return "222-Rn609";
        default: return "unknown code";
    }
}

float PPM2Bq(int32_t code, bool oxide) { return static_cast<float>(bqPerMass(code, oxide)); }

float Bq2PPM(int32_t code, bool oxide) { return static_cast<float>(1.0 / bqPerMass(code, oxide)); }

double doseRatePerBq(int32_t code) {
    switch (code) {
        case kNuclideK40: return 0.0417;
        case kNuclideU238: return 0.462;
        case kNuclideTh232: return 0.604;
        default: return 0.0;
    }
}

}  // namespace qdat
