/*
 * Generates a simulated airborne gamma survey as JSON lines: a header describing the system,
 * sensors and calibration, then GPS, depth, external, marker and spectrum readings merged by time
 * stamp. The constructor checks the options and derives the nominal energy calibration and the
 * simulated calibration. run builds a TRun holding the output buffer and random streams seeded in
 * a fixed order from the options' seed, and writes the header and then readings until the spectrum
 * count or size limit is met. Each spectrum samples Poisson counts from the detector model's rates
 * for the ground amounts along a back-and-forth track and a drifting gain, optionally with truth
 * rows and older borehole result lines.
 */
#include "lib/sim_surveySimulator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "lib/sim_randomSource.h"
#include "platform/platform_encrypt.h"
#include "platform/platform_error.h"

namespace qdat {

namespace {

constexpr double cTwoPi = 2.0 * std::numbers::pi;

// Survey pattern: parallel east-west lines joined by half-circle turns.
constexpr double cLineLength = 4500.0;  // m
constexpr double cLineSpacing = 200.0;  // m
constexpr double cSpeed = 30.0;         // m/s along a line
// 150 s along each line; with the 40 s turn one pattern lasts 190 s.
constexpr double cLineSeconds = cLineLength / cSpeed;
constexpr double cTurnSeconds = 40.0;
constexpr double cPatternSeconds = cLineSeconds + cTurnSeconds;
// Metres per degree of latitude; east distances use it times the cosine of the origin latitude.
constexpr double cMetresPerDegree = 111320.0;

// Readings come every 200 ms from the GPS, every second from the spectrometer, every 500 ms from
// the depth counter and every 5 s from the external sensor.
constexpr int64_t cGpsIntervalMs = 200;
constexpr int64_t cSpectrumIntervalMs = 1000;
constexpr int64_t cDepthIntervalMs = 500;
constexpr int64_t cExternalIntervalMs = 5000;
// Example: at 1500 cps a second loses 1500 * 4e-6 = 6 ms of live time.
constexpr double cDeadTimePerCount = 4e-6;  // s
constexpr int64_t cLatestStartMs = 253402300799999;  // 9999-12-31 23:59:59.999

constexpr const char* cBoreholeGuid = "A3B10F94-9390-420C-8273-0500E07F1E2C";

// Adds a fixed increment to the state and returns a mixed 64-bit value; successive calls on one
// state give the seeds of a run's random streams in a fixed order.
uint64_t splitMix(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct TTrackPoint {
    double x;  // m east of the first line's start
    double y;  // m north
};

TTrackPoint trackAt(double seconds) {
    const double pattern = std::floor(seconds / cPatternSeconds);
    const double u = seconds - pattern * cPatternSeconds;
    const bool eastbound = std::fmod(pattern, 2.0) == 0.0;
    const double lineY = pattern * cLineSpacing;
    if (u < cLineSeconds) {
        const double along = cSpeed * u;
        return {eastbound ? along : cLineLength - along, lineY};
    }
    // The turn is a half circle of radius 100 m: the angle goes from -pi/2 to pi/2, so y rises
    // from lineY to lineY + 200 while x bulges beyond the line's end and returns to it.
    const double radius = cLineSpacing / 2.0;
    const double angle = std::numbers::pi * (u - cLineSeconds) / cTurnSeconds - std::numbers::pi / 2.0;
    const double out = radius * std::cos(angle);
    return {eastbound ? cLineLength + out : -out, lineY + radius + radius * std::sin(angle)};
}

// Ground concentrations that change slowly along the track, with a thorium-rich body and a
// caesium hot spot that the first survey lines cross.
class TAmountField {
public:
    // The eight phases and the two body positions are drawn in this order from one stream, so a
    // seed fixes the whole field.
    explicit TAmountField(uint64_t seed) {
        TRandomSource random(seed);
        for (double& p : phase_) p = cTwoPi * random.uniform();
        // The thorium body centre lies 2600 to 3200 m east at y = 100; the caesium spot 900 to
        // 1500 m east on the first line.
        graniteX_ = 2600.0 + 600.0 * random.uniform();
        hotSpotX_ = 900.0 + 600.0 * random.uniform();
    }
    // Each amount is the reference amount varied by sinusoids of at most 35 %; thorium gains up to
    // 45 Bq/kg at the body's centre and caesium up to 25 at the spot, both falling off as
    // Gaussians.
    TNuclideAmounts at(const TTrackPoint& p) const {
        const TNuclideAmounts base = TDetectorModel::referenceAmounts();
        const double granite = gauss(p.x - graniteX_, p.y - 100.0, 700.0);
        const double hotSpot = gauss(p.x - hotSpotX_, p.y, 250.0);
        return {
            base[snK40] * (1.0 + 0.25 * std::sin(p.x / 1300.0 + phase_[0]) * std::cos(p.y / 900.0 + phase_[1]) +
                           0.10 * std::sin(p.x / 420.0 + phase_[2])),
            base[snU238] * (1.0 + 0.20 * std::sin(p.x / 1700.0 + phase_[3]) * std::sin(p.y / 1100.0 + phase_[4]) +
                            0.10 * std::cos(p.x / 500.0 + phase_[5])),
            base[snTh232] * (1.0 + 0.20 * std::cos(p.x / 1500.0 + phase_[6]) * std::sin(p.y / 1300.0 + phase_[7])) +
                45.0 * granite,
            base[snCs137] + 25.0 * hotSpot,
        };
    }
    TTrackPoint graniteCentre() const { return {graniteX_, 100.0}; }
    TTrackPoint hotSpotCentre() const { return {hotSpotX_, 0.0}; }

private:
    // 1 at the centre and about 0.61 at one radius.
    static double gauss(double dx, double dy, double radius) {
        return std::exp(-(dx * dx + dy * dy) / (2.0 * radius * radius));
    }
    std::array<double, 8> phase_{};
    double graniteX_ = 0.0;
    double hotSpotX_ = 0.0;
};

// The detector gain drifts slowly, as with the temperature of the crystal and the tube.
class TGainDrift {
public:
    // The two phases are drawn first, so the normals of next follow them in the stream.
    TGainDrift(uint64_t seed, double nominal) : random_(seed), nominal_(nominal) {
        phase1_ = cTwoPi * random_.uniform();
        phase2_ = cTwoPi * random_.uniform();
    }
    // Gain for the acquisition centred at `seconds`; called once per spectrum, in order.
    double next(double seconds) {
        // An AR(1) wander with a correlation of 600 calls; the square-root factor holds its
        // stationary standard deviation at 0.002.
        const double keep = std::exp(-1.0 / 600.0);
        wander_ = wander_ * keep + 0.002 * std::sqrt(1.0 - keep * keep) * random_.normal();
        // Two slow sines of 1.2 % over 5400 s and 0.4 % over 1300 s plus the wander, relative to
        // the nominal A1.
        return nominal_ * (1.0 + 0.012 * std::sin(cTwoPi * seconds / 5400.0 + phase1_) +
                           0.004 * std::sin(cTwoPi * seconds / 1300.0 + phase2_) + wander_);
    }

private:
    TRandomSource random_;
    double nominal_;
    double phase1_ = 0.0;
    double phase2_ = 0.0;
    double wander_ = 0.0;
};

// One object of a sensor's sensorMeasures list as TRun::sensor writes it.
struct TQuantityText {
    const char* label;
    const char* descriptor;
    const char* type;
    const char* unit;
    const char* unitEx;
    const char* low;         // number texts; nullptr leaves the member out
    const char* high;
    const char* resolution;
    const char* accuracy;
    int syncMethod;
};

// The labels match the members each spectrum line carries; Spectrum is the only array here and the
// only entry with synchronisation method 1.
const TQuantityText cSpectrometerQuantities[] = {
    {"Spectrum", "Gamma-ray spectrum of the MCA", "array", "cnts", "count(s)", "0", "4294967295", "1", "1", 1},
    {"Livetime", "Time the sensor actually measured", "number", "s", "second(s)", "0", "4294967295", "0.001",
     "0.001", 0},
    {"Realtime", "Time the measurement took", "number", "s", "second(s)", "0", "4294967295", "0.001", "0.001", 0},
    {"Total", "Total counts inside the spectrum", "number", "cnts", "count(s)", "0", "4294967295", "1", "1", 0},
    {"Cosmics", "Detected counts above the last channel", "number", "cnts", "count(s)", "0", "4294967295", "1",
     "1", 0},
};

// Date, Height and HeightMSL have no bounds and hDOP no upper one; the labels match the members
// gpsReading writes.
const TQuantityText cGpsQuantities[] = {
    {"Date", "Date from the GPS", "number", "UTM", "Milliseconds since 1970", nullptr, nullptr, "1", "1", 0},
    {"Lat", "Latitude = Geographic coordinate that specifies the north-south position seen from the equator",
     "number", "degree", "degree as seen from the equator", "-90", "90", "1e-7", "1e-7", 0},
    {"Lon",
     "Longitude = Geographic coordinate that specifies the east-west position seen from the Royal Observatory, "
     "Greenwich, England",
     "number", "degree", "degree as seen from Greenwich", "-180", "180", "1e-7", "1e-7", 0},
    {"Height", "Altitude above the ground", "number", "meter", "Meter above the ground", nullptr, nullptr, "0.001",
     "0.001", 0},
    {"HeightMSL", "Height above mean sea level", "number", "meter", "Meter above mean sea level", nullptr, nullptr,
     "0.001", "0.001", 0},
    {"noSat", "Number of sats used in fix", "number", "", "", "0", "64", "1", "1", 1},
    {"hDOP", "horizontal dillution of precision", "number", "", "", "0", nullptr, "0.01", "0.01", 0},
};

const TQuantityText cDepthQuantities[] = {
    {"Depth", "Depth of measurement", "number", "m", "meter(m)", "0", "10000", "0.01", "0.01", 0},
};

// Escapes only double quotes and backslashes with a backslash, copying the runs between them
// unchanged, for embedding the calibration text as a JSON string value.
void writeJSONStringContent(TTextBuffer& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"' && text[i] != '\\') continue;
        out.text(text.substr(start, i - start));
        out.text(text[i] == '"' ? "\\\"" : "\\\\");
        start = i + 1;
    }
    out.text(text.substr(start));
}

}  // namespace

// ---------------------------------------------------------------------------------------

TSurveySimulator::TSurveySimulator(const TSurveyOptions& options) : options_(options), model_(options.detector) {
    // Channels must lie in 256..4096.
    if (options_.channels < 256 || options_.channels > 4096)
        throw EQdatError("The number of channels must lie between 256 and 4096.");
    // A positive size limit takes the place of the spectrum count; the negated test also treats
    // NaN as no limit.
    if (options_.spectra < 1 && !(options_.sizeMB > 0.0))
        throw EQdatError("The number of spectra must be at least 1.");
    if (options_.startMs <= 0 || options_.startMs > cLatestStartMs)
        throw EQdatError("The start time must lie between 1970 and 9999.");
    // The survey lines run 4.5 km east and north of the origin.
    if (!(std::fabs(options_.originLat) <= 80.0) || !(std::fabs(options_.originLon) <= 179.0))
        throw EQdatError("The origin must lie between -80 and 80 degrees of latitude and -179 and 179 of longitude.");
    // Rejects an order parseMemberOrder would reject before anything is written.
    checkMemberOrder(options_.shape.members);
    // About 3.1 MeV over the MCA; at least 3.3 MeV for fine channels, which keeps A1 in
    // the stabilization's search range.
    const double scale = 512.0 / options_.channels;
    // A0 is -1 energy channel, A1 scales with 512/channels with a floor of 0.32, and A2 with the
    // square. Example: 512 channels give A1 0.60, so edge 512 lies at -1 + 512 * 0.60512 ≈ 308.8
    // energy channels, about 3.09 MeV. The floor applies above 960 channels.
    nominal_ = {-1.0, std::max(0.60 * scale, 0.32), 1.0e-5 * scale * scale};
    // The calibration uses the nominal gain, not the drifting one of the spectra.
    calibration_ = makeSimCalibration(model_, nominal_, options_.channels, cDetectorId, options_.seed);
}

// An empty string means no calibration line; calibrationLine then writes nothing.
std::string TSurveySimulator::calibrationString() const {
    switch (options_.calibration) {
        case TSimCalibrationForm::scNone:
            return {};
        case TSimCalibrationForm::scPlain:
            return simCalibrationJSON(calibration_);
        case TSimCalibrationForm::scScrambled:
            return encryptString(simCalibrationJSON(calibration_), calibrationKey());
    }
    return {};
}

namespace {

// The field of a run: TRun draws the seeds of its random streams in this order.
TAmountField fieldOf(uint64_t seed) {
    // Skips the four seeds TRun's constructor takes before the field's, so this field equals the
    // one the run's spectra see.
    for (int stream = 0; stream < 4; ++stream) splitMix(seed);  // counts, timing, gps, extra
    return TAmountField(splitMix(seed));
}

// At 60 degrees latitude one degree east is 55660 m.
double metresPerDegreeEast(double originLat) { return cMetresPerDegree * std::cos(originLat * std::numbers::pi / 180.0); }

}  // namespace

// Inverts the degree mapping of gpsReading around the origin and looks the amounts up in a field
// rebuilt from the seed on each call.
TNuclideAmounts TSurveySimulator::amountsAt(double latitude, double longitude) const {
    const double north = (latitude - options_.originLat) * cMetresPerDegree;
    const double east = (longitude - options_.originLon) * metresPerDegreeEast(options_.originLat);
    return fieldOf(options_.seed).at({east, north});
}

std::array<double, 2> TSurveySimulator::thoriumBodyCentre() const {
    const TTrackPoint p = fieldOf(options_.seed).graniteCentre();
    // Converts the field's metre coordinates back to degrees with the factors amountsAt divides
    // by.
    return {options_.originLat + p.y / cMetresPerDegree, options_.originLon + p.x / metresPerDegreeEast(options_.originLat)};
}

std::array<double, 2> TSurveySimulator::caesiumSpotCentre() const {
    const TTrackPoint p = fieldOf(options_.seed).hotSpotCentre();
    return {options_.originLat + p.y / cMetresPerDegree, options_.originLon + p.x / metresPerDegreeEast(options_.originLat)};
}

// State of one run: the output buffer, the random streams seeded from one seed, and the counters
// that number measurements.
struct TSurveySimulator::TRun {
    TSurveySimulator& sim;
    const TSurveyOptions& opt;
    TTextBuffer out;
    // Null when no truth sink was given; spectrum then writes no truth row.
    TTextBuffer* truth;
    TRandomSource counts;
    TRandomSource timing;
    TRandomSource gps;
    TRandomSource extra;  // depth counter, external sensor, legacy results
    TAmountField field;
    TGainDrift gain;
    TRandomSource forms;  // number forms of the mixed shape
    // Set to plain by borehole while it writes and restored afterwards.
    TSimNumberForm numbers;  // form of the scalar values being written
    bool paused = false;
    // Next id of each numbered measurement kind; each advances only when a line carries an id.
    int64_t spectrumId = 0, gpsId = 0, depthId = 0;
    std::vector<double> rates;
    std::vector<uint32_t> channelCounts;

