/*
 * Tests for a record that holds a list of float elements next to the scalar record fields. They
 * cover the constructors, the JSON text with its bracketed "v" list, and growth on write with
 * reads past the end rejected. They also cover the 16-bit length ceiling, reading that replaces
 * the elements, element-wise identity, clone and copyValues, element-wise sum and average, and
 * non-finite elements. Every fixture test shares one quantity with id 7 and one set with id 0. The
 * quantity's accuracy of 1.0 makes elements be written with no decimals.
 */
#include "model/unit_recordDataArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model_testSupport.h"

using namespace qdat;

namespace {

struct RecordDataArrayFixture : ::testing::Test {
    RecordDataArrayFixture() {
        quantity.id = 7;
        quantity.setAccuracy(1.0f);  // "0."
        set.id = 0;
    }
    TRecordQuantity quantity;
    TRecordSet set;
};

}  // namespace

TEST_F(RecordDataArrayFixture, ConstructorsFillEveryElement) {
    // The arguments are length, quantity, set and fill value. The fill goes into every element,
    // while the scalar value stays 0 and id stays -1. Elements are floats, so the check is against
    // 0.1f, not 0.1.
    TRecordDataArray array(3, &quantity, &set, 0.1);
    EXPECT_EQ(array.arrayLength(), 3);
    EXPECT_EQ(array.value, 0.0);
    EXPECT_EQ(array.id, -1);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(array.getValue(i), 0.1f);
    // The two-argument form takes only length and fill, so no quantity is attached.
    const TRecordDataArray plain(2, 5.0);
    EXPECT_EQ(plain.quantity, nullptr);
    EXPECT_EQ(plain.getValue(1), 5.0f);
}

TEST_F(RecordDataArrayFixture, WritesBracketedElements) {
    TRecordDataArray array(3, &quantity, &set, 0.0);
    array.setValue(1, 12.0f);
    array.setValue(2, 2.5f);  // half away from zero
    // "s" is the set id, "q" the quantity id and "v" the elements in index order. Under the
    // fixture's no-decimal format, 12.0 is written as 12 and 2.5 as 3.
    EXPECT_EQ(array.asJSONString(), R"({"s":0,"q":7,"v":[0,12,3]})");
    array.setArrayLength(0);
    EXPECT_EQ(array.asJSONString(), R"({"s":0,"q":7,"v":[]})");
    TRecordDataArray orphan(2, 0.25);
    // With no set, "s" is left out and "q" is written as -1. With no quantity there is no rounding
    // format, so 0.25 keeps its decimals.
    EXPECT_EQ(orphan.asJSONString(), R"({"q":-1,"v":[0.25,0.25]})");
}

TEST_F(RecordDataArrayFixture, GrowsOnSetAndRejectsReadsBeyondTheEnd) {
    TRecordDataArray array(4, 1.0);
    // Writing past the end grows the length to index + 1, here 10 + 1 = 11. The new slots 4 to 9
    // read as zero.
    array.setValue(10, 9.0f);
    ASSERT_EQ(array.arrayLength(), 11);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(array.getValue(i), 1.0f);
    for (uint16_t i = 4; i < 10; ++i) EXPECT_EQ(array.getValue(i), 0.0f);
    EXPECT_EQ(array.getValue(10), 9.0f);
    // Reads never grow the array. One past the last index throws.
    MODEL_EXPECT_THROW_MSG(array.getValue(11), "Index out of bounds in TRecordDataArray.getValue.");

    // Shrinking to 2 and growing back to 3 shows index 2 as 0, not the old 1.0, so growth
    // zero-fills.
    array.setArrayLength(2);
    EXPECT_EQ(array.arrayLength(), 2);
    MODEL_EXPECT_THROW_MSG(array.getValue(2), "Index out of bounds in TRecordDataArray.getValue.");
    array.setArrayLength(3);
    EXPECT_EQ(array.getValue(2), 0.0f);
}

// Elements live in storage of the array's own: filled one by one past the pool's largest slot,
// shrunk and grown again over storage it keeps, and copied onto itself.
TEST_F(RecordDataArrayFixture, StorageKeepsEveryElementThroughGrowthAndShrinking) {
    TRecordDataArray array;
    for (uint16_t i = 0; i < 1500; ++i) array.setValue(i, static_cast<float>(i) + 0.5f);
    ASSERT_EQ(array.arrayLength(), 1500);
    for (uint16_t i = 0; i < 1500; ++i) ASSERT_EQ(array.getValue(i), static_cast<float>(i) + 0.5f) << i;

    array.setArrayLength(10);
    // Storage still holds 10.5 to 19.5 from the first fill, yet indices 10 to 19 must read zero
    // after growing to 21.
    array.setValue(20, 7.0f);
    ASSERT_EQ(array.arrayLength(), 21);
    EXPECT_EQ(array.getValue(9), 9.5f);
    for (uint16_t i = 10; i < 20; ++i) EXPECT_EQ(array.getValue(i), 0.0f) << i;

    // Copying onto itself must keep both the length and the elements.
    array.copyValues(array);
    EXPECT_EQ(array.arrayLength(), 21);
    EXPECT_EQ(array.getValue(20), 7.0f);

    TRecordDataArray small(2, 3.0);
    // copyValues writes into its argument. Here small becomes a 21-element copy of array, and
    // further down the emptied small overwrites array down to length 0.
    array.copyValues(small);
    EXPECT_TRUE(small.isIdentical(array));
    small.setArrayLength(0);
    EXPECT_TRUE(small.values().empty());
    small.copyValues(array);
    EXPECT_EQ(array.arrayLength(), 0);
}

