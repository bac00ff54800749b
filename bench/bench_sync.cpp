// Synchronizer pass over a survey with GPS at 5 Hz and one spectrum per second; the time per
// measurement must stay flat between the two sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/unit_kelvorProject.h"
#include "sync/unit_synchronizer.h"

namespace {

using namespace qdat;

// Five GPS fixes per second at 0.05, 0.25, 0.45, 0.65 and 0.85 s, and one spectrum with its live
// time at 0.5 s: six measurements per second.
struct TGPSSurvey {
    TKelvorProject project;
    TRecordQuantity* spectrum = nullptr;
    TRecordQuantity* lat = nullptr;
    TRecordMeasurement* middleSpectrum = nullptr;

    explicit TGPSSurvey(int seconds) {
        project.sets.push_back(std::make_unique<TRecordSet>("Imported data.", "", nullptr, true, false, false));
        TRecordSet* set = project.sets.back().get();
        project.sensors.push_back(std::make_unique<TRecordSensor>("MCA", "", "1", "Spectrometer", nullptr));
        project.sensors.push_back(std::make_unique<TRecordSensor>("GPS", "", "1", "GPS", nullptr));
        const auto quantity = [&](TRecordSensor* sensor, const char* label) {
            project.quantities.push_back(std::make_unique<TRecordQuantity>());
            TRecordQuantity* q = project.quantities.back().get();
            q->sensor = sensor;
            q->qLabel = label;
            return q;
        };
        spectrum = quantity(project.sensors[0].get(), "Spectrum");
        TRecordQuantity* live = quantity(project.sensors[0].get(), "Livetime");
        lat = quantity(project.sensors[1].get(), "Lat");
        TRecordQuantity* lon = quantity(project.sensors[1].get(), "Lon");
        TRecordQuantity* height = quantity(project.sensors[1].get(), "Height");
        TRecordQuantity* date = quantity(project.sensors[1].get(), "Date");
        // Times count in days, so each offset in seconds is divided by 86400.
        const double t0 = 45413.0;
        for (int s = 0; s < seconds; ++s) {
            for (int k = 0; k < 5; ++k) {
                // For example s = 2, k = 3 gives t0 + 2.65 / 86400.
                const double t = t0 + (s + 0.2 * k + 0.05) / 86400.0;
                auto m = std::make_unique<TRecordMeasurement>(t);
                // Latitude is 52 + t, a straight line in time, so the checker can predict the
                // value synchronized at any timestamp.
                m->addData(std::make_unique<TRecordData>(lat, set, 52.0 + t));
                m->addData(std::make_unique<TRecordData>(lon, set, 13.0 + t));
                m->addData(std::make_unique<TRecordData>(height, set, 30.0));
                m->addData(std::make_unique<TRecordData>(date, set, (t - 25569.0) * 86400000.0));
                project.measurements.push_back(std::move(m));
            }
            auto m = std::make_unique<TRecordMeasurement>(t0 + (s + 0.5) / 86400.0);
            m->addData(std::make_unique<TRecordDataArray>(512, spectrum, set, 3.0));
            m->addData(std::make_unique<TRecordData>(live, set, 0.98));
            // The middle spectrum is kept for the check after each pass.
            if (s == seconds / 2) middleSpectrum = m.get();
            project.measurements.push_back(std::move(m));
        }
    }
};

void synchronize(TGPSSurvey& survey) {
    TSynchronizer synchronizer(survey.project);
    synchronizer.syncQuantity = survey.spectrum;
    std::string error;
    synchronizer.onError = [&](TSynchronizer&, const std::string& m) { error = m; };
    // start runs the synchronizer away from this thread and waitFor blocks until it ends; any
    // message sent to onError becomes an exception here.
    synchronizer.start();
    synchronizer.waitFor();
    if (!error.empty()) throw std::runtime_error(error);
}

// The pass alone, on the benchmark's own thread (the full run also sorts, n log n).
class TPassSynchronizer : public TSynchronizer {
public:
    using TSynchronizer::synchronizeData;
    using TSynchronizer::TSynchronizer;
};

// Checks the answer, then undoes the pass for the next round.
void checkAndUndo(TGPSSurvey& survey, int seconds) {
    TRecordSet* output = survey.project.sets.back().get();
    const TRecordMeasurement* spectrumLine = survey.middleSpectrum;
    // A spectrum at s + 0.5 falls between the fixes at s + 0.45 and s + 0.65, so its latitude in
    // the output set must equal 52 plus its timestamp, to within 1e-6.
    const TRecordData* lat = spectrumLine->getData(survey.lat, output);
    if (lat == nullptr || std::abs(lat->value - (52.0 + spectrumLine->timestamp)) > 1e-6)
        throw std::runtime_error("wrong synchronized latitude");
    // Four values per spectrum, one spectrum per second; deleting them also undoes the pass.
    if (survey.project.deleteDataBySet(output) != seconds * 4)  // Lat, Lon, Height, Date
        throw std::runtime_error("wrong number of synchronized values");
    // Removes the output set so that the next round starts with only the input set.
    survey.project.sets.pop_back();
}

void BM_SynchronizePass(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    TGPSSurvey survey(seconds);
    // Sorted once here, because the pass timed below does no sorting of its own.
    survey.project.sortMeasurements();
    const int64_t measurements = static_cast<int64_t>(survey.project.measurements.size());
    for (auto _ : state) {
        state.PauseTiming();
        // The output set, a clone of the input set, is made while timing is paused.
        survey.project.sets.push_back(survey.project.sets[0]->clone());
        TPassSynchronizer synchronizer(survey.project);
        synchronizer.syncQuantity = survey.spectrum;
        synchronizer.inputSet = survey.project.sets[0].get();
        synchronizer.outputSet = survey.project.sets.back().get();
        state.ResumeTiming();
        synchronizer.synchronizeData();
        state.PauseTiming();
        checkAndUndo(survey, seconds);
        state.ResumeTiming();
    }
    // Counting items per measurement lets the 10000 and 100000 second runs (60000 and 600000
    // measurements) be compared per measurement.
    state.SetItemsProcessed(state.iterations() * measurements);
}

void BM_Synchronize(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    TGPSSurvey survey(seconds);
    const int64_t measurements = static_cast<int64_t>(survey.project.measurements.size());
    for (auto _ : state) {
        synchronize(survey);
        state.PauseTiming();
        checkAndUndo(survey, seconds);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * measurements);
}

BENCHMARK(BM_SynchronizePass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// Process CPU time, because the full run does its work on the synchronizer's own thread.
BENCHMARK(BM_Synchronize)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