    // Members are initialised in declaration order (counts, timing, gps, extra, field, gain,
    // forms), which fixes the order of the splitMix calls that fieldOf repeats; reordering the
    // members changes every stream.
    TRun(TSurveySimulator& s, const TTextBuffer::TSink& data, TTextBuffer* truthBuffer, uint64_t seed)
        : sim(s), opt(s.options_), out(data), truth(truthBuffer), counts(splitMix(seed)), timing(splitMix(seed)),
          gps(splitMix(seed)), extra(splitMix(seed)), field(splitMix(seed)),
          gain(splitMix(seed), s.nominal_.a1), forms(splitMix(seed)),
          numbers(opt.shape.numbers) {
        out.setLineForm(opt.shape.spaces, opt.shape.crlf);
    }

    // Seconds since the start time.
    double secondsOf(int64_t ms) const { return static_cast<double>(ms - opt.startMs) / 1000.0; }

    // A measurement's members in the order of the shape; "v" is opened by beginMeasurement,
    // and the members after it are written by endMeasurement. Without `id`, or in a shape
    // without "id", the line has none.
    struct TOpenMeasurement {
        const char* eID = nullptr;
        int64_t vT = 0;
        // -1 means the line has no id member.
        int64_t id = -1;
        size_t afterV = 0;  // index in the shape's members of the first one after "v"
    } open;

