// Rows formatted in chunks on two threads: the text comes out whole and in row order, the
// helper takes its share, and a failure on either side ends the run without a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "export/unit_chunkedFormatter.h"

namespace qdat {
namespace {

std::string rowText(size_t row) { return std::to_string(row) + ";"; }

TEST(ChunkedFormatter, WritesEveryRowInOrder) {
    for (const size_t rows : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{2500}}) {
        SCOPED_TRACE(rows);
        std::string expected;
        for (size_t row = 0; row < rows; ++row) expected += rowText(row);
        std::string written;
        std::vector<size_t> chunkStarts;
        std::atomic<size_t> helperRows{0};
        formatRowsInChunks(
            rows, 7,
            [&](size_t row, unsigned worker, std::string& out) {
                if (worker == 1) ++helperRows;
                // Chunks go to whichever thread is free: the calling thread holds on to its first
                // row until the helper has taken a chunk, or it could do them all before the
                // helper has started.
                for (int i = 0; rows > 7 && worker == 0 && row == 0 && helperRows == 0 && i < 10000; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                out += rowText(row);
            },
            [&](size_t first, size_t end, const std::string& text) {
                EXPECT_EQ(first, written.empty() ? 0 : chunkStarts.back() + 7);
                EXPECT_LE(end - first, 7u);
                chunkStarts.push_back(first);
                written += text;
            });
        EXPECT_EQ(written, expected);
        if (rows > 7) {
            EXPECT_GT(helperRows.load(), 0u);
        }
    }
}

TEST(ChunkedFormatter, FailuresEndTheRun) {
    // A row of the fourth chunk fails: the chunks before it are written, then the
    // failure is raised.
    std::string written;
    EXPECT_THROW(formatRowsInChunks(
                     100, 10,
                     [](size_t row, unsigned, std::string& out) {
                         if (row == 35) throw std::runtime_error("row 35");
                         out += rowText(row);
                     },
                     [&](size_t, size_t, const std::string& text) { written += text; }),
                 std::runtime_error);
    std::string expected;
    for (size_t row = 0; row < 30; ++row) expected += rowText(row);
    EXPECT_EQ(written, expected);

    // The writer fails at once: the helper stops with it.
    EXPECT_THROW(formatRowsInChunks(
                     100000, 10, [](size_t row, unsigned, std::string& out) { out += rowText(row); },
                     [](size_t, size_t, const std::string&) { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
}

}  // namespace
}  // namespace qdat
