// The JSON form of a calibration, its (scrambled) string form and the text reports.
#include <charconv>
#include <cmath>

#include "gammatools/gammatools_GammaTools.h"
#include "platform/platform_encrypt.h"
#include "platform/platform_error.h"
#include "platform/platform_json.h"
#include "platform/platform_numberText.h"
#include "platform/platform_replacingFile.h"
#include "platform/platform_stream.h"

namespace qdat {

namespace {

// A single as the decimal form of its double value, up to 17 significant digits, "E" with
// an unpadded exponent; ".0" when the text has neither point nor exponent. JSON has no NaN
// or infinity: such a value (only a damaged binary file holds one) is written as 0.0.
void appendSingleText(std::string& out, float value) {
    // JSON cannot hold NaN or infinity, so a non-finite value is written as 0.0. Otherwise the
    // text is still valid JSON, and a reader sees a number rather than a parse error.
    if (!std::isfinite(value)) {
        out += "0.0";
        return;
    }
    char buf[40];
    // The float is widened to double and printed with up to 17 significant digits. For 0.1f this
    // gives "0.10000000149011612", so a reader gets back the same single. The conversion result is
    // ignored because 40 characters hold any general-format double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value),
                                   std::chars_format::general, 17);
    (void)ec;
    std::string_view text(buf, static_cast<size_t>(end - buf));
    size_t e = text.find('e');
    if (e == std::string_view::npos) {
        out += text;
        // A whole value prints without a point, for example 3.0f as "3", so ".0" is appended to
        // give "3.0".
        if (text.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    out += text.substr(0, e);
    out += 'E';
    std::string_view exponent = text.substr(e + 1);
    // Only a minus sign is kept. A plus sign is dropped, so "e+20" becomes "E20" and "e-08"
    // becomes "E-8".
    if (exponent.front() == '-') out += '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
}

// The key is written between quotes without escaping. Every caller passes a fixed field name.
void appendKey(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

// Quoting and escaping of the text are left to the JSON library's own writer.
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

// A JSON array of the values, each written by appendValue.
template <class Range, class Append>
void appendArray(std::string& out, const Range& values, Append appendValue) {
    out += '[';
    bool first = true;
    // Each element is taken by value and handed to appendValue. A comma goes before every element
    // but the first, so an empty range gives "[]".
    for (auto v : values) {
        if (!first) out += ',';
        first = false;
        appendValue(out, v);
    }
    out += ']';
}

template <class Range>
void appendSingles(std::string& out, const Range& values) {
    appendArray(out, values, [](std::string& o, float v) { appendSingleText(o, v); });
}

template <class Range>
void appendIntegers(std::string& out, const Range& values) {
    // Integers go through std::to_string, so they carry no point and no exponent.
    appendArray(out, values, [](std::string& o, auto v) { o += std::to_string(v); });
}

// --- reading ---

[[noreturn]] void conversionError(const TJSONValue& value, const char* target) {
    // The message names the JSON type actually found and the type that was expected.
    throw EQdatError("Conversion from " + std::string(value.typeName()) + " to " + target +
                     " is not supported");
}

const TJSONValue& element(const TJSONValue& array, std::string_view key, size_t index) {
    // A missing element raises with the key and the count needed. For example, asking for index 2
    // of "FStabPar" reports "fewer than 3 elements".
    if (index >= array.size()) {
        throw EQdatError("Index out of bounds in calibrationFromJSON: \"" + std::string(key) +
                         "\" has fewer than " + std::to_string(index + 1) + " elements.");
    }
    return array[index];
}

// nullptr for a missing or null member.
const TJSONValue* arrayMember(const TJSONValue& object, std::string_view key) {
    const TJSONValue* value = object.find(key);
    // A missing key and an explicit null are both treated as absent. Any value other than an array
    // raises a conversion error.
    if (value == nullptr || value->isNull()) return nullptr;
    if (!value->isArray()) conversionError(*value, "TJSONArray");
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
        // Exactly the first three elements are read. Fewer raise through element, extra ones are
        // ignored, and an absent key leaves all three at zero.
        for (size_t i = 0; i < par.size(); ++i) par[i] = element(*array, key, i).asSingle();
    }
    return par;
}

// Every spectrum must have exactly the scale's channels: a shorter one would be read beyond
// its end, a longer one would lose channels without notice.
TEnergySpectra readSpectra(const TJSONValue& object) {
    TEnergySpectra spectra;
    const TJSONValue* array = arrayMember(object, "FNuclideSpectra");
    // A calibration without "FNuclideSpectra" yields no spectra. SetOCFdata then raises if there
    // are nuclide codes.
    if (array == nullptr) return spectra;
    for (const TJSONValue& item : array->elements()) {
        if (!item.isObject()) conversionError(item, "TJSONObject");
        const TJSONValue* counts = item.find("Counts");
        // An item without "Counts" is skipped, not counted. It therefore does not advance the
        // spectrum number used in the error message below.
        if (counts == nullptr) continue;
        if (!counts->isArray()) conversionError(*counts, "TJSONArray");
        if (counts->size() != static_cast<size_t>(kEnergyChannels)) {
            throw EQdatError("Invalid standard spectrum " + std::to_string(spectra.size()) +
                             " in calibration: \"Counts\" holds " + std::to_string(counts->size()) +
                             " values, not " + std::to_string(kEnergyChannels) + ".");
        }
        TEnergySpectrum s{};
        // Each value is converted separately, so a non-numeric entry raises through asSingle.
        for (size_t k = 0; k < s.size(); ++k) s[k] = (*counts)[k].asSingle();
        spectra.push_back(s);
    }
    return spectra;
}

}  // namespace

std::string calibrationToJSON(const TGammaTools& c) {
    std::string out;
    // The reserve is a size guess of about 20 characters per spectrum value plus room for the
    // other fields. It only avoids repeated growth.
    out.reserve(4096 + c.NuclideSpectra().size() * kEnergyChannels * 20);
    // Keys are written in a fixed order with no whitespace. reservedDate, TypicalCountRate,
    // reservedInt and the file name are not part of this form.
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
    // The window is written as a two-element array [LLD, ULD] of channel numbers.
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
    // The scale length is always written as 300. calibrationFromValue does not read it back.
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
    // The interval is written as [Min, Max], matching the two elements read back by
    // calibrationFromValue.
    appendSingles(out, std::array<float, 2>{c.Stabinterval.Min, c.Stabinterval.Max});
    out += ',';
    appendKey(out, "FToolDiameter");
    out += std::to_string(c.ToolDiameter);
    out += '}';
    return out;
}

std::string calibrationToString(const TGammaTools& calibration, bool scrambled) {
    std::string json = calibrationToJSON(calibration);
    // The scrambled form is the whole JSON text passed through encryptString with the calibration
    // key. calibrationFromString undoes this with decryptString.
    return scrambled ? encryptString(json, calibrationKey()) : json;
}

namespace {

std::unique_ptr<TGammaTools> calibrationFromValue(const TJSONValue* parsed) {
    // A failed parse arrives here as nullptr and raises the same error as a non-object value.
    if (!parsed || !parsed->isObject()) throw EQdatError("Calibration text is not a JSON object");
    const TJSONValue& o = *parsed;

    // Read one by one in the table's order, so that the first fault is the one reported.
    const std::string detector = readRequired(o, "FDetectorID").asString();
    const TStringList calibrationData = readStrings(o, "FCalibrationData");
    const int32_t channels = readRequired(o, "FMCAChannels").asInteger();
    const TStabPar stabPars = readTriple(o, "FStabPar");
    TAnalysisWindow window;
    if (const TJSONValue* w = arrayMember(o, "FAnalysisWindow")) {
        window.LLD = element(*w, "FAnalysisWindow", 0).asInteger();
        window.ULD = element(*w, "FAnalysisWindow", 1).asInteger();
    }
    const TStringList names = readStrings(o, "FNuclideNames");
    const TIntArray codes = readIntegers(o, "FNuclideCodes");
    const TSingleArray counts = readSingles(o, "FNuclideCts");
    const TEnergySpectra spectra = readSpectra(o);
    const TSingleArray scalingFactors = readSingles(o, "FScalingFactors");
    const TStabPar resolution = readTriple(o, "FResolution");
    const int32_t detectorType = readRequired(o, "FDetectorType").asInteger();
    TSTabInterval interval;
    if (const TJSONValue* s = arrayMember(o, "FStabInterval")) {
        interval.Min = element(*s, "FStabInterval", 0).asSingle();
        interval.Max = element(*s, "FStabInterval", 1).asSingle();
    }
    const int32_t toolDiameter = readRequired(o, "FToolDiameter").asInteger();

    auto tools = std::make_unique<TGammaTools>();
    // The date and the typical count rate are absent from the JSON, so they are set to 0.
    // SetOCFdata raises if any per-nuclide list read above is shorter than the codes. For example,
    // 3 codes with 2 counts raise.
    tools->SetOCFdata(detector, calibrationData, channels, stabPars, window, 0.0, names, codes,
                      counts, spectra, scalingFactors, resolution, detectorType, 0.0f,
                      toolDiameter, interval);
    // The writer's name is taken as well, so that a string written here keeps its identifier.
    const TJSONValue* guid = o.find("FocfGUID");
    // "FocfGUID" is preferred when present and not null. Otherwise the "FOcfGUID" key written by
    // calibrationToJSON is used, and with neither the GUID stays as the new object left it.
    if (guid == nullptr || guid->isNull()) guid = o.find("FOcfGUID");
    if (guid != nullptr && !guid->isNull()) tools->OcfGUID = guid->asString();
    return tools;
}

}  // namespace

std::unique_ptr<TGammaTools> calibrationFromJSON(std::string_view text) {
    const std::optional<TJSONValue> parsed = TJSONValue::parse(text);
    // Text that does not parse is passed on as nullptr, so it raises instead of returning nullptr.
    return calibrationFromValue(parsed ? &*parsed : nullptr);
}

std::unique_ptr<TGammaTools> calibrationFromJSON(const TJSONValue& value) { return calibrationFromValue(&value); }

std::unique_ptr<TGammaTools> calibrationFromString(std::string_view text) {
    std::string current(text);
    std::optional<TJSONValue> parsed = TJSONValue::parse(current);
    // Plain, or scrambled once or twice.
    for (int unscrambled = 0; !parsed && unscrambled < 2; ++unscrambled) {
        current = decryptString(current, calibrationKey());
        parsed = TJSONValue::parse(current);
    }
    if (!parsed) return nullptr;
    if (parsed->isArray()) {
        // An object wrapped in an array: the text between the brackets.
        const size_t first = current.find('[');
        const size_t last = current.rfind(']');
        return calibrationFromJSON(std::string_view(current).substr(first + 1, last - first - 1));
    }
    return calibrationFromValue(&*parsed);
}

void TGammaTools::LoadFromString(const std::string& ocfString) {
    // The object version is marked 2019 before loading, and the JSON flag keeps its previous
    // value.
    setLoadedForm(2019, json_);
    std::unique_ptr<TGammaTools> loaded = calibrationFromString(ocfString);
    if (!loaded) {
        // Unreadable text only clears validState. All calibration fields keep their previous
        // values, but exceptions from a readable yet invalid object still propagate.
        validState = false;
        return;
    }
    // Only the fields the JSON form carries are taken over, and the fit engine is rebuilt from
    // them.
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
        // There may be fewer names than codes. A missing name is shown empty, and nuclides are
        // numbered from 1.
        const std::string name = i < NuclideNames.count() ? NuclideNames.get(i) : std::string();
        lines.add("Nuclide" + std::to_string(i + 1) + " = " + name);
    }
    return lines;
}

namespace {

const char* detectorTypeName(int32_t type) {
    // Only types 0 to 2 have names. Any other value, negative ones included, is reported as
    // "Unknown".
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
    // Every value is followed by a comma, the last included. For example, codes {1, 2} become
    // "1,2,".
    for (auto v : values) out += format(v) + ",";
    return out;
}

// UTF-8, every line ended by LF.
void writeTextFile(const std::string& path, const TStringList& lines) {
    TReplacingFile file(path);
    // The file is committed only after all the text has been written to it.
    writeBytes(file, lines.text());
    file.commit();
}

}  // namespace

void TGammaTools::SaveAsText(const std::string& filename, bool StoreSpectraToo, float PHI) const {
    TStringList lines(true);
    lines.add("Orvane Calibration File - ASCII export of calibration data");
    lines.add("OCF object version: \t1004 , Extended objectversion: \t2019");
    lines.add("OCF GUID: \t" + OcfGUID);
    lines.add("Detector ID: \t" + detectorID);
    // PHI is only reported in this header line. The counts and spectra written here are the stored
    // values.
    lines.add("PHI applied to scale spectra: \t" + fixedText(PHI, 3));
    lines.add("Calibration metadata: \t" + Calibrationdata.commaText());
    lines.add("MCA channels in original data: \t" + std::to_string(mcaChannels));
    lines.add("Stabilization parameter a0: \t" + fixedText(StabPars[0], 3));
    lines.add("Stabilization parameter a1: \t" + fixedText(StabPars[1], 3));
    lines.add("Stabilization parameter a2: \t" + fixedText(StabPars[2], 6));
    // The channel is multiplied by 10 to get keV, in 64 bits so a large stored channel cannot
    // overflow. For example, LLD 30 gives "300".
    lines.add("Analysis window LLD (keV): \t" + std::to_string(10 * static_cast<int64_t>(AnalysisWindow.LLD)));
    lines.add("Analysis window ULD (keV): \t" + std::to_string(10 * static_cast<int64_t>(AnalysisWindow.ULD)));
    lines.add("Allowed geometries: \t All");
    lines.add("Nuclides included: \t" + NuclideNames.commaText());
    lines.add("Nuclide codes: \t" +
              eachFollowedByComma(NuclideCodes_, [](int32_t v) { return std::to_string(v); }));
    lines.add("Nuclide counts: \t" +
              eachFollowedByComma(NuclideCts_, [](float v) { return fixedText(v, 3); }));
    lines.add("Nuclide scaling factors: \t" +
              eachFollowedByComma(Scalingfactors_, [](float v) { return fixedText(v, 3); }));
    lines.add("Resolution parameter c0: \t" + fixedText(Resolution[0], 5));
    lines.add("Resolution parameter c1: \t" + fixedText(Resolution[1], 5));
    lines.add("Resolution parameter c2: \t" + fixedText(Resolution[2], 5));
    lines.add(std::string("Detector Type: \t") + detectorTypeName(DetectorType));
    // The integer diameter is printed with one decimal place.
    lines.add("Tool diameter (mm): \t" + fixedText(ToolDiameter, 1));
    lines.add("Stabilization interval a1 minimum: \t" + fixedText(Stabinterval.Min, 2));
    lines.add("Stabilization interval a1 maximum: \t" + fixedText(Stabinterval.Max, 2));
    lines.add("Background concentrations (unused therefore unsaved)");
    writeTextFile(filename, lines);

    if (!StoreSpectraToo) return;
    // In the directory of filename, named after its file name without the last four
    // characters. Names come from calibration files: a "/" in one must not leave the folder.
    const size_t slash = filename.rfind('/');
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t baseLength = filename.size() - baseStart;
    // The stem keeps the directory part and drops the last four characters of the file name. For
    // example, "/d/cal.txt" gives "/d/cal" and then "/d/cal_K40.asc". A name shorter than four
    // characters leaves only the directory part.
    const std::string stem =
        filename.substr(0, baseStart) + filename.substr(baseStart, baseLength >= 4 ? baseLength - 4 : 0);
    for (int i = 0; i < getNoOfSS(); ++i) {
        std::string name = i < NuclideNames.count() ? NuclideNames.get(i) : std::string();
        for (char& ch : name) {
            // Slashes and NUL characters in the nuclide name become "_", so every spectrum file
            // stays in the directory of filename.
            if (ch == '/' || ch == '\0') ch = '_';
        }
        TStringList channels(true);
        // Each spectrum file holds one line per energy channel, 300 in all, with each value
        // formatted by numberToText.
        for (float v : NuclideSpectra_[static_cast<size_t>(i)]) channels.add(numberToText(v));
        writeTextFile(stem + "_" + name + ".asc", channels);
    }
}

}  // namespace qdat