    // Writes the members before v, then opens v. afterV counts members up to and including v: for
    // vT,eID,v it ends at 3, so endMeasurement writes nothing more.
    void beginMeasurement(const char* eID, int64_t vT, int64_t* id) {
        const bool withId = id && opt.shape.hasId();
        open = {eID, vT, withId ? (*id)++ : -1, 0};
        out.text("[{");
        bool first = true;
        for (TSimMember m : opt.shape.members) {
            ++open.afterV;
            if (m == TSimMember::smV) break;
            if (measurementMember(m, first)) first = false;
        }
        // If v comes first, no comma precedes it.
        out.text(first ? "\"v\":{" : ",\"v\":{");
    }
    void endMeasurement() {
        out.character('}');
        // Members after v follow its closing brace, each with a comma since v came before.
        for (size_t i = open.afterV; i < opt.shape.members.size(); ++i) measurementMember(opt.shape.members[i], false);
        out.text("}]");
        out.endLine();
    }
    // Writes one member other than "v"; false when the line has none of it.
    bool measurementMember(TSimMember m, bool first) {
        // No id member is written, and the caller keeps its first flag.
        if (m == TSimMember::smId && open.id < 0) return false;
        if (!first) out.character(',');
        switch (m) {
            case TSimMember::smId:
                out.text("\"id\":");
                out.integer(open.id);
                break;
            case TSimMember::smEID:
                out.text("\"eID\":\"");
                out.text(open.eID);
                out.character('"');
                break;
            // Only vT remains, since v is never passed here.
            default:
                out.text("\"vT\":");
                out.integer(open.vT);
        }
        return true;
    }

