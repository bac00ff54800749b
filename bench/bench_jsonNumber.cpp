// Reading number text as the line readers do: the exact-power shortcut of the shared reader
// against std::from_chars alone, on the number forms the data files hold.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform_jsonNumber.h"

namespace {

constexpr int kNumbers = 8192;

// Numbers joined by commas, as in a line.
using TMaker = std::string (*)(std::mt19937_64&);

std::string joined(TMaker make) {
    std::mt19937_64 random(7);
    std::string text;
    for (int i = 0; i < kNumbers; ++i) {
        text += make(random);
        text += ',';
    }
    return text;
}

std::string printed(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Coordinates, heights, dose rates: 1 to 7 decimals.
std::string reading(std::mt19937_64& r) {
    static const char* const formats[] = {"%.1f", "%.2f", "%.3f", "%.7f", "%.7f"};
    const double value = static_cast<double>(r() % 2000000000) / 1e6 - 1000.0;
    return printed(formats[r() % 5], value);
}

// The exponent form with ten digits: 4.690000260e+01.
std::string exponentForm(std::mt19937_64& r) {
    const double value = static_cast<double>(r() % 2000000000) / 1e6 - 1000.0;
    return printed("%.9e", value);
}

// Times in milliseconds and in exponent form, as GPS lines carry them.
std::string timeForm(std::mt19937_64& r) {
    const double ms = 1718179251000.0 + static_cast<double>(r() % 100000000);
    return r() % 2 ? printed("%.0f", ms) : printed("%.12e", ms);
}

// Full precision, as computed values are written: 17 digits.
std::string fullPrecision(std::mt19937_64& r) {
    const double value = std::uniform_real_distribution<double>(-1000.0, 1000.0)(r);
    return printed("%.17g", value);
}

// Counts as floating-point writers have them: 12.0.
std::string decimalCount(std::mt19937_64& r) { return printed("%.1f", static_cast<double>(r() % 5000)); }

// Short fractions in spectra: 0.25, 3.5.
std::string shortFraction(std::mt19937_64& r) { return printed("%.2f", static_cast<double>(r() % 100000) / 100.0); }

template <class T, bool cShortcut>
void read(benchmark::State& state, TMaker make) {
    const std::string text = joined(make);
    const char* const end = text.data() + text.size();
    // Both ways give the same values, bit for bit.
    for (const char* p = text.data(); p < end;) {
        qdat::TJSONNumberToken t;
        p = qdat::scanJSONNumber(p, end, t);
        T a{}, b{};
        bool ok;
        if constexpr (std::is_same_v<T, double>)
            ok = qdat::doubleOfJSONNumber(t, a) && qdat::doubleOfJSONNumberText(t, b);
        else
            ok = qdat::singleOfJSONNumber(t, a) && qdat::singleOfJSONNumberText(t, b);
        if (!ok || std::memcmp(&a, &b, sizeof a) != 0) {
            state.SkipWithError("the two ways differ");
            return;
        }
        ++p;
    }
    for (auto _ : state) {
        T sum{};
        for (const char* p = text.data(); p < end;) {
            qdat::TJSONNumberToken t;
            p = qdat::scanJSONNumber(p, end, t) + 1;
            T value;
            if constexpr (std::is_same_v<T, double>)
                cShortcut ? qdat::doubleOfJSONNumber(t, value) : qdat::doubleOfJSONNumberText(t, value);
            else
                cShortcut ? qdat::singleOfJSONNumber(t, value) : qdat::singleOfJSONNumberText(t, value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kNumbers);
}

#define NUMBER_BENCH(T, NAME, MAKER)                                                           \
    void BM_ReadNumber_##NAME##_Shortcut(benchmark::State& s) { read<T, true>(s, MAKER); }   \
    BENCHMARK(BM_ReadNumber_##NAME##_Shortcut);                                               \
    void BM_ReadNumber_##NAME##_FromChars(benchmark::State& s) { read<T, false>(s, MAKER); } \
    BENCHMARK(BM_ReadNumber_##NAME##_FromChars);

NUMBER_BENCH(double, Reading, reading)
NUMBER_BENCH(double, Exponent, exponentForm)
NUMBER_BENCH(double, Time, timeForm)
NUMBER_BENCH(double, FullPrecision, fullPrecision)
NUMBER_BENCH(float, SingleDecimalCount, decimalCount)
NUMBER_BENCH(float, SingleFraction, shortFraction)

}  // namespace
