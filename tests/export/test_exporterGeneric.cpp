/*
 * Tests the generic exporter's shared logic through TProbeExporter, a subclass whose export step
 * runs whatever body a test hands it and which makes the protected report calls public. Some tests
 * set the required quantities and exported sets and then query the measurement filter directly,
 * without starting a run. Others start a run and wait for it, then check what reached onError,
 * onProgress, fatalException and succeeded. Handlers are attached before start, and waitFor must
 * return before any result is checked.
 */
#include "export/unit_exporterGeneric.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/export_testSupport.h"

namespace qdat {
namespace {

using namespace exporttest;

// Re-exports the protected report methods so each test body can raise errors, notices and progress
// from inside the export step.
class TProbeExporter : public TExporterGeneric {
public:
    TProbeExporter(TKelvorProject& project, std::function<void(TProbeExporter&)> body)
        : TExporterGeneric(project), body_(std::move(body)) {}
    using TExporterGeneric::reportError;
    using TExporterGeneric::reportNotice;
    using TExporterGeneric::reportProgress;

protected:
    // Runs the stored body with the exporter itself. An empty body is used only where the exporter
    // is never started, since calling an empty std::function throws std::bad_function_call.
    void exportFile() override { body_(*this); }

private:
    std::function<void(TProbeExporter&)> body_;
};

TEST(ExporterGeneric, MeasurementFilter) {
    TSurvey survey;
    survey.project.sets.push_back(std::make_unique<TRecordSet>("Synchronized data", "", nullptr,
                                                               false, true, false));
    // Raw pointer to the synchronised set; the project keeps ownership through the unique_ptr in
    // sets.
    TRecordSet* synced = survey.project.sets.back().get();
    auto* spectrum = survey.addQuantity(survey.spectrometer, "Spectrum");
    auto* lat = survey.addQuantity(survey.gps, "Lat");
    // The four measurements cover every mix of the two quantities: spectrum and latitude, spectrum
    // only, latitude only, and nothing at all.
    auto* both = survey.addMeasurement(1);
    survey.addValue(both, spectrum, 0);
    // Only latitude goes into the synchronised set. Spectrum values added without a set count as
    // survey.raw's, which the last case relies on when it selects raw.
    survey.addValue(both, lat, 0, synced);
    auto* rawOnly = survey.addMeasurement(2);
    survey.addValue(rawOnly, spectrum, 0);
    auto* noSpectrum = survey.addMeasurement(3);
    survey.addValue(noSpectrum, lat, 0, synced);
    auto* empty = survey.addMeasurement(4);

    struct Case {
        std::vector<TRecordQuantity*> required;
        std::vector<TRecordSet*> sets;
        std::vector<bool> exported;  // both, rawOnly, noSpectrum, empty
    };
    // An empty required list demands nothing and an empty set list selects every set, so even the
    // empty measurement passes the first case. Once sets are selected, a measurement needs at
    // least one item in one of them, so the empty one fails there. Required quantities must all be
    // present on top of that.
    const std::vector<Case> cases = {
        {{}, {}, {true, true, true, true}},
        {{spectrum}, {}, {true, true, false, false}},
        {{spectrum, lat}, {}, {true, false, false, false}},
        {{}, {synced}, {true, false, true, false}},  // any item of a selected set will do
        {{spectrum}, {synced}, {true, false, false, false}},
        {{}, {survey.raw, synced}, {true, true, true, false}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A fresh exporter per case keeps settings from leaking between cases; it is never
        // started, so its empty body is never called.
        TProbeExporter exporter(survey.project, {});
        exporter.requiredQuantities() = cases[i].required;
        exporter.exportedSets() = cases[i].sets;
        std::vector<bool> exported;
        for (auto* m : {both, rawOnly, noSpectrum, empty}) exported.push_back(exporter.isMeasurementExported(*m));
        EXPECT_EQ(exported, cases[i].exported) << "case " << i;
        // survey.raw counts as exported when no set is selected, or when it is listed, which in
        // this table happens only in the two-set case.
        EXPECT_EQ(exporter.isSetExported(survey.raw), cases[i].sets.empty() || cases[i].sets.size() == 2);
    }
}

TEST(ExporterGeneric, UnexpectedExceptionsReachOnError) {
    TKelvorProject project;
    // Three failure kinds: a std::exception passes on its what() text, a thrown non-exception
    // value becomes a fixed text, and an exception from the onProgress handler itself is caught as
    // well.
    const std::vector<std::pair<std::function<void(TProbeExporter&)>, std::string>> cases = {
        {[](TProbeExporter&) { throw std::runtime_error("disk gone"); }, "disk gone"},
        {[](TProbeExporter&) { throw 42; }, "Unknown exception."},
        {[](TProbeExporter& e) { e.reportProgress(1.0f); }, "handler failed"},
    };
    for (const auto& [body, message] : cases) {
        TProbeExporter exporter(project, body);
        std::vector<std::string> errors;
        // The list must end with exactly one entry, so each failure is reported once and not again
        // by a later step.
        exporter.onError = [&](TExporterGeneric&, const std::string& m) { errors.push_back(m); };
        exporter.onProgress = [](TExporterGeneric&, float) { throw std::runtime_error("handler failed"); };
        // None of these bodies writes to the path, so the thrown exception is the only source of
        // an error.
        exporter.start("/nowhere/out.csv");
        exporter.waitFor();
        EXPECT_EQ(errors, std::vector<std::string>{message});
        // The same text is kept as fatalException after the run.
        EXPECT_EQ(exporter.fatalException(), message);
    }
}

// An export without a row while the project holds spectra says which spectra it asked for and
// which there are; a failure reported by the writer, not a notice, marks the export failed.
TEST(ExporterGeneric, OutcomeAndTheExportWithoutRows) {
    TSurvey survey;
    auto* a = survey.addQuantity(survey.spectrometer, "Spectrum");
    auto* b = survey.addQuantity(survey.addSensor("MCA-2", "Spectrometer"), "Spectrum");
    auto* silent = survey.addQuantity(survey.addSensor("MCA-3", "Spectrometer"), "Spectrum");
    auto* lat = survey.addQuantity(survey.gps, "Lat");
    // Measurement 1 carries only the MCA-2 spectrum, measurement 2 only MCA-1, and measurement 3
    // only latitude. The MCA-3 quantity exists, but no measurement holds it.
    survey.addArray(survey.addMeasurement(1), b, {1});
    survey.addArray(survey.addMeasurement(2), a, {1});
    survey.addValue(survey.addMeasurement(3), lat, 0);
    const std::function<void(TProbeExporter&)> quiet = [](TProbeExporter&) {};
    struct Case {
        std::vector<TRecordQuantity*> required;
        std::function<void(TProbeExporter&)> body;
        std::vector<std::string> errors;
        bool succeeded;
    };
    // The second sentence of each message lists the spectra that some measurement actually
    // carries, so MCA-3 never appears there even though its quantity exists. Latitude is not a
    // spectrum and raises no message. A notice lands in the error list but leaves succeeded true,
    // while reportError or an exception makes it false.
    const std::vector<Case> cases = {
        {{a}, quiet, {}, true},
        {{}, quiet, {}, true},
        {{lat}, quiet, {}, true},
        {{a, b}, quiet,
         {"No rows exported to out.csv, as no measurement carries all of the spectra Spectrum (MCA-1) and "
          "Spectrum (MCA-2). The project holds the spectra Spectrum (MCA-1) and Spectrum (MCA-2)."},
         false},
        {{silent}, quiet,
         {"No rows exported to out.csv, as no measurement carries the spectrum Spectrum (MCA-3). The project "
          "holds the spectra Spectrum (MCA-1) and Spectrum (MCA-2)."},
         false},
        {{a}, [](TProbeExporter& e) { e.reportNotice("renamed"); }, {"renamed"}, true},
        {{a}, [](TProbeExporter& e) { e.reportError("no calibration"); }, {"no calibration"}, false},
        {{a}, [](TProbeExporter&) { throw std::runtime_error("disk gone"); }, {"disk gone"}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TProbeExporter exporter(survey.project, cases[i].body);
        exporter.requiredQuantities() = cases[i].required;
        // The path given is dir/out.csv, yet the messages name only out.csv.
        EXPECT_EQ(runExporter(exporter, "dir/out.csv").errors, cases[i].errors) << "case " << i;
        EXPECT_EQ(exporter.succeeded(), cases[i].succeeded) << "case " << i;
    }

    // Nothing to write at all: no spectra in the project, no complaint.
    TSurvey gpsOnly;
    auto* gpsLat = gpsOnly.addQuantity(gpsOnly.gps, "Lat");
    gpsOnly.addValue(gpsOnly.addMeasurement(1), gpsLat, 0);
    TProbeExporter exporter(gpsOnly.project, quiet);
    // This spectrum quantity is added after the exporter is built and no measurement carries it.
    // With no spectra anywhere in the project, there is no shortfall to report.
    exporter.requiredQuantities() = {gpsOnly.addQuantity(gpsOnly.spectrometer, "Spectrum")};
    EXPECT_TRUE(runExporter(exporter, "out.csv").errors.empty());
    EXPECT_TRUE(exporter.succeeded());
}

TEST(ExporterGeneric, FinalProgressAlwaysPasses) {
    TKelvorProject project;
    std::vector<float> events;
    // Two final reports in a row must both reach the handler; neither is dropped as a repeat of
    // the previous value.
    TProbeExporter exporter(project, [](TProbeExporter& e) {
        e.reportProgress(1.0f);
        e.reportProgress(1.0f);
    });
    exporter.onProgress = [&](TExporterGeneric&, float p) { events.push_back(p); };
    exporter.start("x");
    exporter.waitFor();
    EXPECT_EQ(events, (std::vector<float>{1.0f, 1.0f}));
}

}  // namespace
}  // namespace qdat
