#pragma once
// Writes a simulated survey as a data file of the acquisition system: a system line, sensor
// descriptions, a calibration line, then time-ordered readings (spectra at 1 Hz, GPS at
// 5 Hz along parallel survey lines, optional depth counter), start/stop markers at the line
// turns, and optionally the line forms of older acquisition software. Deterministic for a
// seed; optional parts draw from their own random streams and never change the spectra.
// Measurements and markers take the line shape of the options; the lines of older software
// (--legacy) keep their own form but for spaces and line ends.
#include <array>
#include <cstdint>
#include <string>

#include "lib/sim_calibrationText.h"
#include "lib/sim_detectorModel.h"
#include "lib/sim_lineShape.h"
#include "lib/sim_textBuffer.h"

namespace qdat {

enum class TSimCalibrationForm { scNone, scPlain, scScrambled };

struct TSurveyOptions {
    uint64_t seed = 1;
    int64_t spectra = 300;             // number of spectra, unless sizeMB is set
    double sizeMB = 0.0;               // > 0: spectra until the file holds this many 10^6 bytes
    int32_t channels = 512;            // 256 to 4096
    int64_t startMs = 1718179200000;   // first GPS reading: 2024-06-12 08:00:00 UTC
    bool depthCounter = false;
    bool legacyLines = false;          // GPS and external data without descriptions, borehole lines
    bool markers = true;               // stop at the end of each survey line, start after the turn
    double originLat = 46.9;           // start of the first survey line, degrees; negative: south
    double originLon = 8.2;            // negative: west
    TSimLineShape shape;               // member order, spaces, line ends, number forms
    TSimCalibrationForm calibration = TSimCalibrationForm::scScrambled;
    TDetectorModelOptions detector;
};

class TSurveySimulator {
public:
    static constexpr const char* cSpectrometerId = "SPECTRO_0815";
    static constexpr const char* cGpsId = "GPS_0001";
    static constexpr const char* cLegacyGpsId = "GPS_external";
    static constexpr const char* cDepthId = "DEPTH_0001";
    static constexpr const char* cDetectorId = "SIM_NAI_0815";
    static constexpr const char* cTruthHeader =
        "Index,vT,A1,K40,U238,Th232,Cs137,Livetime,Total,Cosmics,Recording";

    // Throws EQdatError for options outside their ranges.
    explicit TSurveySimulator(const TSurveyOptions& options);

    // Writes the data file to `data` and, when `truth` is set, a CSV table with the true gain
    // A1, the amounts (Bq/kg) and the counts behind every spectrum. Call once.
    void run(const TTextBuffer::TSink& data, const TTextBuffer::TSink& truth = {});

    const TSurveyOptions& options() const { return options_; }
    const TDetectorModel& model() const { return model_; }
    // The energy calibration the detector has without drift; the calibration line holds it.
    const TSimEnergyCalibration& nominalCalibration() const { return nominal_; }
    const TSimCalibration& calibration() const { return calibration_; }
    // The text of the calibration line's "encrypted_ocf_string" ("" without calibration).
    std::string calibrationString() const;
    // The true ground amounts (Bq/kg) at a place: the field the spectra are drawn from, with
    // the file's positions mapped back onto the survey plane as the GPS readings are made.
    TNuclideAmounts amountsAt(double latitude, double longitude) const;
    // Latitude and longitude of the Th-rich body's and the Cs hot spot's centres.
    std::array<double, 2> thoriumBodyCentre() const;
    std::array<double, 2> caesiumSpotCentre() const;

    int64_t spectraWritten() const { return spectraWritten_; }
    uint64_t bytesWritten() const { return bytesWritten_; }

private:
    struct TRun;
    TSurveyOptions options_;
    TDetectorModel model_;
    TSimEnergyCalibration nominal_;
    TSimCalibration calibration_;
    int64_t spectraWritten_ = 0;
    uint64_t bytesWritten_ = 0;
};

}  // namespace qdat
