/*
 * Tests for TKelvorProject, which owns lists of sets, sensors, quantities, units and measurements
 * alongside one system record. The helpers below fill those lists in two ways: through the
 * project's own get-with-create lookups, or by pushing records straight into the vectors so a test
 * can set up duplicates or sensorless quantities. Most tests then check one operation at a time:
 * lookups, clearing, renumbering, sorting, deletion by set, and withdrawn calls that throw. A
 * fixture near the end builds spectrometer measurements for combineSpectrumMeasurements, whose
 * result is checked against sums and averages worked out by hand.
 */
#include "model/unit_kelvorProject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "model_testSupport.h"

using namespace qdat;

namespace {

// Creates the sensor through getSensor with the create flag, so the project owns it, and only then
// sets its class.
TRecordSensor* addSensor(TKelvorProject& project, const char* eId, const char* classID) {
    TRecordSensor* sensor = project.getSensor(eId, true);
    sensor->classID = classID;
    return sensor;
}

// Skips every lookup and appends directly, so tests can hold two quantities with one label or one
// with a null sensor. The returned pointer stays valid while the project keeps the unique_ptr,
// even if the vector grows.
TRecordQuantity* addQuantity(TKelvorProject& project, TRecordSensor* sensor, const char* label) {
    project.quantities.push_back(std::make_unique<TRecordQuantity>());
    TRecordQuantity* quantity = project.quantities.back().get();
    quantity->sensor = sensor;
    quantity->qLabel = label;
    return quantity;
}

// Appends in call order with no sorting, which the sort tests depend on.
TRecordMeasurement* addMeasurement(TKelvorProject& project, double timestamp) {
    project.measurements.push_back(std::make_unique<TRecordMeasurement>(timestamp));
    return project.measurements.back().get();
}

}  // namespace

TEST(KelvorProject, StartsEmptyWithASystemRecord) {
    TKelvorProject project;
    // Compares serialized text with a default TRecordSystem, so a change to any default field
    // shows up here.
    EXPECT_EQ(project.system().asJSONString(), TRecordSystem().asJSONString());
    EXPECT_EQ(project.fileDate, 0.0);
    EXPECT_EQ(project.fileVersion, "");
    EXPECT_TRUE(project.OCFStrings.empty());
    EXPECT_TRUE(project.sets.empty() && project.sensors.empty() && project.quantities.empty() &&
                project.units.empty() && project.measurements.empty());
}

TEST(KelvorProject, SetSystemReplacesAndNeverLeavesItAbsent) {
    TKelvorProject project;
    project.setSystem(std::make_unique<TRecordSystem>("h", "o", "v", "c", "p"));
    EXPECT_EQ(project.system().hostName, "h");
    // After a null is passed, system() still returns a record, now with an empty host name, rather
    // than having none.
    project.setSystem(nullptr);
    EXPECT_EQ(project.system().hostName, "");
}

TEST(KelvorProject, ClearEmptiesAllButFileDateAndVersion) {
    TKelvorProject project;
    project.fileDate = 45000.5;
    project.fileVersion = "1.2.3";
    project.system().hostName = "h";
    project.addOCFString("ocf", false);
    TRecordSensor* sensor = addSensor(project, "e", "c");
    addQuantity(project, sensor, "q");
    project.getSet("s", true);
    project.getUnit("m", "metre", true);
    addMeasurement(project, 1.0);
    project.clear();
    EXPECT_EQ(project.system().hostName, "");
    EXPECT_TRUE(project.OCFStrings.empty());
    EXPECT_TRUE(project.sets.empty() && project.sensors.empty() && project.quantities.empty() &&
                project.units.empty() && project.measurements.empty());
    // clear resets records and the system but leaves the file date and version as they were.
    EXPECT_EQ(project.fileDate, 45000.5);
    EXPECT_EQ(project.fileVersion, "1.2.3");
}

