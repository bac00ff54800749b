/*
 * Tests for TRecordSystem covering JSON writing, reading and identity. The id is written only once
 * it has been set away from -1. Reading never takes the id, stops at the first field of the wrong
 * type and turns numeric versions into their literal text. A clone carries no id.
 */
#include "model/unit_recordSystem.h"

#include <gtest/gtest.h>

#include "model_testSupport.h"

using namespace qdat;

TEST(RecordSystem, WritesTextsAndIdOnlyWhenSet) {
    // The arguments are hostname, the ID, objectVersion, carrier version and PSU version. Quotes
    // and backslashes in them are escaped on output.
    TRecordSystem system("host", "OV-1", "2", "c\"3", "p\\4");
    EXPECT_EQ(system.asJSONString(),
              R"({"Hostname":"host","OrvaneID":"OV-1","objectVersion":"2","CarrierVersion":"c\"3","PSUVersion":"p\\4"})");
    // An id of 0 counts as set; only the default -1 is left out.
    system.id = 0;
    EXPECT_EQ(system.asJSONString(),
              R"({"id":0,"Hostname":"host","OrvaneID":"OV-1","objectVersion":"2","CarrierVersion":"c\"3","PSUVersion":"p\\4"})");
    // Line breaks and non-ASCII text are copied unchanged.
    EXPECT_EQ(TRecordSystem("a\nb", "\xc3\xa9", "", "", "").asJSONString(),
              "{\"Hostname\":\"a\nb\",\"OrvaneID\":\"\xc3\xa9\",\"objectVersion\":\"\","
              "\"CarrierVersion\":\"\",\"PSUVersion\":\"\"}");
    EXPECT_EQ(TRecordSystem().asJSONString(),
              R"({"Hostname":"","OrvaneID":"","objectVersion":"","CarrierVersion":"","PSUVersion":""})");
}

TEST(RecordSystem, ReadsDefaultsAndNeverTheId) {
    TRecordSystem system;
    EXPECT_TRUE(system.readFromJSON(
        modeltest::json(R"({"id":8,"Hostname":"h","PSUVersion":null,"CarrierVersion":"c"})")));
    EXPECT_EQ(system.id, -1);
    EXPECT_EQ(system.hostName, "h");
    EXPECT_EQ(system.orvaneId, "");
    EXPECT_EQ(system.carrierVersion, "c");
    EXPECT_EQ(system.psuVersion, "");
}

// Fields are read in order and reading stops at the first mismatch. Hostname and the ID take their
// new values, objectVersion (a boolean here) and PSUVersion after it keep "old", and the call
// returns false rather than throwing.
TEST(RecordSystem, WrongTypeReturnsFalseKeepingWhatWasRead) {
    TRecordSystem system("old", "old", "old", "old", "old");
    EXPECT_FALSE(system.readFromJSON(
        modeltest::json(R"({"Hostname":"new","OrvaneID":"o","objectVersion":true})")));
    EXPECT_EQ(system.hostName, "new");
    EXPECT_EQ(system.orvaneId, "o");
    EXPECT_EQ(system.objectVersion, "old");
    EXPECT_EQ(system.psuVersion, "old");
}

TEST(RecordSystem, NumericVersionsReadAsTheirText) {
    TRecordSystem system;
    EXPECT_TRUE(system.readFromJSON(modeltest::json(R"({"Hostname":"h","objectVersion":1.10,"PSUVersion":2})")));
    // The number's literal text is kept, so the trailing zero of 1.10 survives.
    EXPECT_EQ(system.objectVersion, "1.10");
    EXPECT_EQ(system.psuVersion, "2");
}

TEST(RecordSystem, IdentityAndClone) {
    TRecordSystem system("h", "o", "v", "c", "p");
    system.id = 4;
    const auto copy = system.clone();
    // Unlike set and sensor clones, a system clone has id -1.
    EXPECT_EQ(copy->id, -1);
    EXPECT_TRUE(copy->isIdentical(system));
    copy->psuVersion = "P";
    EXPECT_FALSE(copy->isIdentical(system));
}
