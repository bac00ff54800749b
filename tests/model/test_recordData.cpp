/*
 * Tests for TRecordData, a single value tied to a quantity and a set. asJSONString writes optional
 * id, set, quantity and value, with the value formatted by the quantity's accuracy pattern, and
 * readFromJSON reads it back. Other tests cover isIdentical, clone, and setting the value as the
 * sum or average of other records. The fixture gives its quantity id 3 and accuracy 0.01, which
 * formats as two decimals, and its set id 0.
 */
#include "model/Unit_recordData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model_testSupport.h"

using namespace qdat;

namespace {

struct RecordDataFixture : ::testing::Test {
    RecordDataFixture() {
        quantity.id = 3;
        quantity.setAccuracy(0.01f);  // "0.00"
        set.id = 0;
    }
    TRecordQuantity quantity;
    TRecordSet set;
};

}  // namespace

TEST_F(RecordDataFixture, WritesSetQuantityAndFormattedValue) {
    TRecordData data(&quantity, &set, 12.5);
    // "id" is written only when it is not -1, and "s" only when a set is attached.
    EXPECT_EQ(data.asJSONString(), R"({"s":0,"q":3,"v":12.50})");
    data.id = 11;
    EXPECT_EQ(data.asJSONString(), R"({"id":11,"s":0,"q":3,"v":12.50})");
    data.id = -1;
    data.dSet = nullptr;
    EXPECT_EQ(data.asJSONString(), R"({"q":3,"v":12.50})");
}

TEST_F(RecordDataFixture, ValueTextFollowsTheQuantityPattern) {
    struct Case {
        float accuracy;  // 0 keeps "0.00"; negative leaves the pattern empty
        double value;
        const char* text;
    };
    // Rounding works on the stored double. 0.125 is exact and rounds up to 0.13. 2.5 and -2.5
    // round away from zero to 3 and -3. Negative accuracy means setAccuracy is skipped, so the
    // general form prints 12.345.
    const Case cases[] = {
        {0.01f, 2.675, "2.67"},  // the double nearest to 2.675 lies below it
        {0.01f, 0.125, "0.13"},  {0.01f, 12.3, "12.30"}, {1.0f, 2.5, "3"},
        {1.0f, -2.5, "-3"},      {0.001f, 1.0, "1.000"}, {-1.0f, 12.345, "12.345"},
    };
    for (const Case& c : cases) {
        TRecordQuantity q;
        if (c.accuracy >= 0.0f) q.setAccuracy(c.accuracy);
        EXPECT_EQ(TRecordData(&q, nullptr, c.value).getValueAsString(), c.text) << c.value;
    }
}

TEST_F(RecordDataFixture, RecordWithoutQuantityWritesMinusOneAndGeneralForm) {
    TRecordData data(12.345);
    // With no quantity, "q" is written as -1 and the value falls back to the general form.
    EXPECT_EQ(data.asJSONString(), R"({"q":-1,"v":12.345})");
    EXPECT_EQ(data.getValueAsString(), "12.345");
}

TEST_F(RecordDataFixture, ReadsVThenValueMember) {
    struct Case {
        const char* text;
        int32_t id;
        double value;
    };
    // "v" wins when it holds a number. Otherwise "value" is used, and if neither is numeric the
    // value becomes 0, overwriting the starting 99. The quantity is never resolved from "q". A
    // non-numeric string in "value" throws.
    const Case cases[] = {
        {R"({"id":4,"s":1,"q":2,"v":3.25})", 4, 3.25},
        {R"({"value":-7.5})", -1, -7.5},
        {R"({"v":"3","value":2})", -1, 2.0},  // "v" not a number: "value" is used
        {R"({"v":[1,2]})", -1, 0.0},
        {R"({"v":null,"value":null})", -1, 0.0},
    };
    for (const Case& c : cases) {
        TRecordData data(99.0);
        EXPECT_TRUE(data.readFromJSON(modeltest::json(c.text)));
        EXPECT_EQ(data.id, c.id) << c.text;
        EXPECT_EQ(data.value, c.value) << c.text;
        EXPECT_EQ(data.quantity, nullptr);
    }
    TRecordData data;
    MODEL_EXPECT_THROW_MSG(data.readFromJSON(modeltest::json(R"({"value":"x"})")),
                           "Conversion from TJSONString to Double is not supported");
}

