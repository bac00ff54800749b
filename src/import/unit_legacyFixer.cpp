#include "import/unit_legacyFixer.h"

#include "platform/platform_error.h"

#include <array>

#include "platform/platform_encrypt.h"
#include "platform/platform_jsonEscape.h"

namespace qdat {

namespace {

// One measure of a built-in sensor description, held as texts that sensorDescription writes out;
// the number fields are pasted unquoted, so each must already be a valid JSON number text.
struct TQuantityText {
    const char* label;
    const char* descriptor;
    const char* type;
    const char* unit;    // nullptr: member absent
    const char* unitEx;  // nullptr: member absent
    const char* low;     // number texts; nullptr: member absent
    const char* high;
    const char* resolution;
    const char* accuracy;
    bool syncMethod0;    // carries "synchronisation_method":0
};

// `head` must be the sensor object's own members, comma-separated and without braces, since it is
// pasted between "{" and the sensorMeasures member. Each quantity always gets label, descriptor
// and type, and the other members only when non-null. For example, the Total entry yields
// {"measureLabel":"Total",...,"measureUnit":"cnts","measureUnitEx":"count(s)","measureLow":0,"measureHigh":4294967295,...}.
std::string sensorDescription(std::string_view head, const TQuantityText* quantities, size_t count) {
    std::string out = "[{";
    out += head;
    out += ",\"sensorMeasures\":[";
    for (size_t i = 0; i < count; ++i) {
        const TQuantityText& q = quantities[i];
        if (i > 0) out += ',';
        out += "{\"measureLabel\":";
        jePlainJSON.appendQuoted(out, q.label);
        out += ",\"measureDescriptor\":";
        jePlainJSON.appendQuoted(out, q.descriptor);
        out += ",\"measureType\":";
        jePlainJSON.appendQuoted(out, q.type);
        // Escaped and quoted; an empty text, as in the A1 entry, still yields "measureUnit":"",
        // while nullptr leaves the member out.
        auto text = [&](const char* key, const char* value) {
            if (value == nullptr) return;
            out += ",\"";
            out += key;
            out += "\":";
            jePlainJSON.appendQuoted(out, value);
        };
        // Appended verbatim, so "1e-7" stays a JSON number rather than a string.
        auto number = [&](const char* key, const char* value) {
            if (value == nullptr) return;
            out += ",\"";
            out += key;
            out += "\":";
            out += value;
        };
        text("measureUnit", q.unit);
        text("measureUnitEx", q.unitEx);
        number("measureLow", q.low);
        number("measureHigh", q.high);
        number("measureResolution", q.resolution);
        number("measureAccuracy", q.accuracy);
        // Only the activity concentrations and their uncertainties set this flag.
        if (q.syncMethod0) out += ",\"synchronisation_method\":0";
        out += '}';
    }
    out += "]}]";
    return out;
}

constexpr const char* maxCount = "4294967295";
constexpr const char* bqkg = "Bq/kg";
constexpr const char* bqkgEx = "Bequerelperkilogram";

// Order here is the order of sensorMeasures; the labels K40 to sCs137 match the member names
// fixBoreholeMeasurement writes, so the rewritten values find their measures.
const TQuantityText stabSpectroQuantities[] = {
    {"Depth", "Depthofmeasurement", "number", "s", "meter(m)", "0", maxCount, "0.01", "0.01", false},
    {"Livetime", "Timethesensoractuallymeasured", "number", "s", "second(s)", "0", maxCount, "0.001", "0.001", false},
    {"Realtime", "Timethemeasurementtook", "number", "s", "second(s)", "0", maxCount, "0.001", "0.001", false},
    {"Total", "Totalcountsinsidethespectrum", "number", "cnts", "count(s)", "0", maxCount, "1", "1", false},
    {"Cosmics", "Detectedcountsabovethelastchannel", "number", "cnts", "count(s)", "0", maxCount, "1", "1", false},
    {"K40", "Activityconcentrationsforpotassium-40", "array", bqkg, bqkgEx, nullptr, nullptr, "0.001", "0.001", true},
    {"sK40", "Uncertaintyofactivityconcentrationsforpotassium-40", "array", bqkg, bqkgEx, nullptr, nullptr, "0.001",
     "0.001", true},
    {"U238", "Activityconcentrationsforuranium-238", "array", bqkg, bqkgEx, nullptr, nullptr, "0.001", "0.001", true},
    {"sU238", "Uncertaintyofactivityconcentrationsforuranium-238", "array", bqkg, bqkgEx, nullptr, nullptr, "0.001",
     "0.001", true},
    {"Th232", "Activityconcentrationsforthorium-232", "array", bqkg, bqkgEx, nullptr, nullptr, "0.001", "0.001", true},
    {"sTh232", "Uncertaintyofactivityconcentrationsforthorium-232", "array", bqkg, bqkgEx, nullptr, nullptr, "0.001",
     "0.001", true},
    {"Cs137", "Activityconcentrationsforcesium-137", "array", bqkg, bqkgEx, nullptr, nullptr, "0.001", "0.001", true},
    {"sCs137", "Uncertaintyofactivityconcentrationsforcesium-137", "array", bqkg, bqkgEx, nullptr, nullptr, "0.001",
     "0.001", true},
    {"A1", "A1stabilizationparameter", "number", "", "", nullptr, nullptr, "0.01", "0.01", false},
    {"Q", "Qualityoffitindication", "number", "", "", "0", nullptr, "0.001", "0.001", false},
    {"StabSpectrum", "Astabilizedgamma-rayspectrum", "array", "cnts", "count(s)", "0", maxCount, "0.001", "0.001",
     false},
};

// Carried into the project and never read by the program.
constexpr const char* mcaConfig =
    "{\"SerialNumber\":\"\",\"FirmwareVersion\":\"\",\"HardwareVersion\":\"\",\"HighVoltage\":0,"
    "\"Channels\":512,\"Polarity\":\"positive\",\"Gain\":1,\"ShapingTime\":1,\"FlatTopTime\":0.5}";
// Pasted verbatim as the sensor's "KelvorConfig" member, so it must stay one complete JSON object
// text.
constexpr const char* kelvorConfig =
    "{\"ShowHints\":false,\"IncludeInputSpectrum\":false,\"CalibrationFolder\":\"\",\"CalibrationFile\":\"\","
    "\"Fit\":\"NNLS\",\"Processing\":\"Stabilize\",\"SmartFit\":false,\"RepeatedFit\":false,"
    "\"ConditionalFit\":false,\"Windows\":{\"K40\":{\"Lower\":137,\"Upper\":157},"
    "\"U238\":{\"Lower\":166,\"Upper\":186},\"Th232\":{\"Lower\":241,\"Upper\":281},"
    "\"Cs137\":{\"Lower\":60,\"Upper\":72}}}";

// Date has neither resolution nor accuracy, and noSat and hDOP have no unitEx, so those members
// are left out of their measure objects.
const TQuantityText gpsQuantities[] = {
    {"Date", "Date from the GPS", "number", "UTM", "Milliseconds since 1970", nullptr, nullptr, nullptr, nullptr,
     false},
    {"Lat", "Latitude = Geographic coordinate that specifies the north-south position seen from the equator",
     "number", "degree", "degree as seen from the equator", nullptr, nullptr, "1e-7", "1e-7", false},
    {"Lon",
     "Longitude = Geographic coordinate that specifies the east-west position seen from the Royal Observatory, "
     "Greenwich, England",
     "number", "degree", "degree as seen from Greenwich", nullptr, nullptr, "1e-7", "1e-7", false},
    {"Height", "Altitude above the ground", "number", "meter", "Meter above the ground", nullptr, nullptr, "0.001",
     "0.001", false},
    {"HeightMSL", "Height above mean sea level", "number", "meter", "Meter above mean sea level", nullptr, nullptr,
     "0.001", "0.001", false},
    {"noSat", "Number of sats used in fix", "number", "", nullptr, nullptr, nullptr, "1", "1", false},
    {"hDOP", "horizontal dillution of precision", "number", "", nullptr, nullptr, nullptr, "0.01", "0.01", false},
};

// A string member's text; empty when absent or not a string.
std::string stringMember(const TJSONValue& element, std::string_view name) {
    const TJSONValue* member = element.find(name);
    return member != nullptr && member->isString() ? member->asString() : std::string();
}

// The line the rewrite leaves: its first element alone.
TJSONValue wrapLine(TJSONValue element) {
    TJSONValue out = TJSONValue::makeArray();
    out.addElement(std::move(element));
    return out;
}

// Index of the first member named `name`, or the member count.
size_t memberIndex(const TJSONValue& object, std::string_view name) {
    const auto& members = object.members();
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i].first == name) return i;
    return members.size();
}