// The length is 16-bit. Index 65535 would need length 65536, so setValue throws and the length
// stays 2. Index 65534 gives the largest length, 65535.
TEST_F(RecordDataArrayFixture, HighestIndexIsRejectedAndNothingChanges) {
    TRecordDataArray array(2, 1.0);
    MODEL_EXPECT_THROW_MSG(array.setValue(65535, 1.0f),
                           "Index out of bounds in TRecordDataArray.setValue.");
    EXPECT_EQ(array.arrayLength(), 2);
    array.setValue(65534, 3.0f);
    EXPECT_EQ(array.arrayLength(), 65535);
    EXPECT_EQ(array.getValue(65534), 3.0f);
}

TEST_F(RecordDataArrayFixture, ReadsTheArrayMember) {
    TRecordDataArray array(5, 1.0);
    // Reading sets id from "id" and replaces the elements with "v". The length drops from 5 to 4,
    // and 1e3 reads as 1000.
    EXPECT_TRUE(array.readFromJSON(modeltest::json(R"({"id":2,"s":0,"q":1,"v":[1.5,0.1,-3,1e3]})")));
    EXPECT_EQ(array.id, 2);
    ASSERT_EQ(array.arrayLength(), 4);
    EXPECT_EQ(array.getValue(1), 0.1f);
    EXPECT_EQ(array.getValue(3), 1000.0f);
    EXPECT_TRUE(array.readFromJSON(modeltest::json(R"({"v":[]})")));
    EXPECT_EQ(array.arrayLength(), 0);

    // A missing "v", a string element and a non-array "v" each throw with the reader's message.
    MODEL_EXPECT_THROW_MSG(array.readFromJSON(modeltest::json(R"({"value":[1]})")),
                           "Value 'v' not found");
    MODEL_EXPECT_THROW_MSG(array.readFromJSON(modeltest::json(R"({"v":[1,"x"]})")),
                           "Conversion from TJSONString to Single is not supported");
    MODEL_EXPECT_THROW_MSG(array.readFromJSON(modeltest::json(R"({"v":5})")),
                           "Conversion from TJSONNumber to TJSONArray is not supported");
    // After the failed reads the length is still the 0 left by the empty read.
    EXPECT_EQ(array.arrayLength(), 0);
}

TEST_F(RecordDataArrayFixture, ReadRejectsMoreElementsThanTheLengthHolds) {
    // The text is left open so both reads can close it. The first gets 65535 elements (0 and then
    // ones), the second one more.
    std::string text = R"({"v":[0)";
    for (int i = 1; i < 65535; ++i) text += ",1";
    TRecordDataArray array;
    EXPECT_TRUE(array.readFromJSON(modeltest::json(text + "]}")));
    EXPECT_EQ(array.arrayLength(), 65535);
    EXPECT_EQ(array.getValue(65534), 1.0f);
    // The 65536th element does not fit the 16-bit length, so the read throws and the length stays
    // at 65535 from the read before.
    MODEL_EXPECT_THROW_MSG(array.readFromJSON(modeltest::json(text + ",2]}")),
                           "Index out of bounds in TRecordDataArray.readValueFromJSON.");
    EXPECT_EQ(array.arrayLength(), 65535);
}

TEST_F(RecordDataArrayFixture, IdentityComparesEveryElement) {
    TRecordDataArray a(3, &quantity, &set, 2.0);
    TRecordDataArray b(3, &quantity, &set, 2.0);
    EXPECT_TRUE(a.isIdentical(b));
    b.setValue(2, 2.5f);
    EXPECT_FALSE(a.isIdentical(b));
    // The scalar test only looks at set, quantity and the scalar value.
    EXPECT_TRUE(static_cast<const TRecordData&>(a).isIdentical(static_cast<const TRecordData&>(b)));
    // Once the lengths differ the arrays are no longer identical. Cutting the other array to the
    // same length restores identity.
    b.setArrayLength(2);
    EXPECT_FALSE(a.isIdentical(b));
    a.setArrayLength(2);
    EXPECT_TRUE(a.isIdentical(b));
    // Arrays compare their elements, not the scalar value.
    b.value = 5.0;
    EXPECT_TRUE(a.isIdentical(b));
}

