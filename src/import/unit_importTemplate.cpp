/*
 * Reads, writes and queries import templates. A template is a text file with a "Description="
 * line, a "Synchronizer=" line and one "name=JSON" line per sensor, where the JSON carries a
 * sensorMeasures array of quantities with their unit labels and displayData flag. The template
 * owns its sensors, quantities and units; quantities point at their sensor and unit. Templates may
 * be found by bare name in a store under PROGRAMDATA. hasSensor() and hasQuantity() match sensor
 * IDs either exactly or, with useRegEx, against cached compiled patterns, which checkPatterns()
 * compiles when a template is read.
 */
#include "import/unit_importTemplate.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_jsonEscape.h"
#include "platform/platform_numberText.h"
#include "platform/platform_replacingFile.h"
#include "platform/platform_textReader.h"

namespace qdat {

namespace {

constexpr std::string_view descriptionPrefix = "Description=";
constexpr std::string_view synchronizerPrefix = "Synchronizer=";

// Lets callers append members to a serialized JSON object by dropping its final brace and writing
// a new one.
void removeClosingBrace(std::string& json) {
    if (!json.empty() && json.back() == '}') json.pop_back();
}

// The file's name without directory and extension; both separators count, since the
// template store is spelled with backslashes.
std::string baseNameWithoutExtension(const std::string& path) {
    // Example: "C:\x\a.b.parser" gives "a.b"; only the last extension is removed.
    const size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    return base;
}

}  // namespace

// The output is reserved at the input size only; jeASCIIText may write more.
std::string toASCIIJSON(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    jeASCIIText.append(out, json);
    return out;
}

bool TRecordTemplateQuantity::readFromJSON(const TJSONValue& jsonValue) {
    // The base fields are read first; a missing displayData counts as true.
    const bool result = TRecordQuantity::readFromJSON(jsonValue);
    displayData = readBoolean(jsonValue, "displayData", true);
    return result;
}

// The quantity's JSON is reopened to add the unit labels, only when a unit is set, and
// displayData, then closed again, so sensorFromString can read them back.
std::string TRecordTemplateQuantity::getAsTemplateJSONString() const {
    std::string out = asJSONString();
    removeClosingBrace(out);
    if (qUnit != nullptr) {
        out += ",\"measureUnit\":\"";
        appendJSONSafe(out, qUnit->uLabel);
        out += "\",\"measureUnitEx\":\"";
        appendJSONSafe(out, qUnit->uLabelEx);
        out += '"';
    }
    out += ",\"displayData\":";
    out += displayData ? "true" : "false";
    out += '}';
    return out;
}

TImportTemplate::~TImportTemplate() {
    // Quantities, which point at sensors and units, are released before those.
    quantities.clear();
    sensors.clear();
    units_.clear();
}

TRecordUnit* TImportTemplate::addUnit(std::unique_ptr<TRecordUnit> unit) {
    units_.push_back(std::move(unit));
    // The pointer stays valid while the template lives: growing the vector moves the unique_ptrs,
    // not the units.
    return units_.back().get();
}

std::string TImportTemplate::getTemplateStore() {
    // Without the setting there is no store: "\Kelvor\" alone would be a folder of that
    // name wherever the program happens to run.
    const std::string programData = getEnvironmentVariable("PROGRAMDATA");
    // An empty store makes defaultFilename() empty and keeps readFromFile() from looking for bare
    // names.
    if (programData.empty()) return std::string();
    const std::string store = programData + "\\Kelvor\\";
    std::error_code ec;
    // Errors are kept in ec and ignored.
    std::filesystem::create_directories(store, ec);  // a store that cannot be made just holds nothing
    return store;
}

std::string TImportTemplate::defaultFilename() const {
    const std::string store = getTemplateStore();
    return store.empty() ? std::string() : store + name + ".parser";
}

bool TImportTemplate::readFromFile(const std::string& filename) {
    lastError_.clear();
    std::string path = filename;
    // Opening a FIFO or a device for reading can wait for ever.
    if (fileExists(path) && !regularFileExists(path)) {
        lastError_ = "Template file " + filename + " is not a regular file.";
        return false;
    }
    // A name that is not a file is looked up in the store: "Boat" becomes the store path plus
    // "Boat.parser".
    if (!regularFileExists(path)) {
        const std::string store = getTemplateStore();
        if (!store.empty()) path = store + filename + ".parser";
    }
    if (!regularFileExists(path)) {
        lastError_ = "Template file " + filename + " does not exist.";
        return false;
    }
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        lastError_ = "Unable to open file " + path + ".";
        return false;
    }
    // The template's name is taken from the file that was actually opened, without directory and
    // extension.
    return readFromStream(file, baseNameWithoutExtension(path));
}

