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

class TProbeExporter : public TExporterGeneric {
public:
    TProbeExporter(TKelvorProject& project, std::function<void(TProbeExporter&)> body)
        : TExporterGeneric(project), body_(std::move(body)) {}
    using TExporterGeneric::reportProgress;

protected:
    void exportFile() override { body_(*this); }

private:
    std::function<void(TProbeExporter&)> body_;
};

TEST(ExporterGeneric, MeasurementFilter) {
    TSurvey survey;
    survey.project.sets.push_back(std::make_unique<TRecordSet>("Synchronized data", "", nullptr,
                                                               false, true, false));
    TRecordSet* synced = survey.project.sets.back().get();
    auto* spectrum = survey.addQuantity(survey.spectrometer, "Spectrum");
    auto* lat = survey.addQuantity(survey.gps, "Lat");
    auto* both = survey.addMeasurement(1);
    survey.addValue(both, spectrum, 0);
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
    const std::vector<Case> cases = {
        {{}, {}, {true, true, true, true}},
        {{spectrum}, {}, {true, true, false, false}},
        {{spectrum, lat}, {}, {true, false, false, false}},
        {{}, {synced}, {true, false, true, false}},  // any item of a selected set will do
        {{spectrum}, {synced}, {true, false, false, false}},
        {{}, {survey.raw, synced}, {true, true, true, false}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TProbeExporter exporter(survey.project, {});
        exporter.requiredQuantities() = cases[i].required;
        exporter.exportedSets() = cases[i].sets;
        std::vector<bool> exported;
        for (auto* m : {both, rawOnly, noSpectrum, empty}) exported.push_back(exporter.isMeasurementExported(*m));
        EXPECT_EQ(exported, cases[i].exported) << "case " << i;
        EXPECT_EQ(exporter.isSetExported(survey.raw), cases[i].sets.empty() || cases[i].sets.size() == 2);
    }
}

TEST(ExporterGeneric, UnexpectedExceptionsReachOnError) {
    TKelvorProject project;
    const std::vector<std::pair<std::function<void(TProbeExporter&)>, std::string>> cases = {
        {[](TProbeExporter&) { throw std::runtime_error("disk gone"); }, "disk gone"},
        {[](TProbeExporter&) { throw 42; }, "Unknown exception."},
        {[](TProbeExporter& e) { e.reportProgress(1.0f); }, "handler failed"},
    };
    for (const auto& [body, message] : cases) {
        TProbeExporter exporter(project, body);
        std::vector<std::string> errors;
        exporter.onError = [&](TExporterGeneric&, const std::string& m) { errors.push_back(m); };
        exporter.onProgress = [](TExporterGeneric&, float) { throw std::runtime_error("handler failed"); };
        exporter.start("/nowhere/out.csv");
        exporter.waitFor();
        EXPECT_EQ(errors, std::vector<std::string>{message});
        EXPECT_EQ(exporter.fatalException(), message);
    }
}

TEST(ExporterGeneric, FinalProgressAlwaysPasses) {
    TKelvorProject project;
    std::vector<float> events;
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
