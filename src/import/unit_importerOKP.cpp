#include "import/unit_importerOKP.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "import/unit_okpMeasurements.h"
#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_json.h"
#include "platform/platform_stream.h"

namespace qdat {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Byte tables of the scanner's two fast loops: what ends a run inside a string, and what ends
// a run inside a record object outside strings. Line feeds are counted for the messages.
constexpr std::array<bool, 256> stopTable(std::string_view stops) {
    std::array<bool, 256> table{};
    for (const char c : stops) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 256> kStringStops = stopTable("\"\\\n");
constexpr std::array<bool, 256> kRecordStops = stopTable("{}\"\n");

}  // namespace

TFileSection sectionOfKey(std::string_view key) {
    static constexpr std::pair<std::string_view, TFileSection> kKeys[] = {
        {"\"measurements\"", fsMeasurements}, {"\"system\"", fsSystem},         {"\"sets\"", fsSets},
        {"\"sensors\"", fsSensors},           {"\"units\"", fsUnits},           {"\"quantities\"", fsQuantities},
        {"\"ocf_files\"", fsOCFFiles},        {"\"date\"", fsDate},             {"\"file_version\"", fsVersion},
    };
    const std::string_view text = trimmed(key);
    for (const auto& [name, section] : kKeys)
        if (text == name) return section;
    return fsNone;
}

// One reading of a file. The scanner keeps string and escape state, so that braces, brackets,
// colons and commas inside texts count for nothing. At depth 1 it follows the members of the
// top-level object (key, ":", value, ","); at depth 2 a record object begins, and its bytes
// stay in the window, which grows when a record is longer, until its closing brace.
//
// The first record that cannot be read stops the reading with an error naming its line;
// everything read before it stays in the project. Records refer to the sets and quantities of
// the same file by position and to its sensors and units by id, whatever the project held
// before.
class TImporterOKP::TReading {
public:
    TReading(TImporterOKP& importer, TStream& stream)
        : importer_(importer),
          project_(*importer.kelvorProject),
          stream_(stream),
          measurements_(TOKPRecordLists{sets_, quantities_},
                        importer.keepsMeasurements() ? importer.readAheadWorkers : 0, importer.useFastPath) {}

    void run();
    bool stopped() const { return stopped_; }

private:
    bool readWindow();
    void carry();
    void scan();
    size_t scanString(size_t i);
    size_t scanRecord(size_t i);
    size_t nextRecordStop(size_t i) const;
    void scanTop(char c);
    void scanMember(char c, size_t i);
    void endMember();
    void finishValue();
    bool collecting() const;
    void collect(const char* bytes, size_t count);

    void record(std::string_view text);
    void descriptor(const TJSONValue& value);
    void readQuantity(const TJSONValue& value);
    void readOCFFiles(std::string_view text);
    template <class T>
    static T* referenced(const TJSONValue& value, std::string_view key, const std::vector<T*>& records);

    // The first error in file order ends the reading: a measurement queued before the point
    // of `message` that failed comes first.
    void stop(const std::string& message, uint32_t line);
    void stopAtFailedMeasurement();
    void report(const std::string& message, uint32_t line) const;
    void finishMeasurements();
    std::string tooLong() const { return "Record longer than " + std::to_string(importer_.maxRecordSize) + " bytes"; }

    TImporterOKP& importer_;
    TKelvorProject& project_;
    TStream& stream_;

    std::vector<char> window_ = std::vector<char>(windowSize);
    size_t filled_ = 0;   // bytes in the window
    size_t scanned_ = 0;  // of those, bytes scanned
    uint64_t position_ = 0;
    uint32_t line_ = 0;  // lines before the scanned byte

    int64_t depth_ = 0;  // of braces outside strings
    bool inString_ = false;
    bool escape_ = false;
    bool objectRead_ = false;  // the top-level object has been closed
    bool stopped_ = false;
    size_t recordStart_ = 0;  // of the record object open at depth 2 or more, in the window
    uint32_t recordLine_ = 0;

    // The member of the top-level object being read.
    TFileSection section_ = fsNone;
    bool expectingKey_ = true;
    size_t brackets_ = 0;  // open square brackets of its value
    std::string collected_;
    uint32_t valueLine_ = 0;

