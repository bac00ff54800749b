#pragma once
// Reads the lines of a data file ahead of the importer and prepares them on worker threads:
// recognising an ordinary measurement line (and reading its parts) costs an import as much as
// everything else it does with the line, and depends on nothing but the line's text. Lines
// reach the importer one by one in file order, as if it read them itself.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "import/unit_measurementLineScanner.h"
#include "platform/platform_batchPipeline.h"
#include "platform/platform_textReader.h"

namespace qdat {

enum class TLinePreparation : uint8_t {
    lpNone,  // lines only
    lpScan,  // recognise ordinary measurement lines and their sensor id
    lpRead   // recognise them and read their parts
};

struct TPreparedLine {
    std::string text;
    uint64_t position = 0;       // the reader's position() once the line was read
    uint64_t end = 0;            // and its lineEnd()
    bool ordinary = false;       // lpScan, lpRead: an ordinary measurement line
    TOrdinaryMeasurement parts;  // its parts (pointing into text): lpScan the sensor id only
};

class TLineReadAhead {
public:
    // `reader` must outlive this object and is read by it alone meanwhile. Without `workers`
    // (or when no thread can be started) lines are read and prepared when asked for. The
    // destructor waits for lines being read: workers are for streams that cannot block, such
    // as files, not for pipes.
    TLineReadAhead(TTextReader& reader, TLinePreparation preparation, unsigned workers = 2);
    TLineReadAhead(const TLineReadAhead&) = delete;
    TLineReadAhead& operator=(const TLineReadAhead&) = delete;
    ~TLineReadAhead();  // stops the workers; lines not asked for are dropped

    // The next line in file order, the caller's to change, valid until the next call; nullptr
    // after the last line.
    // What reading the stream raised is raised here, after the lines read before it.
    TPreparedLine* next();

private:
    // Buffers of a batch that no line holds: a slot takes a roomy one for each line and
    // keeps it only if the line needs it, so that a batch holds about what its lines take,
    // not the longest line's worth for every slot.
    struct TSpareBuffers {
        std::vector<std::string> longTexts;
        std::vector<std::string> shortTexts;
        std::vector<std::vector<float>> elements;
    };
    struct TBatch {
        std::vector<TPreparedLine> lines;
        TSpareBuffers spare;
        size_t count = 0;
        bool last = false;  // no lines follow this batch
        std::exception_ptr error;
    };

    static std::vector<std::unique_ptr<TBatch>> makeBatches(size_t count, TLinePreparation preparation);
    bool fill(TBatch& batch);  // the pipeline's read stage: one batch at a time
    void prepare(TBatch& batch) const;
    bool readInto(TBatch& batch, TPreparedLine& line);
    static void prepareLine(TPreparedLine& line, TLinePreparation preparation, TSpareBuffers& spare);

    TTextReader& reader_;
    const TLinePreparation preparation_;
    // Only the batches of workers are many enough for their slots' buffers to matter: read
    // on the caller's thread, one batch holds them.
    const bool buffersByKind_;
    std::vector<std::unique_ptr<TBatch>> batches_;  // by slot of the pipeline
    bool readerDone_ = false;                       // the stream has ended or failed; read stage only

    // The importer's side, on its own thread only.
    std::optional<size_t> current_;  // slot of the batch being handed out
    size_t position_ = 0;            // next line of it

    TBatchPipeline pipeline_;  // last: its threads use everything above
};

}  // namespace qdat
