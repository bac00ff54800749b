// Calibration strings reach a few hundred kB; both directions must stay linear and cheap.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "platform/platform_encrypt.h"

namespace {

// Repeats one JSON-like fragment until the text holds at least n characters, then cuts it to
// exactly n, so the last fragment may end mid-way and the byte count equals range(0).
std::string calibrationLikeText(size_t n) {
    std::string s;
    s.reserve(n);
    while (s.size() < n) s += R"({"FToolDiameter":0.05,"spectrum":[12.5,13.25,1.0e-3,0.0]},)";
    s.resize(n);
    return s;
}

void BM_EncryptString(benchmark::State& state) {
    const std::string plain = calibrationLikeText(static_cast<size_t>(state.range(0)));
    const uint16_t key = qdat::calibrationKey();
    // Timing only starts once decrypting the encrypted text gives back the plain text exactly.
    if (qdat::decryptString(qdat::encryptString(plain, key), key) != plain)
        throw std::logic_error("round trip failed");
    for (auto _ : state) benchmark::DoNotOptimize(qdat::encryptString(plain, key));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DecryptString(benchmark::State& state) {
    const std::string plain = calibrationLikeText(static_cast<size_t>(state.range(0)));
    const uint16_t key = qdat::calibrationKey();
    // Encrypted once outside the loop so that only decryption is timed; throughput is still
    // counted in plain-text bytes, as for encryption.
    const std::string text = qdat::encryptString(plain, key);
    if (qdat::decryptString(text, key) != plain) throw std::logic_error("round trip failed");
    for (auto _ : state) benchmark::DoNotOptimize(qdat::decryptString(text, key));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_EncryptString)->Arg(60000)->Arg(300000);
BENCHMARK(BM_DecryptString)->Arg(60000)->Arg(300000);

}  // namespace
