#pragma once
// Parsing templates: which sensors and quantities an import takes, and which sensor's spectra
// are the time base of the synchronization. Stored in ".parser" text files.
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "import/unit_regex.h"
#include "model/unit_recordQuantity.h"
#include "model/unit_recordSensor.h"
#include "model/unit_recordUnit.h"

namespace qdat {

class TRecordTemplateQuantity : public TRecordQuantity {
public:
    bool displayData = true;  // matching quantities are imported

    // The quantity members, then "displayData" (true when missing or null).
    bool readFromJSON(const TJSONValue& jsonValue) override;
    // The quantity's JSON text with "measureUnit", "measureUnitEx" and "displayData" added.
    // The unit labels are escaped like every other text member; without a unit the two
    // label members are left out (a reader then takes "Unknown").
    std::string getAsTemplateJSONString() const;
};

class TImportTemplate {
public:
    TImportTemplate() = default;  // empty lists and texts, useRegEx true
    TImportTemplate(const TImportTemplate&) = delete;
    TImportTemplate& operator=(const TImportTemplate&) = delete;
    ~TImportTemplate();  // quantities, then sensors, then units

    std::string synchronizer;
    std::string name;
    std::string description;
    bool useRegEx = true;  // never read from or written to a file
    std::vector<std::unique_ptr<TRecordSensor>> sensors;
    std::vector<std::unique_ptr<TRecordTemplateQuantity>> quantities;

    // The units the quantities refer to; owned by the template.
    const std::vector<std::unique_ptr<TRecordUnit>>& units() const { return units_; }
    TRecordUnit* addUnit(std::unique_ptr<TRecordUnit> unit);

    // "$PROGRAMDATA\Kelvor\" (backslashes as written), created with its parents if missing;
    // empty, and nothing created, when PROGRAMDATA is not set or empty.
    static std::string getTemplateStore();
    // getTemplateStore() + name + ".parser"; empty without a store.
    std::string defaultFilename() const;

    // Reads a template file into this empty template; a name that is no existing file is
    // looked up in the template store, if there is one. A FIFO or device is never opened.
    // False for a missing or unreadable file, an unreadable sensor line, fewer than 3 lines,
    // or a sensor-id or synchronizer pattern that is not a valid regular expression;
    // lastError() then says why.
    bool readFromFile(const std::string& filename);
    // The same on a stream; `templateName` becomes `name`.
    bool readFromStream(std::istream& stream, const std::string& templateName);
    // Throws EQdatError "Unable to create file <filename>." when the file cannot be written.
    // JSON texts are written as pure ASCII (\u escapes); the description and synchronizer
    // lines are plain text, written as UTF-8 when they hold characters outside ASCII.
    void writeToFile(const std::string& filename, bool serialsAsRegEx) const;
    void writeToStream(std::ostream& stream, bool serialsAsRegEx) const;

    // One sensor line: the JSON after the first "=" adds a sensor, its quantities and units.
    bool sensorFromString(std::string_view line);
    // The JSON text of one sensor line (without the name and "=").
    std::string sensorToString(const TRecordSensor& sensor) const;

    bool hasSensor(const TRecordSensor& sensor) const;
    // Whether the template lists the quantity (same sensor class, same label, matching sensor
    // id) with displayData true; the first matching entry decides.
    bool hasQuantity(const TRecordQuantity& quantity) const;
    // Regular-expression search of pattern in id when useRegEx is set, else exact equality.
    // Throws ERegexError for an invalid pattern or a match that hits the match limit.
    bool matchesId(std::string_view id, std::string_view pattern) const;

    // Why the last readFromFile / readFromStream failed; empty after a success.
    const std::string& lastError() const { return lastError_; }

private:
    const TRegex& compiled(std::string_view pattern) const;
    bool checkPatterns();

    std::vector<std::unique_ptr<TRecordUnit>> units_;
    std::string lastError_;
    // Each pattern is compiled once; the template is used by one thread at a time.
    mutable std::map<std::string, std::unique_ptr<TRegex>, std::less<>> regexCache_;
};

// Rewrites a JSON text as pure ASCII: control characters and every character above U+007F
// (all of which can only stand inside string literals) become escapes; invalid UTF-8 becomes
// \uFFFD.
std::string toASCIIJSON(std::string_view json);

}  // namespace qdat
