/*
 * Builds the in-memory GSF files the qdat_gsf tests use. fixtureStandardSpectra computes each of
 * the four nuclides' standard spectrum per unit amount from the simulated detector model, and
 * caches the result. makeFixtureGsf stores those spectra as the calibration and fills every row
 * with fixtureAmounts(row) times the standard spectra times the live time. With no noise added,
 * each row's counts are an exact linear mix of the calibration's spectra, so a test can compare
 * results for a row directly against fixtureAmounts(row).
 */
#include "gsftool/gsf_fixture.h"

#include <cmath>

#include "lib/sim_detectorModel.h"

namespace qdat::testing {

namespace {

constexpr int32_t kChannels = 301;
constexpr float kLivetime = 2.0f;
constexpr double kFirstDay = 45455.5;

}  // namespace

TEnergySpectra fixtureStandardSpectra() {
    // A function-local static: the detector model runs once, on the first call, and every later
    // call returns a copy of the same spectra.
    static const TEnergySpectra spectra = [] {
        const TDetectorModel model;
        TEnergySpectra perBq(kFixtureNuclides, TEnergySpectrum{});
        for (int n = 0; n < kFixtureNuclides; ++n) {
            // Dividing by cStandardAmount turns the standard spectrum into counts per unit amount;
            // channels 0 and 1 are never written and stay at zero.
            const auto standard = model.standardSpectrum(n, kEnergyChannels * TDetectorModel::cEnergyChannelKeV);
            for (int k = 2; k < kEnergyChannels; ++k)
                perBq[static_cast<size_t>(n)][static_cast<size_t>(k)] =
                    static_cast<float>(standard[static_cast<size_t>(k)] / TDetectorModel::cStandardAmount);
        }
        return perBq;
    }();
    return spectra;
}

TAmounts fixtureAmounts(int32_t row) {
    // K varies with period 50 in steps of 2 and Th with period 7, so neighbouring rows differ: row
    // 57 gives {314, 40, 31, 10}.
    return {300.0f + 2.0f * static_cast<float>(row % 50), 40.0f, 30.0f + static_cast<float>(row % 7), 10.0f};
}

std::unique_ptr<TGSF> makeFixtureGsf(int32_t rows, bool withPosition) {
    auto gsf = std::make_unique<TGSF>();
    TStringList lines(true);
    lines.add("fixture");
    TStringList names(true);
    for (const char* n : {"K40", "U238", "Th232", "Cs137"}) names.add(n);
    const TEnergySpectra standards = fixtureStandardSpectra();
    TSingleArray counts;
    // Each nuclide's total over all channels becomes its entry in the counts passed with the
    // calibration.
    for (const TEnergySpectrum& s : standards) {
        float total = 0;
        for (float v : s) total += v;
        counts.push_back(total);
    }
    gsf->gammaTools()->SetOCFdata("FIXTURE1", lines, kChannels, {0.0f, 1.0f, 0.0f}, {10, 290}, 0, names,
                                  {19040, 92238, 90232, 55137}, counts, standards, {1, 1, 1, 1}, {0, 1, 0}, 0, 0, 76,
                                  {0.3f, 3.0f});
    TStringList headers;
    headers.add("Spectrum No");
    headers.add("Timestamp");
    if (withPosition) {
        headers.add("Lat");
        headers.add("Lon");
    }
    gsf->getSpectra().MCAchannels = kChannels;
    gsf->Initialize(headers, rows);
    for (int32_t r = 0; r < rows; ++r) {
        // r / 86400.0 of a day is r seconds, so consecutive rows are one second apart.
        const double day = kFirstDay + r / 86400.0;
        gsf->setValue(0, r, r);
        gsf->setValue(1, r, day);
        if (withPosition) {
            // Latitude steps once every 10 rows and longitude cycles within each group of 10,
            // laying the rows on a grid 10 wide: row 23 sits at 46.9002, 8.2003.
            gsf->setValue(2, r, 46.9 + 0.0001 * (r / 10));
            gsf->setValue(3, r, 8.2 + 0.0001 * (r % 10));
        }
        const TAmounts amounts = fixtureAmounts(r);
        TMCASpectrum channels(kChannels, 0.0f);
        for (int k = 2; k < kEnergyChannels; ++k)
            for (size_t n = 0; n < kFixtureNuclides; ++n)
                channels[static_cast<size_t>(k)] += amounts[n] * standards[n][static_cast<size_t>(k)] * kLivetime;
        gsf->setSpectrum(r, channels, kLivetime, day);
        gsf->spectrum(r)->setStabilization(1.0f, true);
    }
    gsf->SetAllValid(true);
    gsf->StoreA1InMPA();
    return gsf;
}

}  // namespace qdat::testing
