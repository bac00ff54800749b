/*
 * Benchmarks the JSON reader and writer on lines shaped like the data files: a generated
 * 512-channel spectrum line, a GPS line in exponent form and a GPS sensor description. Each
 * benchmark first checks its answer with check(), which aborts the whole program on a wrong
 * result. It then times one of three things: TJSONValue::parse on a fresh copy,
 * TJSONLineParser::tree rebuilding its kept tree, or writeTo into a reused string. Throughput is
 * the line's text size times the iterations.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "import/unit_jsonLineParser.h"
#include "platform/platform_json.h"

namespace {

// One measurement-like line: a record with a time stamp and 512 channel counts.
std::string spectrumLine() {
    std::string line = "[{\"ts\":1690000000123,\"q\":3,\"v\":[";
    // A fixed seed makes every call return the same line, so the write benchmark can compare its
    // output with a second call's text byte for byte.
    unsigned seed = 12345;
    for (int i = 0; i < 512; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i) line += ',';
        // The high bits of the linear congruential state give counts from 0 to 4999.
        line += std::to_string((seed >> 16) % 5000);
        // Every eighth value (i = 0, 8, 16, …) gets ".5", so the array mixes integers and
        // fractions, e.g. "1234.5,877,…".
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
    // Element 0 of the outer array is the record object, and its "v" member must hold all 512
    // numbers.
    check(value && (*value)[0].find("v")->size() == 512, "512 numbers parsed");
    for (auto _ : state) benchmark::DoNotOptimize(qdat::TJSONValue::parse(line));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_JsonParseSpectrumLine);

// Lines that take the general path: GPS readings in exponent form, a sensor description.
const char* const kGpsExponentLine =
    "[{\"id\":255,\"eID\":\"GPS_0001\",\"vT\":1718179251000,\"v\":{\"Date\":1.718179251000e+12,"
    "\"Lat\":4.690000260e+01,\"Lon\":8.220122600e+00,\"Height\":6.020400000e+01,\"HeightMSL\":5.251900000e+02,"
    "\"noSat\":1.000000000e+01,\"hDOP\":9.900000000e-01}}]";
const char* const kSensorLine =
    "[{\"classID\":\"GPS\",\"eID\":\"GPS_0001\",\"objectVersion\":\"1.0\",\"sensorConfig\":{\"Enabled\":true,"
    "\"ID\":\"GPS\",\"interval\":200,\"port\":\"COM3\",\"type\":\"Internal-Serial\"},\"sensorMeasures\":["
    "{\"measureLabel\":\"Date\",\"measureDescriptor\":\"Date from the GPS\",\"measureType\":\"number\","
    "\"measureUnit\":\"UTM\",\"measureUnitEx\":\"Milliseconds since 1970\"},{\"measureLabel\":\"Lat\","
    "\"measureDescriptor\":\"Latitude\",\"measureType\":\"number\",\"measureUnit\":\"degree\","
    "\"measureResolution\":1e-7,\"measureAccuracy\":1e-7},{\"measureLabel\":\"hDOP\",\"measureDescriptor\":"
    "\"horizontal dillution of precision\",\"measureType\":\"number\",\"measureResolution\":0.01}]}]";

void parseLine(benchmark::State& state, const char* text, size_t members) {
    const std::string line = text;
    const auto value = qdat::TJSONValue::parse(line);
    // The GPS line's object has 4 members (id, eID, vT, v) and the sensor line's has 5. The round
    // trip must reproduce the input text exactly, exponent forms included.
    check(value && (*value)[0].size() == members && value->toJSON() == line, "line parsed and written back");
    for (auto _ : state) benchmark::DoNotOptimize(qdat::TJSONValue::parse(line));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}

void BM_JsonParseGpsExponentLine(benchmark::State& state) { parseLine(state, kGpsExponentLine, 4); }
BENCHMARK(BM_JsonParseGpsExponentLine);

void BM_JsonParseSensorLine(benchmark::State& state) { parseLine(state, kSensorLine, 5); }
BENCHMARK(BM_JsonParseSensorLine);

// The importer's way: the tree kept by the line parser and rebuilt in place, line after line.
void BM_JsonLineTreeSensorLine(benchmark::State& state) {
    // The second line differs only in the interval value, 200 becoming 201. It keeps the same
    // length, so counting bytes from lines[0] fits both lines.
    const std::string lines[2] = {kSensorLine, std::string(kSensorLine).replace(std::string(kSensorLine).find("200"), 3, "201")};
    qdat::TJSONLineParser parser;
    const qdat::TJSONValue* tree = parser.tree(lines[1]);
    // Both lines go through the same parser, the second rebuilding the tree the first left. The &&
    // order makes tree's text be checked before that second call.
    check(tree && tree->toJSON() == lines[1] && parser.tree(lines[0])->toJSON() == lines[0], "lines rebuilt in place");
    size_t i = 0;
    // "++i & 1" alternates lines[1] and lines[0], so no call sees the same text as the call
    // before.
    for (auto _ : state) benchmark::DoNotOptimize(parser.tree(lines[++i & 1]));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lines[0].size()));
}
BENCHMARK(BM_JsonLineTreeSensorLine);

void BM_JsonWriteSpectrumLine(benchmark::State& state) {
    const std::string line = spectrumLine();
    const auto value = qdat::TJSONValue::parse(line);
    check(value && value->toJSON() == line, "written back unchanged");
    std::string out;
    for (auto _ : state) {
        // clear() keeps the capacity, so after the first pass the loop times writing rather than
        // growing the string.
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
    // 64 members whose text holds a quote and a tab, which the writer must escape, next to UTF-8
    // bytes.
    for (int i = 0; i < 64; ++i)
        config.addMember("key" + std::to_string(i),
                         qdat::TJSONValue::makeString("path/to/device \xC3\xA9t\xC3\xA9 \"q\"\tvalue " +
                                                      std::to_string(i)));
    const std::string text = config.toJSON();
    // The escaped text must parse back to a value equal to the one written.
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