TEST_F(RecordDataArrayFixture, CloneAndCopyValues) {
    TRecordDataArray source(3, &quantity, &set, 4.0);
    source.value = 8.0;
    source.id = 3;
    // The clone gets id -1 and scalar value 0, not the source's 3 and 8. It shares the quantity
    // pointer and copies the elements.
    const auto copy = source.clone();
    EXPECT_EQ(copy->id, -1);
    EXPECT_EQ(copy->value, 0.0);
    EXPECT_EQ(copy->quantity, &quantity);
    EXPECT_TRUE(copy->isIdentical(TRecordDataArray(3, &quantity, &set, 4.0)));
    // Cloning through the base class still produces the array class.
    const std::unique_ptr<TRecordData> viaBase = static_cast<const TRecordData&>(source).cloneData();
    ASSERT_NE(dynamic_cast<TRecordDataArray*>(viaBase.get()), nullptr);

    TRecordQuantity other;
    TRecordDataArray target(10, &other, nullptr, 1.0);
    target.id = 6;
    // The target takes the source's length and elements but keeps its own quantity and id.
    source.copyValues(target);
    EXPECT_EQ(target.arrayLength(), 3);
    EXPECT_EQ(target.getValue(2), 4.0f);
    EXPECT_EQ(target.quantity, &other);
    EXPECT_EQ(target.id, 6);
}

TEST_F(RecordDataArrayFixture, ElementWiseSumAndAverage) {
    TRecordDataArray a(3, &quantity, &set, 1.0), b(3, &quantity, nullptr, 2.0);
    b.setValue(0, 5.0f);
    TRecordDataArray target(3, &quantity, &set, 0.0);
    // Element-wise, a is 1,1,1 and b is 5,2,2, so the sum is 6,3,3 and the average 3,1.5,1.5. b
    // has no set and is still accepted.
    EXPECT_TRUE(target.setValueAsSum({&a, &b}));
    EXPECT_EQ(target.getValue(0), 6.0f);
    EXPECT_EQ(target.getValue(2), 3.0f);
    EXPECT_TRUE(target.setValueAsAverage({&a, &b}));
    EXPECT_EQ(target.getValue(0), 3.0f);
    EXPECT_EQ(target.getValue(1), 1.5f);

    // Sums are kept in double precision until stored.
    TRecordDataArray big(1, &quantity, &set, 16777216.0), one(1, &quantity, &set, 1.0);
    TRecordDataArray single(1, &quantity, &set, 0.0);
    EXPECT_TRUE(single.setValueAsAverage({&big, &one, &one}));
    EXPECT_EQ(single.getValue(0), static_cast<float>((16777216.0 + 2.0) / 3.0));

    // An empty source list sums to zero and succeeds, but averaging it fails because there is
    // nothing to divide by.
    EXPECT_TRUE(target.setValueAsSum({}));
    EXPECT_EQ(target.getValue(0), 0.0f);
    EXPECT_FALSE(target.setValueAsAverage({}));
}

// A source with a different length or a different quantity makes both operations fail. The
// target's 512 elements stay at 7.
TEST_F(RecordDataArrayFixture, MismatchLeavesTheTargetUntouched) {
    TRecordDataArray spectrum512(512, &quantity, &set, 1.0), spectrum256(256, &quantity, &set, 1.0);
    TRecordQuantity other;
    TRecordDataArray foreign(512, &other, &set, 1.0);
    TRecordDataArray target(512, &quantity, &set, 7.0);
    const std::vector<float> before(target.values().begin(), target.values().end());
    EXPECT_FALSE(target.setValueAsSum({&spectrum512, &spectrum256}));
    EXPECT_FALSE(target.setValueAsAverage({&spectrum512, &foreign}));
    EXPECT_EQ(std::vector<float>(target.values().begin(), target.values().end()), before);
}

// Infinities and NaN are written as the strings "Infinity", "-Infinity" and "NaN" and read back.
// Any other string, such as "Inf", is rejected.
TEST_F(RecordDataArrayFixture, NonFiniteElementsAreWrittenAsTextAndReadBack) {
    const std::vector<float> values = {std::numeric_limits<float>::infinity(), 1.0f,
                                       -std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::quiet_NaN()};
    const std::string text = TRecordDataArray(values, &quantity, &set).asJSONString();
    EXPECT_EQ(text, R"({"s":0,"q":7,"v":["Infinity",1,"-Infinity","NaN"]})");
    TRecordDataArray back;
    back.readFromJSON(modeltest::json(text));
    ASSERT_EQ(back.arrayLength(), 4);
    EXPECT_EQ(back.getValue(0), values[0]);
    EXPECT_EQ(back.getValue(1), 1.0f);
    EXPECT_EQ(back.getValue(2), values[2]);
    // NaN never compares equal to itself, so it is checked with isnan.
    EXPECT_TRUE(std::isnan(back.getValue(3)));
    MODEL_EXPECT_THROW_MSG(back.readFromJSON(modeltest::json(R"({"v":["Inf"]})")),
                           "Conversion from TJSONString to Single is not supported");
}