bool TImportTemplate::readFromStream(std::istream& stream, const std::string& templateName) {
    lastError_.clear();
    name = templateName;
    TTextReader reader(stream);
    std::string line;
    bool ok = true;
    size_t lineCount = 0;
    size_t badLine = 0;
    try {
        // Description and synchronizer lines may appear anywhere. After the first unreadable
        // sensor line, later lines are still counted but no longer parsed, so badLine names the
        // first failure.
        while (reader.readLine(line)) {
            ++lineCount;
            if (line.starts_with(descriptionPrefix)) {
                description = line.substr(descriptionPrefix.size());
            } else if (line.starts_with(synchronizerPrefix)) {
                synchronizer = line.substr(synchronizerPrefix.size());
            } else if (ok) {
                ok = sensorFromString(line);
                if (!ok) badLine = lineCount;
            }
        }
    } catch (const EQdatError& e) {  // the file fails, as a disk can
        // lineCount + 1 is the line whose reading threw.
        lastError_ = std::string(e.what()) + " on line " + std::to_string(lineCount + 1) + " of template " + name + ".";
        return false;
    }
    if (!ok) {
        lastError_ = "Unreadable sensor line " + std::to_string(badLine) + " in template " + name + ".";
        return false;
    }
    // Only the number of lines is checked, not their kind.
    if (lineCount <= 2) {
        lastError_ = "The template " + name + " has fewer than 3 lines.";
        return false;
    }
    return checkPatterns();
}

// A template whose patterns do not compile is refused as a whole, naming the pattern.
bool TImportTemplate::checkPatterns() {
    if (!useRegEx) return true;
    try {
        // Compiling fills regexCache_, so later matches reuse these patterns.
        for (const auto& sensor : sensors) static_cast<void>(compiled(sensor->eId));
        static_cast<void>(compiled(synchronizer));
    } catch (const ERegexError& e) {
        lastError_ = std::string(e.what()) + " (template " + name + ")";
        return false;
    }
    return true;
}

bool TImportTemplate::sensorFromString(std::string_view line) {
    const size_t eq = line.find('=');
    // The sensor's name before the first '=' is not used; a line without '=' is parsed whole.
    const std::string_view text = eq == std::string_view::npos ? line : line.substr(eq + 1);
    const std::optional<TJSONValue> json = TJSONValue::parse(text);
    if (!json) return false;
    try {
        auto sensor = std::make_unique<TRecordSensor>();
        sensor->readFromJSON(*json);
        const TJSONValue* measures = json->find("sensorMeasures");
        // A present but non-array sensorMeasures makes the line unreadable; an absent one gives a
        // sensor without quantities.
        if (measures != nullptr && !measures->isArray()) return false;
        // Read everything first, so that a failing entry adds nothing of this line.
        std::vector<std::unique_ptr<TRecordTemplateQuantity>> newQuantities;
        std::vector<std::unique_ptr<TRecordUnit>> newUnits;
        if (measures != nullptr) {
            for (const TJSONValue& element : measures->elements()) {
                auto quantity = std::make_unique<TRecordTemplateQuantity>();
                quantity->sensor = sensor.get();
                quantity->readFromJSON(element);
                // Each quantity gets its own unit; missing labels become "Unknown".
                auto unit = std::make_unique<TRecordUnit>(readString(element, "measureUnit", "Unknown"),
                                                          readString(element, "measureUnitEx", "Unknown"));
                quantity->qUnit = unit.get();
                newQuantities.push_back(std::move(quantity));
                newUnits.push_back(std::move(unit));
            }
        }
        // The sensor is added before its quantities, so their sensor pointers point into the
        // template.
        sensors.push_back(std::move(sensor));
        for (auto& q : newQuantities) quantities.push_back(std::move(q));
        for (auto& u : newUnits) units_.push_back(std::move(u));
    } catch (const EQdatError&) {
        return false;  // a missing "sensorConfig" or a member of the wrong type
    }
    return true;
}