    // The file's records by position, and its sensors and units for lookups by id.
    std::vector<TRecordSet*> sets_;
    std::vector<TRecordSensor*> sensors_;
    std::vector<TRecordUnit*> units_;
    std::vector<TRecordQuantity*> quantities_;
    TOKPMeasurementReadAhead measurements_;
};

void TImporterOKP::TReading::stop(const std::string& message, uint32_t line) {
    if (stopped_) return;
    if (!measurements_.finish(project_.measurements)) return stopAtFailedMeasurement();
    stopped_ = true;
    report(message, line);
}

void TImporterOKP::TReading::stopAtFailedMeasurement() {
    if (stopped_) return;
    stopped_ = true;
    report(measurements_.failure().message, measurements_.failure().line);
}

void TImporterOKP::TReading::report(const std::string& message, uint32_t line) const {
    if (importer_.onError)
        importer_.onError(importer_, line,
                          message + " on line " + std::to_string(uint64_t{line} + 1) + " of file " +
                              importer_.fileName_ + ".");
}

void TImporterOKP::TReading::finishMeasurements() {
    if (!measurements_.finish(project_.measurements)) stopAtFailedMeasurement();
}

void TImporterOKP::TReading::run() {
    const int64_t size = stream_.size();
    try {
        while (!stopped_ && !importer_.terminated() && readWindow()) {
            scan();
            carry();
            if (size > 0)
                importer_.reportProgress(static_cast<float>(static_cast<double>(position_) / static_cast<double>(size)));
        }
    } catch (const std::exception& e) {
        stop(e.what(), depth_ >= 2 ? recordLine_ : line_);
    }
    if (stopped_) return;
    if (importer_.terminated())
        finishMeasurements();
    else if (depth_ >= 2)
        stop("Unexpected end of file", recordLine_);
    else if (depth_ == 1 || inString_ || escape_)
        stop("Unexpected end of file", line_);
    else
        finishMeasurements();
}

// Reads the next bytes after those carried over; false at the end of the stream. A record
// that fills the window makes it grow, to at most maxRecordSize bytes.
bool TImporterOKP::TReading::readWindow() {
    if (filled_ == window_.size()) {
        if (filled_ >= importer_.maxRecordSize) {
            stop(tooLong(), recordLine_);
            return false;
        }
        window_.resize(std::min(window_.size() * 2, importer_.maxRecordSize));
    }
    const size_t count = stream_.read(window_.data() + filled_, window_.size() - filled_);
    if (count == 0) return false;
    if (position_ == 0 && count >= 3 && std::memcmp(window_.data(), "\xEF\xBB\xBF", 3) == 0) scanned_ = 3;
    filled_ += count;
    position_ += count;
    return true;
}

// Keeps the open record object for the next window; nothing else is kept.
void TImporterOKP::TReading::carry() {
    if (depth_ < 2) {
        filled_ = scanned_ = 0;
        return;
    }
    std::memmove(window_.data(), window_.data() + recordStart_, filled_ - recordStart_);
    filled_ -= recordStart_;
    scanned_ -= recordStart_;
    recordStart_ = 0;
}

void TImporterOKP::TReading::scan() {
    size_t i = scanned_;
    while (i < filled_ && !stopped_) {
        const char c = window_[i];
        if (escape_) {
            escape_ = false;
            if (c == '\n') ++line_;
            if (depth_ == 1) collect(&c, 1);
            ++i;
        } else if (inString_) {
            i = scanString(i);
        } else if (depth_ >= 2) {
            i = scanRecord(i);
        } else {
            if (depth_ == 0)
                scanTop(c);
            else
                scanMember(c, i);
            ++i;
        }
    }
    scanned_ = i;
}

size_t TImporterOKP::TReading::scanString(size_t i) {
    const char* const bytes = window_.data();
    size_t run = i;
    while (run < filled_ && !kStringStops[static_cast<unsigned char>(bytes[run])]) ++run;
    const size_t end = run < filled_ ? run + 1 : run;
    if (depth_ == 1) collect(bytes + i, end - i);
    if (run == filled_) return run;
    if (bytes[run] == '"')
        inString_ = false;
    else if (bytes[run] == '\\')
        escape_ = true;
    else
        ++line_;
    return end;
}

// The first of `{`, `}`, `"` and line feed at or after i, or filled: spectra run for a thousand
// bytes without one.
size_t TImporterOKP::TReading::nextRecordStop(size_t i) const {
    const char* const bytes = window_.data();
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'), quote = _mm_set1_epi8('"'),
                  lineFeed = _mm_set1_epi8('\n');
    for (; i + 16 <= filled_; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, lineFeed)));
        if (const int mask = _mm_movemask_epi8(stops)) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
