#pragma once
// Reads one data file of the acquisition system (one JSON array per line) into the project.
// A line takes one of two ways: an ordinary measurement line is read from its text by the
// recogniser; any other is parsed once into a value tree, which the legacy fixer may rewrite
// and the reader of its kind then takes. Both ways hand measurements to one builder.
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "import/unit_importerGeneric.h"

namespace qdat {

class TJSONLineParser;
class TJSONValue;
class TLegacyFixer;
class TProbeScanAhead;
class TTextReader;
struct TOrdinaryMeasurement;
struct TPreparedLine;
enum class TLinePreparation : uint8_t;

class TImporterJSON : public TImporterGeneric {
public:
    TImporterJSON();
    explicit TImporterJSON(TKelvorProject* kelvorProject);
    ~TImporterJSON() override;

    int32_t fileNr = 0;            // stored in every measurement read
    bool fixLegacyIssues = true;   // pass every line through the legacy fixer first
    bool skipPaused = true;        // drop measurements while recording is paused
    int32_t maxLineErrorCount = 10;
    // Stores the path and starts the thread.
    void start(const std::string& jsonFile);
    // The thread body's work on an open stream, run on the calling thread: tests, fuzzing and
    // in-memory data. `fileName` is used in messages. Failures are reported as the thread
    // reports them (a project without sets included).
    void importStream(std::istream& stream, const std::string& fileName);

    uint32_t activeLineNr() const { return activeLineNr_; }
    int32_t lineErrorCount() const { return lineErrorCount_; }
    bool paused() const { return paused_; }
    const std::string& jsonFile() const { return jsonFile_; }

    // Off: the recogniser is not used, and every line takes the general way over the JSON
    // value tree. Both give the same project; tests and the fuzzer compare them.
    bool useFastPath = true;
    // Threads that read lines and their parts ahead of an import (not of a probe); none: the
    // import reads them itself.
    unsigned readAheadWorkers = 2;
    // A probe of a file of at least this many bytes has the file's second part read on
    // another thread while it reads the first.
    uint64_t probeSplitSize = uint64_t{1} << 20;
    // The most bytes that reading keeps of the part (lines and their order); beyond, the
    // probe reads the part itself.
    size_t probeKeepBytes = size_t{16} << 20;

protected:
    void execute() override;
    // A failure while the lines are read ends the file's import, reported with the file's
    // name and the line concerned; one before the reading as it is.
    void executeFailed(const std::string& message) override;

private:
    // The ways a line takes (lineWay decides).
    enum class TLineWay : uint8_t {
        lwPassed,    // in a probe: an ordinary line of a noted sensor, which can change nothing
        lwOrdinary,  // an ordinary measurement line, read from its text
        lwGeneral    // parsed once: the legacy fixer, then the reader of the line's kind
    };
    class TMeasurementBuilder;

    // Memo of the project's sensor and quantity lookups for measurement lines. The lists only
    // grow while an importer runs, so the memo is exact while their sizes stay; it is dropped
    // when they change.
    struct TLookupMemo {
        struct TSensorEntry {
            std::string eId;
            TRecordSensor* sensor;
            std::vector<std::pair<std::string, TRecordQuantity*>> quantities;  // in line order
        };
        size_t sensorCount = 0;
        size_t quantityCount = 0;
        std::vector<TSensorEntry> sensors;

        TSensorEntry& sensor(TKelvorProject& project, std::string_view eId);
        TRecordQuantity* quantity(TKelvorProject& project, TSensorEntry& entry, size_t position,
                                  std::string_view label);
    };

    // One measurement of a line, as the general way and the reader of
    // recognised lines hand over its parts: the sensor looked up, then each member's quantity,
    // array or number, in line order. finish() keeps it if it got data (a probe notes its
    // sensor instead). Abandoned unfinished, it adds nothing.
    class TMeasurementBuilder {
    public:
        TMeasurementBuilder(TImporterJSON& importer, std::string_view eId, int64_t vT, int32_t id,
                            size_t memberCount);
        bool sensorKnown() const { return entry_.sensor != nullptr; }
        TRecordQuantity* quantity(std::string_view name);  // nullptr: the member is skipped
        // Room for `length` elements, to be filled before endArray; "Invalid data" beyond
        // the 16-bit length.
        float* beginArray(TRecordQuantity* quantity, size_t length);
        void endArray();
        // A whole array at once: the same checks as beginArray.
        void array(TRecordQuantity* quantity, std::span<const float> elements);
        void number(TRecordQuantity* quantity, double value);
        void finish();

    private:
        TImporterJSON& importer_;
        TKelvorProject& project_;
        TLookupMemo::TSensorEntry& entry_;
        const bool probe_;
        size_t position_ = 0;
        bool anyData_ = false;
        std::unique_ptr<TRecordMeasurement> measurement_;
        std::unique_ptr<TRecordDataArray> array_;
    };

    void prepareTargetSet();
    bool openFile();
    void readLines();
    std::unique_ptr<TProbeScanAhead> startScanAhead(uint64_t size);
    void readLinesOf(TLegacyFixer& fixer, uint64_t size, bool split);
    void takeScannedPart(TProbeScanAhead& part, TLegacyFixer& fixer, uint64_t size);
    void takeLine(TPreparedLine& line, TLegacyFixer& fixer);
    // Without a fixer the legacy rules are not applied; `line` may be rewritten by them.
    void parseLine(std::string& line, TJSONLineParser& parser, TLegacyFixer* fixer);
    void lineError(const std::string& msg);
    std::string lineSuffix() const;  // " on line <n> of file <name>."
    void keepMeasurement(std::unique_ptr<TRecordMeasurement> measurement);
    bool isEncrypted(const std::string& line) const;
    TLinePreparation preparation() const;
    TLineWay lineWay(const TPreparedLine& line) const;
    bool readOrdinaryLine(const TPreparedLine& line);
    bool addOrdinaryLine(const TOrdinaryMeasurement& parts);  // false: not taken

    // The general path: one routine per line kind on the parsed first element. Each returns
    // whether it handled the element; a line error to report is left in `error`.
    std::optional<std::string> parseElement(const TJSONValue& element);
    bool parseMarker(const TJSONValue& e);
    bool parseMeasurement(const TJSONValue& e, std::optional<std::string>& error);
    bool parseSensor(const TJSONValue& e);
    bool parseSystem(const TJSONValue& e);
    bool parseCalibration(const TJSONValue& e);

    std::string jsonFile_;
    std::string fileName_;  // last component of jsonFile_, for messages
    uint32_t activeLineNr_ = 0;
    bool readingLines_ = false;
    std::unique_ptr<TTextReader> streamReader_;
    std::optional<uint64_t> fileSize_;
    bool paused_ = false;
    int32_t lineErrorCount_ = 0;
    std::unique_ptr<TJSONLineParser> lineParser_;
    TLookupMemo memo_;
    std::vector<float> probeScratch_;  // a probe's array values, read and dropped
    std::unique_ptr<TOrdinaryMeasurement> ordinary_;  // a probe's last ordinary line's parts
};

// false if the member is missing or cannot be read as a string; else true with its text.
bool tryGetString(const TJSONValue& e, std::string_view name, std::string& text);

// More elements than the 16-bit length of a data array can hold: "Invalid data".
void checkArrayLength(size_t length);

// A data array of the quantity in the set with `length` elements; more than the 16-bit
// length can hold is refused with "Invalid data" rather than cut short.
std::unique_ptr<TRecordDataArray> newDataArray(size_t length, TRecordQuantity* quantity, TRecordSet* dSet);

}  // namespace qdat
