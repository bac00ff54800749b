// The JSON form of a calibration, its (scrambled) string form and the text reports.
#include <charconv>
#include <cmath>
#include <fstream>

#include "gammatools/gammatools_GammaTools.h"
#include "gammatools/gammatools_encrypt.h"
#include "platform/platform_error.h"
#include "platform/platform_json.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

// A single as the decimal form of its double value, up to 17 significant digits, "E" with
// an unpadded exponent; ".0" when the text has neither point nor exponent. JSON has no NaN
// or infinity: such a value (only a damaged binary file holds one) is written as 0.0.
void appendSingleText(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "0.0";
        return;
    }
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value),
                                   std::chars_format::general, 17);
    (void)ec;
    std::string_view text(buf, static_cast<size_t>(end - buf));
    size_t e = text.find('e');
    if (e == std::string_view::npos) {
        out += text;
        if (text.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    out += text.substr(0, e);
    out += 'E';
    std::string_view exponent = text.substr(e + 1);
    if (exponent.front() == '-') out += '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
}

void appendKey(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

void appendString(std::string& out, const std::string& text) {
    TJSONValue::makeString(text).writeTo(out);
}

void appendStrings(std::string& out, const TStringList& list) {
    out += '[';
    for (int i = 0; i < list.count(); ++i) {
        if (i > 0) out += ',';
        appendString(out, list.get(i));
    }
    out += ']';
}

template <class Range>
void appendSingles(std::string& out, const Range& values) {
    out += '[';
    bool first = true;
    for (float v : values) {
        if (!first) out += ',';
        first = false;
        appendSingleText(out, v);
    }
    out += ']';
}

template <class Range>
void appendIntegers(std::string& out, const Range& values) {
    out += '[';
    bool first = true;
    for (auto v : values) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(v);
    }
    out += ']';
}

// --- reading ---

const TJSONValue& element(const TJSONValue& array, std::string_view key, size_t index) {
    if (!array.isArray()) {
        throw EQdatError("Conversion from " + std::string(array.typeName()) + " to array is not supported");
    }
    if (index >= array.size()) {
        throw EQdatError("Array '" + std::string(key) + "' has fewer than " +
                         std::to_string(index + 1) + " elements");
    }
    return array[index];
}

const TJSONValue* arrayMember(const TJSONValue& object, std::string_view key) {
    const TJSONValue* value = object.find(key);
    if (value == nullptr || value->isNull()) return nullptr;
    if (!value->isArray()) {
        throw EQdatError("Conversion from " + std::string(value->typeName()) + " to array is not supported");
    }
    return value;
}

TStringList readStrings(const TJSONValue& object, std::string_view key) {
    TStringList list(true);
    if (const TJSONValue* array = arrayMember(object, key)) {
        for (const TJSONValue& v : array->elements()) list.add(v.asString());
    }
    return list;
}

TSingleArray readSingles(const TJSONValue& object, std::string_view key) {
    TSingleArray values;
    if (const TJSONValue* array = arrayMember(object, key)) {
        for (const TJSONValue& v : array->elements()) values.push_back(v.asSingle());
    }
    return values;
}

TIntArray readIntegers(const TJSONValue& object, std::string_view key) {
    TIntArray values;
    if (const TJSONValue* array = arrayMember(object, key)) {
        for (const TJSONValue& v : array->elements()) values.push_back(v.asInteger());
    }
    return values;
}

TStabPar readTriple(const TJSONValue& object, std::string_view key) {
    TStabPar par{};
    if (const TJSONValue* array = arrayMember(object, key)) {
        for (size_t i = 0; i < par.size(); ++i) par[i] = element(*array, key, i).asSingle();
    }
    return par;
}

TEnergySpectra readSpectra(const TJSONValue& object) {
    TEnergySpectra spectra;
    const TJSONValue* array = arrayMember(object, "FNuclideSpectra");
    if (array == nullptr) return spectra;
    for (const TJSONValue& item : array->elements()) {
        if (!item.isObject()) {
            throw EQdatError("Conversion from " + std::string(item.typeName()) + " to object is not supported");
        }
        const TJSONValue* counts = item.find("Counts");
        if (counts == nullptr) continue;
        if (!counts->isArray() || counts->size() != static_cast<size_t>(kEnergyChannels)) {
            throw EQdatError("Invalid standard spectrum in calibration: \"Counts\" must hold " +
                             std::to_string(kEnergyChannels) + " values");
        }
        TEnergySpectrum s{};
        for (size_t k = 0; k < s.size(); ++k) s[k] = (*counts)[k].asSingle();
        spectra.push_back(s);
    }
    return spectra;
}

bool parsesAsJSON(std::string_view text) { return TJSONValue::parse(text).has_value(); }

}  // namespace