#endif
    while (i < filled_ && !kRecordStops[static_cast<unsigned char>(bytes[i])]) ++i;
    return i;
}

// Runs on through the record's keys and nested objects; back to `scan` at the record's end, at
// the window's end, and for what a string holds beyond plain text.
size_t TImporterOKP::TReading::scanRecord(size_t i) {
    const char* const bytes = window_.data();
    for (;;) {
        i = nextRecordStop(i);
        if (i == filled_) return i;
        switch (bytes[i]) {
            case '"':
                inString_ = true;
                i = scanString(i + 1);
                if (inString_ || escape_) return i;
                continue;
            case '\n': ++line_; break;
            case '{': ++depth_; break;
            default:
                if (--depth_ != 1) break;
                if (i + 1 - recordStart_ > importer_.maxRecordSize)
                    stop(tooLong(), recordLine_);
                else
                    record(std::string_view(bytes + recordStart_, i + 1 - recordStart_));
                return i + 1;
        }
        ++i;
    }
}

// Outside the top-level object only white space may stand.
void TImporterOKP::TReading::scanTop(char c) {
    if (c == '\n') {
        ++line_;
    } else if (c == '{' && !objectRead_) {
        depth_ = 1;
    } else if (c != ' ' && c != '\t' && c != '\r') {
        stop("Invalid data", line_);
    }
}

void TImporterOKP::TReading::scanMember(char c, size_t i) {
    switch (c) {
        case '{':
            if (expectingKey_) return stop("Invalid data", line_);
            depth_ = 2;
            recordStart_ = i;
            recordLine_ = line_;
            return;
        case '}':
            if (brackets_ != 0) return stop("Invalid data", line_);
            endMember();
            depth_ = 0;
            objectRead_ = true;
            return;
        case ':':
            if (brackets_ != 0) break;
            if (!expectingKey_) return stop("Invalid data", line_);
            section_ = sectionOfKey(collected_);
            collected_.clear();
            expectingKey_ = false;
            valueLine_ = line_;
            return;
        case ',':
            if (brackets_ != 0) break;
            return endMember();
        case '[':
            if (expectingKey_) return stop("Invalid data", line_);
            ++brackets_;
            break;
        case ']':
            if (brackets_ == 0) return stop("Invalid data", line_);
            --brackets_;
            break;
        case '"': inString_ = true; break;
        case '\n': ++line_; break;
        default: break;
    }
    collect(&c, 1);
}

void TImporterOKP::TReading::endMember() {
    if (expectingKey_ && !trimmed(collected_).empty()) return stop("Invalid data", line_);  // a key without value
    if (!expectingKey_) finishValue();
    expectingKey_ = true;
    section_ = fsNone;
    collected_.clear();
}

// Values at depth 1 that the reader takes: the date, the version and the calibration texts.
// Measurements read ahead come first, so that nothing after a failed one is taken.
void TImporterOKP::TReading::finishValue() {
    if (!collecting()) return;
    if (!measurements_.finish(project_.measurements)) return stopAtFailedMeasurement();
    const std::string_view text = trimmed(collected_);
    if (section_ == fsDate) {
        int64_t milliseconds = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
        if (ec != std::errc() || end != text.data() + text.size()) milliseconds = 0;
        project_.fileDate = millisecondsToDayNumber(milliseconds);
    } else if (section_ == fsVersion) {
        const std::optional<TJSONValue> version = TJSONValue::parse(text);
        if (version && version->isString()) {
            project_.fileVersion = version->asString();
        } else {
            project_.fileVersion.clear();
            for (const char c : text)
                if (c != '"') project_.fileVersion.push_back(c);
        }
    } else if (section_ == fsOCFFiles) {
        readOCFFiles(text);
    }
}

bool TImporterOKP::TReading::collecting() const {
    return expectingKey_ || section_ == fsDate || section_ == fsVersion || section_ == fsOCFFiles;
}

void TImporterOKP::TReading::collect(const char* bytes, size_t count) {
    if (!collecting() || stopped_) return;
    if (collected_.size() + count > importer_.maxRecordSize) return stop(tooLong(), expectingKey_ ? line_ : valueLine_);
    collected_.append(bytes, count);
}