// Label matching is case-sensitive and the description plays no part. A second create with another
// description returns the first set. A set created under a new label does not store the
// description passed in. New sets start with id 0, raw false and no parent.
TEST(KelvorProject, SetLookupIgnoresTheDescription) {
    TKelvorProject project;
    EXPECT_EQ(project.getSet("Imported data.", false), nullptr);
    TRecordSet* created = project.getSet("Imported data.", true);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->id, 0);
    EXPECT_FALSE(created->raw);
    EXPECT_EQ(created->parent, nullptr);
    EXPECT_EQ(project.getSet("Imported data.", "whatever", true), created);
    TRecordSet* other = project.getSet("imported data.", "d", true);
    EXPECT_NE(other, created);
    EXPECT_EQ(other->description, "");
    EXPECT_EQ(project.sets.size(), 2u);
}

// The second sensor is pushed directly so that two share an eId. Lookups by eId and by id then
// both return the later one. New sensors get id -1 and no config.
TEST(KelvorProject, SensorLookupsReturnTheLastMatch) {
    TKelvorProject project;
    TRecordSensor* first = project.getSensor("GPS-1", true);
    EXPECT_EQ(first->id, -1);
    EXPECT_EQ(first->sensorConfig, nullptr);
    project.sensors.push_back(std::make_unique<TRecordSensor>("GPS-1", "", "", "GPS", nullptr));
    TRecordSensor* second = project.sensors.back().get();
    EXPECT_EQ(project.getSensor("GPS-1", false), second);
    EXPECT_EQ(project.getSensor("gps-1", false), nullptr);
    first->id = 4;
    second->id = 4;
    EXPECT_EQ(project.getSensor(4), second);
    EXPECT_EQ(project.getSensor(5), nullptr);
}

TEST(KelvorProject, QuantityLookups) {
    TKelvorProject project;
    TRecordSensor* gps = addSensor(project, "GPS-1", "GPS");
    TRecordQuantity* lat = addQuantity(project, gps, "Lat");
    lat->id = 3;
    // Another sensor object with the same eId and class finds the quantity.
    TRecordSensor twin("GPS-1", "twin", "9", "GPS", nullptr);
    // The twin is a separate object not held by the project, but it shares the eId and class.
    // Lookup by sensor therefore matches on those values, not on the pointer, and create does not
    // add a duplicate.
    EXPECT_EQ(project.getQuantity(&twin, "Lat", true), lat);
    EXPECT_EQ(project.getQuantity("GPS-1", "Lat", false), lat);
    EXPECT_EQ(project.getQuantity(3), lat);
    EXPECT_EQ(project.getQuantity(-1), nullptr);
    EXPECT_EQ(project.getQuantity(gps, "Lon", false), nullptr);

    // Creating by eId links the new quantity to the project's own sensor, not a copy. It starts
    // with id -1, an empty float format and interpolation as its sync method.
    TRecordQuantity* lon = project.getQuantity("GPS-1", "Lon", true);
    ASSERT_NE(lon, nullptr);
    EXPECT_EQ(lon->sensor, gps);
    EXPECT_EQ(lon->qLabel, "Lon");
    EXPECT_EQ(lon->id, -1);
    EXPECT_EQ(lon->floatFormat(), "");
    EXPECT_EQ(lon->synchronisationMethod, smInterpolate);

    // No sensor of that eId: nothing is found or created.
    EXPECT_EQ(project.getQuantity("Depth-9", "Depth", true), nullptr);
    EXPECT_EQ(project.sensors.size(), 1u);
    EXPECT_EQ(project.quantities.size(), 2u);
}

