// Reads the input as an MPA stream. A grid that reads must keep one header per column and one
// tag record per row, must answer its lookups and texts without crashing, must leave the
// stream's bytes as they were, and once written must read back to a grid that writes the same
// bytes again. Reproduce a crash with: fuzz_mpa <crash-file>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gridfiles/Unit_MPA.h"
#include "platform/platform_error.h"
#include "platform/platform_stream.h"

namespace {

constexpr size_t kMaxInput = 256 * 1024;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_mpa: %s\n", what);
        std::abort();
    }
}

std::string written(const qdat::TMPA& grid) {
    qdat::TMemoryStream m;
    grid.serializeToStream(m);
    return m.bytes();
}

void useGrid(const qdat::TMPA& grid) {
    require(grid.getHeaders().count() == grid.cols(), "header count differs from column count");
    static_cast<void>(grid.getHeadersAsCommaText());
    if (grid.cols() == 0) return;
    static_cast<void>(grid.HeaderToColumnIndex("a"));
    static_cast<void>(grid.getSdv(0, 0, -1));
    static_cast<void>(grid.lookupValue(0, 1.0, true, true));
    static_cast<void>(grid.lookupValue(0, 1.0, false, false));
    if (grid.rows() == 0) return;
    static_cast<void>(grid.getRowAsCommaText(grid.rows() - 1, true));
    static_cast<void>(grid.getRowsAsAverage(0, grid.rows()));
    static_cast<void>(grid.IsTagged(grid.rows() - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    qdat::TMemoryStream in(input);
    qdat::TMPA first;
    try {
        first.serializeFromStream(in);
    } catch (const qdat::EQdatError&) {
        require(in.bytes() == input, "a failed read changed the stream");
        return 0;
    }
    require(in.bytes() == input, "reading changed the stream");
    useGrid(first);

    const std::string bytes = written(first);
    qdat::TMemoryStream again(bytes);
    qdat::TMPA second;
    second.serializeFromStream(again);
    require(again.remaining() == 0, "the grid written was not read to its end");
    require(written(second) == bytes, "the grid read back writes other bytes");
    return 0;
}
