#include "import/unit_importerJSON.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "import/unit_jsonLineParser.h"
#include "import/unit_legacyFixer.h"
#include "import/unit_lineReadAhead.h"
#include "import/unit_measurementLineScanner.h"
#include "import/unit_probeScanAhead.h"
#include "platform/platform_encrypt.h"
#include "platform/platform_textReader.h"
#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"

namespace qdat {

namespace {

constexpr size_t maxArrayLength = std::numeric_limits<uint16_t>::max();

}  // namespace

bool tryGetString(const TJSONValue& e, std::string_view name, std::string& text) {
    const TJSONValue* member = e.find(name);
    if (member == nullptr) return false;
    try {
        text = member->asString();
    } catch (const EQdatError&) {
        return false;
    }
    return true;
}

void checkArrayLength(size_t length) {
    if (length > maxArrayLength) throw EQdatError("Invalid data");
}

std::unique_ptr<TRecordDataArray> newDataArray(size_t length, TRecordQuantity* quantity, TRecordSet* dSet) {
    checkArrayLength(length);
    return std::make_unique<TRecordDataArray>(static_cast<uint16_t>(length), quantity, dSet, 0.0);
}

// Lines recognised as ordinary measurement lines, read from their text: no document at all.
// What they hold goes through the same builder as the general way's, in the same order.
// Out of memory half-way, the line goes the other way, which reports what it cannot do:
// nothing is added before finish(), and finish() adds whole or not at all.
// A line read ahead comes with its parts; a probe's comes with its sensor id only.
bool TImporterJSON::readOrdinaryLine(const TPreparedLine& line) {
    try {
        if (preparation() == TLinePreparation::lpRead) return addOrdinaryLine(line.parts);
        return readOrdinaryMeasurement(line.text, *ordinary_) && addOrdinaryLine(*ordinary_);
    } catch (const std::exception&) {
        return false;
    }
}

bool TImporterJSON::addOrdinaryLine(const TOrdinaryMeasurement& parts) {
    if (skipPaused && paused_) return true;
    TMeasurementBuilder builder(*this, parts.eId, parts.vT, parts.id, parts.members.size());
    if (!builder.sensorKnown()) return true;
    for (const TOrdinaryMeasurement::TMember& member : parts.members) {
        TRecordQuantity* quantity = builder.quantity(member.name);
        if (quantity == nullptr) continue;
        if (member.isArray) {
            builder.array(quantity, std::span<const float>(parts.elements).subspan(member.first, member.length));
        } else {
            builder.number(quantity, member.value);
        }
    }
    builder.finish();
    return true;
}

TImporterJSON::TMeasurementBuilder::TMeasurementBuilder(TImporterJSON& importer, std::string_view eId, int64_t vT,
                                                        int32_t id, size_t memberCount)
    : importer_(importer),
      project_(*importer.kelvorProject),
      entry_(importer.memo_.sensor(project_, eId)),
      probe_(!importer.keepsMeasurements()) {
    if (entry_.sensor == nullptr || probe_) return;
    measurement_ = std::make_unique<TRecordMeasurement>(millisecondsToDayNumber(vT));
    measurement_->id = id;
    measurement_->fileNr = importer.fileNr;
    measurement_->data.reserve(memberCount);
}

TRecordQuantity* TImporterJSON::TMeasurementBuilder::quantity(std::string_view name) {
    return importer_.memo_.quantity(project_, entry_, position_++, name);
}

// A probe reads the values into a scratch buffer: it judges them as an import does but
// builds no records.
float* TImporterJSON::TMeasurementBuilder::beginArray(TRecordQuantity* quantity, size_t length) {
    checkArrayLength(length);
    anyData_ = true;
    if (probe_) {
        importer_.probeScratch_.resize(length);
        return importer_.probeScratch_.data();
    }
    array_ = newDataArray(length, quantity, importer_.targetSet);
    return array_->values().data();
}

void TImporterJSON::TMeasurementBuilder::array(TRecordQuantity* quantity, std::span<const float> elements) {
    checkArrayLength(elements.size());
    anyData_ = true;
    if (measurement_)
        measurement_->data.push_back(std::make_unique<TRecordDataArray>(elements, quantity, importer_.targetSet));
}

void TImporterJSON::TMeasurementBuilder::endArray() {
    if (array_) measurement_->data.push_back(std::move(array_));
}

void TImporterJSON::TMeasurementBuilder::number(TRecordQuantity* quantity, double value) {
    anyData_ = true;
    if (measurement_) measurement_->data.push_back(std::make_unique<TRecordData>(quantity, importer_.targetSet, value));
}

void TImporterJSON::TMeasurementBuilder::finish() {
    if (!anyData_) return;
    if (probe_)
        importer_.noteDataSensor(entry_.sensor);
    else
        importer_.keepMeasurement(std::move(measurement_));
}

TImporterJSON::TLookupMemo::TSensorEntry& TImporterJSON::TLookupMemo::sensor(TKelvorProject& project,
                                                                          std::string_view eId) {
    if (project.sensors.size() != sensorCount || project.quantities.size() != quantityCount) {
        sensors.clear();
        sensorCount = project.sensors.size();
        quantityCount = project.quantities.size();
    }
    for (auto& entry : sensors)
        if (entry.eId == eId) return entry;
    sensors.push_back({std::string(eId), project.getSensor(eId, false), {}});
    return sensors.back();
}

TRecordQuantity* TImporterJSON::TLookupMemo::quantity(TKelvorProject& project, TSensorEntry& entry, size_t position,
                                                       std::string_view label) {
    // Lines of one sensor name their members in the same order: try that position first.
    if (position < entry.quantities.size() && entry.quantities[position].first == label)
        return entry.quantities[position].second;
    for (const auto& [known, quantity] : entry.quantities)
        if (known == label) return quantity;
    TRecordQuantity* found = project.getQuantity(entry.sensor, label, false);
    entry.quantities.emplace_back(std::string(label), found);
    return found;
}

TImporterJSON::TImporterJSON()
    : lineParser_(std::make_unique<TJSONLineParser>()), ordinary_(std::make_unique<TOrdinaryMeasurement>()) {}

TImporterJSON::TImporterJSON(TKelvorProject* project)
    : TImporterGeneric(project),
      lineParser_(std::make_unique<TJSONLineParser>()),
      ordinary_(std::make_unique<TOrdinaryMeasurement>()) {}

TImporterJSON::~TImporterJSON() { stopThread(); }

void TImporterJSON::start(const std::string& jsonFile) {
    jsonFile_ = jsonFile;
    fileName_ = extractFileName(jsonFile);
    TThread::start();
}

void TImporterJSON::prepareTargetSet() {
    if (kelvorProject == nullptr) throw EQdatError("Failed to import, as no project is given.");
    if (targetSet != nullptr) return;
    if (kelvorProject->sets.empty()) throw EQdatError("Failed to import, as the project does not contain any sets.");
    targetSet = kelvorProject->sets.back().get();
}

void TImporterJSON::execute() {
    prepareTargetSet();
    if (terminated() || !openFile()) return;
    readLines();
    if (!terminated()) markReadToEnd();
}

void TImporterJSON::executeFailed(const std::string& message) {
    if (!readingLines_) {
        TImporterGeneric::executeFailed(message);
        return;
    }
    if (!onError) return;
    const bool period = !message.empty() && message.back() == '.';
    onError(*this, activeLineNr_, message.substr(0, message.size() - (period ? 1 : 0)) + lineSuffix());
}

void TImporterJSON::importStream(std::istream& stream, const std::string& fileName) {
    jsonFile_ = fileName;
    fileName_ = extractFileName(fileName);
    runGuarded([&] {
        prepareTargetSet();
        if (terminated()) return;
        streamReader_ = std::make_unique<TTextReader>(stream);
        fileSize_ = streamReader_->streamSize();
        readLines();
    });
    streamReader_.reset();  // it refers to the caller's stream
}

bool TImporterJSON::openFile() {
    if (!fileExists(jsonFile_)) {
        if (onError) onError(*this, 0, "File " + fileName_ + " does not exist.");
        return false;
    }
    streamReader_ = TTextReader::openFile(jsonFile_);
    if (!streamReader_) {
        if (onError) onError(*this, 0, "Unable to open file " + fileName_ + ".");
        return false;
    }
    fileSize_ = streamReader_->streamSize();
    return true;
}

void TImporterJSON::readLines() {
    readingLines_ = true;
    // Injected lines have a parser of their own: the line they come before keeps its value.
    TJSONLineParser injectedParser;
    TLegacyFixer fixer([this, &injectedParser](const std::string& injected) {
        std::string text = injected;
        parseLine(text, injectedParser, nullptr);
    });
    fixer.kelvorProject = kelvorProject;
    streamReader_->rewind();
    activeLineNr_ = 0;
    const uint64_t size = fileSize_.value_or(0);
    const std::unique_ptr<TProbeScanAhead> secondPart = startScanAhead(size);
    readLinesOf(fixer, size, secondPart != nullptr);
    if (secondPart && !terminated()) takeScannedPart(*secondPart, fixer, size);
}

// A probe of a large file has its second part read on another thread meanwhile, from the
// file it has open.
std::unique_ptr<TProbeScanAhead> TImporterJSON::startScanAhead(uint64_t size) {
    if (preparation() != TLinePreparation::lpScan || size < probeSplitSize) return nullptr;
    const std::string path = streamReader_->sameFilePath();
    if (path.empty()) return nullptr;
    const std::optional<uint64_t> from = TProbeScanAhead::splitPoint(path, size);
    if (!from) return nullptr;
    streamReader_->setLimit(*from);
    return std::make_unique<TProbeScanAhead>(path, *from, size, probeKeepBytes, fixLegacyIssues);
}

// `split`: the file is read in parts, whose positions are given as a reader of the whole
// file gives them.
void TImporterJSON::readLinesOf(TLegacyFixer& fixer, uint64_t size, bool split) {
    // Only reading a line's parts pays for handing lines between threads; the test alone
    // costs less than the hand-over. A stream of unknown size may be a pipe, whose reading
    // can wait for its writer: an import that stops early must not wait there.
    const TLinePreparation linePreparation = preparation();
    const bool readAhead = linePreparation == TLinePreparation::lpRead && fileSize_.has_value();
    TLineReadAhead lines(*streamReader_, linePreparation, readAhead ? readAheadWorkers : 0);
    while (!terminated()) {
        TPreparedLine* line = lines.next();
        if (line == nullptr) break;
        if (line->text.empty()) continue;
        takeLine(*line, fixer);
        ++activeLineNr_;
        const uint64_t position = split ? TProbeScanAhead::wholeFilePosition(line->end, size) : line->position;
        if (size >= 1) reportProgress(static_cast<float>(static_cast<double>(position) / static_cast<double>(size)));
    }
}

// The lines of the second part in file order: those of a signature whose sensor is noted are
// passed over, as for any ordinary line; for the others the signature's first line stands,
// which changes the probe as the line itself would. When the part held too much to
// keep, the probe reads it on.
void TImporterJSON::takeScannedPart(TProbeScanAhead& part, TLegacyFixer& fixer, uint64_t size) {
    if (!part.finish()) {
        streamReader_->liftLimit();
        readLinesOf(fixer, size, true);
        return;
    }
    std::vector<bool> passed(part.signatures().size(), false);
    TPreparedLine line;
    size_t whole = 0;
    for (const TProbeScanAhead::TLines& run : part.lines()) {
        const double position = static_cast<double>(run.position) / static_cast<double>(size);
        for (uint32_t i = 0; i < run.count; ++i) {
            if (terminated()) return;
            if (run.signature == 0) {
                line.text = part.wholeLine(whole++);
                takeLine(line, fixer);
            } else if (!passed[run.signature - 1]) {
                const TProbeScanAhead::TSignature& signature = part.signatures()[run.signature - 1];
                line.text = signature.line;
                line.ordinary = true;
                line.parts.eId = signature.eId;
                passed[run.signature - 1] = lineWay(line) == TLineWay::lwPassed;
                if (!passed[run.signature - 1]) takeLine(line, fixer);
                line.ordinary = false;
            }
            ++activeLineNr_;
            reportProgress(static_cast<float>(position));
        }
    }
    if (part.error()) std::rethrow_exception(part.error());
}

void TImporterJSON::takeLine(TPreparedLine& line, TLegacyFixer& fixer) {
    switch (lineWay(line)) {
        case TLineWay::lwPassed:
            return;
        case TLineWay::lwOrdinary:
            if (readOrdinaryLine(line)) return;
            break;
        case TLineWay::lwGeneral:
            break;
    }
    parseLine(line.text, *lineParser_, fixLegacyIssues ? &fixer : nullptr);
}

// A probe mostly asks whether a line belongs to a sensor already seen; an import reads it.
TLinePreparation TImporterJSON::preparation() const {
    if (!useFastPath) return TLinePreparation::lpNone;
    return keepsMeasurements() ? TLinePreparation::lpRead : TLinePreparation::lpScan;
}

// The one rule for which way a line takes. The first line of a file may be a bare
// calibration record for the legacy fixer, and the fixer may rewrite lines of some sensor
// ids or inject a description before them: those take the general way. In a probe, an
// ordinary line of a sensor that has already delivered data can change nothing (it carries
// no error, and the sensor is noted).
TImporterJSON::TLineWay TImporterJSON::lineWay(const TPreparedLine& line) const {
    if (!useFastPath || activeLineNr_ == 0 || !line.ordinary ||
        (fixLegacyIssues && TLegacyFixer::mayChangeLineOf(line.parts.eId, kelvorProject)))
        return TLineWay::lwGeneral;
    if (!keepsMeasurements() && dataSensorNoted(line.parts.eId)) return TLineWay::lwPassed;
    return TLineWay::lwOrdinary;
}

// Encrypted files are recognised by a line that unscrambles to a JSON array, the form of
// every data line; a short damaged line that happens to unscramble to a bare number or text
// is reported as invalid data instead of costing the rest of the file.
bool TImporterJSON::isEncrypted(const std::string& line) const {
    return unscrambleToJSON(line, importerKeys(), [](const TJSONValue& plain) { return plain.isArray(); }).has_value();
}

// The general way: the line is parsed once, and its value goes to the legacy fixer and then
// to the reader of its kind.
void TImporterJSON::parseLine(std::string& line, TJSONLineParser& parser, TLegacyFixer* fixer) {
    std::optional<std::string> error;
    bool encrypted = false;
    try {
        TJSONValue* json = parser.tree(line);
        if (fixer != nullptr) {
            if (json == nullptr && fixer->wrapBareCalibration(line, activeLineNr_)) json = parser.tree(line);
            // A value not taken from simdjson's document may hold texts that the JSON writer
            // changes (ill-formed UTF-8): the rewritten line is read from its text, as written.
            if (json != nullptr && fixer->fix(*json) && !parser.treeFromDocument()) {
                line = json->toJSON();
                json = parser.tree(line);
            }
        }
        if (!json)
            encrypted = isEncrypted(line);
        if (!json && !encrypted)
            error = "Invalid data";
        else if (json && (!json->isArray() || json->size() == 0))
            error = "Invalid data";
        else if (json)
            error = parseElement((*json)[0]);
    } catch (const ERegexError& e) {
        error = e.what();
    } catch (const std::exception&) {
        error = "Invalid data";
    }
    parser.trimTree();
    if (encrypted) {
        if (onError) onError(*this, 0, "The file " + fileName_ + " is encrypted and will be skipped.");
        terminate();
        return;
    }
    if (error) lineError(*error);
}

std::string TImporterJSON::lineSuffix() const {
    return " on line " + std::to_string(static_cast<uint64_t>(activeLineNr_) + 1) + " of file " + fileName_ + ".";
}

void TImporterJSON::lineError(const std::string& msg) {
    if (onError) onError(*this, activeLineNr_, msg + lineSuffix());
    if (lineErrorCount_ < std::numeric_limits<int32_t>::max()) ++lineErrorCount_;
    if (lineErrorCount_ >= maxLineErrorCount) {
        if (onError)
            onError(*this, activeLineNr_,
                    std::to_string(lineErrorCount_) + " errors encountered in file " + fileName_ +
                        ", further processing is aborted.");
        terminate();
    }
}

std::optional<std::string> TImporterJSON::parseElement(const TJSONValue& element) {
    std::optional<std::string> error;
    if (parseMarker(element) || parseMeasurement(element, error) || parseSensor(element) ||
        parseSystem(element) || parseCalibration(element))
        return error;
    return "Unknown data";
}

bool TImporterJSON::parseMarker(const TJSONValue& e) {
    std::string eId;
    if (!tryGetString(e, "eID", eId) || eId != "MARKER") return false;
    if (const TJSONValue* v = e.find("v")) {
        if (readRequired(*v, "type").asString() == "startStop") {
            const std::string& value = readRequired(*v, "value").asString();
            if (value == "stop")
                paused_ = true;
            else if (value == "start")
                paused_ = false;
        }
    }
    return true;
}

bool TImporterJSON::parseMeasurement(const TJSONValue& e, std::optional<std::string>& error) {
    const TJSONValue* v = e.find("v");
    if (v != nullptr && v->isArray()) return true;
    if (v == nullptr || !v->isObject()) return false;
    if (skipPaused && paused_) return true;
    if (readInt64(e, "vT", -1) == 0) {
        error = "Invalid timestamp";
        return true;
    }
    const int32_t id = readInteger(e, "id", -1);
    const int64_t vT = readInt64(e, "vT", 0);
    const std::string& eId = readRequired(e, "eID").asString();
    TMeasurementBuilder builder(*this, eId, vT, id, v->size());
    if (!builder.sensorKnown()) return true;
    for (const auto& [name, value] : v->members()) {
        TRecordQuantity* quantity = builder.quantity(name);
        if (quantity == nullptr) continue;
        if (value.isArray()) {
            float* out = builder.beginArray(quantity, value.size());
            for (const TJSONValue& element : value.elements()) *out++ = element.asSingle();
            builder.endArray();
        } else if (value.isNumber()) {
            builder.number(quantity, value.asDouble());
        }
    }
    builder.finish();
    return true;
}

void TImporterJSON::keepMeasurement(std::unique_ptr<TRecordMeasurement> measurement) {
    kelvorProject->measurements.push_back(std::move(measurement));
}

bool TImporterJSON::parseSensor(const TJSONValue& e) {
    if (e.find("classID") == nullptr) return false;
    if (readString(e, "eID", "") == "SPECTRO_sum") return true;  // never imported
    auto sensor = createFromJSON<TRecordSensor>(e);
    if (kelvorProject->getSensor(sensor->eId, false) != nullptr) return true;  // the first description wins
    if (importTemplate != nullptr && !importTemplate->hasSensor(*sensor)) return true;
    // Built aside, so that a description failing part-way adds neither the sensor nor any of
    // its quantities; units found or added on the way stay.
    std::vector<std::unique_ptr<TRecordQuantity>> accepted;
    if (const TJSONValue* measures = e.find("sensorMeasures")) {
        if (!measures->isArray()) throw EQdatError("Invalid data");
        for (const TJSONValue& element : measures->elements()) {
            TRecordUnit* unit = kelvorProject->getUnit(readString(element, "measureUnit", "Unknown"),
                                                       readString(element, "measureUnitEx", ""), true);
            auto quantity = std::make_unique<TRecordQuantity>();
            quantity->sensor = sensor.get();
            quantity->readFromJSON(element);
            quantity->synchronisationMethod = smInterpolate;
            quantity->qUnit = unit;
            if (importTemplate == nullptr || importTemplate->hasQuantity(*quantity))
                accepted.push_back(std::move(quantity));
        }
    }
    for (auto& quantity : accepted) kelvorProject->quantities.push_back(std::move(quantity));
    kelvorProject->sensors.push_back(std::move(sensor));
    return true;
}

bool TImporterJSON::parseSystem(const TJSONValue& e) {
    if (e.find("Hostname") == nullptr) return false;
    TRecordSystem& system = kelvorProject->system();
    if (system.hostName.empty()) {
        static_cast<void>(system.readFromJSON(e));
        return true;
    }
    TRecordSystem other;
    static_cast<void>(other.readFromJSON(e));
    if (!other.isIdentical(system)) {
        if (onError)
            onError(*this, 0,
                    "The file " + fileName_ + " contains data from a different system. Mixing data is not allowed.");
        terminate();
    }
    return true;
}

bool TImporterJSON::parseCalibration(const TJSONValue& e) {
    const TJSONValue* ocf = e.find("encrypted_ocf_string");
    if (ocf == nullptr) return false;
    kelvorProject->addOCFString(ocf->asString(), false);
    return true;
}

}  // namespace qdat
