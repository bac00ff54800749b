/*
 * Builds a simulated NaI detector calibration from a detector model and a nominal energy
 * calibration, then hands it out in two forms: JSON text or a loaded TGammaTools object.
 * makeSimCalibration fills parallel per-component vectors (names, codes, spectra, total counts,
 * scaling factors) in one shared order, with the model's nuclides first and the cosmic continuum
 * last. simCalibrationJSON writes those fields through a small buffered JSON writer.
 * simCalibrationTools copies the same fields into the library's own list and spectrum types for
 * SetOCFdata.
 */
#include "lib/sim_calibrationText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "gammatools/gammatools_GammaTools.h"
#include "lib/sim_randomSource.h"
#include "lib/sim_textBuffer.h"

namespace qdat {

namespace {

// Window of the fit: 300 keV to 2900 keV.
constexpr int32_t cWindowLow = 30;
constexpr int32_t cWindowHigh = 290;

// Derives a GUID-shaped string from the seed: eight draws, each scaled by 65536 and truncated,
// fill the eight four-digit hex groups.
std::string guidFromSeed(uint64_t seed) {
    TRandomSource random(seed ^ 0x6a09e667f3bcc908ULL);
    unsigned part[8];
    for (unsigned& p : part) p = static_cast<unsigned>(random.uniform() * 65536.0);
    char text[40];
    std::snprintf(text, sizeof text, "{%04X%04X-%04X-%04X-%04X-%04X%04X%04X}", part[0], part[1], part[2],
                  part[3], part[4], part[5], part[6], part[7]);
    return text;
}

// Streams JSON pieces into a string through a TTextBuffer with 64 KiB blocks. Text reaches the
// string only when a block is flushed or the writer is destroyed, so the string is complete only
// after the writer is gone.
class TCalibrationJSONWriter {
public:
    explicit TCalibrationJSONWriter(std::string& out)
        : buffer_([&out](std::string_view block) { out.append(block); }, size_t{1} << 16) {}
    ~TCalibrationJSONWriter() { buffer_.flush(); }

    // Writes a comma before every key except the first. first_ tracks only keys written here, so
    // nested objects written through text() do not affect it.
    void key(const char* name) {
        buffer_.text(first_ ? "\"" : ",\"");
        buffer_.text(name);
        buffer_.text("\":");
        first_ = false;
    }
    // Escapes only quotes and backslashes. Every other byte, control characters included, is
    // copied unchanged.
    void string(const std::string& value) {
        buffer_.text("\"");
        for (char c : value) {
            if (c == '"' || c == '\\') buffer_.text("\\");
            buffer_.text(std::string_view(&c, 1));
        }
        buffer_.text("\"");
    }
    // A float as the shortest text of its double value, always with a "." or an "E".
    void real(float value) {
        char text[64];
        // to_chars with no format gives the shortest text that round-trips the widened double. For
        // example, 0.1f becomes 0.10000000149011612.
        char* last = std::to_chars(text, text + sizeof text, static_cast<double>(value)).ptr;
        bool marked = false;
        for (char* p = text; p != last; ++p) {
            if (*p == 'e') *p = 'E';
            marked = marked || *p == '.' || *p == 'E';
        }
        buffer_.text(std::string_view(text, last - text));
        // A whole value such as 100.0f prints as "100", so ".0" is appended to keep it a real:
        // "100.0".
        if (!marked) buffer_.text(".0");
    }
    void integer(int64_t value) { buffer_.integer(value); }
    void text(std::string_view raw) { buffer_.text(raw); }

