/*
 * Benchmarks qdat::appendFormatNumber on three fixed-seed sets of 65536 doubles with the patterns
 * "0", "0.00" and "", and appendJSONSafe on one fixed text. Before timing, each benchmark formats
 * all its values into one comma-separated string and parses it back with strtod against a
 * tolerance taken from the pattern, skipping with an error on any mismatch. Only then does the
 * timed loop run, refilling one reserved string so that growing it is not timed.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_numberText.h"

namespace {

constexpr std::size_t kValues = 65536;

// A spectrum as the exporters see it: whole counts stored as single precision.
std::vector<double> channelCounts() {
    std::mt19937 random(1);
    std::vector<double> values(kValues);
    // Values below 65536 are exact in float, so each stored double is a whole number, as the "0"
    // benchmark's integer-text check requires.
    for (auto& v : values) v = static_cast<float>(random() % 65536);
    return values;
}

// Sensor readings with a few decimals (depths, temperatures, coordinates).
std::vector<double> shortReadings() {
    std::mt19937 random(2);
    std::vector<double> values(kValues);
    // Three decimals in [-5000, 5000); for example 7 gives (7 - 5000000) / 1000 = -4999.993.
    for (auto& v : values) v = (static_cast<double>(random() % 10000000) - 5000000.0) / 1000.0;
    return values;
}

// Computed values carrying all 17 digits (interpolated readings).
std::vector<double> fullPrecision() {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> uniform(-1000.0, 1000.0);
    std::vector<double> values(kValues);
    for (auto& v : values) v = uniform(random);
    return values;
}

std::string formatAll(std::string_view pattern, const std::vector<double>& values) {
    std::string out;
    // 24 bytes per value is a size estimate that keeps most appends from reallocating.
    out.reserve(values.size() * 24);
    for (const double v : values) {
        qdat::appendFormatNumber(out, pattern, v);
        out.push_back(',');
    }
    return out;
}

// Every text must read back within half a unit of the pattern's last place (or 15 digits).
bool readsBack(std::string_view pattern, const std::vector<double>& values,
               const std::string& text) {
    // The unit is the pattern's last place, counting the characters after "0.": "0.00" has size 4,
    // so 10^-2 = 0.01, while "0" and "" give 1.0.
    const double unit =
        pattern.size() <= 2 ? 1.0 : std::pow(10.0, -static_cast<double>(pattern.size() - 2));
    const char* p = text.c_str();
    for (const double v : values) {
        char* end = nullptr;
        const double back = std::strtod(p, &end);
        // strtod must consume some text and stop exactly at the comma that formatAll wrote after
        // each value.
        if (end == p || *end != ',') return false;
        // An empty pattern is checked relative to the value (about 15 digits); otherwise half a
        // unit, plus a little slack for values exactly at a halfway point, e.g. 0.005000001 for
        // "0.00".
        const double tolerance = pattern.empty() ? std::fabs(v) * 1e-14 : unit * 0.5000001;
        if (std::fabs(back - v) > tolerance) return false;
        p = end + 1;
    }
    // All text must be consumed, so the output holds no values beyond those given.
    return *p == '\0';
}

void runFormat(benchmark::State& state, std::string_view pattern,
               const std::vector<double>& values) {
    // Checked once, outside the timed loop, so a wrong formatter reports an error instead of a
    // timing.
    if (!readsBack(pattern, values, formatAll(pattern, values))) {
        state.SkipWithError("formatted text does not read back as the values");
        return;
    }
    std::string out;
    out.reserve(values.size() * 24);
    for (auto _ : state) {
        // clear keeps the reserved capacity, so the loop measures formatting rather than
        // allocation.
        out.clear();
        for (const double v : values) {
            qdat::appendFormatNumber(out, pattern, v);
            out.push_back(',');
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

void BM_FormatNumber_WholeChannels_0(benchmark::State& state) {
    const auto values = channelCounts();
    std::string expected;
    // std::to_string of the integer serves as the reference, so "0" must give exactly the plain
    // digits.
    for (const double v : values) expected += std::to_string(static_cast<long>(v)) + ",";
    if (formatAll("0", values) != expected) {
        state.SkipWithError("channel text differs from the integer text");
        return;
    }
    runFormat(state, "0", values);
}
BENCHMARK(BM_FormatNumber_WholeChannels_0);

void BM_FormatNumber_ShortReadings_000(benchmark::State& state) {
    runFormat(state, "0.00", shortReadings());
}
BENCHMARK(BM_FormatNumber_ShortReadings_000);

void BM_FormatNumber_FullPrecision_000(benchmark::State& state) {
    runFormat(state, "0.00", fullPrecision());
}
BENCHMARK(BM_FormatNumber_FullPrecision_000);

void BM_FormatNumber_ShortReadings_Empty(benchmark::State& state) {
    runFormat(state, "", shortReadings());
}
BENCHMARK(BM_FormatNumber_ShortReadings_Empty);

void BM_FormatNumber_FullPrecision_Empty(benchmark::State& state) {
    runFormat(state, "", fullPrecision());
}
BENCHMARK(BM_FormatNumber_FullPrecision_Empty);

void BM_ToJSONSafe(benchmark::State& state) {
    const std::string text =
        "sensor \"GPS\" at C:\\data\\survey, line 12; nothing else to escape here";
    // The text a"b\c must come back with both the quote and the backslash escaped.
    if (qdat::toJSONSafe("a\"b\\c") != "a\\\"b\\\\c") {
        state.SkipWithError("escaping is wrong");
        return;
    }
    std::string out;
    for (auto _ : state) {
        out.clear();
        qdat::appendJSONSafe(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts input bytes, not the longer escaped output.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToJSONSafe);

}  // namespace