    // Scalar values of a measurement, in the number form of the shape.
    void scalar(double value, int decimals) {
        char text[400];
        // Fixed form with the given decimals is the plain text writeNumber expects; the buffer
        // holds the 309 integer digits of the largest double plus the few decimals used here.
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
        writeNumber(out, std::string_view(text, end - text), numberVariant());
    }
    void scalar(int64_t value) {
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        writeNumber(out, std::string_view(text, end - text), numberVariant());
    }
    // In the mixed form each value draws a variant from the forms stream; uniform stays below 1,
    // so the index is 0 to 3.
    int numberVariant() {
        switch (numbers) {
            case TSimNumberForm::nfPlain:
                return 0;
            case TSimNumberForm::nfExponent:
                return 1;
            case TSimNumberForm::nfMixed:
                break;
        }
        return static_cast<int>(forms.uniform() * cNumberVariants);
    }
    // Writes the key and colon, with a leading comma for all but the first member of an object.
    void member(const char* name, bool first = false) {
        out.text(first ? "\"" : ",\"");
        out.text(name);
        out.text("\":");
    }

    // --- descriptions -----------------------------------------------------------------

    void system() {
        out.text(
            "[{\"Hostname\":\"qdat-sim-01\",\"OrvaneID\":\"ORV_2024_0042\",\"objectVersion\":\"1.0\","
            "\"CarrierVersion\":\"3.2.1\",\"PSUVersion\":\"1.4.0\"}]");
        out.endLine();
    }

