#pragma once
// A small physical model of a NaI scintillation detector over natural ground: photopeaks of
// K-40, the U-238 and Th-232 decay series and Cs-137 with an energy-dependent resolution,
// Compton continua, backscatter, ground-scattered radiation and a cosmic continuum. It gives
// count rates per energy interval, from which both the calibration's standard spectra and
// the expected MCA spectrum for any gain are taken, so the two agree by construction.
#include <array>
#include <cstdint>
#include <vector>

namespace qdat {

enum TSimNuclide : int { snK40 = 0, snU238 = 1, snTh232 = 2, snCs137 = 3 };
constexpr int cSimNuclideCount = 4;

using TNuclideAmounts = std::array<double, cSimNuclideCount>;  // Bq/kg per nuclide

// Quadratic energy calibration of an MCA in energy-channel units (10 keV): the lower edge
// of MCA channel j lies at a0 + j * (a1 + j * a2).
struct TSimEnergyCalibration {
    double a0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double edge(double j) const { return a0 + j * (a1 + j * a2); }
    double edgeKeV(double j) const { return 10.0 * edge(j); }
};

struct TDetectorModelOptions {
    // FWHM(E) = (c0 + c1 * sqrt(E + c2 * E^2)) * 1.5329 keV; c1 = 1.175 gives 7 % at 662 keV.
    std::array<double, 3> resolution{0.0, 1.175, 0.0};
    double referenceTotalRate = 1500.0;  // cps from 30 to 3000 keV at the reference amounts
    double cosmicRateAbove3MeV = 25.0;   // cps of the cosmic continuum above 3000 keV
};

class TDetectorModel {
public:
    static constexpr int cEnergyChannels = 300;
    static constexpr double cEnergyChannelKeV = 10.0;
    static constexpr double cStandardAmount = 100.0;  // Bq/kg behind each standard spectrum

    explicit TDetectorModel(const TDetectorModelOptions& options = {});

    const TDetectorModelOptions& options() const { return options_; }
    static const char* nuclideName(int nuclide);  // "K40", "U238", "Th232", "Cs137"
    // The calibration's component for the cosmic continuum.
    static constexpr const char* cCosmicsName = "Cosmics";
    static constexpr int32_t cCosmicsCode = 99001;
    static int32_t nuclideCode(int nuclide);      // 19040, 92238, 90232, 55137
    static TNuclideAmounts referenceAmounts();    // a typical soil

    double fwhmKeV(double energyKeV) const;
    // Count rate (cps) between two energies for 1 Bq/kg of a nuclide.
    double nuclideRate(int nuclide, double lowKeV, double highKeV) const;
    // Count rate (cps) of the cosmic continuum between two energies; high may be infinite.
    double cosmicRate(double lowKeV, double highKeV) const;

    // Expected counts per second in each MCA channel for the given amounts and gain.
    void expectedMCARates(const TNuclideAmounts& amounts, const TSimEnergyCalibration& calibration,
                          int channels, std::vector<double>& rates) const;
    // Expected counts per second in the 300 energy channels; the last one collects
    // everything from 2990 keV up to topKeV.
    std::array<double, cEnergyChannels> expectedEnergyRates(const TNuclideAmounts& amounts,
                                                            double topKeV) const;
    // Standard spectrum: expected cps in the 300 energy channels for cStandardAmount Bq/kg.
    std::array<double, cEnergyChannels> standardSpectrum(int nuclide, double topKeV) const;
    // The cosmic continuum's expected cps in the 300 energy channels: every spectrum holds it
    // once, so the calibration carries it as a component of its own.
    std::array<double, cEnergyChannels> cosmicSpectrum(double topKeV) const;

private:
    // Energy channel k spans [low, high) keV; the last one reaches up to topKeV.
    template <typename Rate>
    static std::array<double, cEnergyChannels> perEnergyChannel(double topKeV, Rate rate);
    struct TGammaLine {
        double energy;  // keV
        double yield;   // photons per decay
    };
    static const std::vector<TGammaLine>& linesOf(int nuclide);
    std::vector<double> buildResponse(int nuclide) const;
    void addPeak(std::vector<double>& bins, double energy, double counts, double fwhm) const;
    void smear(const std::vector<double>& deposit, std::vector<double>& out) const;
    double cumulativeAt(int nuclide, double energyKeV) const;
    double cosmicAbove(double energyKeV) const;
    double cosmicAboveExact(double energyKeV) const;

    TDetectorModelOptions options_;
    double cosmicScale_ = 0.0;  // cps per keV at 1 MeV
    std::array<std::vector<double>, cSimNuclideCount> cumulative_;  // 1 keV bins, cps per Bq/kg
    std::vector<double> cosmicAbove_;  // cps above each whole keV
};

}  // namespace qdat
