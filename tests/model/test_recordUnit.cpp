/*
 * Tests for TRecordUnit covering its two labels, the requirement that id and both labels be
 * present when reading, case-sensitive identity, and clones without an id.
 */
#include "model/unit_recordUnit.h"

#include <gtest/gtest.h>

#include "model_testSupport.h"

using namespace qdat;

TEST(RecordUnit, WritesAndReadsLabels) {
    TRecordUnit unit("°C", "degree \"Celsius\"");
    // A unit whose id was never set writes only the two labels, with the inner quotes escaped.
    EXPECT_EQ(unit.asJSONString(), "{\"label\":\"°C\",\"label_ex\":\"degree \\\"Celsius\\\"\"}");
    TRecordUnit read;
    EXPECT_TRUE(read.readFromJSON(modeltest::json(R"j({"id":0,"label":"s","label_ex":"second(s)"})j")));
    EXPECT_EQ(read.asJSONString(), R"j({"id":0,"label":"s","label_ex":"second(s)"})j");
}

// Each case leaves out one member, and reading throws a message naming exactly that member.
TEST(RecordUnit, EveryMemberIsRequired) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"label":"s","label_ex":"x"})", "Value 'id' not found"},
        {R"({"id":1,"label_ex":"x"})", "Value 'label' not found"},
        {R"({"id":1,"label":"s"})", "Value 'label_ex' not found"},
    };
    for (const Case& c : cases) {
        TRecordUnit unit;
        MODEL_EXPECT_THROW_MSG(unit.readFromJSON(modeltest::json(c.text)), c.message);
    }
}

TEST(RecordUnit, IdentityIsCaseSensitiveAndCloneHasNoId) {
    TRecordUnit unit("s", "second(s)");
    unit.id = 5;
    const auto copy = unit.clone();
    EXPECT_EQ(copy->id, -1);
    EXPECT_TRUE(copy->isIdentical(unit));
    // Identity compares label_ex case-sensitively: "Second(s)" differs from "second(s)".
    EXPECT_FALSE(TRecordUnit("s", "Second(s)").isIdentical(unit));
}
