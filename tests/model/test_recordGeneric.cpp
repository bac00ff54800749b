#include "model/unit_recordGeneric.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "model/unit_recordSet.h"
#include "model/unit_recordUnit.h"
#include "model_testSupport.h"

using namespace qdat;

namespace {

// A set under another class name: same text form, different class.
class TNamedSet : public TRecordSet {};

}  // namespace

TEST(RecordGeneric, BaseHasNoTextAndReadsNothing) {
    TRecordGeneric record;
    EXPECT_EQ(record.id, -1);
    EXPECT_EQ(record.asJSONString(), "");
    EXPECT_FALSE(record.asJSONValue().has_value());  // the empty text does not parse
    EXPECT_TRUE(record.readFromJSON(modeltest::json(R"({"id":4})")));
    EXPECT_EQ(record.id, -1);
}

TEST(RecordGeneric, DatabaseHooksReportFailure) {
    TRecordGeneric record;
    EXPECT_FALSE(record.writeToDB(3));
    EXPECT_FALSE(record.readFromDB(7));
    EXPECT_EQ(record.id, 7);
    EXPECT_EQ(createFromId<TRecordUnit>(9)->id, 9);
}

TEST(RecordGeneric, BaseIdentityComparesTextsAcrossClasses) {
    TRecordSet set("a", "b", nullptr, true, false, false);
    TNamedSet named;
    named.sLabel = "a";
    named.description = "b";
    named.raw = true;
    const TRecordGeneric& left = set;
    const TRecordGeneric& right = named;
    EXPECT_TRUE(left.isIdentical(right));
    named.script = "x";  // not part of the typed test, but part of the text
    EXPECT_FALSE(left.isIdentical(right));
    EXPECT_TRUE(set.isIdentical(static_cast<const TRecordSet&>(named)));
}

TEST(RecordGeneric, CreateFromJSONPassesReadErrorsOn) {
    MODEL_EXPECT_THROW_MSG(createFromJSON<TRecordUnit>(modeltest::json(R"({"id":1,"label":"s"})")),
                           "Value 'label_ex' not found");
    const auto unit = createFromJSON<TRecordUnit>(
        modeltest::json(R"j({"id":1,"label":"s","label_ex":"second(s)"})j"));
    EXPECT_EQ(unit->asJSONString(), R"j({"id":1,"label":"s","label_ex":"second(s)"})j");
}

TEST(RecordGeneric, AsJSONValueParsesTheText) {
    TRecordUnit unit("m", "metre");
    unit.id = 2;
    const auto value = unit.asJSONValue();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->find("label_ex")->asString(), "metre");
    EXPECT_EQ(value->find("id")->asInteger(), 2);
}

TEST(RecordGeneric, DayNumbersAndMillisecondsConvert) {
    EXPECT_EQ(dayNumberToMilliseconds(25570.0), 86400000);
    EXPECT_EQ(millisecondsToDayNumber(0), 25569.0);
    // Exactly half a millisecond past a whole one rounds to the even neighbour:
    // 1/2048 day is 42187.5 ms, 3/2048 day is 126562.5 ms.
    EXPECT_EQ(dayNumberToMilliseconds(25569.0 + 1.0 / 2048.0), 42188);
    EXPECT_EQ(dayNumberToMilliseconds(25569.0 + 3.0 / 2048.0), 126562);
    EXPECT_EQ(dayNumberToMilliseconds(25569.0 - 1.0 / 2048.0), -42188);
    // Stamps before 1970 are negative.
    EXPECT_EQ(dayNumberToMilliseconds(25568.0), -86400000);
    // Not a number and out-of-range stamps stay defined.
    EXPECT_EQ(dayNumberToMilliseconds(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(dayNumberToMilliseconds(std::numeric_limits<double>::infinity()),
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(dayNumberToMilliseconds(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(RecordGeneric, MillisecondStampsSurviveTheDayNumber) {
    // Every whole millisecond of present-day stamps comes back unchanged.
    for (int64_t ms : {int64_t{1}, int64_t{999}, int64_t{1600000000123}, int64_t{1733011199999},
                       int64_t{4102444800001}, int64_t{-2208988800000}}) {
        EXPECT_EQ(dayNumberToMilliseconds(millisecondsToDayNumber(ms)), ms) << ms;
    }
    for (int64_t ms = 1700000000000; ms < 1700000000000 + 20000; ++ms)
        ASSERT_EQ(dayNumberToMilliseconds(millisecondsToDayNumber(ms)), ms) << ms;
}
