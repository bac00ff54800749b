/*
 * Tests for TRecordSensor covering compact JSON writing, reading into a fresh copy of the
 * configuration, the label fallback, and cloning and identity. Writing leaves out "id" while it is
 * unset and never writes "name". Reading replaces any configuration already held and requires
 * "sensorConfig" to be present.
 */
#include "model/unit_recordSensor.h"

#include <gtest/gtest.h>

#include <memory>

#include "model_testSupport.h"

using namespace qdat;

TEST(RecordSensor, WritesConfigurationCompactAndNullWithoutOne) {
    auto config = std::make_unique<TJSONValue>(
        modeltest::json(R"({ "port" : "/dev/ttyS0", "rate": 9600, "list": [1, true, null] })"));
    // The constructor takes eID, name, objectVersion, classID and configuration in that order, as
    // the expected text shows. The name "Receiver" does not appear in the output.
    TRecordSensor sensor("GPS-123", "Receiver", "3", "GPS", std::move(config));
    sensor.id = 1;
    EXPECT_EQ(sensor.asJSONString(),
              R"({"id":1,"classID":"GPS","eID":"GPS-123","objectVersion":"3","sensorConfig":{"port":"\/dev\/ttyS0","rate":9600,"list":[1,true,null]}})");
    TRecordSensor bare;
    // A default sensor has no id field at all and writes its missing configuration as JSON null.
    EXPECT_EQ(bare.asJSONString(), R"({"classID":"","eID":"","objectVersion":"","sensorConfig":null})");
}

TEST(RecordSensor, ReadsOwnCopyOfConfiguration) {
    const TJSONValue source = modeltest::json(
        R"({"id":2,"classID":"Spectrometer","eID":"MCA-7","sensorConfig":{"channels":1024}})");
    TRecordSensor sensor;
    // An earlier configuration is set so that the read below is seen to replace it.
    sensor.sensorConfig = std::make_unique<TJSONValue>(TJSONValue::makeString("previous"));
    EXPECT_TRUE(sensor.readFromJSON(source));
    EXPECT_EQ(sensor.id, 2);
    EXPECT_EQ(sensor.eId, "MCA-7");
    EXPECT_EQ(sensor.objectVersion, "");
    ASSERT_NE(sensor.sensorConfig, nullptr);
    // The configuration is a separate copy, not a pointer into the source document, so the source
    // may be freed afterwards.
    EXPECT_NE(sensor.sensorConfig.get(), source.find("sensorConfig"));
    EXPECT_EQ(sensor.sensorConfig->toJSON(), R"({"channels":1024})");

    // A null configuration reads as a held JSON null value rather than as nullptr, and an absent
    // "id" resets the id to -1.
    EXPECT_TRUE(sensor.readFromJSON(modeltest::json(R"({"sensorConfig":null})")));
    ASSERT_NE(sensor.sensorConfig, nullptr);
    EXPECT_TRUE(sensor.sensorConfig->isNull());
    EXPECT_EQ(sensor.id, -1);

    MODEL_EXPECT_THROW_MSG(sensor.readFromJSON(modeltest::json(R"({"eID":"x"})")),
                           "Value 'sensorConfig' not found");
}

// The label is the name if set, otherwise the class, otherwise "Unknown".
TEST(RecordSensor, LabelFallsBackToClassThenUnknown) {
    TRecordSensor sensor;
    EXPECT_EQ(sensor.getLabel(), "Unknown");
    sensor.classID = "GPS";
    EXPECT_EQ(sensor.getLabel(), "GPS");
    sensor.name = "Receiver";
    EXPECT_EQ(sensor.getLabel(), "Receiver");
}

TEST(RecordSensor, IdentityAndClone) {
    TRecordSensor sensor("e", "n", "v", "c",
                         std::make_unique<TJSONValue>(modeltest::json(R"({"a":[1.50,"\u00e9"]})")));
    sensor.id = 3;
    // The clone keeps id and objectVersion but drops the name.
    const auto copy = sensor.clone();
    EXPECT_EQ(copy->id, 3);
    EXPECT_EQ(copy->name, "");
    EXPECT_EQ(copy->objectVersion, "v");
    EXPECT_TRUE(copy->isIdentical(sensor));
    ASSERT_NE(copy->sensorConfig, nullptr);
    EXPECT_NE(copy->sensorConfig.get(), sensor.sensorConfig.get());
    EXPECT_EQ(copy->asJSONString(), sensor.asJSONString());

    // Identity ignores name, objectVersion and configuration: once classID matches, "other" is
    // identical despite all three differing.
    TRecordSensor other("e", "other name", "w", "C", nullptr);
    EXPECT_FALSE(other.isIdentical(sensor));  // class differs in case
    other.classID = "c";
    EXPECT_TRUE(other.isIdentical(sensor));
}
