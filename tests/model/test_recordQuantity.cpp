/*
 * Tests for a quantity record: label, descriptor, type, limits, resolution, accuracy,
 * synchronisation method and references to a sensor and a unit. They check the JSON text with its
 * defaults, the float format derived from accuracy, how references are written, spectrum
 * classification, identity, clone and non-finite limits. Reading never resolves sensor_id or
 * unit_id into pointers, so tests set those pointers by hand.
 */
#include "model/unit_recordQuantity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model_testSupport.h"

using namespace qdat;

TEST(RecordQuantity, DefaultsReadFromLabelOnlyObject) {
    TRecordSensor sensor;
    sensor.id = 2;
    TRecordUnit unit;
    unit.id = 0;
    TRecordQuantity quantity;
    // A label-only object gives type "number", the float lowest and max as limits, resolution 1e-7
    // and accuracy 0.01. Float members are written through double, so their float rounding shows
    // in the text.
    EXPECT_TRUE(quantity.readFromJSON(modeltest::json(R"({"measureLabel":"Depth"})")));
    quantity.sensor = &sensor;
    quantity.qUnit = &unit;
    quantity.id = 5;
    EXPECT_EQ(quantity.asJSONString(),
              R"({"id":5,"measureLabel":"Depth","measureDescriptor":"","sensor_id":2,"unit_id":0,"measureType":"number","measureLow":-3.40282346638529E38,"measureHigh":3.40282346638529E38,"measureResolution":1.0000000116861E-7,"measureAccuracy":0.00999999977648258,"synchronisation_method":0})");
    // The default accuracy of 0.01 yields two decimals.
    EXPECT_EQ(quantity.floatFormat(), "0.00");
    EXPECT_EQ(quantity.minimum, std::numeric_limits<float>::lowest());
}

TEST(RecordQuantity, ReadsEveryMember) {
    TRecordQuantity quantity;
    quantity.readFromJSON(modeltest::json(
        R"({"id":7,"measureLabel":"Spectrum","measureDescriptor":"d","measureType":"array","measureLow":0,"measureHigh":65535,"measureResolution":1,"measureAccuracy":0.001,"synchronisation_method":3,"sensor_id":4,"unit_id":4})"));
    EXPECT_EQ(quantity.id, 7);
    EXPECT_EQ(quantity.qType, "array");
    EXPECT_EQ(quantity.descriptor, "d");
    EXPECT_EQ(quantity.maximum, 65535.0f);
    EXPECT_EQ(quantity.floatFormat(), "0.000");
    EXPECT_EQ(quantity.synchronisationMethod, smLast);
    EXPECT_EQ(quantity.sensor, nullptr);  // resolved by the project reader
    EXPECT_EQ(quantity.qUnit, nullptr);
    EXPECT_EQ(quantity.asJSONString(),
              R"({"id":7,"measureLabel":"Spectrum","measureDescriptor":"d","measureType":"array","measureLow":0,"measureHigh":65535,"measureResolution":1,"measureAccuracy":0.00100000004749745,"synchronisation_method":3})");
}

TEST(RecordQuantity, SynchronisationMethodKeepsItsOrdinal) {
    TRecordQuantity quantity;
    // The raw ordinal 7 is stored and written back unchanged. A string ordinal throws.
    quantity.readFromJSON(modeltest::json(R"({"synchronisation_method":7})"));
    EXPECT_EQ(static_cast<int>(quantity.synchronisationMethod), 7);
    EXPECT_NE(quantity.asJSONString().find(R"("synchronisation_method":7})"), std::string::npos);
    MODEL_EXPECT_THROW_MSG(
        quantity.readFromJSON(modeltest::json(R"({"synchronisation_method":"1"})")),
        "Conversion from TJSONString to Cardinal is not supported");
}

TEST(RecordQuantity, AccuracyDerivesFloatFormat) {
    struct Case {
        float accuracy;
        const char* format;
    };
    // Accuracies of 1 or more, including infinity, give no decimals ("0."). Zero, negative values
    // and NaN fall back to two decimals. 0.05 gives one decimal and 1e-7 gives seven.
    const Case cases[] = {
        {0.01f, "0.00"},    {0.001f, "0.000"}, {0.05f, "0.0"},  {1.0f, "0."},
        {0.32f, "0."},      {100.0f, "0."},    {0.0f, "0.00"},  {-0.1f, "0.00"},
        {1e-7f, "0.0000000"}, {std::numeric_limits<float>::quiet_NaN(), "0.00"},
        {std::numeric_limits<float>::infinity(), "0."},
    };
    for (const Case& c : cases) {
        TRecordQuantity quantity;
        quantity.setAccuracy(c.accuracy);
        EXPECT_EQ(quantity.floatFormat(), c.format) << c.accuracy;
        // NaN never equals itself, so only non-NaN accuracies are checked for coming back
        // unchanged.
        if (!std::isnan(c.accuracy)) {
            EXPECT_EQ(quantity.accuracy(), c.accuracy);
        }
    }
}

TEST(RecordQuantity, LongConstructorKeepsEmptyFloatFormat) {
    TRecordSensor sensor;
    TRecordUnit unit;
    // The long constructor stores the accuracy but leaves the float format empty. Only setAccuracy
    // derives the format, here "0.000" from 0.001.
    TRecordQuantity quantity(&sensor, "Depth", "number", "depth below", &unit, -1.0f, 100.0f, 0.1f,
                             0.001f, smClosest);
    EXPECT_EQ(quantity.floatFormat(), "");
    EXPECT_EQ(quantity.accuracy(), 0.001f);
    EXPECT_EQ(quantity.descriptor, "depth below");
    EXPECT_EQ(quantity.synchronisationMethod, smClosest);
    quantity.setAccuracy(quantity.accuracy());
    EXPECT_EQ(quantity.floatFormat(), "0.000");
}

