/*
 * Tests for a measurement: an id, a day-number timestamp, a file number and an owned list of data
 * records. The timestamp is written as "vT" in milliseconds since 1970, next to a "data" list in
 * insertion order. Reading keeps only id and stamp and clears the list. Other tests cover lookups
 * by quantity and set, raw spectrum detection, collecting the data's sensors, clone, identity,
 * withdrawn calls and the owning list type. Each fixture test shares a spectrometer-backed
 * "Spectrum" quantity (id 2), a "Depth" quantity (id 1, two decimals) and two sets with ids 0 and
 * 1.
 */
#include "model/unit_recordMeasurement.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "model_testSupport.h"

using namespace qdat;

namespace {

// The sensor class "Spectrometer" and the label "Spectrum" together are what the raw spectrum
// lookups recognize. Depth's accuracy of 0.01 gives two written decimals.
struct RecordMeasurementFixture : ::testing::Test {
    RecordMeasurementFixture() {
        spectrometer.classID = "Spectrometer";
        spectrum.sensor = &spectrometer;
        spectrum.qLabel = "Spectrum";
        spectrum.id = 2;
        spectrum.setAccuracy(1.0f);
        depth.qLabel = "Depth";
        depth.id = 1;
        depth.setAccuracy(0.01f);
        raw.id = 0;
        synced.id = 1;
    }
    TRecordSensor spectrometer;
    TRecordQuantity spectrum, depth;
    TRecordSet raw, synced;
};

}  // namespace

TEST_F(RecordMeasurementFixture, ConstructorsAndTheDocumentedText) {
    TRecordMeasurement m;
    // The default constructor gives id 0, while the timestamp constructor gives id -1, which is
    // left out of the text.
    EXPECT_EQ(m.id, 0);
    EXPECT_EQ(m.timestamp, 0.0);
    EXPECT_EQ(m.fileNr, 0);
    EXPECT_EQ(TRecordMeasurement(25570.0).id, -1);

    m.timestamp = 25570.0;  // 1970-01-02 00:00
    m.addData(std::make_unique<TRecordData>(&depth, &raw, 3.2));
    // Day 25569 is millisecond 0, so day 25570 is 86400000. Depth's two-decimal format writes 3.2
    // as 3.20.
    EXPECT_EQ(m.asJSONString(), R"({"id":0,"vT":86400000,"data":[{"s":0,"q":1,"v":3.20}]})");

    TRecordMeasurement empty(25569.0 + 1.0 / 2048.0);  // 42187.5 ms
    // The half millisecond rounds to the even neighbour, 42188.
    EXPECT_EQ(empty.asJSONString(), R"({"vT":42188,"data":[]})");
}

TEST_F(RecordMeasurementFixture, TextCarriesArraysAndScalarsInOrder) {
    TRecordMeasurement m(25569.0);
    m.id = 4;
    auto array = std::make_unique<TRecordDataArray>(3, &spectrum, &raw, 0.0);
    array->setValue(2, 17.0f);
    m.addData(std::move(array));
    m.addData(std::make_unique<TRecordData>(&depth, &synced, -0.5));
    // The array record writes its elements in brackets and the scalar writes a number. Both follow
    // insertion order.
    EXPECT_EQ(m.asJSONString(),
              R"({"id":4,"vT":0,"data":[{"s":0,"q":2,"v":[0,0,17]},{"s":1,"q":1,"v":-0.50}]})");
}

// An importer makes a list exactly as long as its line; the synchronizer then adds a value per
// quantity of the other sensors. Doubling would leave most of every such list empty.
TEST_F(RecordMeasurementFixture, FullListGrowsByAFewEntries) {
    TRecordMeasurement m(25569.0);
    // The list is filled exactly to its reserved capacity of 5 before the seven addData calls.
    m.data.reserve(5);
    for (int i = 0; i < 5; ++i) m.data.push_back(std::make_unique<TRecordData>(&depth, &raw, i));
    std::vector<TRecordData*> added;
    for (int i = 0; i < 7; ++i) added.push_back(m.addData(std::make_unique<TRecordData>(&depth, &synced, i)));
    ASSERT_EQ(m.data.size(), 12u);
    // Seven additions to a full list of 5 must leave capacity at most 13. Doubling would have
    // reached 20.
    EXPECT_LE(m.data.capacity(), 13u);
    // addData returns the stored record, and that pointer still matches after the list
    // reallocates.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(m.data[5 + i].get(), added[i]);
}