// A copy of the object without the members at the given indexes.
TJSONValue objectWithout(const TJSONValue& object, std::initializer_list<size_t> skip) {
    // Member order is kept; an index equal to the member count, which memberIndex gives for an
    // absent name, skips nothing.
    TJSONValue out = TJSONValue::makeObject();
    const auto& members = object.members();
    for (size_t i = 0; i < members.size(); ++i) {
        bool skipped = false;
        for (size_t s : skip) skipped = skipped || s == i;
        if (!skipped) out.addMember(members[i].first, members[i].second);
    }
    return out;
}

// The element with its first "v" replaced by newValues; every "eID" is dropped when newEId
// is given, and the new one appended.
TJSONValue rebuildElement(const TJSONValue& element, TJSONValue newValues, const char* newEId) {
    // Called only after tryGetObject found "v", so vIndex is its first occurrence; any later
    // duplicate "v" is copied unchanged.
    TJSONValue out = TJSONValue::makeObject();
    const size_t vIndex = memberIndex(element, "v");
    const auto& members = element.members();
    for (size_t i = 0; i < members.size(); ++i) {
        if (i == vIndex)
            out.addMember("v", std::move(newValues));
        else if (newEId == nullptr || members[i].first != "eID")
            out.addMember(members[i].first, members[i].second);
    }
    // The new eID goes after all other members. For example,
    // {"eID":"BoreHoleMeasurement","v":{...}} becomes {"v":{...},"eID":"STABSPECTRO"}.
    if (newEId != nullptr) out.addMember("eID", TJSONValue::makeString(newEId));
    return out;
}