// The last quantity has no sensor and is left out of every list here. This includes the spectrum
// list, even though its label is "Spectrum".
TEST(KelvorProject, QuantityListsByReferenceClassAndSpectrum) {
    TKelvorProject project;
    TRecordSensor* mcaA = addSensor(project, "MCA-1", "Spectrometer");
    TRecordSensor* mcaB = addSensor(project, "MCA-2", "Spectrometer");
    TRecordSensor* kelvor = addSensor(project, "K", "Kelvor");
    TRecordQuantity* specA = addQuantity(project, mcaA, "Spectrum");
    TRecordQuantity* liveA = addQuantity(project, mcaA, "Livetime");
    TRecordQuantity* specB = addQuantity(project, mcaB, "Spectrum");
    TRecordQuantity* stab = addQuantity(project, kelvor, "StabSpectrum");
    addQuantity(project, nullptr, "Spectrum");

    using List = std::vector<TRecordQuantity*>;
    EXPECT_EQ(project.getQuantities(mcaA), (List{specA, liveA}));
    EXPECT_EQ(project.getQuantities("Spectrometer", "Spectrum"), (List{specA, specB}));
    EXPECT_TRUE(project.getQuantities("Spectrometer", "spectrum").empty());
    // The spectrum list also picks up the Kelvor sensor's "StabSpectrum", after the spectrometer
    // spectra, in insertion order.
    EXPECT_EQ(project.getSpectrumQuantities(), (List{specA, specB, stab}));
}

// Units are matched on both labels, the second one case-sensitively. Asking again with create
// returns the existing unit, so only two are stored.
TEST(KelvorProject, UnitLookupIsCaseSensitive) {
    TKelvorProject project;
    TRecordUnit* second = project.getUnit("s", "second(s)", true);
    EXPECT_EQ(second->id, -1);
    EXPECT_EQ(project.getUnit("s", "second(s)", true), second);
    TRecordUnit* other = project.getUnit("s", "Second(s)", true);
    EXPECT_NE(other, second);
    EXPECT_EQ(project.units.size(), 2u);
    EXPECT_EQ(project.getUnit("m", "", false), nullptr);
    other->id = 1;
    EXPECT_EQ(project.getUnit(1), other);
}

// Without the duplicate flag, strings are compared ignoring case, so "aBc" is dropped at first and
// kept only when duplicates are allowed.
TEST(KelvorProject, OCFStringsIgnoreCaseUnlessDuplicatesAreAllowed) {
    TKelvorProject project;
    project.addOCFString("AbC", false);
    project.addOCFString("aBc", false);
    EXPECT_EQ(project.OCFStrings, (std::vector<std::string>{"AbC"}));
    project.addOCFString("aBc", true);
    project.addOCFString("abd", false);
    EXPECT_EQ(project.OCFStrings, (std::vector<std::string>{"AbC", "aBc", "abd"}));
}

// reIndex sets each record's id to its position in its list: sets 0 and 1, the second sensor 1,
// the last of three measurements 2. The system id of 12 is left alone. The synced set's JSON then
// names its parent by the new id 0.
TEST(KelvorProject, ReIndexNumbersEveryListByPosition) {
    TKelvorProject project;
    project.system().id = 12;
    TRecordSet* raw = project.getSet("raw", true);
    TRecordSet* synced = project.getSet("synced", true);
    synced->parent = raw;
    TRecordSensor* sensor = addSensor(project, "e", "c");
    addSensor(project, "f", "c");
    TRecordQuantity* quantity = addQuantity(project, sensor, "q");
    quantity->qUnit = project.getUnit("m", "metre", true);
    for (int i = 0; i < 3; ++i) addMeasurement(project, i);
    project.reIndex();
    EXPECT_EQ(project.system().id, 12);
    EXPECT_EQ(raw->id, 0);
    EXPECT_EQ(synced->id, 1);
    EXPECT_EQ(project.sensors[1]->id, 1);
    EXPECT_EQ(quantity->id, 0);
    EXPECT_EQ(project.units[0]->id, 0);
    EXPECT_EQ(project.measurements.back()->id, 2);
    EXPECT_EQ(synced->asJSONString().substr(0, 19), R"({"id":1,"parent":0,)");
}

