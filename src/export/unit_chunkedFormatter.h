#pragma once
// Text of many independent rows made on two threads: the calling thread and a helper take
// chunks of rows as they come free, and the calling thread hands every chunk on in row order.
// The CSV export spends most of its time turning numbers into text, which this halves on two
// cores.
#include <cstddef>
#include <functional>
#include <string>

namespace qdat {

// Appends the text of `row` to `out`; `worker` (0 or 1) tells the thread, for scratch space of
// its own. Must only read what other rows' calls read too.
using TRowFormat = std::function<void(size_t row, unsigned worker, std::string& out)>;
// Receives the text of rows [firstRow, endRow), on the calling thread, in row order.
using TChunkWrite = std::function<void(size_t firstRow, size_t endRow, const std::string& text)>;

// Rows 0 to rowCount - 1, `chunkRows` per chunk. An exception of either thread ends both and is
// raised here once the chunks before it have been written. Without a second thread, the calling
// thread does it all.
void formatRowsInChunks(size_t rowCount, size_t chunkRows, const TRowFormat& format, const TChunkWrite& write);

}  // namespace qdat