    template <typename Range, typename Write>
    void array(const Range& range, Write write) {
        buffer_.text("[");
        bool firstElement = true;
        for (const auto& element : range) {
            if (!firstElement) buffer_.text(",");
            write(element);
            firstElement = false;
        }
        buffer_.text("]");
    }

private:
    TTextBuffer buffer_;
    bool first_ = true;
};

}  // namespace

TSimCalibration makeSimCalibration(const TDetectorModel& model, const TSimEnergyCalibration& nominal,
                                   int32_t channels, const std::string& detectorID, uint64_t seed) {
    TSimCalibration c;
    c.detectorID = detectorID;
    c.ocfGUID = guidFromSeed(seed);
    c.calibrationData = {"Simulated calibration of a NaI detector", "Standard amounts 100 Bq/kg"};
    c.mcaChannels = channels;
    c.stabPar = {static_cast<float>(nominal.a0), static_cast<float>(nominal.a1), static_cast<float>(nominal.a2)};
    c.analysisWindow = {cWindowLow, cWindowHigh};
    // Energy that nominal.edgeKeV gives for the channel count; every model spectrum below is built
    // with it as its top energy.
    const double topKeV = nominal.edgeKeV(channels);
    // Appends one component to all five parallel vectors at once, so index i names the same
    // component in each. Counts are summed in double before being stored as float.
    auto add = [&c](const char* name, int32_t code, const auto& spectrum, double scalingFactor) {
        c.nuclideNames.emplace_back(name);
        c.nuclideCodes.push_back(code);
        std::array<float, TDetectorModel::cEnergyChannels> stored{};
        double total = 0.0;
        for (int k = 0; k < TDetectorModel::cEnergyChannels; ++k) {
            stored[k] = static_cast<float>(spectrum[k]);
            total += spectrum[k];
        }
        c.nuclideSpectra.push_back(stored);
        c.nuclideCts.push_back(static_cast<float>(total));
        c.scalingFactors.push_back(static_cast<float>(scalingFactor));
    };
    // Nuclides come first, in model index order, each with the standard amount as its scaling
    // factor.
    for (int n = 0; n < cSimNuclideCount; ++n)
        add(TDetectorModel::nuclideName(n), TDetectorModel::nuclideCode(n), model.standardSpectrum(n, topKeV),
            TDetectorModel::cStandardAmount);
    // Every spectrum holds the cosmic continuum of the model, which a fit must see as a
    // component like the nuclides: its fitted amount is 1.
    add(TDetectorModel::cCosmicsName, TDetectorModel::cCosmicsCode, model.cosmicSpectrum(topKeV), 1.0);
    const auto& r = model.options().resolution;
    c.resolution = {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2])};
    // Sets the allowed range for stabPar[1] to ±20% of the nominal value. For example, a1 = 3.0
    // gives 2.4 to 3.6.
    c.stabInterval = {static_cast<float>(0.8 * nominal.a1), static_cast<float>(1.2 * nominal.a1)};
    return c;
}

// The order of the key calls here fixes the field order of the JSON object.
std::string simCalibrationJSON(const TSimCalibration& c) {
    std::string out;
    {
        // The writer lives in its own block so that its destructor flushes the buffer into out
        // before out is returned.
        TCalibrationJSONWriter w(out);
        // Adapters that let array() reuse the writer's value methods for each element type.
        auto real = [&w](float v) { w.real(v); };
        auto integer = [&w](int64_t v) { w.integer(v); };
        auto string = [&w](const std::string& v) { w.string(v); };
        w.text("{");
        w.key("FDetectorID");
        w.string(c.detectorID);
        w.key("FOcfGUID");
        w.string(c.ocfGUID);
        w.key("FCalibrationData");
        w.array(c.calibrationData, string);
        w.key("FMCAChannels");
        w.integer(c.mcaChannels);
        w.key("FStabPar");
        w.array(c.stabPar, real);
        w.key("FAnalysisWindow");
        w.array(c.analysisWindow, integer);
        w.key("FNuclideNames");
        w.array(c.nuclideNames, string);
        w.key("FNuclideCodes");
        w.array(c.nuclideCodes, integer);
        w.key("FNuclideCts");
        w.array(c.nuclideCts, real);
        w.key("FNuclideSpectra");
        // Each spectrum becomes an object holding a single Counts array rather than a bare array.
        w.array(c.nuclideSpectra, [&w, &real](const auto& spectrum) {
            w.text("{\"Counts\":");
            w.array(spectrum, real);
            w.text("}");
        });
        w.key("FLengthES");
        // FLengthES comes from the model's channel constant, which is also the length of every
        // stored spectrum.
        w.integer(TDetectorModel::cEnergyChannels);
        w.key("FScalingFactors");
        w.array(c.scalingFactors, real);
        w.key("FResolution");
        w.array(c.resolution, real);
        w.key("FDetectorType");
        w.integer(c.detectorType);
        w.key("FStabInterval");
        w.array(c.stabInterval, real);
        w.key("FToolDiameter");
        w.integer(c.toolDiameter);
        w.text("}");
    }
    return out;
}

// Fills a TGammaTools directly from the calibration, converting the string vectors to TStringList
// and the float spectra to TEnergySpectra. The two-element arrays are passed as brace-initialised
// pairs.
std::unique_ptr<TGammaTools> simCalibrationTools(const TSimCalibration& c) {
    auto tools = std::make_unique<TGammaTools>();
    TStringList data(true), names(true);
    for (const std::string& line : c.calibrationData) data.add(line);
    for (const std::string& name : c.nuclideNames) names.add(name);
    TEnergySpectra spectra;
    for (const auto& s : c.nuclideSpectra) {
        TEnergySpectrum e{};
        std::copy(s.begin(), s.end(), e.begin());
        spectra.push_back(e);
    }
    tools->SetOCFdata(c.detectorID, data, c.mcaChannels, c.stabPar, {c.analysisWindow[0], c.analysisWindow[1]}, 0,
                      names, c.nuclideCodes, c.nuclideCts, spectra, c.scalingFactors, c.resolution, c.detectorType,
                      0, c.toolDiameter, {c.stabInterval[0], c.stabInterval[1]});
    return tools;
}

}  // namespace qdat