std::string TImportTemplate::sensorToString(const TRecordSensor& sensor) const {
    std::string out = sensor.asJSONString();
    removeClosingBrace(out);
    out += ",\"sensorMeasures\":[";
    bool first = true;
    for (const auto& quantity : quantities) {
        // Quantities are matched to the sensor by address, in the order of the quantities list.
        if (quantity->sensor != &sensor) continue;
        if (!first) out += ',';
        first = false;
        out += quantity->getAsTemplateJSONString();
    }
    out += "]}";
    return out;
}

void TImportTemplate::writeToStream(std::ostream& stream, bool serialsAsRegEx) const {
    stream << descriptionPrefix << description << '\n';
    std::string sync = synchronizer;
    if (serialsAsRegEx) {
        const TRegex serialId("^([A-Za-z_]*_)[0-9]{4}$");
        // A synchronizer that is a prefix of letters and underscores ending in "_" followed by
        // four digits is replaced by the template ^${1}[0-9]{4}$$, which keeps the prefix and lets
        // the digits vary.
        sync = serialId.replace(sync, "^${1}[0-9]{4}$$", false);
    }
    stream << synchronizerPrefix << sync << '\n';
    for (const auto& sensor : sensors) {
        std::string text = sensorToString(*sensor);
        if (serialsAsRegEx) {
            const TRegex serialMember("\"eID\":\"([A-Za-z_]*_)[0-9]{4}\"");
            text = serialMember.replace(text, "\"eID\":\"^${1}[0-9]{4}$$\"", true);
        }
        // The name goes before '=', which is the part sensorFromString skips when reading.
        stream << sensor->name << '=' << toASCIIJSON(text) << '\n';
    }
}

void TImportTemplate::writeToFile(const std::string& filename, bool serialsAsRegEx) const {
    std::ostringstream text;
    // The whole text is built before the file is opened, so a failure in writeToStream leaves the
    // file untouched.
    writeToStream(text, serialsAsRegEx);
    std::unique_ptr<TReplacingFile> file;
    try {
        file = std::make_unique<TReplacingFile>(filename);
    } catch (const EQdatError&) {
        throw EQdatError("Unable to create file " + filename + ".");
    }
    try {
        writeBytes(*file, text.view());
        // commit() is reached only after all bytes have been written.
        file->commit();
    } catch (const EQdatError&) {
        throw EQdatError("Unable to write file " + filename + ".");
    }
}

const TRegex& TImportTemplate::compiled(std::string_view pattern) const {
    auto it = regexCache_.find(pattern);
    if (it == regexCache_.end())
        it = regexCache_.emplace(std::string(pattern), std::make_unique<TRegex>(pattern)).first;
    return *it->second;
}

bool TImportTemplate::matchesId(std::string_view id, std::string_view pattern) const {
    if (!useRegEx) return id == pattern;
    // search() looks for a match anywhere in id, so a pattern must carry ^ and $ to match the
    // whole ID.
    return compiled(pattern).search(id);
}

bool TImportTemplate::hasSensor(const TRecordSensor& sensor) const {
    for (const auto& candidate : sensors)
        if (candidate->classID == sensor.classID && matchesId(sensor.eId, candidate->eId)) return true;
    return false;
}

bool TImportTemplate::hasQuantity(const TRecordQuantity& quantity) const {
    if (quantity.sensor == nullptr) return false;
    for (const auto& entry : quantities) {
        if (entry->sensor == nullptr || entry->sensor->classID != quantity.sensor->classID ||
            entry->qLabel != quantity.qLabel)
            continue;
        // The first entry whose class, label and ID match decides; its displayData false makes the
        // answer the same as no match.
        if (matchesId(quantity.sensor->eId, entry->sensor->eId)) return entry->displayData;
    }
    return false;
}

}  // namespace qdat