std::string calibrationToJSON(const TGammaTools& c) {
    std::string out;
    out.reserve(4096 + c.NuclideSpectra().size() * kEnergyChannels * 20);
    out += '{';
    appendKey(out, "FDetectorID");
    appendString(out, c.detectorID);
    out += ',';
    appendKey(out, "FOcfGUID");
    appendString(out, c.OcfGUID);
    out += ',';
    appendKey(out, "FCalibrationData");
    appendStrings(out, c.Calibrationdata);
    out += ',';
    appendKey(out, "FMCAChannels");
    out += std::to_string(c.mcaChannels);
    out += ',';
    appendKey(out, "FStabPar");
    appendSingles(out, c.StabPars);
    out += ',';
    appendKey(out, "FAnalysisWindow");
    appendIntegers(out, std::array<int32_t, 2>{c.AnalysisWindow.LLD, c.AnalysisWindow.ULD});
    out += ',';
    appendKey(out, "FNuclideNames");
    appendStrings(out, c.NuclideNames);
    out += ',';
    appendKey(out, "FNuclideCodes");
    appendIntegers(out, c.NuclideCodes());
    out += ',';
    appendKey(out, "FNuclideCts");
    appendSingles(out, c.NuclideCts());
    out += ',';
    appendKey(out, "FNuclideSpectra");
    out += '[';
    for (size_t i = 0; i < c.NuclideSpectra().size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"Counts\":";
        appendSingles(out, c.NuclideSpectra()[i]);
        out += '}';
    }
    out += "],";
    appendKey(out, "FLengthES");
    out += std::to_string(kEnergyChannels);
    out += ',';
    appendKey(out, "FScalingFactors");
    appendSingles(out, c.Scalingfactors());
    out += ',';
    appendKey(out, "FResolution");
    appendSingles(out, c.Resolution);
    out += ',';
    appendKey(out, "FDetectorType");
    out += std::to_string(c.DetectorType);
    out += ',';
    appendKey(out, "FStabInterval");
    appendSingles(out, std::array<float, 2>{c.Stabinterval.Min, c.Stabinterval.Max});
    out += ',';
    appendKey(out, "FToolDiameter");
    out += std::to_string(c.ToolDiameter);
    out += '}';
    return out;
}

std::string calibrationToString(const TGammaTools& calibration, bool scrambled) {
    std::string json = calibrationToJSON(calibration);
    return scrambled ? encryptString(json, calibrationKey()) : json;
}

std::unique_ptr<TGammaTools> calibrationFromJSON(std::string_view text) {
    std::optional<TJSONValue> parsed = TJSONValue::parse(text);
    if (!parsed || !parsed->isObject()) throw EQdatError("Calibration text is not a JSON object");
    const TJSONValue& o = *parsed;

    const std::string detector = readRequired(o, "FDetectorID").asString();
    const int32_t channels = readRequired(o, "FMCAChannels").asInteger();
    const int32_t detectorType = readRequired(o, "FDetectorType").asInteger();
    const int32_t toolDiameter = readRequired(o, "FToolDiameter").asInteger();

    TAnalysisWindow window;
    if (const TJSONValue* w = arrayMember(o, "FAnalysisWindow")) {
        window.LLD = element(*w, "FAnalysisWindow", 0).asInteger();
        window.ULD = element(*w, "FAnalysisWindow", 1).asInteger();
    }
    TSTabInterval interval;
    if (const TJSONValue* s = arrayMember(o, "FStabInterval")) {
        interval.Min = element(*s, "FStabInterval", 0).asSingle();
        interval.Max = element(*s, "FStabInterval", 1).asSingle();
    }

    auto tools = std::make_unique<TGammaTools>();
    tools->SetOCFdata(detector, readStrings(o, "FCalibrationData"), channels,
                      readTriple(o, "FStabPar"), window, 0.0, readStrings(o, "FNuclideNames"),
                      readIntegers(o, "FNuclideCodes"), readSingles(o, "FNuclideCts"),
                      readSpectra(o), readSingles(o, "FScalingFactors"),
                      readTriple(o, "FResolution"), detectorType, 0.0f, toolDiameter, interval);
    // The writer's name is taken as well, so that a string written here keeps its identifier.
    const TJSONValue* guid = o.find("FocfGUID");
    if (guid == nullptr) guid = o.find("FOcfGUID");
    if (guid != nullptr && !guid->isNull()) tools->OcfGUID = guid->asString();
    return tools;
}

std::unique_ptr<TGammaTools> calibrationFromString(std::string_view text) {
    std::string current(text);
    if (!parsesAsJSON(current)) {
        current = decryptString(current, calibrationKey());
        if (!parsesAsJSON(current)) current = decryptString(current, calibrationKey());
    }
    std::optional<TJSONValue> parsed = TJSONValue::parse(current);
    if (!parsed) return nullptr;
    if (parsed->isArray()) {
        // An object wrapped in an array: the text between the brackets.
        const size_t first = current.find('[');
        const size_t last = current.rfind(']');
        return calibrationFromJSON(std::string_view(current).substr(first + 1, last - first - 1));
    }
    return calibrationFromJSON(current);
}

void TGammaTools::LoadFromString(const std::string& ocfString) {
    setLoadedForm(2019, json_);
    std::unique_ptr<TGammaTools> loaded = calibrationFromString(ocfString);
    if (!loaded) {
        validState = false;
        return;
    }
    copyJSONFieldsFrom(*loaded);
}

