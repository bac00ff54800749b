#pragma once
// Helpers shared by the exporter and synchronizer tests: a small survey project built in
// memory, a scratch directory and a runner that waits for a worker and keeps its events.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "export/unit_exporterGeneric.h"
#include "model/unit_kelvorProject.h"
#include "platform/platform_json.h"

namespace exporttest {

using namespace qdat;

// Day number of a calendar date and time of day (days since 1899-12-30 00:00).
inline double dayNumber(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, double s = 0) {
    using namespace std::chrono;
    const auto days = sys_days{year{y} / month{mo} / day{d}} - sys_days{1899y / December / 30};
    return static_cast<double>(days.count()) + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

class TScratchDir {
public:
    TScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qdat_export_XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = tmpl;
    }
    ~TScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A project with a raw set, a GPS receiver, a spectrometer and a depth counter.
struct TSurvey {
    TKelvorProject project;
    TRecordSet* raw = nullptr;
    TRecordSensor* gps = nullptr;
    TRecordSensor* spectrometer = nullptr;
    TRecordUnit* metre = nullptr;

    TSurvey() {
        project.sets.push_back(std::make_unique<TRecordSet>("Imported data.", "", nullptr, true,
                                                            false, false));
        raw = project.sets.back().get();
        gps = addSensor("GPS-1", "GPS");
        spectrometer = addSensor("MCA-1", "Spectrometer");
        metre = project.getUnit("m", "metre", true);
    }

    TRecordSensor* addSensor(const std::string& eId, const std::string& classID) {
        project.sensors.push_back(std::make_unique<TRecordSensor>(
            eId, "", "1", classID, std::make_unique<TJSONValue>(TJSONValue::makeObject())));
        return project.sensors.back().get();
    }

    TRecordQuantity* addQuantity(TRecordSensor* sensor, const std::string& label,
                                 float accuracy = 0.01f, TRecordUnit* unit = nullptr,
                                 TSynchronisationMethod method = smInterpolate) {
        auto q = std::make_unique<TRecordQuantity>(sensor, label, "number", "", unit, 0.0f, 0.0f,
                                                   0.0f, accuracy, method);
        q->setAccuracy(accuracy);
        project.quantities.push_back(std::move(q));
        return project.quantities.back().get();
    }

    TRecordMeasurement* addMeasurement(double timestamp, int32_t fileNr = 0) {
        project.measurements.push_back(std::make_unique<TRecordMeasurement>(timestamp));
        project.measurements.back()->fileNr = fileNr;
        return project.measurements.back().get();
    }

    TRecordData* addValue(TRecordMeasurement* m, TRecordQuantity* q, double value,
                          TRecordSet* set = nullptr) {
        return m->addData(std::make_unique<TRecordData>(q, set ? set : raw, value));
    }

    TRecordDataArray* addArray(TRecordMeasurement* m, TRecordQuantity* q,
                               const std::vector<float>& values, TRecordSet* set = nullptr) {
        auto array = std::make_unique<TRecordDataArray>(static_cast<uint16_t>(values.size()), q,
                                                        set ? set : raw, 0.0);
        std::copy(values.begin(), values.end(), array->values().begin());
        auto* result = array.get();
        m->addData(std::move(array));
        return result;
    }
};

// What a worker reported while it ran.
struct TRunResult {
    std::vector<std::string> errors;
    std::vector<float> progress;
};

// Starts the exporter on `filename`, waits for it and returns its events.
inline TRunResult runExporter(TExporterGeneric& exporter, const std::string& filename) {
    TRunResult result;
    exporter.onError = [&](TExporterGeneric&, const std::string& m) { result.errors.push_back(m); };
    exporter.onProgress = [&](TExporterGeneric&, float p) { result.progress.push_back(p); };
    exporter.start(filename);
    exporter.waitFor();
    // A failure that left the exporter's body was reported as its last error.
    if (!exporter.fatalException().empty()) {
        EXPECT_EQ(result.errors, std::vector<std::string>{exporter.fatalException()});
    }
    return result;
}

}  // namespace exporttest
