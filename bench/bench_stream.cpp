// Grid and spectra files are written field by field; this keeps that path honest.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform_stream.h"

namespace {

std::vector<float> spectrum() {
    std::vector<float> s(512);
    // 512 finite values repeating with period 97, each a multiple of 1.5.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i % 97) * 1.5f;
    return s;
}

void BM_MemoryStreamSinglesOneByOne(benchmark::State& state) {
    const auto s = spectrum();
    for (auto _ : state) {
        // A new stream each iteration, so its growth from empty is part of the time.
        qdat::TMemoryStream m;
        for (int r = 0; r < 1000; ++r)
            for (float v : s) qdat::writeSingle(m, v);
        // 1000 rows of 512 singles at 4 bytes each is 2048000 bytes, so any other size means
        // writeSingle did not write exactly 4 bytes.
        if (m.size() != 1000 * 512 * 4) throw std::logic_error("size");
        benchmark::DoNotOptimize(m.bytes().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000 * 512 * 4);
}

void BM_FileStreamSinglesOneByOne(benchmark::State& state) {
    const auto s = spectrum();
    // The process id in the name keeps concurrent runs from sharing one file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qdat_bench_" + std::to_string(getpid()))).string();
    for (auto _ : state) {
        // fmCreate on every iteration, with close below, so each round writes a fresh file from
        // the start.
        qdat::TFileStream f(path, qdat::TFileMode::fmCreate);
        for (int r = 0; r < 1000; ++r)
            for (float v : s) qdat::writeSingle(f, v);
        if (f.size() != 1000 * 512 * 4) throw std::logic_error("size");
        f.close();
    }
    // Removed once after all rounds.
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000 * 512 * 4);
}

void BM_FileStreamSinglesBulk(benchmark::State& state) {
    const auto s = spectrum();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qdat_bench_" + std::to_string(getpid()))).string();
    for (auto _ : state) {
        qdat::TFileStream f(path, qdat::TFileMode::fmCreate);
        // One call per 512-value row, compared with 512 single calls in the benchmark above.
        for (int r = 0; r < 1000; ++r) qdat::writeSingles(f, s.data(), s.size());
        if (f.size() != 1000 * 512 * 4) throw std::logic_error("size");
        f.close();
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000 * 512 * 4);
}

BENCHMARK(BM_MemoryStreamSinglesOneByOne);
BENCHMARK(BM_FileStreamSinglesOneByOne);
BENCHMARK(BM_FileStreamSinglesBulk);

}  // namespace