TEST_F(RecordDataFixture, IdentityComparesSetQuantityAndValue) {
    TRecordSensor sensor("e", "", "", "c", nullptr);
    TRecordSensor sameSensor("e", "", "", "c", nullptr);
    quantity.sensor = &sensor;
    TRecordQuantity sameQuantity;
    sameQuantity.sensor = &sameSensor;
    TRecordSet sameSet;
    // The quantities differ in id and accuracy yet still match through sensors with equal eId and
    // class. Differences that break a match: value, the set's synchronized flag, or only one side
    // having a set. NaN values never match, even against each other.
    TRecordData a(&quantity, &set, 1.5);
    TRecordData b(&sameQuantity, &sameSet, 1.5);
    EXPECT_TRUE(a.isIdentical(b));
    b.value = 1.25;
    EXPECT_FALSE(a.isIdentical(b));
    b.value = 1.5;
    sameSet.synchronized = true;
    EXPECT_FALSE(a.isIdentical(b));
    b.dSet = nullptr;
    EXPECT_FALSE(a.isIdentical(b));
    a.dSet = nullptr;
    EXPECT_TRUE(a.isIdentical(b));
    a.value = b.value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(a.isIdentical(b));
}

TEST_F(RecordDataFixture, CloneSharesReferences) {
    TRecordData data(&quantity, &set, 4.0);
    data.id = 2;
    const auto copy = data.clone();
    // The copy gets id -1 but shares the same quantity and set pointers.
    EXPECT_EQ(copy->id, -1);
    EXPECT_EQ(copy->quantity, &quantity);
    EXPECT_EQ(copy->dSet, &set);
    EXPECT_EQ(copy->value, 4.0);
}

TEST_F(RecordDataFixture, SumAndAverageOfOneQuantity) {
    TRecordData a(&quantity, &set, 1.0), b(&quantity, nullptr, 2.5), c(&quantity, &set, 4.0);
    TRecordQuantity other;
    TRecordData foreign(&other, &set, 100.0);
    TRecordData target(&quantity, &set, -1.0);

    // Every source must share the target's quantity, while a missing set does not matter: (1 + 2.5
    // + 4) = 7.5, / 3 = 2.5. A failing call returns false and leaves the value as it was. An empty
    // average fails, but an empty sum gives 0.
    EXPECT_TRUE(target.setValueAsSum({&a, &b, &c}));
    EXPECT_EQ(target.value, 7.5);
    EXPECT_TRUE(target.setValueAsAverage({&a, &b, &c}));
    EXPECT_EQ(target.value, 2.5);

    target.value = -1.0;
    EXPECT_FALSE(target.setValueAsSum({&a, &foreign}));
    EXPECT_FALSE(target.setValueAsAverage({&foreign}));
    EXPECT_FALSE(target.setValueAsAverage({}));
    EXPECT_EQ(target.value, -1.0);
    EXPECT_TRUE(target.setValueAsSum({}));
    EXPECT_EQ(target.value, 0.0);
}

// JSON has no number for NaN and the infinities, and the 15-digit text of the largest doubles
// lies beyond the double range: each is written so that the text parses and reads back.
TEST_F(RecordDataFixture, ValuesWithoutA15DigitJsonNumberReadBackTheSame) {
    constexpr double kMax = std::numeric_limits<double>::max();
    struct Case {
        double value;
        const char* v;
    };
    // NaN and the infinities are written as JSON strings. The largest magnitudes are written with
    // 17 digits so they stay in range, and 1.7e308 keeps the general form with an uppercase E.
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), R"("NaN")"},
        {std::numeric_limits<double>::infinity(), R"("Infinity")"},
        {-std::numeric_limits<double>::infinity(), R"("-Infinity")"},
        {kMax, "1.7976931348623157e+308"},
        {-std::nextafter(kMax, 0.0), "-1.7976931348623155e+308"},
        {1.7e308, "1.7E308"},  // a text in range keeps the general form
    };
    for (const Case& c : cases) {
        const std::string text = TRecordData(&quantity, &set, c.value).asJSONString();
        EXPECT_EQ(text, std::string(R"({"s":0,"q":3,"v":)") + c.v + "}");
        TRecordData back;
        back.readFromJSON(modeltest::json(text));
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(back.value)) << text;
        else
            EXPECT_EQ(back.value, c.value) << text;
    }
    TRecordData other(5.0);
    // Only the exact written forms are read as NaN, so a lowercase "nan" in "v" falls through to
    // "value".
    other.readFromJSON(modeltest::json(R"({"v":"nan","value":1})"));  // only the written forms
    EXPECT_EQ(other.value, 1.0);
}
