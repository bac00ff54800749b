#pragma once
// Rewrites lines of older acquisition software so that the importer can take them: a bare
// calibration record as the first line, borehole measurements, external data without a
// sensor description, GPS data without a description.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "model/unit_kelvorProject.h"
#include "platform/platform_json.h"

namespace qdat {

// Receives the lines the fixer injects (built-in sensor descriptions).
using TParserFunction = std::function<void(const std::string& line)>;

class TLegacyFixer {
public:
    explicit TLegacyFixer(TParserFunction parserFunction);

    bool externalDataMetaAdded = false;
    TKelvorProject* kelvorProject = nullptr;  // not owned

    // A first line (lineNr 0, the zero-based count of non-empty lines before it) that is no
    // JSON but a bare calibration record becomes a calibration line. True when `line` was
    // replaced; its new text is to be parsed.
    bool wrapBareCalibration(std::string& line, int64_t lineNr);
    // Examines the parsed line and possibly rewrites it in place; injected lines reach the
    // parser function before this returns. A line that cannot be rewritten as its kind asks
    // stays as it is. True when the line was rewritten.
    bool fix(TJSONValue& line);

    // The "eID" values the fixer's rules are for, told apart.
    enum class TRuleId : uint8_t { riOther, riBorehole, riExternal, riGps };
    static TRuleId ruleId(std::string_view eId) {
        if (eId == "BoreHoleMeasurement") return TRuleId::riBorehole;
        if (eId == "JSON_external") return TRuleId::riExternal;
        if (eId == "GPS_external") return TRuleId::riGps;
        return TRuleId::riOther;
    }
    // True for the "eID" values whose lines the fixer rewrites.
    static bool rewritesId(std::string_view eId) {
        const TRuleId rule = ruleId(eId);
        return rule == TRuleId::riBorehole || rule == TRuleId::riExternal;
    }
    // True when a GPS line without a sensor description has the built-in one injected before
    // it: while the project has no GPS_external quantity "Lat".
    static bool injectsGpsDescription(TKelvorProject* project);
    // Whether the fixer may rewrite a measurement line of this id (one without "MSGUID" and
    // "classID") or inject a description before it, given what the project holds now.
    static bool mayChangeLineOf(std::string_view eId, TKelvorProject* project) {
        return rewritesId(eId) || (ruleId(eId) == TRuleId::riGps && injectsGpsDescription(project));
    }

    // Sensor id given to borehole measurements, and the line identifier that brings its
    // description.
    static constexpr const char* stabSpectroId = "STABSPECTRO";
    static constexpr const char* boreholeGuid = "A3B10F94-9390-420C-8273-0500E07F1E2C";
    // The built-in descriptions, each a JSON array holding one sensor object.
    static const std::string& defaultStabSpectroDescription();
    static const std::string& defaultGpsDescription();
    // The description of the external sensor, one quantity per member of `values`; member
    // names are escaped, so the text is valid JSON whatever they hold.
    static std::string buildExternalSensorDescription(const TJSONValue& values);

private:
    bool fixBoreholeMeasurement(TJSONValue& line, const TJSONValue& element);
    bool fixExternalData(TJSONValue& line, const TJSONValue& element);
    bool addGpsDescription();

    TParserFunction parserFunction_;
};

// false when the member is absent or not an object; else true with the object.
bool tryGetObject(const TJSONValue& element, std::string_view name, const TJSONValue*& object);

}  // namespace qdat