void TImporterOKP::TReading::readOCFFiles(std::string_view text) {
    const std::optional<TJSONValue> texts = TJSONValue::parse(text);
    if (!texts || !texts->isArray()) return stop("Invalid data", valueLine_);
    for (const TJSONValue& element : texts->elements())
        if (!element.isString()) return stop("Invalid data", valueLine_);
    for (const TJSONValue& element : texts->elements()) project_.OCFStrings.push_back(element.asString());
}

void TImporterOKP::TReading::record(std::string_view text) {
    try {
        switch (section_) {
            case fsNone: return;
            case fsMeasurements:
                // A probe passes measurement objects over unparsed.
                if (importer_.keepsMeasurements() && !measurements_.add(text, recordLine_, project_.measurements))
                    stopAtFailedMeasurement();
                return;
            case fsDate:
            case fsVersion:
            case fsOCFFiles: return stop("Invalid data", recordLine_);
            default: break;
        }
        // The measurements before a descriptor are read with the lists as they were.
        if (!measurements_.finish(project_.measurements)) return stopAtFailedMeasurement();
        const std::optional<TJSONValue> value = TJSONValue::parse(text);
        if (!value) return stop("Invalid data", recordLine_);
        descriptor(*value);
    } catch (const std::exception& e) {
        stop(e.what(), recordLine_);
    }
}

void TImporterOKP::TReading::descriptor(const TJSONValue& value) {
    switch (section_) {
        case fsSystem: {
            auto system = std::make_unique<TRecordSystem>();
            if (!system->readFromJSON(value)) throw EQdatError("Invalid data");
            project_.setSystem(std::move(system));
            break;
        }
        case fsSets:
            project_.sets.push_back(createFromJSON<TRecordSet>(value));
            sets_.push_back(project_.sets.back().get());
            break;
        case fsSensors:
            project_.sensors.push_back(createFromJSON<TRecordSensor>(value));
            sensors_.push_back(project_.sensors.back().get());
            importer_.noteDataSensor(sensors_.back());
            break;
        case fsUnits:
            project_.units.push_back(createFromJSON<TRecordUnit>(value));
            units_.push_back(project_.units.back().get());
            break;
        default: readQuantity(value);
    }
}

// The last record with the id the member names; none when the member is missing, is no
// integer, or names no record. A quantity keeps its place either way, since data records
// refer to quantities by position.
template <class T>
T* TImporterOKP::TReading::referenced(const TJSONValue& value, std::string_view key, const std::vector<T*>& records) {
    const TJSONValue* member = value.find(key);
    if (member == nullptr || member->isNull()) return nullptr;
    int32_t id;
    try {
        id = member->asInteger();
    } catch (const EQdatError&) {
        return nullptr;
    }
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if ((*it)->id == id) return *it;
    return nullptr;
}

void TImporterOKP::TReading::readQuantity(const TJSONValue& value) {
    auto quantity = createFromJSON<TRecordQuantity>(value);
    quantity->sensor = referenced(value, "sensor_id", sensors_);
    quantity->qUnit = referenced(value, "unit_id", units_);
    quantities_.push_back(quantity.get());
    project_.quantities.push_back(std::move(quantity));
}

TImporterOKP::TImporterOKP() = default;

TImporterOKP::TImporterOKP(TKelvorProject* project) : TImporterGeneric(project) {}

TImporterOKP::~TImporterOKP() { stopThread(); }

void TImporterOKP::start(const std::string& okpFile) {
    okpFile_ = okpFile;
    fileName_ = extractFileName(okpFile);
    TThread::start();
}

void TImporterOKP::execute() {
    if (!terminated() && openFile() && parseFile(*fileStream_)) markReadToEnd();
}

void TImporterOKP::importStream(TStream& stream, const std::string& fileName) {
    fileName_ = extractFileName(fileName);
    parseFile(stream);
}

bool TImporterOKP::openFile() {
    if (!fileExists(okpFile_)) {
        if (onError) onError(*this, 0, "File " + fileName_ + " does not exist.");
        return false;
    }
    try {
        fileStream_ = std::make_unique<TFileStream>(okpFile_, TFileMode::fmOpenRead);
    } catch (const EQdatError&) {
        if (onError) onError(*this, 0, "Unable to open file " + fileName_ + ".");
        return false;
    }
    return true;
}

bool TImporterOKP::parseFile(TStream& stream) {
    if (kelvorProject == nullptr) throw EQdatError("Failed to import, as no project is given.");
    TReading reading(*this, stream);
    reading.run();
    return !reading.stopped() && !terminated();
}

}  // namespace qdat