    // One description line per sensor: class, eID, the configuration JSON as given, and one object
    // per quantity, leaving out number members whose text is null.
    template <size_t N>
    void sensor(const char* classID, const char* eID, std::string_view config, const TQuantityText (&quantities)[N]) {
        out.text("[{\"classID\":\"");
        out.text(classID);
        out.text("\",\"eID\":\"");
        out.text(eID);
        out.text("\",\"objectVersion\":\"1.0\",\"sensorConfig\":");
        out.text(config);
        out.text(",\"sensorMeasures\":[");
        for (size_t i = 0; i < N; ++i) {
            const TQuantityText& q = quantities[i];
            out.text(i ? ",{" : "{");
            auto text = [this](const char* name, const char* value, bool first = false) {
                member(name, first);
                out.text("\"");
                out.text(value);
                out.text("\"");
            };
            auto number = [this](const char* name, const char* value) {
                if (!value) return;
                member(name);
                out.text(value);
            };
            text("measureLabel", q.label, true);
            text("measureDescriptor", q.descriptor);
            text("measureType", q.type);
            number("measureLow", q.low);
            number("measureHigh", q.high);
            number("measureResolution", q.resolution);
            number("measureAccuracy", q.accuracy);
            member("synchronisation_method");
            out.integer(q.syncMethod);
            text("measureUnit", q.unit);
            text("measureUnitEx", q.unitEx);
            out.text("}");
        }
        out.text("]}]");
        out.endLine();
    }

    void spectrometer() {
        // The channel count is the only value taken from the options.
        std::string config =
            "{\"MCAconfig\":{\"serialNumber\":\"0815\",\"firmwareVersion\":\"2.4.1\",\"hardwareVersion\":\"1.1\","
            "\"highVoltage\":820,\"channels\":" +
            std::to_string(opt.channels) +
            ",\"polarity\":\"positive\",\"gain\":1.0,\"shapingTime\":1.0,\"flatTopTime\":0.4},"
            "\"presetRealtime\":1.0,\"port\":\"/dev/ttyUSB0\"}";
        sensor("Spectrometer", cSpectrometerId, config, cSpectrometerQuantities);
    }

    // bare writes the scrambled record as a line of its own; otherwise the calibration string,
    // plain or scrambled, becomes the value of a JSON string member.
    void calibrationLine(bool bare) {
        const std::string text = sim.calibrationString();
        // Nothing is written when the options ask for no calibration.
        if (text.empty()) return;
        if (bare) {
            // Older software wrote the scrambled record alone as the first line.
            std::string record(1, '[');
            // The brackets are added before scrambling, so they lie inside the scrambled text.
            record += simCalibrationJSON(sim.calibration_);
            record += ']';
            out.text(encryptString(record, calibrationKey()));
        } else {
            out.text("[{\"ocf_name\":\"");
            out.text(cDetectorId);
            out.text("\",\"encrypted_ocf_string\":\"");
            writeJSONStringContent(out, text);
            out.text("\"}]");
        }
        out.endLine();
    }

    void header() {
        // The bare calibration line comes before the system line; every other form ends the
        // header.
        const bool bareCalibration = opt.legacyLines && opt.calibration == TSimCalibrationForm::scScrambled;
        if (bareCalibration) calibrationLine(true);
        system();
        spectrometer();
        // Legacy files carry no GPS description, and their GPS readings use cLegacyGpsId.
        if (!opt.legacyLines)
            sensor("GPS", cGpsId,
                   "{\"Enabled\":true,\"ID\":\"GPS\",\"eID\":\"GPS_0001\",\"interval\":200,\"port\":\"/dev/ttyS1\","
                   "\"type\":\"Internal-Serial\"}",
                   cGpsQuantities);
        if (opt.depthCounter)
            sensor("DepthCounter", cDepthId, "{\"Enabled\":true,\"interval\":500,\"wheelCircumference\":0.5}",
                   cDepthQuantities);
        if (!bareCalibration) calibrationLine(false);
    }

    // --- readings ---------------------------------------------------------------------

