#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/platform_json.h"

namespace {

// One measurement-like line: a record with a time stamp and 512 channel counts.
std::string spectrumLine() {
    std::string line = "[{\"ts\":1690000000123,\"q\":3,\"v\":[";
    unsigned seed = 12345;
    for (int i = 0; i < 512; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i) line += ',';
        line += std::to_string((seed >> 16) % 5000);
        if (i % 8 == 0) line += ".5";
    }
    line += "]}]";
    return line;
}

// Benchmarks check their answer before they measure.
void check(bool ok, const char* what) {
    if (!ok) {
        std::cerr << "bench_json: wrong answer: " << what << "\n";
        std::abort();
    }
}

void BM_JsonParseSpectrumLine(benchmark::State& state) {
    const std::string line = spectrumLine();
    const auto value = qdat::TJSONValue::parse(line);
    check(value && (*value)[0].find("v")->size() == 512, "512 numbers parsed");
    for (auto _ : state) benchmark::DoNotOptimize(qdat::TJSONValue::parse(line));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_JsonParseSpectrumLine);

void BM_JsonWriteSpectrumLine(benchmark::State& state) {
    const std::string line = spectrumLine();
    const auto value = qdat::TJSONValue::parse(line);
    check(value && value->toJSON() == line, "written back unchanged");
    std::string out;
    for (auto _ : state) {
        out.clear();
        value->writeTo(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_JsonWriteSpectrumLine);

// Sensor configurations: mostly text, some of it escaped.
void BM_JsonWriteEscapedText(benchmark::State& state) {
    qdat::TJSONValue config = qdat::TJSONValue::makeObject();
    for (int i = 0; i < 64; ++i)
        config.addMember("key" + std::to_string(i),
                         qdat::TJSONValue::makeString("path/to/device \xC3\xA9t\xC3\xA9 \"q\"\tvalue " +
                                                      std::to_string(i)));
    const std::string text = config.toJSON();
    check(qdat::TJSONValue::parse(text) == config, "escaped text parses back");
    std::string out;
    for (auto _ : state) {
        out.clear();
        config.writeTo(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonWriteEscapedText);

}  // namespace