// The first `count` elements are numbers that a single can hold, as the rewrite takes them.
bool numbersAt(const TJSONValue& array, size_t count) {
    // Each element's asSingle is tried here, so the conversions in fixBoreholeMeasurement cannot
    // throw; a number the single cannot hold makes the check false instead.
    if (!array.isArray() || array.size() < count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!array[i].isNumber()) return false;
        try {
            static_cast<void>(array[i].asSingle());
        } catch (const EQdatError&) {
            return false;
        }
    }
    return true;
}

}  // namespace

// `object` is written only on success, so a caller's nullptr stays when this returns false.
bool tryGetObject(const TJSONValue& element, std::string_view name, const TJSONValue*& object) {
    const TJSONValue* member = element.find(name);
    if (member == nullptr || !member->isObject()) return false;
    object = member;
    return true;
}

// "objectVersion" is a text member of the sensor record, and the sensor reader takes only a
// JSON string for it: the built-in descriptions give version 1 as the text "1".

const std::string& TLegacyFixer::defaultStabSpectroDescription() {
    // Built once on the first call; sensorConfig nests the same mcaConfig text twice, as MCAconfig
    // and as SpectrumParserconfig.
    static const std::string text = sensorDescription(
        std::string("\"objectVersion\":\"1.0\",\"eID\":\"STABSPECTRO\",\"classID\":\"Kelvor\",\"sensorConfig\":{") +
            "\"MCAconfig\":" + mcaConfig + ",\"KelvorConfig\":" + kelvorConfig +
            ",\"SpectrumParserconfig\":" + mcaConfig + "}",
        stabSpectroQuantities, std::size(stabSpectroQuantities));
    return text;
}

