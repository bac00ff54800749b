// Reads the input with the version-1 reader. A grid that reads must keep one header per column,
// and once written in the current form must read back to a grid that writes the same bytes
// again; the input stream is never changed. Reproduce a crash with: fuzz_mpaText <crash-file>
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
        std::fprintf(stderr, "fuzz_mpaText: %s\n", what);
        std::abort();
    }
}

std::string written(const qdat::TMPA& grid) {
    qdat::TMemoryStream m;
    grid.serializeToStream(m);
    return m.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    qdat::TMemoryStream in(input);
    qdat::TMPA first;
    try {
        first.readVersion1MPAfile(in);
    } catch (const qdat::EQdatError&) {
        require(in.bytes() == input, "a failed read changed the stream");
        return 0;
    }
    require(in.bytes() == input, "reading changed the stream");
    require(first.getHeaders().count() == first.cols(), "header count differs from column count");

    // The general reader takes the same input to the same grid.
    qdat::TMemoryStream viaVersion(input);
    qdat::TMPA general;
    general.serializeFromStream(viaVersion);
    const std::string bytes = written(first);
    require(written(general) == bytes, "the general reader gives another grid");

    qdat::TMemoryStream again(bytes);
    qdat::TMPA second;
    second.serializeFromStream(again);
    require(written(second) == bytes, "the grid read back writes other bytes");
    return 0;
}