    static double heightAboveGround(double t) {
        // About 60 m, varying by up to 6 m in two slow sines.
        return 60.0 + 4.0 * std::sin(cTwoPi * t / 97.0) + 2.0 * std::sin(cTwoPi * t / 611.0);
    }
    // Height above sea level around 450 m, varying by up to 47 m.
    static double terrain(const TTrackPoint& p) {
        return 450.0 + 35.0 * std::sin(p.x / 1800.0) * std::cos(p.y / 2300.0) + 12.0 * std::sin(p.x / 350.0);
    }
    // Depth swings between 5 and 95 m over 900 s.
    double depthAt(double t) const { return 50.0 + 45.0 * std::sin(cTwoPi * t / 900.0); }

    void gpsReading(int64_t vT) {
        const double t = secondsOf(vT);
        const TTrackPoint p = trackAt(t);
        // Noise of 0.8 m in each direction and 0.3 m in height, drawn in this order from the gps
        // stream; the terrain height uses the true point.
        const double north = p.y + 0.8 * gps.normal();
        const double east = p.x + 0.8 * gps.normal();
        const double height = heightAboveGround(t) + 0.3 * gps.normal();
        beginMeasurement(opt.legacyLines ? cLegacyGpsId : cGpsId, vT, &gpsId);
        member("Date", true);
        scalar(vT);
        member("Lat");
        // Metres become degrees around the origin, with seven decimals.
        scalar(opt.originLat + north / cMetresPerDegree, 7);
        member("Lon");
        scalar(opt.originLon + east / (cMetresPerDegree * std::cos(opt.originLat * std::numbers::pi / 180.0)), 7);
        member("Height");
        scalar(height, 3);
        member("HeightMSL");
        scalar(terrain(p) + height, 3);
        member("noSat");
        // Satellites move between 8 and 11 over 1800 s; 3.999 keeps the floor below 4.
        scalar(int64_t{8} + static_cast<int64_t>(std::floor(3.999 * (0.5 + 0.5 * std::sin(cTwoPi * t / 1800.0)))));
        member("hDOP");
        // hDOP between 0.7 and 1.0.
        scalar(0.7 + 0.3 * (0.5 + 0.5 * std::cos(cTwoPi * t / 1234.0)), 2);
        endMeasurement();
    }

    void depthReading(int64_t vT) {
        beginMeasurement(cDepthId, vT, &depthId);
        member("Depth", true);
        scalar(depthAt(secondsOf(vT)) + 0.005 * extra.normal(), 2);
        endMeasurement();
    }

    void externalReading(int64_t vT) {
        const double t = secondsOf(vT);
        const TTrackPoint p = trackAt(t);
        // External readings carry no id, and out.fixed bypasses the shape's number form.
        beginMeasurement("JSON_external", vT, nullptr);
        out.text("\"data\":{\"AirTemperature\":");
        out.fixed(18.0 + 2.0 * std::sin(cTwoPi * t / 7200.0) + 0.1 * extra.normal(), 1);
        out.text(",\"AirPressure\":");
        // Pressure falls exponentially with height above sea level, with a scale height of 8434 m.
        out.fixed(1013.25 * std::exp(-(terrain(p) + heightAboveGround(t)) / 8434.0), 1);
        out.text(",\"Humidity\":");
        out.fixed(60.0 + 5.0 * std::sin(cTwoPi * t / 5000.0), 1);
        out.text("}");
        endMeasurement();
    }

    void marker(int64_t vT, bool stop) {
        beginMeasurement("MARKER", vT, nullptr);
        out.text(stop ? "\"type\":\"startStop\",\"value\":\"stop\"" : "\"type\":\"startStop\",\"value\":\"start\"");
        endMeasurement();
        // While paused, truth rows end in 0.
        paused = stop;
    }

    void spectrum(int64_t index, int64_t vT) {
        const int channels = opt.channels;
        // Amounts and gain are taken at the middle of the second the spectrum covers; index 0
        // covers the first second after the start.
        const double middle = static_cast<double>(index) + 0.5;  // acquisition started on the whole second
        const TNuclideAmounts amounts = field.at(trackAt(middle));
        // Only A1 drifts; A0 and A2 stay nominal.
        const TSimEnergyCalibration calibration{sim.nominal_.a0, gain.next(middle), sim.nominal_.a2};
        sim.model_.expectedMCARates(amounts, calibration, channels, rates);
        // Counts above the last channel's upper edge go to the Cosmics member rather than the
        // spectrum.
        const double cosmicRate = sim.model_.cosmicRate(calibration.edgeKeV(channels), std::numeric_limits<double>::infinity());
        double totalRate = cosmicRate;
        for (double r : rates) totalRate += r;

        // Preset real time of one second; the dead time grows with the count rate.
        int64_t liveMs = static_cast<int64_t>(std::floor(1000.0 * (1.0 - totalRate * cDeadTimePerCount)));
        // Live time stays within 1 to 999 ms however extreme the rate.
        liveMs = std::clamp<int64_t>(liveMs, 1, 999);
        const double live = liveMs / 1000.0;

        channelCounts.resize(channels);
        int64_t total = 0;
        for (int j = 0; j < channels; ++j) {
            // Poisson draws of rate times live time, all from the counts stream in channel order.
            channelCounts[j] = counts.poisson(rates[j] * live);
            // Total holds the channel counts only, not the cosmics.
            total += channelCounts[j];
        }
        const int64_t cosmics = counts.poisson(cosmicRate * live);

        beginMeasurement(cSpectrometerId, vT, &spectrumId);
        member("Spectrum", true);
        out.character('[');
        for (int j = 0; j < channels; ++j) {
            if (j) out.character(',');
            out.integer(channelCounts[j]);
            if (opt.shape.decimalCounts) out.text(".0");
        }
        out.character(']');
        counters(live, total, cosmics, false);
        endMeasurement();

        // borehole draws from the extra stream, so enabling it shifts the later depth and external
        // values.
        if (opt.legacyLines) borehole(vT, amounts, live, total, cosmics, calibration);
        if (truth) truthRow(index, vT, calibration.a1, amounts, live, total, cosmics);
    }