const std::string& TLegacyFixer::defaultGpsDescription() {
    static const std::string text = sensorDescription(
        "\"classID\":\"GPS\",\"eID\":\"GPS_external\",\"objectVersion\":\"1\",\"sensorConfig\":{\"Enabled\":true,"
        "\"ID\":\"GPS\",\"eID\":\"GPS_external\",\"interval\":200,\"port\":\"External-serial\","
        "\"type\":\"External-Serial\"}",
        gpsQuantities, std::size(gpsQuantities));
    return text;
}

std::string TLegacyFixer::buildExternalSensorDescription(const TJSONValue& values) {
    // eID JSON_external is the id that riExternal keys on. Each member of `values` becomes a
    // number measure named after it, whatever its actual type: {"a":1,"b":[2]} gives two measures,
    // "a" and "b". An empty object gives an empty sensorMeasures array.
    std::string out =
        "[{\"classID\":\"External\",\"eID\":\"JSON_external\",\"objectVersion\":\"1\","
        "\"sensorConfig\":{\"Generator\":\"qDAT parser\"},\"sensorMeasures\":[";
    bool first = true;
    for (const auto& member : values.members()) {
        if (!first) out += ',';
        first = false;
        out += "{\"measureDescriptor\":\"External\",\"measureLabel\":";
        jePlainJSON.appendQuoted(out, member.first);
        out += ",\"measureType\":\"number\",\"measureUnit\":\"unknown\",\"measureUnitEx\":\"unknown\","
               "\"measureAccuracy\":1e-07}";
    }
    out += "]}]";
    return out;
}

TLegacyFixer::TLegacyFixer(TParserFunction parserFunction) : parserFunction_(std::move(parserFunction)) {}

bool TLegacyFixer::wrapBareCalibration(std::string& line, int64_t lineNr) {
    // Only the first non-empty line can be a bare record.
    if (lineNr != 0) return false;
    // The line counts as a bare record only when unscrambleToJSON yields a value with fixerKeys(),
    // the lambda accepting just a one-element array whose element has an FToolDiameter member;
    // anything else leaves the text untouched.
    const bool bareRecord = unscrambleToJSON(line, fixerKeys(), [](const TJSONValue& plain) {
                                return plain.isArray() && plain.size() == 1 &&
                                       plain[0].find("FToolDiameter") != nullptr;
                            }).has_value();
    if (!bareRecord) return false;
    // Escaped, so that the stored text is the line itself whatever characters it holds.
    std::string wrapped = "[{\"ocf_name\":\"Unknown\",\"encrypted_ocf_string\":";
    // The stored value is the line's original text, not its unscrambled JSON.
    jePlainJSON.appendQuoted(wrapped, line);
    wrapped += "}]";
    line = std::move(wrapped);
    return true;
}

// The rules look at the line's first element; one that is no object matches none.
bool TLegacyFixer::fix(TJSONValue& line) {
    // Empty or non-array lines pass through unchanged and return false.
    if (!line.isArray() || line.size() == 0) return false;
    const TJSONValue& element = line[0];
    const TRuleId eId = ruleId(stringMember(element, "eID"));
    // The GUID test is independent of eID and runs for every line that carries it, before any
    // rule, so the STABSPECTRO description reaches the parser ahead of a rewritten borehole line.
    if (stringMember(element, "MSGUID") == boreholeGuid) parserFunction_(defaultStabSpectroDescription());
    // The rules below are told apart by the element's original "eID"; a borehole line that
    // is rewritten is no longer any of the others.
    const TJSONValue* values = nullptr;
    if (eId == TRuleId::riBorehole) return fixBoreholeMeasurement(line, element);
    // An external line whose "v" is no object is left alone and returns false.
    if (eId == TRuleId::riExternal && tryGetObject(element, "v", values)) return fixExternalData(line, element);
    // GPS lines are never rewritten: at most a description is injected, and fix returns false
    // either way.
    if (eId == TRuleId::riGps && element.find("classID") == nullptr) addGpsDescription();
    return false;
}

