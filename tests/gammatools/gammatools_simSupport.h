/*
 * Supplies the analysis tests with survey simulator output: one shared calibration, and a survey
 * run that pairs each simulated spectrum with its known truth. simulateSurvey collects the
 * simulator's data and truth streams in memory. It then picks the spectrometer records out of the
 * data lines with simdjson and fills in A1 and the nuclide amounts from the truth rows, matched by
 * order.
 */
#pragma once
// Calibrations and spectra of the survey simulator for the analysis tests.
#include <simdjson.h>

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gammatools/gammatools_GammaTools.h"
#include "lib/sim_surveySimulator.h"

namespace qdat::testing {

// The calibration of the simulated 512-channel detector (a0 -1, a1 0.6, a2 1e-5).
inline const TSimCalibration& simCalibration() {
    // A function-local static is built once, on the first call; a one-spectrum simulator is enough
    // to obtain the calibration.
    static const TSimCalibration calibration = [] {
        TSurveyOptions options;
        options.spectra = 1;
        return TSurveySimulator(options).calibration();
    }();
    return calibration;
}

inline std::unique_ptr<TGammaTools> simTools() { return simCalibrationTools(simCalibration()); }

// One simulated spectrum with the truth behind it.
struct TSimSpectrum {
    std::vector<float> counts;
    float live = 0;
    double a1 = 0;
    TNuclideAmounts amounts{};
};

struct TSimSurvey {
    std::unique_ptr<TSurveySimulator> sim;
    std::vector<TSimSpectrum> spectra;
};

// from_chars leaves value untouched when the field does not start with a number, so empty or
// malformed fields read as 0.
inline double csvNumber(std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Runs the simulator and reads its spectra back from the data file, their truth from the side
// file (columns Index,vT,A1,K40,U238,Th232,Cs137,Livetime,...).
inline TSimSurvey simulateSurvey(int64_t spectra, uint64_t seed) {
    TSurveyOptions options;
    options.spectra = spectra;
    options.seed = seed;
    options.markers = false;
    TSimSurvey survey;
    survey.sim = std::make_unique<TSurveySimulator>(options);
    std::string data, truth;
    survey.sim->run([&data](std::string_view b) { data.append(b); }, [&truth](std::string_view b) { truth.append(b); });

    simdjson::dom::parser parser;
    // Matches spectrometer records by their eID value followed directly by the vT key; all other
    // lines are skipped.
    const std::string key = std::string("\"eID\":\"") + TSurveySimulator::cSpectrometerId + "\",\"vT\"";
    for (size_t start = 0; start < data.size();) {
        const size_t end = data.find('\n', start);
        const std::string_view line(data.data() + start, end - start);
        start = end + 1;
        if (line.find(key) == std::string_view::npos) continue;
        TSimSpectrum s;
        // Each matching line is a JSON array whose first element holds the values under v.
        simdjson::dom::element v = parser.parse(line).at(0)["v"];
        for (simdjson::dom::element c : v["Spectrum"].get_array()) s.counts.push_back(static_cast<float>(c.get_int64()));
        s.live = static_cast<float>(v["Livetime"].get_double());
        survey.spectra.push_back(std::move(s));
    }
    size_t row = 0;
    // Skips the header line and fills spectra in order, stopping when either the truth rows or the
    // spectra run out.
    for (size_t start = truth.find('\n') + 1; start < truth.size() && row < survey.spectra.size(); ++row) {
        const size_t end = truth.find('\n', start);
        std::vector<std::string_view> f;
        // Splits the row at commas, with the last field ending at the line end; field 2 is A1 and
        // fields 3 onwards are the nuclide amounts in the simulator's order.
        for (size_t a = start; a <= end;) {
            const size_t b = std::min(truth.find(',', a), end);
            f.emplace_back(truth.data() + a, b - a);
            a = b + 1;
        }
        start = end + 1;
        survey.spectra[row].a1 = csvNumber(f[2]);
        for (int n = 0; n < cSimNuclideCount; ++n) survey.spectra[row].amounts[n] = csvNumber(f[3 + n]);
    }
    return survey;
}

}  // namespace qdat::testing
