// Writing and reading an MPA grid of 20000 rows by 20 columns through a memory stream.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "gridfiles/Unit_MPA.h"
#include "platform/platform_stream.h"

namespace {

constexpr int32_t kRows = 20000;
constexpr int32_t kCols = 20;

qdat::TMPA grid() {
    qdat::TStringList headers;
    for (int32_t c = 0; c < kCols; ++c) headers.add("Column " + std::to_string(c));
    qdat::TMPA g;
    g.Initialize(headers, kRows);
    for (int32_t c = 0; c < kCols; ++c)
        for (int32_t r = 0; r < kRows; ++r) g.setValue(c, r, c * 1000.25 + r * 0.001);
    for (int32_t r = 0; r < kRows; r += 7) g.Tag(r, static_cast<uint32_t>(r & 0xFFFF));
    return g;
}

std::string streamOf(const qdat::TMPA& g) {
    qdat::TMemoryStream m;
    g.serializeToStream(m);
    return m.bytes();
}

// The stream keeps its buffer between iterations: this measures the writer, not the first
// touch of fresh pages (which on a lazily backed virtual machine costs more than the writing).
void BM_MPAWrite(benchmark::State& state) {
    const qdat::TMPA g = grid();
    const std::string expected = streamOf(g);
    qdat::TMemoryStream m;
    for (auto _ : state) {
        m.clear();
        g.serializeToStream(m);
        benchmark::DoNotOptimize(m.bytes().data());
    }
    if (m.bytes() != expected) throw std::logic_error("the grid written differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected.size()));
}

// A new stream for every write, growing from nothing.
void BM_MPAWriteFreshStream(benchmark::State& state) {
    const qdat::TMPA g = grid();
    const size_t bytes = streamOf(g).size();
    for (auto _ : state) {
        qdat::TMemoryStream m;
        g.serializeToStream(m);
        if (m.bytes().size() != bytes) throw std::logic_error("size");
        benchmark::DoNotOptimize(m.bytes().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_MPARead(benchmark::State& state) {
    const qdat::TMPA g = grid();
    const std::string bytes = streamOf(g);
    qdat::TMemoryStream m(bytes);
    qdat::TMPA back;
    back.serializeFromStream(m);
    if (streamOf(back) != bytes || back.value(kCols - 1, kRows - 1) != g.value(kCols - 1, kRows - 1))
        throw std::logic_error("the grid read back differs");
    for (auto _ : state) {
        m.setPosition(0);
        back.serializeFromStream(m);
        benchmark::DoNotOptimize(back.value(0, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_MPAWrite);
BENCHMARK(BM_MPAWriteFreshStream);
BENCHMARK(BM_MPARead);

}  // namespace