// Records move rather than being renumbered. The stamp-5 record with id 0 ends last among the
// numbers at index 4, the stamp-2 record with id 5 lands at index 2, and NaN sorts after every
// number.
TEST(KelvorProject, SortMeasurementsByStampKeepingIds) {
    TKelvorProject project;
    const double stamps[] = {5.0, 1.0, std::numeric_limits<double>::quiet_NaN(), 3.0, 1.0, 2.0};
    int32_t id = 0;
    for (double t : stamps) addMeasurement(project, t)->id = id++;
    project.sortMeasurements();
    const double sorted[] = {1.0, 1.0, 2.0, 3.0, 5.0};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(project.measurements[i]->timestamp, sorted[i]);
    EXPECT_TRUE(std::isnan(project.measurements[5]->timestamp));
    EXPECT_EQ(project.measurements[4]->id, 0);
    EXPECT_EQ(project.measurements[2]->id, 5);
}

// Measurements of one time stamp stay in the order they were read, whether or not the rest
// of the project needed sorting.
TEST(KelvorProject, SortKeepsTheOrderOfEqualStamps) {
    // 40 seconds of 4 readings each are added with ids in order. In the second pass one 0.5 stamp
    // is appended at the end, which forces a real reorder. Skipping that record, the ids must
    // still come out as 0, 1, 2 and so on, which shows the sort is stable.
    for (const bool oneOutOfPlace : {false, true}) {
        TKelvorProject project;
        int32_t id = 0;
        for (int second = 0; second < 40; ++second)
            for (int reading = 0; reading < 4; ++reading) addMeasurement(project, second)->id = id++;
        if (oneOutOfPlace) addMeasurement(project, 0.5)->id = id++;
        project.sortMeasurements();
        std::vector<int32_t> order;
        for (const auto& m : project.measurements)
            if (m->timestamp != 0.5) order.push_back(m->id);
        for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int32_t>(i)) << oneOutOfPlace;
    }
}

// Sets are compared by pointer: a separate set with the same label removes nothing. The count
// covers scalar and array records across every measurement (two in a, one in b). Emptied
// measurements stay in the project.
TEST(KelvorProject, DeleteDataBySetComparesByReference) {
    TKelvorProject project;
    TRecordSet* raw = project.getSet("raw", true);
    TRecordSet* synced = project.getSet("synced", true);
    TRecordSet lookalike("raw", "", nullptr, false, false, false);
    TRecordQuantity* q = addQuantity(project, nullptr, "q");
    TRecordMeasurement* a = addMeasurement(project, 1.0);
    TRecordMeasurement* b = addMeasurement(project, 2.0);
    a->addData(std::make_unique<TRecordData>(q, raw, 1.0));
    a->addData(std::make_unique<TRecordData>(q, synced, 1.0));
    a->addData(std::make_unique<TRecordDataArray>(3, q, raw, 1.0));
    b->addData(std::make_unique<TRecordData>(q, raw, 1.0));
    EXPECT_EQ(project.deleteDataBySet(&lookalike), 0);
    EXPECT_EQ(project.deleteDataBySet(raw), 3);
    ASSERT_EQ(a->data.size(), 1u);
    EXPECT_EQ(a->data[0]->dSet, synced);
    EXPECT_TRUE(b->data.empty());
    EXPECT_EQ(project.measurements.size(), 2u);
    EXPECT_EQ(project.deleteDataBySet(raw), 0);
}

