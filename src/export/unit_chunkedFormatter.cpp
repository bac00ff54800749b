/*
 * Formats rows into text in chunks and writes them in row order. A four-slot TBatchPipeline is
 * used: its read stage hands out consecutive row ranges, its prepare stage formats a slot's rows
 * through the caller's callback, and the calling thread takes finished slots, passes each to
 * write, and releases them for reuse.
 */
#include "export/unit_chunkedFormatter.h"

#include <algorithm>
#include <array>

#include "platform/platform_batchPipeline.h"

namespace qdat {

void formatRowsInChunks(size_t rowCount, size_t chunkRows, const TRowFormat& format, const TChunkWrite& write) {
    // A zero chunk size would never advance nextRow, so it is raised to 1.
    chunkRows = std::max<size_t>(chunkRows, 1);
    struct TChunk {
        size_t first = 0;
        size_t end = 0;
        std::string text;
    };
    // One chunk being written, one made on each thread, one made and waiting.
    std::array<TChunk, 4> chunks;
    size_t nextRow = 0;  // of the next chunk; the read stage's alone
    // A helper is requested only when the rows span more than one chunk; for example, 512 rows at
    // 512 per chunk stay on the calling thread.
    const bool helped = rowCount > chunkRows;
    TBatchPipeline pipeline(chunks.size(), helped ? 1 : 0,
                            {.read =
                                 [&](size_t slot) {
                                     if (nextRow >= rowCount) return false;
                                     chunks[slot].first = nextRow;
                                     // Example: 1000 rows at 512 per chunk give [0,512) and then
                                     // [512,1000).
                                     chunks[slot].end = nextRow = std::min(rowCount, nextRow + chunkRows);
                                     return true;
                                 },
                             .prepare =
                                 [&](size_t slot, unsigned worker) {
                                     TChunk& chunk = chunks[slot];
                                     // Slots are reused, so text from an earlier chunk is cleared
                                     // before formatting.
                                     chunk.text.clear();
                                     for (size_t row = chunk.first; row < chunk.end; ++row) format(row, worker, chunk.text);
                                 },
                             .callerPrepares = true,
                             .threadName = "qdat-csv"});
    while (const std::optional<size_t> slot = pipeline.take()) {
        const TChunk& chunk = chunks[*slot];
        write(chunk.first, chunk.end, chunk.text);
        // Releasing the slot lets the read stage assign it the next row range.
        pipeline.release(*slot);
    }
}

}  // namespace qdat