TEST_F(RecordMeasurementFixture, ReadsIdAndStampAndDropsData) {
    TRecordMeasurement m;
    m.addData(std::make_unique<TRecordData>(&depth, &raw, 1.0));
    // Reading takes id and vT (86400000 ms is day 25570) and clears the existing records. It
    // ignores the "data" member, and a missing "id" gives -1.
    EXPECT_TRUE(m.readFromJSON(modeltest::json(R"({"vT":86400000,"data":[{"q":1,"v":2}]})")));
    EXPECT_EQ(m.id, -1);
    EXPECT_EQ(m.timestamp, 25570.0);
    EXPECT_TRUE(m.data.empty());
    EXPECT_TRUE(m.readFromJSON(modeltest::json(R"({"id":3})")));
    EXPECT_EQ(m.id, 3);
    // A missing "vT" reads as 0 ms, which is day 25569.
    EXPECT_EQ(m.timestamp, 25569.0);
    const auto created = createFromJSON<TRecordMeasurement>(
        modeltest::json(R"({"vT":1600000000123})"));
    EXPECT_EQ(created->id, -1);
    // A 13-digit millisecond stamp survives the trip through the day number exactly.
    EXPECT_EQ(created->asJSONString(), R"({"vT":1600000000123,"data":[]})");
    // vT must be an integer, so 1.5 is rejected.
    MODEL_EXPECT_THROW_MSG(m.readFromJSON(modeltest::json(R"({"vT":1.5})")),
                           "Conversion from TJSONNumber to Int64 is not supported");
}

TEST_F(RecordMeasurementFixture, LookupsByQuantityAndSet) {
    TRecordMeasurement m(25569.0);
    TRecordData* rawDepth = m.addData(std::make_unique<TRecordData>(&depth, &raw, 1.0));
    TRecordData* rawSpectrum = m.addData(std::make_unique<TRecordDataArray>(4, &spectrum, &raw, 1.0));
    TRecordData* syncedDepth = m.addData(std::make_unique<TRecordData>(&depth, &synced, 2.0));
    TRecordQuantity absent;

    EXPECT_TRUE(m.hasQuantity(&depth));
    EXPECT_FALSE(m.hasQuantity(&absent));
    // Without a set, getData returns the first record of the quantity in list order. With a set
    // both must match, and no match gives nullptr.
    EXPECT_EQ(m.getData(&depth), rawDepth);
    EXPECT_EQ(m.getData(&depth, &synced), syncedDepth);
    EXPECT_EQ(m.getData(&spectrum, &synced), nullptr);
    // getAllData keeps list order and can be narrowed by set.
    EXPECT_EQ(m.getAllData(&depth), (std::vector<TRecordData*>{rawDepth, syncedDepth}));
    EXPECT_EQ(m.getAllData(&depth, &raw), (std::vector<TRecordData*>{rawDepth}));
    EXPECT_TRUE(m.getAllData(&absent).empty());
    // A quantity in a raw and a synchronized set is listed twice.
    EXPECT_EQ(m.quantities(), (std::vector<TRecordQuantity*>{&depth, &spectrum, &depth}));

    // The raw spectrum is found through the spectrum quantity of the second record. Erasing that
    // record leaves nothing to find.
    EXPECT_TRUE(m.hasRawSpectrumQuantity());
    EXPECT_EQ(m.getRawSpectrumQuantity(), &spectrum);
    EXPECT_EQ(m.getRawSpectrumData(), rawSpectrum);
    m.data.erase(m.data.begin() + 1);
    EXPECT_FALSE(m.hasRawSpectrumQuantity());
    EXPECT_EQ(m.getRawSpectrumQuantity(), nullptr);
    EXPECT_EQ(m.getRawSpectrumData(), nullptr);
}

TEST_F(RecordMeasurementFixture, DataWithoutQuantityDoesNotBreakLookups) {
    TRecordMeasurement m(25569.0);
    // A record without a quantity gives nullptr in quantities() and "q":-1 in the text. The value
    // is written unrounded as 1.
    m.addData(std::make_unique<TRecordData>(1.0));
    EXPECT_FALSE(m.hasRawSpectrumQuantity());
    EXPECT_EQ(m.quantities(), (std::vector<TRecordQuantity*>{nullptr}));
    EXPECT_EQ(m.asJSONString(), R"({"vT":0,"data":[{"q":-1,"v":1}]})");
}

// The import's probe and the default template both rely on this order: first delivery wins,
// records without a quantity or sensor deliver nothing.
TEST_F(RecordMeasurementFixture, DataSensorsAreAppendedOnceInFirstDeliveryOrder) {
    // gps is given to depth only; orphan has no sensor.
    TRecordSensor gps;
    depth.sensor = &gps;
    TRecordQuantity orphan;  // no sensor
    TRecordMeasurement m(25569.0);
    m.addData(std::make_unique<TRecordData>(1.0));
    m.addData(std::make_unique<TRecordData>(&orphan, &raw, 1.0));
    m.addData(std::make_unique<TRecordDataArray>(4, &spectrum, &raw, 1.0));
    m.addData(std::make_unique<TRecordData>(&depth, &raw, 1.0));
    m.addData(std::make_unique<TRecordDataArray>(4, &spectrum, &synced, 1.0));

    std::vector<const TRecordSensor*> sensors{&gps};
    // gps is already in the list and stays once. The spectrometer is appended once, although two
    // records deliver it.
    appendDataSensors(m, sensors);
    EXPECT_EQ(sensors, (std::vector<const TRecordSensor*>{&gps, &spectrometer}));
    sensors.clear();
    appendDataSensors(m, sensors);
    // From an empty list the order is first delivery: the spectrometer (third record) comes before
    // gps (fourth record).
    EXPECT_EQ(sensors, (std::vector<const TRecordSensor*>{&spectrometer, &gps}));
    // A null sensor and an already listed sensor are both ignored.
    appendDataSensor(nullptr, sensors);
    appendDataSensor(&gps, sensors);
    EXPECT_EQ(sensors.size(), 2u);
}