TEST(KelvorProject, WithdrawnOperationsFail) {
    TKelvorProject project;
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { project.getSetByLabel("a", true); }, "Deprecated, use TKelvorProject.getSet instead."},
        {[&] { project.getSetByLabelAndDescription("a", "b", true); },
         "Deprecated, use TKelvorProject.getSet instead."},
        {[&] { project.getSensorByEId("e", true); },
         "Deprecated, use TKelvorProject.getSensor instead."},
        {[&] { project.getSensorById(0); }, "Deprecated, use TKelvorProject.getSensor instead."},
        {[&] { project.getQuantityById(0); },
         "Deprecated, use TKelvorProject.getQuantity instead."},
        {[&] { project.getQuantityBySensorAndLabel(nullptr, "q", true); },
         "Deprecated, use TKelvorProject.getQuantity instead."},
        {[&] { project.getQuantityByEIdAndLabel("e", "q", true); },
         "Deprecated, use TKelvorProject.getQuantity instead."},
        {[&] { project.getQuantitiesBySensor(nullptr); },
         "Deprecated, use TKelvorProject.getQuantities instead."},
        {[&] { project.getUnitByLabels("s", "x", true); },
         "Deprecated, use TKelvorProject.getUnit instead."},
        {[&] { project.getUnitById(0); }, "Deprecated, use TKelvorProject.getUnit instead."},
        {[&] { project.removeDataBySet(nullptr); },
         "TKelvorProject.removeDataBySet is deprecated, use TKelvorProject.deleteDataBySet "
         "instead."},
    };
    // Each withdrawn call must throw its exact message. The check after the loop shows the calls
    // that pass create=true add nothing before throwing.
    for (const auto& [call, message] : cases) MODEL_EXPECT_THROW_MSG(call(), message);
    EXPECT_TRUE(project.sets.empty() && project.sensors.empty() && project.units.empty());
}

namespace {

// Each test gets a spectrometer with spectrum, live time, real time and temperature quantities, a
// GPS sensor with height and profile, and a raw set and a combined target set.
struct KelvorProjectCombine : ::testing::Test {
    KelvorProjectCombine() {
        TRecordSensor* mca = addSensor(project, "MCA-1", "Spectrometer");
        TRecordSensor* gps = addSensor(project, "GPS-1", "GPS");
        spectrum = addQuantity(project, mca, "Spectrum");
        livetime = addQuantity(project, mca, "Livetime");
        realtime = addQuantity(project, mca, "Realtime");
        temperature = addQuantity(project, mca, "Temperature");
        height = addQuantity(project, gps, "Height");
        profile = addQuantity(project, gps, "Profile");
        raw = project.getSet("raw", true);
        target = project.getSet("combined", true);
    }
    // The spectrum has 512 channels with channel i set to channelBase + i. Live time is scalar,
    // real time is scalar + 0.5, temperature is scalar × 10, and a two-element profile is filled
    // with scalar, all in the raw set. No height record is added.
    TRecordMeasurement* measurement(double timestamp, float channelBase, double scalar) {
        TRecordMeasurement* m = addMeasurement(project, timestamp);
        auto array = std::make_unique<TRecordDataArray>(512, spectrum, raw, 0.0);
        for (uint16_t i = 0; i < 512; ++i) array->setValue(i, channelBase + i);
        m->addData(std::move(array));
        m->addData(std::make_unique<TRecordData>(livetime, raw, scalar));
        m->addData(std::make_unique<TRecordData>(realtime, raw, scalar + 0.5));
        m->addData(std::make_unique<TRecordData>(temperature, raw, scalar * 10.0));
        m->addData(std::make_unique<TRecordDataArray>(2, profile, raw, scalar));
        return m;
    }
    TKelvorProject project;
    TRecordQuantity *spectrum, *livetime, *realtime, *temperature, *height, *profile;
    TRecordSet *raw, *target;
};

}  // namespace

