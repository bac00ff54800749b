/*
 * Drives TSynchronizer over small in-memory surveys built with the export test helpers and checks
 * the values it fills in. Each test adds quantities, spectra and single readings at offsets in
 * seconds from t0, then runs a synchronizer bound to the project with Spectrum as the time base.
 * runSynchronizer routes the error, warning and progress callbacks into a TSyncEvents record,
 * starts the run and waits for it. Filled values are looked up in the last set of the project,
 * where each pass appends its output set.
 */
#include "sync/unit_synchronizer.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/export_testSupport.h"

namespace qdat {
namespace {

using namespace exporttest;

// What one run reported, each list in the order its callback fired.
struct TSyncEvents {
    std::vector<std::string> errors, warnings;
    std::vector<float> progress;
};

// The lambdas capture events by reference, and events is returned only after waitFor. Any fatal
// exception text left after the run fails the test.
TSyncEvents runSynchronizer(TSynchronizer& synchronizer) {
    TSyncEvents events;
    synchronizer.onError = [&](TSynchronizer&, const std::string& m) { events.errors.push_back(m); };
    synchronizer.onWarning = [&](TSynchronizer&, const std::string& m) { events.warnings.push_back(m); };
    synchronizer.onProgress = [&](TSynchronizer&, float p) { events.progress.push_back(p); };
    synchronizer.start();
    synchronizer.waitFor();
    EXPECT_EQ(synchronizer.fatalException(), "");
    return events;
}

class SynchronizerTest : public ::testing::Test {
protected:
    TSurvey survey;
    // Spectrum is the quantity synchronized to: a measurement carrying it is a time base that gets
    // values filled in.
    TRecordQuantity* spectrum = survey.addQuantity(survey.spectrometer, "Spectrum", 1.0f);
    TRecordSensor* depthCounter = survey.addSensor("D-1", "Depth");
    // t0 is a day number. at() adds seconds as fractions of a day, so at(5) is t0 + 5 / 86400.
    const double t0 = dayNumber(2024, 5, 1, 10);

    double at(double seconds) const { return t0 + seconds / 86400.0; }

    TRecordMeasurement* spectrumAt(double seconds) {
        auto* m = survey.addMeasurement(at(seconds));
        survey.addArray(m, spectrum, {1, 2, 3});
        return m;
    }

    // Each reading is a measurement of its own holding one value of q, in the default set unless
    // set is given.
    void readingAt(double seconds, TRecordQuantity* q, double value, TRecordSet* set = nullptr) {
        survey.addValue(survey.addMeasurement(at(seconds)), q, value, set);
    }

    TSyncEvents synchronize() {
        TSynchronizer synchronizer(survey.project);
        synchronizer.syncQuantity = spectrum;
        return runSynchronizer(synchronizer);
    }

    // The synchronized set is appended to project.sets, so after a run the back set is the output.
    TRecordSet* outputSet() const { return survey.project.sets.back().get(); }