    // The counter members a spectrum carries, in both line forms.
    void counters(double live, int64_t total, int64_t cosmics, bool first) {
        member("Livetime", first);
        scalar(live, 3);
        member("Realtime");
        scalar(1.0, 3);
        member("Total");
        scalar(total);
        member("Cosmics");
        scalar(cosmics);
    }

    // Processed results as older borehole software wrote them: amounts with their
    // uncertainties from the window counts, and a spectrum on the energy scale.
    void borehole(int64_t vT, const TNuclideAmounts& amounts, double live, int64_t total, int64_t cosmics,
                  const TSimEnergyCalibration& calibration) {
        // Analysis windows in keV for K-40, U-238, Th-232 and Cs-137, in the order of the nuclide
        // indices.
        static constexpr double cWindows[cSimNuclideCount][2] = {
            {1370.0, 1570.0}, {1660.0, 1860.0}, {2410.0, 2810.0}, {600.0, 720.0}};
        TNuclideAmounts found{}, sigma{};
        for (int n = 0; n < cSimNuclideCount; ++n) {
            const double low = cWindows[n][0], high = cWindows[n][1];
            double windowRate = sim.model_.cosmicRate(low, high);
            for (int m = 0; m < cSimNuclideCount; ++m) windowRate += amounts[m] * sim.model_.nuclideRate(m, low, high);
            const double sensitivity = sim.model_.nuclideRate(n, low, high) * live;
            // The uncertainty is the Poisson spread of all window counts divided by the window
            // counts one Bq/kg of the nuclide gives.
            sigma[n] = std::sqrt(windowRate * live) / sensitivity;
            // The reported amount is the true one plus a normal error of that size.
            found[n] = amounts[n] + sigma[n] * extra.normal();
        }
        // These rates use the nominal top edge, not this spectrum's drifted gain.
        const auto energyRates = sim.model_.expectedEnergyRates(amounts, sim.nominal_.edgeKeV(opt.channels));
        // Older software wrote plain numbers.
        const TSimNumberForm shaped = numbers;
        numbers = TSimNumberForm::nfPlain;

        out.text("[{\"MSGUID\":\"");
        out.text(cBoreholeGuid);
        out.text("\",\"eID\":\"BoreHoleMeasurement\",\"vT\":");
        out.integer(vT);
        out.text(",\"v\":{");
        bool first = true;
        if (opt.depthCounter) {
            member("Depth", true);
            out.fixed(depthAt(secondsOf(vT)), 2);
            first = false;
        }
        counters(live, total, cosmics, first);
        auto array = [this](const char* name, const TNuclideAmounts& values) {
            member(name);
            for (int n = 0; n < cSimNuclideCount; ++n) {
                out.text(n ? "," : "[");
                out.fixed(values[n], 3);
            }
            out.text("]");
        };
        array("AConc", found);
        array("SConc", sigma);
        member("A1");
        out.fixed(calibration.a1, 5);
        member("Q");
        // Q is 1 plus a half-normal value of scale 0.05.
        out.fixed(1.0 + 0.05 * std::fabs(extra.normal()), 3);
        member("StabSpectrum");
        out.text("[");
        out.fixed(live, 3);
        out.text(",");
        // The second element is 300/channels rounded to float precision.
        out.shortest(static_cast<double>(static_cast<float>(300.0 / opt.channels)));
        // Energy channels from 2 up follow, drawn from the extra stream; the first two places hold
        // the live time and that ratio.
        for (int k = 2; k < TDetectorModel::cEnergyChannels; ++k) {
            out.character(',');
            out.integer(extra.poisson(energyRates[k] * live));
        }
        out.text("]}}]");
        out.endLine();
        numbers = shaped;
    }