TStringList TGammaTools::getOCFinfoAsStrings() const {
    TStringList lines(true);
    lines.add("OCF file information");
    lines.add("Detector ID = " + detectorID);
    lines.add("Calibration data: ");
    for (int i = 0; i < Calibrationdata.count(); ++i) lines.add(Calibrationdata.get(i));
    lines.add("Number of standard spectra = " + std::to_string(getNoOfSS()));
    for (int i = 0; i < getNoOfSS(); ++i) {
        const std::string name = i < NuclideNames.count() ? NuclideNames.get(i) : std::string();
        lines.add("Nuclide" + std::to_string(i + 1) + " = " + name);
    }
    return lines;
}

namespace {

std::string fixed(double value, int decimals) {
    std::string pattern = "0";
    if (decimals > 0) pattern += "." + std::string(static_cast<size_t>(decimals), '0');
    return formatNumber(pattern, value);
}

const char* detectorTypeName(int32_t type) {
    switch (type) {
        case 0: return "NaI";
        case 1: return "CsI";
        case 2: return "BGO";
        default: return "Unknown";
    }
}

template <class Range, class Format>
std::string eachFollowedByComma(const Range& values, Format format) {
    std::string out;
    for (auto v : values) out += format(v) + ",";
    return out;
}

void writeTextFile(const std::string& path, const TStringList& lines) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw EQdatError("Cannot create file \"" + path + "\"");
    for (int i = 0; i < lines.count(); ++i) file << lines.get(i) << '\n';
    file.close();
    if (!file) throw EQdatError("Cannot write file \"" + path + "\"");
}

}  // namespace

void TGammaTools::SaveAsText(const std::string& filename, bool StoreSpectraToo, float PHI) const {
    TStringList lines(true);
    lines.add("Orvane Calibration File - ASCII export of calibration data");
    lines.add("OCF object version: \t1004 , Extended objectversion: \t2019");
    lines.add("OCF GUID: \t" + OcfGUID);
    lines.add("Detector ID: \t" + detectorID);
    lines.add("PHI applied to scale spectra: \t" + fixed(PHI, 3));
    lines.add("Calibration metadata: \t" + Calibrationdata.commaText());
    lines.add("MCA channels in original data: \t" + std::to_string(mcaChannels));
    lines.add("Stabilization parameter a0: \t" + fixed(StabPars[0], 3));
    lines.add("Stabilization parameter a1: \t" + fixed(StabPars[1], 3));
    lines.add("Stabilization parameter a2: \t" + fixed(StabPars[2], 6));
    lines.add("Analysis window LLD (keV): \t" + std::to_string(10 * static_cast<int64_t>(AnalysisWindow.LLD)));
    lines.add("Analysis window ULD (keV): \t" + std::to_string(10 * static_cast<int64_t>(AnalysisWindow.ULD)));
    lines.add("Allowed geometries: \t All");
    lines.add("Nuclides included: \t" + NuclideNames.commaText());
    lines.add("Nuclide codes: \t" +
              eachFollowedByComma(NuclideCodes_, [](int32_t v) { return std::to_string(v); }));
    lines.add("Nuclide counts: \t" +
              eachFollowedByComma(NuclideCts_, [](float v) { return fixed(v, 3); }));
    lines.add("Nuclide scaling factors: \t" +
              eachFollowedByComma(Scalingfactors_, [](float v) { return fixed(v, 3); }));
    lines.add("Resolution parameter c0: \t" + fixed(Resolution[0], 5));
    lines.add("Resolution parameter c1: \t" + fixed(Resolution[1], 5));
    lines.add("Resolution parameter c2: \t" + fixed(Resolution[2], 5));
    lines.add(std::string("Detector Type: \t") + detectorTypeName(DetectorType));
    lines.add("Tool diameter (mm): \t" + fixed(ToolDiameter, 1));
    lines.add("Stabilization interval a1 minimum: \t" + fixed(Stabinterval.Min, 2));
    lines.add("Stabilization interval a1 maximum: \t" + fixed(Stabinterval.Max, 2));
    lines.add("Background concentrations (unused therefore unsaved)");
    writeTextFile(filename, lines);

    if (!StoreSpectraToo) return;
    // In the directory of filename, named after its file name without the last four
    // characters. Names come from calibration files: a "/" in one must not leave the folder.
    const size_t slash = filename.rfind('/');
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t baseLength = filename.size() - baseStart;
    const std::string stem =
        filename.substr(0, baseStart) + filename.substr(baseStart, baseLength >= 4 ? baseLength - 4 : 0);
    for (int i = 0; i < getNoOfSS(); ++i) {
        std::string name = i < NuclideNames.count() ? NuclideNames.get(i) : std::string();
        for (char& ch : name) {
            if (ch == '/' || ch == '\0') ch = '_';
        }
        TStringList channels(true);
        for (float v : NuclideSpectra_[static_cast<size_t>(i)]) channels.add(numberToText(v));
        writeTextFile(stem + "_" + name + ".asc", channels);
    }
}

}  // namespace qdat
