#pragma once
// Measurement records of a project file turned into measurements: straight from their text in
// the writer's own form, through the JSON value tree for anything else (a file written by
// hand or by another program); and the same on worker threads, which hand
// the measurements back in file order. Turning a record into a measurement depends on nothing
// but its text and the file's sets and quantities, and costs a reading nearly all of its time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/unit_jsonLineParser.h"
#include "model/unit_recordMeasurement.h"
#include "platform/platform_batchPipeline.h"

namespace qdat {

class TJSONValue;

// The sets and quantities of the file by position. Their lists must not change while records
// are being turned into measurements.
struct TOKPRecordLists {
    const std::vector<TRecordSet*>& sets;
    const std::vector<TRecordQuantity*>& quantities;
};

class TOKPMeasurementParser {
public:
    // Without `fastPath` every record takes the value tree; both ways give the same
    // measurements, which tests and the fuzzer compare.
    TOKPMeasurementParser(TOKPRecordLists lists, bool fastPath) : lists_(lists), fastPath_(fastPath) {}

    // The measurement of a record object. Every data object needs "v" and a quantity
    // position "q"; without "s" it has no set. Throws EQdatError for a record that cannot be
    // read, "Invalid data" for one that is not JSON.
    std::unique_ptr<TRecordMeasurement> parse(std::string_view text);

private:
    std::unique_ptr<TRecordMeasurement> general(const TJSONValue& value) const;
    TRecordQuantity* quantityAt(int64_t position) const;
    TRecordSet* setAt(int64_t position) const;

    TOKPRecordLists lists_;
    bool fastPath_;
    TJSONLineParser parser_;
    std::vector<float> scratch_;  // an array's elements while they are read
    size_t dataCount_ = 0;        // data records of the last measurement read the writer's way
};

// Measurements in file order, each in one piece; the list of the project.
using TMeasurementList = std::vector<std::unique_ptr<TRecordMeasurement>>;

class TOKPMeasurementReadAhead {
public:
    struct TFailure {
        std::string message;
        uint32_t line = 0;
    };

    // Without `workers` (or when no thread can be started) every record is read when added.
    TOKPMeasurementReadAhead(TOKPRecordLists lists, unsigned workers, bool fastPath = true);
    TOKPMeasurementReadAhead(const TOKPMeasurementReadAhead&) = delete;
    TOKPMeasurementReadAhead& operator=(const TOKPMeasurementReadAhead&) = delete;
    ~TOKPMeasurementReadAhead();  // stops the workers; records not finished are dropped

    // Queues a record (its text is copied) read from `line`, and appends to `out` the
    // measurements of the records before it that are done, in file order. False once a record
    // has failed: the measurements before it have been appended, failure() tells why, and
    // nothing further is taken.
    bool add(std::string_view text, uint32_t line, TMeasurementList& out);
    // Waits for every queued record and appends their measurements; false as for add.
    bool finish(TMeasurementList& out);
    const TFailure& failure() const { return *failure_; }

private:
    struct TBatch {
        std::string texts;
        std::vector<size_t> ends;  // of each record in texts
        std::vector<uint32_t> lines;
        TMeasurementList measurements;
        std::optional<TFailure> failure;  // of the record after the last measurement
    };

    static void read(TOKPMeasurementParser& parser, TBatch& batch);
    void submit();
    bool collect(TMeasurementList& out, bool waitForNext, bool waitForAll = false);
    bool take(TBatch& batch, TMeasurementList& out);

    TOKPRecordLists lists_;
    bool fastPath_;
    TOKPMeasurementParser parser_;  // without workers
    const bool threaded_;
    std::vector<std::unique_ptr<TBatch>> batches_;  // by slot of the pipeline
    std::vector<std::unique_ptr<TOKPMeasurementParser>> parsers_;  // by worker, made on first use
    std::optional<TFailure> failure_;

    // The reader's side, on its own thread only.
    std::optional<size_t> filling_;  // slot of the batch being filled

    TBatchPipeline pipeline_;  // last: its threads use everything above
};

}  // namespace qdat