TEST_F(RecordMeasurementFixture, CloneCopiesEveryRecordByItsClass) {
    TRecordMeasurement m(25600.25);
    m.id = 8;
    m.fileNr = 2;
    m.addData(std::make_unique<TRecordDataArray>(2, &spectrum, &raw, 3.0));
    m.addData(std::make_unique<TRecordData>(&depth, &raw, 1.5));
    const auto copy = m.clone();
    // The clone starts with id -1 and file number 0 but keeps the timestamp.
    EXPECT_EQ(copy->id, -1);
    EXPECT_EQ(copy->fileNr, 0);
    EXPECT_EQ(copy->timestamp, 25600.25);
    ASSERT_EQ(copy->data.size(), 2u);
    // Records are new objects of their own class, so the array stays an array, while the set
    // pointers are shared.
    EXPECT_NE(copy->data[0].get(), m.data[0].get());
    auto* array = dynamic_cast<TRecordDataArray*>(copy->data[0].get());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->getValue(1), 3.0f);
    EXPECT_EQ(copy->data[1]->dSet, &raw);
    EXPECT_TRUE(copy->isIdentical(m));
    // Once the id is copied back, the texts are equal.
    copy->id = m.id;
    EXPECT_EQ(copy->asJSONString(), m.asJSONString());
}

TEST_F(RecordMeasurementFixture, IdentityUsesTheScalarDataTest) {
    TRecordMeasurement a(25600.0), b(25600.0);
    a.addData(std::make_unique<TRecordDataArray>(2, &spectrum, &raw, 3.0));
    // Record identity looks only at set, quantity and scalar value, so a different length and
    // different elements still compare equal.
    b.addData(std::make_unique<TRecordDataArray>(5, &spectrum, &raw, 9.0));  // elements ignored
    EXPECT_TRUE(a.isIdentical(b));
    b.data[0]->value = 1.0;
    EXPECT_FALSE(a.isIdentical(b));
    b.data[0]->value = 0.0;
    b.addData(std::make_unique<TRecordData>(&depth, &raw, 0.0));
    EXPECT_FALSE(a.isIdentical(b));
    b.data.pop_back();
    // A timestamp that differs by a millionth of a day is enough to break identity.
    b.timestamp = 25600.000001;
    EXPECT_FALSE(a.isIdentical(b));
}

TEST_F(RecordMeasurementFixture, WithdrawnOperationsFail) {
    TRecordMeasurement m;
    // Each withdrawn lookup throws a message naming its replacement.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { m.getDataByQuantityAndSet(&depth, &raw); }, "Deprecated, use TRecordMeasurement.getData instead."},
        {[&] { m.filterDataByQuantityAndSet(&depth, nullptr); }, "Deprecated, use TRecordMeasurement.getAllData instead."},
    };
    for (const auto& [call, message] : cases) MODEL_EXPECT_THROW_MSG(call(), message);
}

// The measurement's own list of records: growing keeps every record and its order, erasing
// frees exactly the records taken out, and a moved list leaves nothing behind to free twice.
TEST(RecordDataList, KeepsOrderAndOwnsWhatItHolds) {
    // The list owns unique_ptr records. Reallocation moves the pointers, not the records, so
    // addresses stay valid.
    TRecordDataList list;
    std::vector<TRecordData*> added;
    for (int i = 0; i < 40; ++i) {  // through several reallocations
        list.push_back(std::make_unique<TRecordData>(static_cast<double>(i)));
        added.push_back(list.back().get());
    }
    ASSERT_EQ(list.size(), 40u);
    for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(list[i].get(), added[i]);
    // at() past the end throws std::out_of_range.
    EXPECT_THROW(static_cast<void>(list.at(40)), std::out_of_range);

    list.erase(list.begin() + 3);
    // eraseIf returns the number removed. The odd values are 1 to 39, twenty in all, and with 3
    // gone 19 remain to remove.
    EXPECT_EQ(list.eraseIf([](const std::unique_ptr<TRecordData>& d) { return static_cast<int>(d->value) % 2 == 1; }), 19u);  // 3 went first
    std::vector<double> values;
    for (const auto& d : list) values.push_back(d->value);
    std::vector<double> expected;
    for (int i = 0; i < 40; i += 2) expected.push_back(i);
    EXPECT_EQ(values, expected);

    // A moved-from list is left empty.
    TRecordDataList moved(std::move(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(moved.size(), 20u);
    list = std::move(moved);
    EXPECT_EQ(list.front()->value, 0.0);
    EXPECT_EQ(list.back()->value, 38.0);
    // reserve sets capacity to exactly the request and keeps the 20 records.
    list.reserve(100);
    EXPECT_EQ(list.capacity(), 100u);
    EXPECT_EQ(list.size(), 20u);
}