TEST(RecordQuantity, ReferencesAreWrittenWhateverTheirIdAndOmittedWhenUnset) {
    TRecordSensor sensor;  // id -1
    TRecordQuantity quantity;
    quantity.sensor = &sensor;
    const std::string text = quantity.asJSONString();
    // rfind at position 0 checks a prefix. The sensor's id of -1 is still written, and the
    // quantity's own id of -1 is left out.
    EXPECT_EQ(text.rfind(R"({"measureLabel":"","measureDescriptor":"","sensor_id":-1,"measureType")", 0),
              0u);
    EXPECT_EQ(text.find("unit_id"), std::string::npos);
}

TEST(RecordQuantity, SpectrumTests) {
    struct Case {
        const char* classID;
        const char* label;
        bool raw, stab;
    };
    // A raw spectrum needs the exact class "Spectrometer", compared case-sensitively, and the
    // label "Spectrum". A stab spectrum needs the second class in the table and the label
    // "StabSpectrum".
    const Case cases[] = {
        {"Spectrometer", "Spectrum", true, false},
        {"Kelvor", "StabSpectrum", false, true},
        {"Kelvor", "Spectrum", false, false},
        {"spectrometer", "Spectrum", false, false},
        {"Spectrometer", "StabSpectrum", false, false},
    };
    for (const Case& c : cases) {
        TRecordSensor sensor;
        sensor.classID = c.classID;
        TRecordQuantity quantity;
        quantity.sensor = &sensor;
        quantity.qLabel = c.label;
        EXPECT_EQ(quantity.isRawSpectrum(), c.raw) << c.classID << "/" << c.label;
        EXPECT_EQ(quantity.isStabSpectrum(), c.stab) << c.classID << "/" << c.label;
        EXPECT_EQ(quantity.isSpectrum(), c.raw || c.stab) << c.classID << "/" << c.label;
    }
    // Without a sensor, even the label "Spectrum" is not a spectrum.
    TRecordQuantity orphan;
    orphan.qLabel = "Spectrum";
    EXPECT_FALSE(orphan.isSpectrum());
}

TEST(RecordQuantity, IdentityComparesSensorsByEIdAndClassAndTheLabel) {
    TRecordSensor a("GPS-1", "", "1", "GPS", nullptr);
    TRecordSensor b("GPS-1", "other", "2", "GPS", nullptr);
    TRecordSensor c("GPS-2", "", "1", "GPS", nullptr);
    TRecordQuantity qa(&a, "Lat", "number", "", nullptr, 0, 0, 0, 0, smInterpolate);
    TRecordQuantity qb(&b, "Lat", "array", "x", nullptr, 1, 2, 3, 4, smLast);
    TRecordQuantity qc(&c, "Lat", "number", "", nullptr, 0, 0, 0, 0, smInterpolate);
    // Quantities match on the sensor's first constructor argument and class plus the
    // case-sensitive label. Type, descriptor, limits and synchronisation method are ignored.
    EXPECT_TRUE(qa.isIdentical(qb));
    EXPECT_FALSE(qa.isIdentical(qc));
    qb.qLabel = "lat";
    EXPECT_FALSE(qa.isIdentical(qb));
    TRecordQuantity none1, none2;
    // Two quantities without a sensor match on label. One with a sensor and one without never
    // match, in either order.
    EXPECT_TRUE(none1.isIdentical(none2));
    none1.qLabel = "Lat";
    EXPECT_FALSE(none1.isIdentical(qa));
    EXPECT_FALSE(qa.isIdentical(none1));
}

TEST(RecordQuantity, CloneSharesReferencesAndKeepsLimitsExactly) {
    TRecordSensor sensor;
    TRecordUnit unit;
    TRecordQuantity quantity(&sensor, "Temp", "number", "", &unit, -273.15f, 1.17549435e-38f,
                             3.0e-45f, 0.05f, smFirst);
    quantity.id = 9;
    // The clone shares the sensor and unit pointers and keeps the id. Limits at the edge of the
    // float range compare equal.
    const auto copy = quantity.clone();
    EXPECT_EQ(copy->sensor, &sensor);
    EXPECT_EQ(copy->qUnit, &unit);
    EXPECT_EQ(copy->id, 9);
    EXPECT_EQ(copy->minimum, quantity.minimum);
    EXPECT_EQ(copy->maximum, quantity.maximum);
    EXPECT_EQ(copy->resolution, quantity.resolution);
    EXPECT_EQ(copy->synchronisationMethod, smFirst);
    // The clone derives its format from 0.05, giving one decimal, while the source's format stays
    // empty.
    EXPECT_EQ(copy->floatFormat(), "0.0");  // derived anew; the source's stayed empty
    EXPECT_EQ(copy->asJSONString(), quantity.asJSONString());
}

TEST(RecordQuantity, NonFiniteLimitsAreWrittenAsTextAndReadBack) {
    TRecordQuantity quantity(nullptr, "Dose", "number", "", nullptr, -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.1f, smInterpolate);
    const std::string text = quantity.asJSONString();
    // Infinite and NaN limits are written as strings. Reading them back gives the same text.
    EXPECT_NE(text.find(R"("measureLow":"-Infinity","measureHigh":"NaN")"), std::string::npos) << text;
    TRecordQuantity back;
    back.readFromJSON(modeltest::json(text));
    EXPECT_EQ(back.minimum, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(back.maximum));
    EXPECT_EQ(back.asJSONString(), text);
}