// Timestamp is the mean, (1 + 2 + 4.5) / 3 = 2.5. Spectra sum per channel, 0 + 10 + 100 = 110 at
// channel 0, and times sum, 1 + 2 + 3 = 6 and 1.5 + 2.5 + 3.5 = 7.5. Temperature averages, (10 +
// 20 + 30) / 3 = 20, and so does the profile, 2. Height appears only in the second measurement and
// is dropped, so the result carries the first measurement's five quantities. The result is not
// added to the project and the inputs are left unchanged.
TEST_F(KelvorProjectCombine, SumsSpectraAndTimesAndAveragesTheRest) {
    std::vector<TRecordMeasurement*> list{measurement(1.0, 0.0f, 1.0), measurement(2.0, 10.0f, 2.0),
                                          measurement(4.5, 100.0f, 3.0)};
    list[1]->addData(std::make_unique<TRecordData>(height, raw, 50.0));  // not in the first
    const std::string before = list[0]->asJSONString();
    const auto combined = project.combineSpectrumMeasurements(list, target);
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->id, 0);
    EXPECT_EQ(combined->fileNr, 0);
    EXPECT_EQ(combined->timestamp, 2.5);
    ASSERT_EQ(combined->data.size(), 5u);
    for (const auto& record : combined->data) EXPECT_EQ(record->dSet, target);

    auto* spectrumSum = dynamic_cast<TRecordDataArray*>(combined->data[0].get());
    ASSERT_NE(spectrumSum, nullptr);
    ASSERT_EQ(spectrumSum->arrayLength(), 512);
    EXPECT_EQ(spectrumSum->getValue(0), 110.0f);
    EXPECT_EQ(spectrumSum->getValue(511), 110.0f + 3 * 511);
    EXPECT_EQ(combined->data[1]->quantity, livetime);
    EXPECT_EQ(combined->data[1]->value, 6.0);
    EXPECT_EQ(combined->data[2]->value, 7.5);
    EXPECT_EQ(combined->data[3]->value, 20.0);
    auto* profileAverage = dynamic_cast<TRecordDataArray*>(combined->data[4].get());
    ASSERT_NE(profileAverage, nullptr);
    EXPECT_EQ(profileAverage->getValue(1), 2.0f);
    EXPECT_FALSE(combined->hasQuantity(height));
    EXPECT_EQ(project.measurements.size(), 3u);
    EXPECT_EQ(list[0]->asJSONString(), before);
}

// The second measurement has no live time and a 256-channel spectrum. Live time sums to the first
// measurement's 2 alone. Temperature averages 20 and 40 to 30. The spectrum keeps 512 channels,
// but because the lengths differ every channel is zero, where channel 5 would otherwise hold 6 +
// 1.
TEST_F(KelvorProjectCombine, MissingRecordsContributeNothingAndMismatchesGiveZeros) {
    TRecordMeasurement* first = measurement(1.0, 1.0f, 2.0);
    TRecordMeasurement* second = addMeasurement(project, 3.0);
    second->addData(std::make_unique<TRecordData>(temperature, raw, 40.0));
    second->addData(std::make_unique<TRecordDataArray>(256, spectrum, raw, 1.0));
    const auto combined = project.combineSpectrumMeasurements({first, second}, target);
    ASSERT_EQ(combined->data.size(), 5u);
    EXPECT_EQ(combined->timestamp, 2.0);
    auto* spectrumSum = dynamic_cast<TRecordDataArray*>(combined->data[0].get());
    ASSERT_NE(spectrumSum, nullptr);
    EXPECT_EQ(spectrumSum->arrayLength(), 512);
    EXPECT_EQ(spectrumSum->getValue(5), 0.0f);  // 512 against 256 channels
    EXPECT_EQ(combined->data[1]->value, 2.0);   // only the first had a live time
    EXPECT_EQ(combined->data[3]->value, 30.0);  // (20 + 40) / 2
}

TEST_F(KelvorProjectCombine, QuantityInTwoSetsGivesTwoRecordsAndEmptyListNone) {
    EXPECT_EQ(project.combineSpectrumMeasurements({}, target), nullptr);
    TRecordSet* other = project.getSet("other", true);
    TRecordMeasurement* m = addMeasurement(project, 1.0);
    m->addData(std::make_unique<TRecordData>(temperature, raw, 1.0));
    m->addData(std::make_unique<TRecordData>(temperature, other, 3.0));
    const auto combined = project.combineSpectrumMeasurements({m}, target);
    ASSERT_EQ(combined->data.size(), 2u);
    // Both take the first record of the quantity in any set.
    EXPECT_EQ(combined->data[0]->value, 1.0);
    EXPECT_EQ(combined->data[1]->value, 1.0);
}
