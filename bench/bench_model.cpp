// A project holds many thousands of measurements with spectra of 512 or 1024 channels; their
// JSON text is the bulk of a project file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/unit_kelvorProject.h"
#include "platform/platform_json.h"

namespace {

using namespace qdat;

// Owns the sensor, quantities and record set that each built measurement's data points at, so a
// Survey must outlive the measurements it makes. The accuracy set on the spectrum quantity decides
// the float format that checkText uses to pick its tolerance.
struct Survey {
    explicit Survey(float accuracy) {
        spectrometer.classID = "Spectrometer";
        spectrum.sensor = &spectrometer;
        spectrum.qLabel = "Spectrum";
        spectrum.id = 4;
        spectrum.setAccuracy(accuracy);
        livetime.sensor = &spectrometer;
        livetime.qLabel = "Livetime";
        livetime.id = 5;
        livetime.setAccuracy(0.001f);
        raw.id = 0;
    }
    // A spectrum-like shape: counts falling with the channel, some fraction when asked.
    std::unique_ptr<TRecordMeasurement> measurement(uint16_t channels, double timestamp,
                                                    bool fractional) {
        auto m = std::make_unique<TRecordMeasurement>(timestamp);
        auto array = std::make_unique<TRecordDataArray>(channels, &spectrum, &raw, 0.0);
        for (uint16_t i = 0; i < channels; ++i) {
            // Counts fall with the channel plus a small ripple: channel 0 gives 35000/7 = 5000,
            // channel 1 gives 35000/8 + 37 % 11 = 4375 + 4 = 4379. Fractional mode divides by 3,
            // so 5000 becomes about 1666.67.
            const float counts = static_cast<float>((5000u * 7u) / (i + 7u) + (i * 37u) % 11u);
            array->setValue(i, fractional ? counts / 3.0f : counts);
        }
        m->addData(std::move(array));
        // The livetime scalar comes after the array, so data[0] stays the spectrum that checkText
        // and the other benchmarks cast to TRecordDataArray.
        m->addData(std::make_unique<TRecordData>(&livetime, &raw, 0.998));
        return m;
    }
    TRecordSensor spectrometer;
    TRecordQuantity spectrum, livetime;
    TRecordSet raw;
};

// The text must parse back to the same channels before its speed counts.
void checkText(const std::string& text, const TRecordMeasurement& m) {
    const auto value = TJSONValue::parse(text);
    if (!value) throw std::logic_error("measurement text does not parse");
    const TJSONValue& channels = (*value->find("data"))[0];
    const auto* array = dynamic_cast<const TRecordDataArray*>(m.data[0].get());
    TRecordDataArray read;
    read.readFromJSON(channels);
    if (read.arrayLength() != array->arrayLength()) throw std::logic_error("channel count differs");
    // A "0." format means integral counts, so a value read back may differ by up to 0.5; otherwise
    // the tolerance is 0.005, as for two written decimals.
    const bool integral = array->quantity->floatFormat() == "0.";
    for (uint16_t i = 0; i < read.arrayLength(); ++i) {
        const double diff = static_cast<double>(read.getValue(i)) - array->getValue(i);
        if (diff > (integral ? 0.5 : 0.005) || diff < (integral ? -0.5 : -0.005))
            throw std::logic_error("channel value differs");
    }
}

void appendMeasurement(benchmark::State& state, float accuracy, bool fractional) {
    Survey survey(accuracy);
    const auto m = survey.measurement(static_cast<uint16_t>(state.range(0)), 45000.5, fractional);
    std::string out;
    m->appendJSONString(out);
    checkText(out, *m);
    for (auto _ : state) {
        out.clear();  // capacity stays: the loop measures the writing alone
        m->appendJSONString(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    // out holds the last iteration's text, whose size is the same on every pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_MeasurementAppendJSONCounts(benchmark::State& state) { appendMeasurement(state, 1.0f, false); }
void BM_MeasurementAppendJSONDecimals(benchmark::State& state) {
    appendMeasurement(state, 0.01f, true);
}

void BM_MeasurementAsJSONString(benchmark::State& state) {
    Survey survey(1.0f);
    const auto m = survey.measurement(static_cast<uint16_t>(state.range(0)), 45000.5, false);
    checkText(m->asJSONString(), *m);
    for (auto _ : state) benchmark::DoNotOptimize(m->asJSONString());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DataArrayReadFromJSON(benchmark::State& state) {
    Survey survey(1.0f);
    const auto m = survey.measurement(static_cast<uint16_t>(state.range(0)), 45000.5, false);
    const auto value = TJSONValue::parse(m->data[0]->asJSONString());
    if (!value) throw std::logic_error("array text does not parse");
    TRecordDataArray array;
    array.readFromJSON(*value);
    // The four-iterator std::equal also fails when the lengths differ, so the read must give
    // exactly the written values.
    const auto written = dynamic_cast<const TRecordDataArray*>(m->data[0].get())->values();
    if (!std::equal(written.begin(), written.end(), array.values().begin(), array.values().end()))
        throw std::logic_error("array read differs");
    for (auto _ : state) {
        array.readFromJSON(*value);
        benchmark::DoNotOptimize(array.values().data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// All measurements share the same counts and differ only in timestamp. So the sum in channel 100
// must be 10 times the first's: 35000/107 = 327 plus 3700 % 11 = 4, giving 331 and a sum of 3310.
void BM_CombineSpectrumMeasurements(benchmark::State& state) {
    Survey survey(1.0f);
    TKelvorProject project;
    std::vector<std::unique_ptr<TRecordMeasurement>> owned;
    std::vector<TRecordMeasurement*> list;
    for (int i = 0; i < state.range(0); ++i) {
        owned.push_back(survey.measurement(1024, 45000.0 + i, false));
        list.push_back(owned.back().get());
    }
    TRecordSet target;
    const auto check = project.combineSpectrumMeasurements(list, &target);
    const auto* sum = dynamic_cast<const TRecordDataArray*>(check->data[0].get());
    const auto* first = dynamic_cast<const TRecordDataArray*>(list[0]->data[0].get());
    if (sum == nullptr || sum->getValue(100) != first->getValue(100) * state.range(0))
        throw std::logic_error("combined spectrum differs");
    for (auto _ : state) benchmark::DoNotOptimize(project.combineSpectrumMeasurements(list, &target));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 1024);
}

// The second field of /proc/self/statm is resident pages, turned into bytes with the page size. It
// gives 0 when the file cannot be read.
long residentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(file);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// One second of a survey as the import and the synchronization build it: a spectrum line
// (512 channels and four scalars), five GPS lines of seven values, and the seven GPS values the
// synchronizer then adds to the spectrum's measurement. Everything is kept, as in an import,
// so that every iteration writes fresh memory; the counter is what it cost in resident memory.
void BM_BuildSurveySecond(benchmark::State& state) {
    Survey survey(1.0f);
    TRecordQuantity gps[7];
    std::vector<std::unique_ptr<TRecordMeasurement>> kept;
    // Six measurements per second for the 30000 iterations and the check call, so kept never
    // reallocates during timing and the resident growth is the records' alone.
    kept.reserve(6 * 30001);
    // Only the first three channels are nonzero; the check reads channel 2 back as 3.
    const float counts[512] = {1.0f, 2.0f, 3.0f};
    auto second = [&](double t) {
        auto spectrum = std::make_unique<TRecordMeasurement>(t);
        spectrum->data.reserve(5);
        spectrum->data.push_back(std::make_unique<TRecordDataArray>(std::span<const float>(counts), &survey.spectrum, &survey.raw));
        for (int i = 0; i < 4; ++i) spectrum->data.push_back(std::make_unique<TRecordData>(&survey.livetime, &survey.raw, 0.998));
        for (int line = 0; line < 5; ++line) {
            auto m = std::make_unique<TRecordMeasurement>(t + line * 0.2 / 86400.0);
            m->data.reserve(7);
            for (TRecordQuantity& q : gps) m->data.push_back(std::make_unique<TRecordData>(&q, &survey.raw, 46.9));
            kept.push_back(std::move(m));
        }
        for (TRecordQuantity& q : gps) spectrum->addData(std::make_unique<TRecordData>(&q, &survey.raw, 46.9));
        kept.push_back(std::move(spectrum));
    };
    second(45000.0);
    const auto* check = dynamic_cast<const TRecordDataArray*>(kept.back()->data[0].get());
    // The spectrum measurement must end with 12 data: the array, four scalars and the seven GPS
    // values added last.
    if (kept.back()->data.size() != 12 || check == nullptr || check->arrayLength() != 512 || check->getValue(2) != 3.0f)
        throw std::logic_error("survey second built wrong");
    const long before = residentBytes();
    // The timestamp moves on with kept.size() so that every iteration builds measurements at a new
    // time.
    for (auto _ : state) second(45000.0 + static_cast<double>(kept.size()) / 86400.0);
    // Resident growth over the whole run divided by the iterations gives bytes per survey second.
    state.counters["bytes/second"] = static_cast<double>(residentBytes() - before) / static_cast<double>(state.iterations());
    // Each second holds 512 channels, 4 scalars, 35 GPS values (5 lines × 7) and the 7 added to
    // the spectrum: 558 values.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (512 + 4 + 35 + 7));
}

BENCHMARK(BM_MeasurementAppendJSONCounts)->Arg(512)->Arg(1024);
BENCHMARK(BM_MeasurementAppendJSONDecimals)->Arg(1024);
BENCHMARK(BM_MeasurementAsJSONString)->Arg(1024);
BENCHMARK(BM_DataArrayReadFromJSON)->Arg(1024);
BENCHMARK(BM_CombineSpectrumMeasurements)->Arg(10);
BENCHMARK(BM_BuildSurveySecond)->Iterations(30000);  // one run: a second would reuse the freed memory

}  // namespace
