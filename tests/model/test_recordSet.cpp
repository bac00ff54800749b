/*
 * Tests for TRecordSet, TSetReference and the clones of the record descriptors. These cover how
 * ids and parents appear in JSON, the defaults used when reading, what identity compares and what
 * cloning keeps. A TSetReference is tested to keep resolving to its own set while many other sets
 * are created, freed and made on other threads.
 */
#include "model/unit_recordSet.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "model/unit_recordQuantity.h"
#include "model/unit_recordSensor.h"

#include "model_testSupport.h"

using namespace qdat;

// Unlike the other records, which read an absent id as -1, every set constructor starts at id 0,
// so a fresh set writes "id":0.
TEST(RecordSet, EveryConstructorGivesIdZero) {
    TRecordSet parent;
    EXPECT_EQ(parent.id, 0);
    EXPECT_FALSE(parent.raw);
    EXPECT_EQ(TRecordSet(&parent).parent, &parent);
    EXPECT_EQ(TRecordSet(&parent).id, 0);
    // The arguments are label, description, parent, raw, synchronized and processed, matching the
    // flag order in the JSON below.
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
    // An id of -1 drops the id field, leaving the parent first. A null parent then drops the
    // parent field too.
    set.id = -1;
    EXPECT_EQ(set.asJSONString().substr(0, 12), R"({"parent":3,)");
    set.parent = nullptr;
    EXPECT_EQ(set.asJSONString().substr(0, 9), R"({"label":)");
}

TEST(RecordSet, ReadsDefaultsWithRawTrue) {
    TRecordSet set;
    // Reading never sets the parent (the "parent":2 here is ignored). An absent "raw" defaults to
    // true, while the other flags default to false.
    EXPECT_TRUE(set.readFromJSON(modeltest::json(R"({"label":"x","parent":2})")));
    EXPECT_EQ(set.id, -1);
    EXPECT_EQ(set.sLabel, "x");
    EXPECT_TRUE(set.raw);
    EXPECT_FALSE(set.synchronized);
    EXPECT_FALSE(set.processed);
    EXPECT_EQ(set.parent, nullptr);
    // A number is not accepted for a boolean flag; reading throws instead.
    MODEL_EXPECT_THROW_MSG(set.readFromJSON(modeltest::json(R"({"raw":1})")),
                           "Conversion from TJSONNumber to Boolean is not supported");
}

// Identity compares label, description and the three flags, but not parent or script.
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
    // The clone keeps id and script but starts without a parent.
    const auto copy = set.clone();
    EXPECT_EQ(copy->id, 6);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->script, "s");
    EXPECT_TRUE(copy->isIdentical(set));
}

// A text with a raw line break makes the record's own text invalid JSON; clones of every
// descriptor must still carry every field.
TEST(RecordClone, FieldsSurviveTextsThatAreNotStrictJson) {
    TRecordSet set("Imported data.", "line1\nline2", nullptr, true, false, true);
    set.id = 3;
    const auto setCopy = set.clone();
    EXPECT_EQ(setCopy->asJSONString(), set.asJSONString());

    // The sensor clone still drops the name even when the eID holds a tab.
    TRecordSensor sensor("GPS\t1", "shown", "1", "GPS", std::make_unique<TJSONValue>(TJSONValue::makeObject()));
    sensor.id = 2;
    const auto sensorCopy = sensor.clone();
    EXPECT_EQ(sensorCopy->asJSONString(), sensor.asJSONString());
    EXPECT_EQ(sensorCopy->name, "");

    // The quantity mixes a NaN float with a unit text ending in a carriage return and line feed.
    TRecordQuantity quantity(&sensor, "Depth", "number", "m\r\n", nullptr,
                             std::numeric_limits<float>::quiet_NaN(), 10.0f, 0.5f, 0.1f, smLast);
    quantity.id = 4;
    const auto quantityCopy = quantity.clone();
    EXPECT_EQ(quantityCopy->asJSONString(), quantity.asJSONString());
    EXPECT_EQ(quantityCopy->floatFormat(), "0.0");
    // Unlike a set's parent, a quantity clone points to the same sensor object.
    EXPECT_EQ(quantityCopy->sensor, &sensor);
}

// A data record's set is held as a small number, not a pointer: it must still follow the very
// set it was given, with sets made and freed meanwhile (their numbers going to newer ones) and
// on other threads, and read as the pointer would.
TEST(RecordSet, AReferenceFollowsItsOwnSet) {
    // A default reference is null, compares equal to nullptr and tests false.
    TSetReference none;
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_TRUE(none == nullptr);
    EXPECT_FALSE(none);

    auto kept = std::make_unique<TRecordSet>("kept", "", nullptr, true, false, false);
    TSetReference reference = kept.get();
    std::vector<std::unique_ptr<TRecordSet>> others;
    // Each round creates 2000 sets and frees all but the first 100, so the numbers freed here are
    // handed to the sets of later rounds while "kept" stays alive. After the third round, 100 sets
    // remain in "others".
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2000; ++i) others.push_back(std::make_unique<TRecordSet>());
        others.erase(others.begin() + 100, others.end());  // numbers freed for the next round
    }
    std::vector<TSetReference> fromThreads(4);
    std::vector<std::thread> threads;
    // Four threads each create 500 sets of their own, freed when the thread ends, and store a
    // reference to others[t]. This checks that numbers given out on other threads do not disturb
    // the existing references.
    for (size_t t = 0; t < fromThreads.size(); ++t)
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<TRecordSet>> own;
            for (int i = 0; i < 500; ++i) own.push_back(std::make_unique<TRecordSet>());
            fromThreads[t] = others[t].get();
        });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(reference.get(), kept.get());
    EXPECT_EQ(reference->sLabel, "kept");
    EXPECT_TRUE(reference == kept.get());
    EXPECT_FALSE(reference != kept.get());
    // A reference converts implicitly to a plain const pointer.
    const TRecordSet* asPointer = reference;
    EXPECT_EQ(asPointer, kept.get());
    for (size_t t = 0; t < fromThreads.size(); ++t) EXPECT_EQ(fromThreads[t].get(), others[t].get()) << t;
    // Assigning a pointer or nullptr retargets the reference.
    reference = others[7].get();
    EXPECT_EQ(reference.get(), others[7].get());
    reference = nullptr;
    EXPECT_EQ(reference.get(), nullptr);
}