    // The synchronized value of q in m, if m got one.
    std::optional<double> synced(const TRecordMeasurement* m, const TRecordQuantity* q) const {
        const auto all = m->getAllData(q, outputSet());
        EXPECT_LE(all.size(), 1u) << "filled twice";
        if (all.empty()) return std::nullopt;
        return all.front()->value;
    }
};

TEST_F(SynchronizerTest, EachMethodPicksItsValue) {
    struct Case {
        TSynchronisationMethod method;
        double value;
    };
    // Readings of 10 at 0 s and 30 at 20 s, with the spectrum at 5 s. Interpolation gives 10 + 20
    // * 5 / 20 = 15. The closest reading (5 s against 15 s away) is 10, the first is 10 and the
    // last is 30.
    const std::vector<Case> cases = {{smInterpolate, 15}, {smClosest, 10}, {smFirst, 10}, {smLast, 30}};
    std::vector<TRecordQuantity*> quantities;
    for (const Case& c : cases) {
        quantities.push_back(survey.addQuantity(depthCounter, "Depth", 0.01f, nullptr, c.method));
        readingAt(0, quantities.back(), 10);
        readingAt(20, quantities.back(), 30);
    }
    auto* s = spectrumAt(5);
    const TSyncEvents events = synchronize();
    EXPECT_TRUE(events.errors.empty());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto value = synced(s, quantities[i]);
        ASSERT_TRUE(value.has_value()) << i;
        EXPECT_NEAR(*value, cases[i].value, 1e-5) << "method " << int(cases[i].method);
    }
    // Appended in project quantity order, after the spectrum.
    ASSERT_EQ(s->data.size(), 5u);
    // Index 0 is the spectrum array itself; each quantity follows in the order it was added.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(s->data[i + 1]->quantity, quantities[i]);
}

TEST_F(SynchronizerTest, ValuesOnlyWithinTheTimeLimitAndBetweenTwoReadings) {
    // Each reading equals its time in seconds. A spectrum gets a value only with a reading on each
    // side. The wide stretch from 20 s to 60 s leaves the spectrum at 25 s empty. At 65 s, 5 s
    // after one reading and 15 s before the next, the value interpolates to 65.
    auto* depth = survey.addQuantity(depthCounter, "Depth");
    auto* before = spectrumAt(-5);   // no reading before it
    readingAt(0, depth, 0);
    std::vector<TRecordMeasurement*> inside;
    for (int s = 2; s < 20; s += 2) inside.push_back(spectrumAt(s));
    readingAt(20, depth, 20);
    auto* farAfter = spectrumAt(25);  // the next reading is 35 s away
    readingAt(60, depth, 60);
    auto* nearNext = spectrumAt(65);
    readingAt(80, depth, 80);
    auto* after = spectrumAt(90);  // no reading after it

    synchronize();
    EXPECT_FALSE(synced(before, depth));
    for (auto* m : inside) {
        const auto value = synced(m, depth);
        ASSERT_TRUE(value.has_value());
        EXPECT_NEAR(*value, (m->timestamp - t0) * 86400.0, 1e-6);  // readings equal their time
    }
    EXPECT_FALSE(synced(farAfter, depth));
    ASSERT_TRUE(synced(nearNext, depth));
    EXPECT_NEAR(*synced(nearNext, depth), 65.0, 1e-6);
    EXPECT_FALSE(synced(after, depth));
}

TEST_F(SynchronizerTest, ReadingsAtOneMomentGiveTheMiddle) {
    auto* depth = survey.addQuantity(depthCounter, "Depth");
    // Two readings at the very time of the spectrum leave no span to interpolate over; the
    // expected 20 is their mean.
    readingAt(0, depth, 10);
    auto* s = spectrumAt(0);
    readingAt(0, depth, 30);
    synchronize();
    ASSERT_TRUE(synced(s, depth));
    EXPECT_EQ(*synced(s, depth), 20.0);  // f = 0.5
}

TEST_F(SynchronizerTest, KeepsCarriedValuesAndReadsOnlyTheInputSet) {
    // Temperature readings go only into Other, which is inserted before the default set. They are
    // not used, so the spectrum gets no temperature. Depth readings surround the spectrum, but it
    // already carries depth 99, which is neither overwritten nor doubled in the output set.
    auto* depth = survey.addQuantity(depthCounter, "Depth");
    auto* temperature = survey.addQuantity(depthCounter, "Temperature");
    survey.project.sets.insert(survey.project.sets.begin(),
                               std::make_unique<TRecordSet>("Other", "", nullptr, true, false, false));
    TRecordSet* other = survey.project.sets.front().get();
    readingAt(0, depth, 0);
    readingAt(0, temperature, 5, other);
    auto* s = spectrumAt(5);
    survey.addValue(s, depth, 99.0);  // carried already
    readingAt(10, depth, 10);
    readingAt(10, temperature, 7, other);
    synchronize();
    EXPECT_FALSE(synced(s, depth));
    EXPECT_FALSE(synced(s, temperature));
    EXPECT_EQ(s->getData(depth)->value, 99.0);
}

// Readings listed in any order fill in project quantity order; a measurement that carries the
// time base after other values is a time base, and those values are no readings.
TEST_F(SynchronizerTest, RecordOrderInsideMeasurements) {
    // Depth 0 at 0 s and 10 at 10 s give 5 at 5 s. Temperature 5 and 7 give 6 at 5 s, and 5 + 2 *
    // 0.7 = 6.4 at 7 s. The depth 50 in carrying is not used as a reading: had it been, the
    // spectrum at 5 s would not get 5. carrying already has depth, so only its temperature is
    // filled.
    auto* depth = survey.addQuantity(depthCounter, "Depth");
    auto* temperature = survey.addQuantity(depthCounter, "Temperature");
    auto* first = survey.addMeasurement(at(0));
    survey.addValue(first, depth, 0);
    survey.addValue(first, temperature, 5);
    auto* s = spectrumAt(5);
    auto* carrying = survey.addMeasurement(at(7));
    survey.addValue(carrying, depth, 50);
    survey.addArray(carrying, spectrum, {4, 5, 6});
    auto* last = survey.addMeasurement(at(10));
    survey.addValue(last, temperature, 7);
    survey.addValue(last, depth, 10);
    synchronize();
    EXPECT_EQ(synced(s, depth), 5.0);
    EXPECT_EQ(synced(s, temperature), 6.0);
    ASSERT_EQ(s->data.size(), 3u);
    // Depth comes before temperature because it was added to the project first, though last lists
    // temperature first.
    EXPECT_EQ(s->data[1]->quantity, depth);
    EXPECT_EQ(s->data[2]->quantity, temperature);
    EXPECT_FALSE(synced(carrying, depth));
    ASSERT_TRUE(synced(carrying, temperature));
    EXPECT_NEAR(*synced(carrying, temperature), 6.4, 1e-6);
}

TEST_F(SynchronizerTest, AddsTheSynchronizedSetAfterTheInputSet) {
    auto* depth = survey.addQuantity(depthCounter, "Depth");
    readingAt(0, depth, 0);
    auto* s = spectrumAt(5);
    readingAt(10, depth, 10);
    synchronize();
    // One input set plus the appended synchronized set, whose label, description and flags the
    // test pins.
    ASSERT_EQ(survey.project.sets.size(), 2u);
    const TRecordSet& set = *outputSet();
    EXPECT_EQ(set.sLabel, "Synchronized data");
    EXPECT_EQ(set.description, "Data synchronized on Spectrum.");
    EXPECT_TRUE(set.synchronized);
    EXPECT_TRUE(set.raw);  // cloned from the input set
    ASSERT_TRUE(synced(s, depth));

    // A second pass reads the synchronized set, where there are no readings of its own.
    const size_t dataBefore = s->data.size();
    // The second pass still appends a set, three in all, but adds nothing to s.
    synchronize();
    EXPECT_EQ(survey.project.sets.size(), 3u);
    EXPECT_EQ(s->data.size(), dataBefore);
}

TEST_F(SynchronizerTest, ReportsWhatIsMissingAfterSorting) {
    // Measurements are added out of time order. The first run has no syncQuantity and reports that
    // error, yet the check after it shows the measurements were sorted by timestamp anyway.
    survey.addMeasurement(at(10));
    survey.addMeasurement(at(0));
    {
        TSynchronizer synchronizer(survey.project);
        const TSyncEvents events = runSynchronizer(synchronizer);
        EXPECT_EQ(events.errors, std::vector<std::string>{"No quantity to synchronize to has been set."});
        EXPECT_LT(survey.project.measurements[0]->timestamp, survey.project.measurements[1]->timestamp);
    }
    // With no sets at all the run reports an error and appends no output set.
    survey.project.sets.clear();
    TSynchronizer synchronizer(survey.project);
    synchronizer.syncQuantity = spectrum;
    const TSyncEvents events = runSynchronizer(synchronizer);
    EXPECT_EQ(events.errors,
              std::vector<std::string>{"No sets are available, synchronizing is not possible."});
    EXPECT_TRUE(survey.project.sets.empty());
}

TEST_F(SynchronizerTest, ProgressEveryThousandMeasurements) {
    // 999 measurements never reach the first report. 2500 give reports after the 1000th and
    // 2000th, 0.4 and 0.8, and none at the end.
    for (int i = 0; i < 999; ++i) survey.addMeasurement(at(i));
    EXPECT_TRUE(synchronize().progress.empty());
    for (int i = 999; i < 2500; ++i) survey.addMeasurement(at(i));
    EXPECT_EQ(synchronize().progress, (std::vector<float>{1000.0f / 2500, 2000.0f / 2500}));
}

TEST_F(SynchronizerTest, RecoversAFailedClockFromGPSDates) {
    // File 1's first GPS date, at c, says c is trueStart + 2 s while its clock reads failed + 2 s,
    // so file 1's offset is trueStart - failed. That offset moves b, which comes before the date,
    // and d. It also moves a, whose file 0 has no date. File 2's own date, at e, gives an offset
    // 7200 s larger, applied to e and f. gpsMs turns a day number into milliseconds counted from
    // day number 25569.
    auto* gpsDate = survey.addQuantity(survey.gps, "Date");
    const double failed = dayNumber(2000, 1, 1, 0, 5);
    const double trueStart = dayNumber(2024, 5, 1, 10);
    const auto gpsMs = [](double day) { return (day - 25569.0) * 86400000.0; };
    // File 0 has no GPS date: it takes the offset found later in file 1.
    auto* a = survey.addMeasurement(failed, 0);
    auto* b = survey.addMeasurement(failed + 1.0 / 86400, 1);  // before file 1's first date
    auto* c = survey.addMeasurement(failed + 2.0 / 86400, 1);
    survey.addValue(c, gpsDate, gpsMs(trueStart + 2.0 / 86400));
    auto* d = survey.addMeasurement(failed + 3.0 / 86400, 1);
    // File 2 starts with its own date, 2 h later than file 1's offset gives.
    auto* e = survey.addMeasurement(failed + 4.0 / 86400, 2);
    survey.addValue(e, gpsDate, gpsMs(trueStart + (4.0 + 7200) / 86400));
    auto* f = survey.addMeasurement(failed + 5.0 / 86400, 2);

    const TSyncEvents events = synchronize();
    EXPECT_EQ(events.warnings, std::vector<std::string>{"Internal clock failure detected, starting recovery."});
    const double second = 1.0 / 86400;
    EXPECT_NEAR(a->timestamp, trueStart, 1e-3 * second);
    EXPECT_NEAR(b->timestamp, trueStart + second, 1e-3 * second);
    EXPECT_NEAR(c->timestamp, trueStart + 2 * second, 1e-3 * second);
    EXPECT_NEAR(d->timestamp, trueStart + 3 * second, 1e-3 * second);
    EXPECT_NEAR(e->timestamp, trueStart + 7204 * second, 1e-3 * second);
    EXPECT_NEAR(f->timestamp, trueStart + 7205 * second, 1e-3 * second);
}

TEST_F(SynchronizerTest, SmallGPSOffsetsGainTheFileNumberInDays) {
    auto* gpsDate = survey.addQuantity(survey.gps, "Date");
    // m lies on the same day as the failed clock above and has a GPS date of 0 ms, which gpsMs
    // maps to day number 25569. The expected stamp is that day number plus the file number 2, that
    // is 25571.
    auto* m = survey.addMeasurement(dayNumber(2000, 1, 1, 12), 2);
    survey.addValue(m, gpsDate, 0.0);  // 1970-01-01: far below the failed clock
    auto* healthy = survey.addMeasurement(dayNumber(2024, 5, 1), 3);
    synchronize();
    EXPECT_EQ(m->timestamp, 25569.0 + 2);
    EXPECT_EQ(healthy->timestamp, dayNumber(2024, 5, 1));  // no date in its file: unchanged
}

TEST_F(SynchronizerTest, AHealthyClockIsLeftAlone) {
    // A stamp one day and one second past the failed-clock day counts as a working clock: no
    // warning and no change.
    auto* m = survey.addMeasurement(dayNumber(2000, 1, 2, 0, 0, 1));  // just over a day away
    EXPECT_TRUE(synchronize().warnings.empty());
    EXPECT_EQ(m->timestamp, dayNumber(2000, 1, 2, 0, 0, 1));
}

TEST_F(SynchronizerTest, ReportsAnUnexpectedException) {
    // A measurement on the failed-clock day makes the run warn. The warning callback throws, and
    // the exception's message reaches onError as the only error.
    survey.addMeasurement(dayNumber(2000, 1, 1));
    TSynchronizer synchronizer(survey.project);
    synchronizer.syncQuantity = spectrum;
    std::vector<std::string> errors;
    synchronizer.onWarning = [](TSynchronizer&, const std::string&) { throw std::runtime_error("console gone"); };
    synchronizer.onError = [&](TSynchronizer&, const std::string& m) { errors.push_back(m); };
    synchronizer.start();
    synchronizer.waitFor();
    EXPECT_EQ(errors, std::vector<std::string>{"console gone"});
}

// A limit below zero would blank every value, one that is not finite would take readings from
// any distance: each stands for the default 30 seconds.
class SynchronizerUnusableLimit : public SynchronizerTest, public ::testing::WithParamInterface<float> {};

TEST_P(SynchronizerUnusableLimit, CountsAsThirtySeconds) {
    // near, at 5 s, lies 5 s and 15 s from its readings and gets 5. far, at 105 s, has its next
    // reading 35 s away and stays empty. A negative limit would leave near empty, and an infinite
    // one would fill far.
    auto* depth = survey.addQuantity(depthCounter, "Depth");
    readingAt(0, depth, 0);
    auto* near = spectrumAt(5);
    readingAt(20, depth, 20);
    readingAt(100, depth, 100);
    auto* far = spectrumAt(105);  // the next reading is 35 s away
    readingAt(140, depth, 140);
    TSynchronizer synchronizer(survey.project);
    synchronizer.syncQuantity = spectrum;
    synchronizer.maxTimeDifference = GetParam();
    EXPECT_TRUE(runSynchronizer(synchronizer).errors.empty());
    ASSERT_TRUE(synced(near, depth).has_value());
    EXPECT_NEAR(*synced(near, depth), 5.0, 1e-6);
    EXPECT_FALSE(synced(far, depth));
}

// maxTimeDifference is in days like the timestamps, so -5 / 86400 stands for minus five seconds.
INSTANTIATE_TEST_SUITE_P(Limits, SynchronizerUnusableLimit,
                         ::testing::Values(-5.0f / 86400.0f, std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity()));

}  // namespace
}  // namespace qdat