    // Columns: index, vT, A1, the four amounts, live time, total, cosmics, and 1 while recording
    // or 0 while paused.
    void truthRow(int64_t index, int64_t vT, double a1, const TNuclideAmounts& amounts, double live, int64_t total,
                  int64_t cosmics) {
        truth->integer(index);
        truth->text(",");
        truth->integer(vT);
        truth->text(",");
        truth->shortest(a1);
        for (double amount : amounts) {
            truth->text(",");
            truth->fixed(amount, 3);
        }
        truth->text(",");
        truth->fixed(live, 3);
        truth->text(",");
        truth->integer(total);
        truth->text(",");
        truth->integer(cosmics);
        truth->text(paused ? ",0" : ",1");
        truth->endLine();
    }

    // --- the time line -------------------------------------------------------------------

    int64_t spectrumStamp(int64_t index) {
        // Stamped when the spectrum arrives, a few milliseconds after its second ended.
        const int64_t latency = 2 + static_cast<int64_t>(timing.uniform() * 24.0);
        // Spectrum i ends at start + (i + 1) s; index 0 arrives 1002 to 1025 ms after the start.
        return opt.startMs + (index + 1) * cSpectrumIntervalMs + latency;
    }
    int64_t markerStamp(int64_t number) const {
        // Even numbers: the end of survey line number/2; odd numbers: the start of the next.
        const int64_t line = number / 2;
        // Example: number 0 is at 150 s (stop), number 1 at 190 s (start), number 2 at 340 s.
        const double seconds = number % 2 == 0 ? line * cPatternSeconds + cLineSeconds : (line + 1) * cPatternSeconds;
        return opt.startMs + static_cast<int64_t>(std::llround(seconds * 1000.0));
    }
    bool done(int64_t spectra) const {
        // The size limit is checked only after each spectrum, against the bytes written so far.
        if (opt.sizeMB > 0.0) return static_cast<double>(out.written()) >= opt.sizeMB * 1e6;
        return spectra >= opt.spectra;
    }

    void readings() {
        constexpr int64_t never = std::numeric_limits<int64_t>::max();
        enum { eMarker, eGps, eDepth, eExternal, eSpectrum, eSources };
        std::array<int64_t, eSources> next{};
        int64_t markerNumber = 0, spectrumIndex = 0;
        // Depth readings start 250 ms in; external readings exist only in legacy files and start
        // 100 ms in.
        next[eMarker] = opt.markers ? markerStamp(0) : never;
        next[eGps] = opt.startMs;
        next[eDepth] = opt.depthCounter ? opt.startMs + cDepthIntervalMs / 2 : never;
        next[eExternal] = opt.legacyLines ? opt.startMs + 100 : never;
        next[eSpectrum] = spectrumStamp(0);
        for (;;) {
            // The first source with the earliest time; ties go in the order of the enum.
            const int source = static_cast<int>(std::min_element(next.begin(), next.end()) - next.begin());
            const int64_t vT = next[source];
            switch (source) {
                case eMarker:
                    marker(vT, markerNumber % 2 == 0);
                    next[eMarker] = markerStamp(++markerNumber);
                    break;
                case eGps:
                    gpsReading(vT);
                    next[eGps] += cGpsIntervalMs;
                    break;
                case eDepth:
                    depthReading(vT);
                    next[eDepth] += cDepthIntervalMs;
                    break;
                case eExternal:
                    externalReading(vT);
                    next[eExternal] += cExternalIntervalMs;
                    break;
                default:
                    spectrum(spectrumIndex, vT);
                    // The run stops right after the spectrum that meets the limit, so it is always
                    // the last line.
                    if (done(++spectrumIndex)) {
                        sim.spectraWritten_ = spectrumIndex;
                        return;
                    }
                    next[eSpectrum] = spectrumStamp(spectrumIndex);
            }
        }
    }
};

void TSurveySimulator::run(const TTextBuffer::TSink& data, const TTextBuffer::TSink& truth) {
    std::unique_ptr<TTextBuffer> truthBuffer;
    if (truth) {
        // The truth buffer has its header line before any row.
        truthBuffer = std::make_unique<TTextBuffer>(truth, size_t{1} << 20);
        truthBuffer->text(cTruthHeader);
        truthBuffer->endLine();
    }
    // TRun takes the same seed fieldOf uses, so amountsAt matches the written spectra.
    TRun run(*this, data, truthBuffer.get(), options_.seed);
    // The byte-order mark precedes everything, including a bare calibration line.
    if (options_.shape.byteOrderMark) run.out.text("\xEF\xBB\xBF");
    run.header();
    run.readings();
    // Both buffers are flushed before bytesWritten_ reads the data count.
    run.out.flush();
    if (truthBuffer) truthBuffer->flush();
    bytesWritten_ = run.out.written();
}

}  // namespace qdat