// Needs "v" with arrays "AConc" and "SConc" of at least three numbers (four of "SConc" when
// "AConc" has four); any other borehole line is left unchanged for the importer.
bool TLegacyFixer::fixBoreholeMeasurement(TJSONValue& line, const TJSONValue& element) {
    // Absence of AConc or SConc shows as the member count that memberIndex returns.
    const TJSONValue* values = nullptr;
    if (!tryGetObject(element, "v", values)) return false;
    const size_t aIndex = memberIndex(*values, "AConc");
    const size_t sIndex = memberIndex(*values, "SConc");
    if (aIndex == values->size() || sIndex == values->size()) return false;
    const TJSONValue& aConc = values->members()[aIndex].second;
    const TJSONValue& sConc = values->members()[sIndex].second;
    // Four values when AConc has more than three elements, and then SConc needs four as well. For
    // example, AConc of 5 numbers with SConc of 3 fails numbersAt(sConc, 4), and the line stays
    // unchanged.
    const size_t count = aConc.isArray() && aConc.size() > 3 ? 4 : 3;
    if (!numbersAt(aConc, count) || !numbersAt(sConc, count)) return false;

    static constexpr std::array<const char*, 4> names = {"K40", "U238", "Th232", "Cs137"};
    static constexpr std::array<const char*, 4> sigmaNames = {"sK40", "sU238", "sTh232", "sCs137"};
    // AConc and SConc are removed, and the pairs are appended after the remaining members: K40,
    // sK40, U238, sU238, Th232, sTh232, with Cs137 and sCs137 only when count is 4.
    TJSONValue newValues = objectWithout(*values, {aIndex, sIndex});
    for (size_t i = 0; i < count; ++i) {
        // Values pass through single precision, so 0.1 is stored as the double nearest the float
        // 0.1.
        newValues.addMember(names[i], TJSONValue::makeNumber(static_cast<double>(aConc[i].asSingle())));
        newValues.addMember(sigmaNames[i], TJSONValue::makeNumber(static_cast<double>(sConc[i].asSingle())));
    }
    // The new eID is STABSPECTRO, so the line matches the description injected for the borehole
    // GUID.
    line = wrapLine(rebuildElement(element, std::move(newValues), stabSpectroId));
    return true;
}

bool TLegacyFixer::fixExternalData(TJSONValue& line, const TJSONValue& element) {
    const TJSONValue* values = nullptr;
    if (!tryGetObject(element, "v", values)) return false;
    // Without an object "data", v is kept as is. With one, data's members are moved up into v
    // after v's other members: {"t":1,"data":{"x":2}} becomes {"t":1,"x":2}. A name present in
    // both is kept twice.
    TJSONValue newValues = *values;
    const TJSONValue* data = nullptr;
    if (tryGetObject(*values, "data", data)) {
        newValues = objectWithout(*values, {memberIndex(*values, "data")});
        for (const auto& member : data->members()) newValues.addMember(member.first, member.second);
    }
    // Only the first external line's members describe the sensor; later lines with other members
    // add no measures.
    if (!externalDataMetaAdded) {
        externalDataMetaAdded = true;
        parserFunction_(buildExternalSensorDescription(newValues));
    }
    // nullptr keeps the line's own eID, JSON_external.
    line = wrapLine(rebuildElement(element, std::move(newValues), nullptr));
    return true;
}

bool TLegacyFixer::injectsGpsDescription(TKelvorProject* project) {
    // With no project attached the description is always injected; otherwise it is injected only
    // while the project lacks the GPS_external quantity Lat.
    return project == nullptr || project->getQuantity("GPS_external", "Lat", false) == nullptr;
}

bool TLegacyFixer::addGpsDescription() {
    if (!injectsGpsDescription(kelvorProject)) return false;
    parserFunction_(defaultGpsDescription());
    return true;
}

}  // namespace qdat
