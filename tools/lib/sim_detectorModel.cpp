#include "lib/sim_detectorModel.h"

#include <algorithm>
#include <cmath>

namespace qdat {

namespace {

constexpr int cBins = 3600;  // 1 keV bins; nothing of the nuclides reaches beyond
constexpr double cLowCutKeV = 40.0;       // housing absorption and discriminator
constexpr double cSurveyHeight = 60.0;    // m of air between ground and detector
constexpr double cElectronMass = 510.999;  // keV

double relative(double energy) { return energy / 661.7; }

// Fraction of the radiation that reaches the detector through the housing and passes the
// discriminator.
double lowEnergyTransmission(double energy) { return 1.0 / (1.0 + std::exp(-(energy - cLowCutKeV) / 7.0)); }

// Klein-Nishina distribution of the energy T given to the electron by a photon of energy e.
double kleinNishina(double e, double t) {
    const double alpha = e / cElectronMass;
    const double s = t / e;
    if (s >= 1.0) return 0.0;
    return 2.0 + s * s / (alpha * alpha * (1.0 - s) * (1.0 - s)) + s / (1.0 - s) * (s - 2.0 / alpha);
}

// Adds a distribution sampled at bin centres, scaled to a total, over [low, high) keV.
template <typename Shape>
void addContinuum(std::vector<double>& bins, double low, double high, double total, Shape shape) {
    const int first = std::max(0, static_cast<int>(std::floor(low)));
    const int last = std::min(static_cast<int>(bins.size()), static_cast<int>(std::ceil(high)));
    double sum = 0.0;
    for (int i = first; i < last; ++i) sum += shape(i + 0.5);
    if (!(sum > 0.0)) return;
    for (int i = first; i < last; ++i) bins[i] += total * shape(i + 0.5) / sum;
}

}  // namespace

TDetectorModel::TDetectorModel(const TDetectorModelOptions& options) : options_(options) {
    std::array<std::vector<double>, cSimNuclideCount> responses;
    for (int n = 0; n < cSimNuclideCount; ++n) responses[n] = buildResponse(n);

    // One geometric factor for all nuclides, so that their relative sensitivities stay physical.
    const TNuclideAmounts reference = referenceAmounts();
    double referenceRate = 0.0;
    for (int n = 0; n < cSimNuclideCount; ++n)
        for (int i = 30; i < 3000; ++i) referenceRate += reference[n] * responses[n][i];
    const double scale = options_.referenceTotalRate / referenceRate;

    for (int n = 0; n < cSimNuclideCount; ++n) {
        std::vector<double>& cumulative = cumulative_[n];
        cumulative.assign(cBins + 1, 0.0);
        for (int i = 0; i < cBins; ++i) cumulative[i + 1] = cumulative[i] + scale * responses[n][i];
    }
    cosmicScale_ = options_.cosmicRateAbove3MeV / (5000.0 * std::pow(3.0, -0.2));
    cosmicAbove_.resize(cBins + 1);
    for (int i = 0; i <= cBins; ++i) cosmicAbove_[i] = cosmicAboveExact(i);
}

const char* TDetectorModel::nuclideName(int nuclide) {
    static const char* const names[cSimNuclideCount] = {"K40", "U238", "Th232", "Cs137"};
    return names[nuclide];
}

int32_t TDetectorModel::nuclideCode(int nuclide) {
    static const int32_t codes[cSimNuclideCount] = {19040, 92238, 90232, 55137};
    return codes[nuclide];
}

TNuclideAmounts TDetectorModel::referenceAmounts() {
    // 1.5 % K, 2.5 ppm U, 9 ppm Th, a little fallout caesium.
    return {470.0, 31.0, 37.0, 8.0};
}

double TDetectorModel::fwhmKeV(double energyKeV) const {
    const auto& c = options_.resolution;
    const double e = std::max(energyKeV, 1.0);
    return std::max(1.0, (c[0] + c[1] * std::sqrt(e + c[2] * e * e)) * 1.5329);
}

const std::vector<TDetectorModel::TGammaLine>& TDetectorModel::linesOf(int nuclide) {
    // Lines above 1 % per decay of each chain in secular equilibrium (Tl-208 with its
    // 35.94 % branch), as they shape a field spectrum above the housing cut-off.
    static const std::vector<TGammaLine> lines[cSimNuclideCount] = {
        {{1460.8, 0.1066}},
        {{186.2, 0.0364}, {241.9, 0.0727}, {295.2, 0.1842}, {351.9, 0.3560}, {609.3, 0.4549},
         {665.4, 0.0153}, {768.4, 0.0489}, {934.1, 0.0310}, {1001.0, 0.0084}, {1120.3, 0.1491},
         {1238.1, 0.0583}, {1377.7, 0.0398}, {1729.6, 0.0288}, {1764.5, 0.1531}, {1847.4, 0.0211},
         {2204.1, 0.0491}, {2447.9, 0.0155}},
        {{238.6, 0.4360}, {277.4, 0.0237}, {300.1, 0.0318}, {338.3, 0.1127}, {463.0, 0.0440},
         {510.8, 0.0812}, {583.2, 0.3037}, {727.3, 0.0667}, {794.9, 0.0425}, {860.6, 0.0449},
         {911.2, 0.2580}, {964.8, 0.0499}, {969.0, 0.1580}, {1588.2, 0.0322}, {2614.5, 0.3587}},
        {{661.7, 0.8510}},
    };
    return lines[nuclide];
}

void TDetectorModel::addPeak(std::vector<double>& bins, double energy, double counts, double fwhm) const {
    const double sigma = fwhm / 2.35482;
    const int first = std::max(0, static_cast<int>(energy - 5.0 * sigma));
    const int last = std::min(static_cast<int>(bins.size()), static_cast<int>(energy + 5.0 * sigma) + 1);
    const double scale = 1.0 / (sigma * std::sqrt(2.0));
    for (int i = first; i < last; ++i)
        bins[i] += counts * 0.5 * (std::erf((i + 1 - energy) * scale) - std::erf((i - energy) * scale));
}

// Spreads every bin by the detector resolution at its energy.
void TDetectorModel::smear(const std::vector<double>& deposit, std::vector<double>& out) const {
    std::vector<double> weights;
    for (int i = 0; i < static_cast<int>(deposit.size()); ++i) {
        if (deposit[i] == 0.0) continue;
        const double centre = i + 0.5;
        const double sigma = fwhmKeV(centre) / 2.35482;
        const int first = std::max(0, static_cast<int>(centre - 4.0 * sigma));
        const int last = std::min(static_cast<int>(out.size()), static_cast<int>(centre + 4.0 * sigma) + 1);
        weights.assign(last - first, 0.0);
        double sum = 0.0;
        for (int k = first; k < last; ++k) {
            const double d = (k + 0.5 - centre) / sigma;
            weights[k - first] = std::exp(-0.5 * d * d);
            sum += weights[k - first];
        }
        for (int k = first; k < last; ++k) out[k] += deposit[i] * weights[k - first] / sum;
    }
}

std::vector<double> TDetectorModel::buildResponse(int nuclide) const {
    std::vector<double> continuum(cBins, 0.0);
    std::vector<double> response(cBins, 0.0);
    for (const TGammaLine& line : linesOf(nuclide)) {
        const double e0 = line.energy;
        // Photons reaching the detector through 60 m of air from an infinite ground
        // source, relative to 662 keV (soil self-absorption falls with energy).
        const double airAttenuation = 0.0093 * std::pow(relative(e0), -0.47);
        const double flux = line.yield * std::pow(relative(e0), 0.47) * std::exp(-airAttenuation * cSurveyHeight);
        const double peakCounts = flux * std::pow(relative(e0), -0.9);
        const double peakToTotal = std::min(0.9, 0.5 * std::pow(relative(e0), -0.55));
        const double partial = peakCounts * (1.0 / peakToTotal - 1.0);

        const double alpha = e0 / cElectronMass;
        const double edge = e0 * 2.0 * alpha / (1.0 + 2.0 * alpha);
        addContinuum(continuum, 0.0, edge, 0.7 * partial, [&](double t) { return kleinNishina(e0, t); });
        // Multiple scattering fills the valley between the Compton edge and the peak.
        addContinuum(continuum, edge, e0, 0.2 * partial, [&](double t) { return (e0 - t) / (e0 - edge); });
        // Photons scattered in the ground and the air arrive degraded in energy.
        addContinuum(continuum, cLowCutKeV * 0.5, e0, 1.2 * flux, [](double t) { return 1.0 / t; });

        addPeak(response, e0, peakCounts, fwhmKeV(e0));
        const double backscatter = e0 - edge;
        addPeak(response, backscatter, 0.1 * partial, 1.5 * fwhmKeV(backscatter));
    }
    smear(continuum, response);
    for (int i = 0; i < cBins; ++i) response[i] *= lowEnergyTransmission(i + 0.5);
    return response;
}

double TDetectorModel::cumulativeAt(int nuclide, double energyKeV) const {
    const std::vector<double>& cumulative = cumulative_[nuclide];
    if (!(energyKeV > 0.0)) return 0.0;
    if (energyKeV >= cBins) return cumulative[cBins];
    const int i = static_cast<int>(energyKeV);
    const double fraction = energyKeV - i;
    return cumulative[i] + fraction * (cumulative[i + 1] - cumulative[i]);
}

double TDetectorModel::nuclideRate(int nuclide, double lowKeV, double highKeV) const {
    return cumulativeAt(nuclide, highKeV) - cumulativeAt(nuclide, lowKeV);
}

// The cosmic continuum is a power law E^-1.2 above 50 keV; this is its integral from E up.
double TDetectorModel::cosmicAboveExact(double energyKeV) const {
    if (std::isinf(energyKeV)) return 0.0;
    return cosmicScale_ * 5000.0 * std::pow(std::max(energyKeV, 50.0) / 1000.0, -0.2);
}

// From the table of whole keV where it reaches, which spares a power per call.
double TDetectorModel::cosmicAbove(double energyKeV) const {
    if (!(energyKeV < cBins)) return cosmicAboveExact(energyKeV);
    if (!(energyKeV > 0.0)) return cosmicAbove_[0];
    const int i = static_cast<int>(energyKeV);
    return cosmicAbove_[i] + (energyKeV - i) * (cosmicAbove_[i + 1] - cosmicAbove_[i]);
}

double TDetectorModel::cosmicRate(double lowKeV, double highKeV) const {
    return highKeV <= lowKeV ? 0.0 : cosmicAbove(lowKeV) - cosmicAbove(highKeV);
}

void TDetectorModel::expectedMCARates(const TNuclideAmounts& amounts, const TSimEnergyCalibration& calibration,
                                      int channels, std::vector<double>& rates) const {
    rates.resize(channels);
    // Each edge is evaluated once: the rate of a channel is the difference of the integrals
    // at its two edges.
    auto integralBelow = [&](double energy) {
        double sum = -cosmicAbove(energy);
        for (int n = 0; n < cSimNuclideCount; ++n) sum += amounts[n] * cumulativeAt(n, energy);
        return sum;
    };
    double low = integralBelow(calibration.edgeKeV(0));
    for (int j = 0; j < channels; ++j) {
        const double high = integralBelow(calibration.edgeKeV(j + 1));
        rates[j] = std::max(0.0, high - low);
        low = high;
    }
}

template <typename Rate>
std::array<double, TDetectorModel::cEnergyChannels> TDetectorModel::perEnergyChannel(double topKeV, Rate rate) {
    std::array<double, cEnergyChannels> spectrum{};
    for (int k = 0; k < cEnergyChannels; ++k) {
        const double low = k * cEnergyChannelKeV;
        const double high = k + 1 == cEnergyChannels ? std::max(topKeV, low) : low + cEnergyChannelKeV;
        spectrum[k] = rate(low, high);
    }
    return spectrum;
}

std::array<double, TDetectorModel::cEnergyChannels> TDetectorModel::expectedEnergyRates(
    const TNuclideAmounts& amounts, double topKeV) const {
    return perEnergyChannel(topKeV, [&](double low, double high) {
        double rate = cosmicRate(low, high);
        for (int n = 0; n < cSimNuclideCount; ++n) rate += amounts[n] * nuclideRate(n, low, high);
        return rate;
    });
}

std::array<double, TDetectorModel::cEnergyChannels> TDetectorModel::standardSpectrum(int nuclide,
                                                                                   double topKeV) const {
    return perEnergyChannel(topKeV,
                            [&](double low, double high) { return cStandardAmount * nuclideRate(nuclide, low, high); });
}

std::array<double, TDetectorModel::cEnergyChannels> TDetectorModel::cosmicSpectrum(double topKeV) const {
    return perEnergyChannel(topKeV, [&](double low, double high) { return cosmicRate(low, high); });
}

}  // namespace qdat
