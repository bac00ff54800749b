#include "model/unit_recordSet.h"

#include <gtest/gtest.h>

#include "model_testSupport.h"

using namespace qdat;

TEST(RecordSet, EveryConstructorGivesIdZero) {
    TRecordSet parent;
    EXPECT_EQ(parent.id, 0);
    EXPECT_FALSE(parent.raw);
    EXPECT_EQ(TRecordSet(&parent).parent, &parent);
    EXPECT_EQ(TRecordSet(&parent).id, 0);
    EXPECT_EQ(TRecordSet("l", "d", &parent, true, true, false).id, 0);
    EXPECT_EQ(parent.asJSONString(),
              R"({"id":0,"label":"","description":"","raw":false,"synchronized":false,"processed":false,"script":""})");
}

TEST(RecordSet, WritesParentIdAfterOwnId) {
    TRecordSet parent;
    parent.id = 3;
    TRecordSet set("Synchronized data.", "from \"raw\"", &parent, false, true, false);
    set.id = 4;
    set.script = "a\\b";
    EXPECT_EQ(set.asJSONString(),
              R"({"id":4,"parent":3,"label":"Synchronized data.","description":"from \"raw\"","raw":false,"synchronized":true,"processed":false,"script":"a\\b"})");
    set.id = -1;
    EXPECT_EQ(set.asJSONString().substr(0, 12), R"({"parent":3,)");
    set.parent = nullptr;
    EXPECT_EQ(set.asJSONString().substr(0, 9), R"({"label":)");
}

TEST(RecordSet, ReadsDefaultsWithRawTrue) {
    TRecordSet set;
    EXPECT_TRUE(set.readFromJSON(modeltest::json(R"({"label":"x","parent":2})")));
    EXPECT_EQ(set.id, -1);
    EXPECT_EQ(set.sLabel, "x");
    EXPECT_TRUE(set.raw);
    EXPECT_FALSE(set.synchronized);
    EXPECT_FALSE(set.processed);
    EXPECT_EQ(set.parent, nullptr);
    MODEL_EXPECT_THROW_MSG(set.readFromJSON(modeltest::json(R"({"raw":1})")),
                           "Conversion from TJSONNumber to Boolean is not supported");
}

TEST(RecordSet, IdentityIgnoresParentAndScript) {
    TRecordSet parent;
    TRecordSet a("l", "d", &parent, true, false, true);
    TRecordSet b("l", "d", nullptr, true, false, true);
    b.script = "other";
    EXPECT_TRUE(a.isIdentical(b));
    b.processed = false;
    EXPECT_FALSE(a.isIdentical(b));
}

TEST(RecordSet, CloneCopiesIdTextsAndFlagsButNotParent) {
    TRecordSet parent;
    TRecordSet set("l", "d", &parent, false, true, true);
    set.id = 6;
    set.script = "s";
    const auto copy = set.clone();
    EXPECT_EQ(copy->id, 6);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->script, "s");
    EXPECT_TRUE(copy->isIdentical(set));
}
