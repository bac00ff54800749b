// A GSF of 20000 spectra of 512 channels (about 42 MB): written and read through a memory
// stream and through a file, and stabilised as the GSF export does it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "gridfiles/unit_GSF.h"
#include "platform/platform_stream.h"

namespace {

constexpr int32_t kRows = 20000;
constexpr int32_t kChannels = 512;
constexpr float kTrueA1 = 0.62f;

// Standard spectra of four nuclides: peaks over a falling continuum, per Bq/kg and second.
qdat::TEnergySpectra standardSpectra() {
    const double peaks[4][3] = {{146.1, 0, 0}, {60.9, 176.4, 0}, {58.3, 91.1, 261.4}, {66.2, 0, 0}};
    qdat::TEnergySpectra spectra(4, qdat::TEnergySpectrum{});
    for (size_t n = 0; n < 4; ++n) {
        for (int k = 2; k < qdat::kEnergyChannels; ++k) {
            double v = 0.02 * (n + 1) * std::exp(-k / (30.0 + 15.0 * n));
            for (const double c : peaks[n]) {
                if (c == 0) continue;
                const double sigma = 2.0 + 0.03 * c;
                const double x = (k + 0.5 - c) / sigma;
                v += 0.4 * std::exp(-0.5 * x * x) / (sigma * 2.5066);
            }
            spectra[n][static_cast<size_t>(k)] = static_cast<float>(v);
        }
    }
    return spectra;
}

void calibrate(qdat::TGammaTools& tools) {
    qdat::TStringList lines(true);
    lines.add("benchmark");
    qdat::TStringList names(true);
    for (const char* n : {"K", "U", "Th", "Cs"}) names.add(n);
    tools.SetOCFdata("BENCH1", lines, kChannels, {0.0f, 0.6f, 0.0f}, {20, 280}, 0, names,
                     {19040, 92238, 90232, 55137}, {1, 1, 1, 1}, standardSpectra(), {1, 1, 1, 1},
                     {0, 1, 0}, 0, 0, 76, {0.3f, 3.0f});
}

// One second of a survey over 300, 40, 30 and 10 Bq/kg at gain kTrueA1 (MCA channel j spans
// energy channels a1 j to a1 (j + 1)), with counting noise.
qdat::TMCASpectrum measured(std::mt19937& random) {
    static const qdat::TEnergySpectrum expected = [] {
        const qdat::TEnergySpectra ss = standardSpectra();
        const double amounts[4] = {300, 40, 30, 10};
        qdat::TEnergySpectrum e{};
        for (size_t n = 0; n < 4; ++n)
            for (size_t k = 0; k < e.size(); ++k) e[k] += static_cast<float>(amounts[n] * ss[n][k]);
        return e;
    }();
    qdat::TMCASpectrum counts(kChannels, 0.0f);
    for (int32_t j = 0; j < kChannels; ++j) {
        const double lo = kTrueA1 * j, hi = kTrueA1 * (j + 1);
        double mean = 0;
        for (int k = static_cast<int>(lo); k < qdat::kEnergyChannels && k < hi; ++k)
            mean += expected[static_cast<size_t>(k)] * (std::min<double>(hi, k + 1) - std::max<double>(lo, k));
        if (mean > 0) counts[static_cast<size_t>(j)] = static_cast<float>(std::poisson_distribution<int>(mean)(random));
    }
    return counts;
}

std::unique_ptr<qdat::TGSF> survey() {
    auto gsf = std::make_unique<qdat::TGSF>();
    qdat::TStringList headers;
    for (const char* h : {"Spectrum No", "Timestamp", "Livetime", "Cosmics"}) headers.add(h);
    gsf->Initialize(headers, kRows);
    calibrate(*gsf->gammaTools());
    std::mt19937 random(7);
    qdat::TSpectra spectra;
    for (int32_t r = 0; r < kRows; ++r) {
        spectra.push_back(std::make_unique<qdat::TGammaSpectrum>(kChannels));
        const qdat::TMCASpectrum counts = measured(random);
        spectra.back()->setData(45000.0 + r / 86400.0, 1.0f, counts, 0.6f, false);
        gsf->setValue(0, r, r);
        gsf->setValue(1, r, 45000.0 + r / 86400.0);
        gsf->setValue(2, r, 1.0);
        gsf->setValue(3, r, counts[kChannels - 1]);
    }
    gsf->setSpectra(std::move(spectra));
    gsf->log(0, "benchmark survey");
    return gsf;
}

qdat::TGSF& sharedSurvey() {
    static const std::unique_ptr<qdat::TGSF> gsf = survey();
    return *gsf;
}

std::string streamOf(const qdat::TGSF& gsf) {
    qdat::TMemoryStream m;
    gsf.serializeToStream(m);
    return m.bytes();
}

// The peak resident memory since the last reset, in bytes (Linux: VmHWM, reset through
// /proc/self/clear_refs). Free heap memory is handed back first, so that what a load
// allocates shows as new resident memory rather than reused free lists.
void resetPeakMemory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

double residentMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

std::string filePath() { return (std::filesystem::temp_directory_path() / "qdat_bench.gsf").string(); }

void BM_GSFWrite(benchmark::State& state) {
    const qdat::TGSF& gsf = sharedSurvey();
    const std::string expected = streamOf(gsf);
    qdat::TMemoryStream m;
    for (auto _ : state) {
        m.clear();
        gsf.serializeToStream(m);
        benchmark::DoNotOptimize(m.bytes().data());
    }
    if (m.bytes() != expected) throw std::logic_error("the GSF written differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected.size()));
    state.counters["MB"] = static_cast<double>(expected.size()) / 1e6;
}

// The channels of the shared survey, handed out as the export hands out the project's.
class TSurveyChannels final : public qdat::TSpectrumChannelSource {
public:
    explicit TSurveyChannels(const qdat::TGSF& gsf) : gsf_(gsf) {}
    void channelsOf(int32_t index, qdat::TMCASpectrum& channels) const override {
        const qdat::TMCASpectrum& h = gsf_.spectrum(index)->MCASpectrum();
        std::copy(h.begin(), h.end(), channels.begin());
    }

private:
    const qdat::TGSF& gsf_;
};

// The survey written from a GSF whose spectra leave their channels in another store, as the
// export writes the project's: the same bytes as the GSF that holds them.
void BM_GSFWriteFromChannelSource(benchmark::State& state) {
    const qdat::TGSF& held = sharedSurvey();
    const std::string expected = streamOf(held);
    const TSurveyChannels source(held);
    qdat::TGSF left;
    {
        qdat::TMemoryStream m(expected);
        left.serializeFromStream(m);
    }
    qdat::TSpectra slots;
    for (int32_t r = 0; r < left.rows(); ++r) {
        const qdat::TGammaSpectrum& s = *left.spectrum(r);
        slots.push_back(std::make_unique<qdat::TGammaSpectrum>());
        slots.back()->setData(s.timeStamp, s.livetime, {}, s.A1, s.stabValid);
    }
    left.setSpectra(std::move(slots));
    left.getSpectra().MCAchannels = kChannels;
    left.getSpectra().setChannelSource(&source);
    qdat::TMemoryStream m;
    for (auto _ : state) {
        m.clear();
        left.serializeToStream(m);
        benchmark::DoNotOptimize(m.bytes().data());
    }
    if (m.bytes() != expected) throw std::logic_error("the GSF written from the channel source differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected.size()));
}

void BM_GSFRead(benchmark::State& state) {
    const std::string bytes = streamOf(sharedSurvey());
    qdat::TMemoryStream m(bytes);
    {
        qdat::TGSF back;
        back.serializeFromStream(m);
        if (streamOf(back) != bytes) throw std::logic_error("the GSF read back differs");
    }
    for (auto _ : state) {
        m.setPosition(0);
        qdat::TGSF back;
        back.serializeFromStream(m);
        benchmark::DoNotOptimize(back.spectrum(kRows - 1));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_GSFSaveFile(benchmark::State& state) {
    qdat::TGSF& gsf = sharedSurvey();
    const std::string path = filePath();
    for (auto _ : state) gsf.SaveAs(path);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    std::ifstream file(path, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (saved != streamOf(gsf)) throw std::logic_error("the file holds another stream");
    state.SetBytesProcessed(state.iterations() * size);
}

std::string writeSurveyFile() {
    const std::string path = filePath();
    sharedSurvey().SaveAs(path);
    return path;
}

void BM_GSFLoadFile(benchmark::State& state) {
    const std::string path = writeSurveyFile();
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        qdat::TGSF back;
        back.LoadFromFile(path);
        benchmark::DoNotOptimize(back.spectrum(kRows - 1));
    }
    state.SetBytesProcessed(state.iterations() * size);
    std::filesystem::remove(path);
}

// Times load(path) on each iteration, from fresh memory, and reports the bytes of the file
// it took and the largest growth of the peak memory across the loads.
template <class TLoad>
void measureLoads(benchmark::State& state, const std::string& path, const TLoad& load) {
    const double size = static_cast<double>(std::filesystem::file_size(path));
    double peakAbove = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeakMemory();
        const double before = residentMemory();
        state.ResumeTiming();
        {
            qdat::TGSF back;
            load(back);
            state.PauseTiming();
            peakAbove = std::max(peakAbove, peakMemory() - before);
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * size));
    state.counters["file_MB"] = size / 1e6;
    state.counters["peak_MB"] = peakAbove / 1e6;
    std::filesystem::remove(path);
}

// One load into a new object with the heap handed back first: the time includes the first
// touch of every page the GSF takes, and the peak memory of the load is reported against the
// file size.
void BM_GSFLoadFileFreshMemory(benchmark::State& state) {
    const std::string path = writeSurveyFile();
    measureLoads(state, path, [&](qdat::TGSF& back) {
        back.LoadFromFile(path);
        benchmark::DoNotOptimize(back.spectrum(kRows - 1));
    });
}

// What "qdat_gsf info" does with a file: one load into fresh memory and one pass over every
// spectrum's channels (the sums of the stabilisation groups), with the channels read into
// memory (0) or left in the file (1).
void BM_GSFLoadAndPass(benchmark::State& state) {
    const std::string path = writeSurveyFile();
    const auto place = state.range(0) == 0 ? qdat::TGSF::TChannelPlace::cpInMemory
                                           : qdat::TGSF::TChannelPlace::cpLeftInFile;
    measureLoads(state, path, [&](qdat::TGSF& back) {
        back.LoadFromFile(path, place);
        if (back.getSpectra().channelsInFile() != (state.range(0) == 1))
            throw std::logic_error("the channels are not where they were asked to be");
        int32_t index = 0;
        while (index < back.rows()) {
            const auto sum = back.getSpectra().getSpectrumSummedTC(index, 10000.0f, 50, 511, 60.0f);
            benchmark::DoNotOptimize(sum->livetime);
        }
    });
}

// RedoStabilization as the export calls it: groups of 10000 counts from channel 50 and 60 s.
void BM_RedoStabilization(benchmark::State& state) {
    qdat::TGSF gsf;
    {
        qdat::TMemoryStream m(streamOf(sharedSurvey()));
        gsf.serializeFromStream(m);
    }
    for (auto _ : state) {
        gsf.RedoStabilization(10000, 50, 3.0f, 60.0f, false);
        state.PauseTiming();
        gsf.removeCol(gsf.cols() - 1, 1);  // the "Stab" column, so that the next run can add it
        state.ResumeTiming();
    }
    int32_t failed = 0;
    for (int32_t r = 0; r < gsf.rows(); ++r) {
        if (!gsf.spectrum(r)->stabValid) ++failed;
        if (std::fabs(gsf.spectrum(r)->A1 - kTrueA1) > 0.005f) throw std::logic_error("a gain far from the truth");
    }
    if (failed > 0) throw std::logic_error("a stabilisation group failed");
    state.counters["spectra"] = kRows;
}

BENCHMARK(BM_GSFWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GSFWriteFromChannelSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GSFRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GSFSaveFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GSFLoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GSFLoadAndPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GSFLoadFileFreshMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RedoStabilization)->Unit(benchmark::kMillisecond);

}  // namespace
