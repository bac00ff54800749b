/*
 * Checks TImportTemplate, a text of a Description= line, a Synchronizer= line and one JSON line
 * per sensor. Reading fills the fields, or returns false with lastError naming the problem.
 * hasSensor and hasQuantity match recorded sensors and quantities against the entries, by regular
 * expression when useRegEx is set and by equal text otherwise. Writing can turn serial ids into
 * patterns and emits ASCII. A bare name is looked up in the template store under PROGRAMDATA.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "import/unit_importTemplate.h"
#include "import_test_support.h"
#include "platform/failing_stream.h"

using namespace qdat;

namespace {

// A sensor entry whose eID is an anchored pattern; its second measure has no unit and displayData
// false, which the reading and matching tests rely on.
constexpr const char* spectroLine =
    "={\"classID\":\"Spectrometer\",\"eID\":\"^SPECTRO_[0-9]{4}$\",\"objectVersion\":\"1\",\"sensorConfig\":{},"
    "\"sensorMeasures\":[{\"measureLabel\":\"Spectrum\",\"measureUnit\":\"cnts\",\"measureUnitEx\":\"count(s)\"},"
    "{\"measureLabel\":\"Livetime\",\"displayData\":false}]}";

// The name "t" is what the read template's name field is set to.
bool readText(TImportTemplate& t, const std::string& text) {
    std::istringstream in(text);
    return t.readFromStream(in, "t");
}

std::unique_ptr<TRecordSensor> sensor(const std::string& classID, const std::string& eId) {
    auto s = std::make_unique<TRecordSensor>();
    s->classID = classID;
    s->eId = eId;
    return s;
}

// A unique directory under /tmp, removed with all its contents when the test ends.
struct TTempDir {
    std::filesystem::path path;
    TTempDir() {
        // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array, not a
        // string literal.
        char name[] = "/tmp/qdat_template_XXXXXX";
        path = mkdtemp(name);
    }
    ~TTempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(ImportTemplateRead, LineRulesAndValidity) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const std::string head = "Description=d\nSynchronizer=s\n";
    // The header alone is refused, so at least one sensor line is needed, and a blank line between
    // sensor lines is refused. A byte-order mark, CR LF ends, a null sensorConfig and a sensor
    // line without its '=' are all accepted.
    const std::vector<Case> cases = {
        {"three lines", head + spectroLine + "\n", true},
        {"two lines", head, false},
        {"empty line among sensor lines", head + spectroLine + "\n\n" + spectroLine + "\n", false},
        {"prefix not at line start", head + "x Description=d\n", false},
        {"sensor without sensorConfig", head + "={\"classID\":\"GPS\"}\n", false},
        {"sensorMeasures not an array", head + "={\"sensorConfig\":{},\"sensorMeasures\":{}}\n", false},
        {"quantity member of the wrong type", head + "={\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLow\":\"x\"}]}\n", false},
        {"sensor line without =", head + "{\"sensorConfig\":null}\n", true},
        {"byte-order mark", "\xEF\xBB\xBF" + head + spectroLine + "\n", true},
        {"CR LF line ends", "Description=d\r\nSynchronizer=s\r\n" + std::string(spectroLine) + "\r\n", true},
    };
    for (const auto& c : cases) {
        TImportTemplate t;
        EXPECT_EQ(readText(t, c.text), c.valid) << c.name;
        EXPECT_EQ(t.lastError().empty(), c.valid) << c.name;
    }
}

TEST(ImportTemplateRead, AFileThatFailsIsNotReadAsShorter) {
    std::string text = "Description=d\nSynchronizer=s\n";
    while (text.size() < TTextReader::bufferSize) text += std::string(spectroLine) + "\n";
    // The text is padded past one reader buffer, so the stream fails after whole lines have
    // already been read.
    test::TFailingStream stream(text, [] { throw std::runtime_error("EIO"); }, false);
    TImportTemplate t;
    EXPECT_FALSE(t.readFromStream(stream, "t"));
    const auto lines = std::count(text.begin(), text.begin() + TTextReader::bufferSize, '\n');
    // The newlines within the first buffer count the complete lines; the error names the next one,
    // unfinished when the stream failed, instead of accepting the partial text as a shorter
    // template.
    EXPECT_EQ(t.lastError(), "Read error on line " + std::to_string(lines + 1) + " of template t.");
}

TEST(ImportTemplateRead, ContentOfAValidTemplate) {
    TImportTemplate t;
    // Description and synchronizer lines may stand anywhere; the later one wins.
    ASSERT_TRUE(readText(t, "Description=first\n" + std::string(spectroLine) +
                                "\nSynchronizer=^SPECTRO_[0-9]{4}$\nDescription=second=with=signs\n"));
    // Only the first '=' separates key from value, and later ones stay in the text.
    EXPECT_EQ(t.description, "second=with=signs");
    EXPECT_EQ(t.synchronizer, "^SPECTRO_[0-9]{4}$");
    EXPECT_EQ(t.name, "t");
    ASSERT_EQ(t.sensors.size(), 1u);
    EXPECT_EQ(t.sensors[0]->name, "");
    EXPECT_EQ(t.sensors[0]->eId, "^SPECTRO_[0-9]{4}$");
    ASSERT_EQ(t.quantities.size(), 2u);
    ASSERT_EQ(t.units().size(), 2u);
    EXPECT_EQ(t.quantities[0]->sensor, t.sensors[0].get());
    EXPECT_EQ(t.quantities[0]->qUnit->uLabel, "cnts");
    EXPECT_EQ(t.quantities[0]->qUnit->uLabelEx, "count(s)");
    EXPECT_TRUE(t.quantities[0]->displayData);
    EXPECT_EQ(t.quantities[1]->qUnit->uLabel, "Unknown");  // read defaults
    EXPECT_EQ(t.quantities[1]->qUnit->uLabelEx, "Unknown");
    EXPECT_FALSE(t.quantities[1]->displayData);
}

TEST(ImportTemplateMatch, SensorsAndQuantities) {
    TImportTemplate t;
    ASSERT_TRUE(readText(t, "Description=\nSynchronizer=\n" + std::string(spectroLine) +
                                "\n={\"classID\":\"GPS\",\"eID\":\"GPS\",\"sensorConfig\":{},"
                                "\"sensorMeasures\":[{\"measureLabel\":\"Lat\"}]}\n"));
    struct Case {
        const char* classID;
        const char* eId;
        bool regex;
        bool exact;
    };
    // With useRegEx the eID pattern is searched in the id and the classID must be equal: $ refuses
    // a fifth digit, the unanchored GPS matches inside MY_GPS_2, and case counts. Without it only
    // an id equal to the pattern text matches.
    const std::vector<Case> cases = {
        {"Spectrometer", "SPECTRO_0815", true, false},
        {"Spectrometer", "SPECTRO_08150", false, false},
        {"Other", "SPECTRO_0815", false, false},
        {"Spectrometer", "^SPECTRO_[0-9]{4}$", false, true},
        {"GPS", "MY_GPS_2", true, false},  // an unanchored pattern matches anywhere
        {"GPS", "GPS", true, true},
        {"GPS", "gps", false, false},
    };
    for (const auto& c : cases) {
        auto s = sensor(c.classID, c.eId);
        t.useRegEx = true;
        EXPECT_EQ(t.hasSensor(*s), c.regex) << c.classID << " " << c.eId;
        t.useRegEx = false;
        EXPECT_EQ(t.hasSensor(*s), c.exact) << c.classID << " " << c.eId;
    }
    t.useRegEx = true;
    auto spectro = sensor("Spectrometer", "SPECTRO_4711");
    TRecordQuantity q;
    q.sensor = spectro.get();
    q.qLabel = "Spectrum";
    // A quantity matches only if its sensor matches an entry, its label is listed there, and that
    // listing has displayData true.
    EXPECT_TRUE(t.hasQuantity(q));
    q.qLabel = "Livetime";  // listed with displayData false
    EXPECT_FALSE(t.hasQuantity(q));
    q.qLabel = "Realtime";  // not listed
    EXPECT_FALSE(t.hasQuantity(q));
    auto other = sensor("Other", "SPECTRO_4711");
    q.sensor = other.get();
    q.qLabel = "Spectrum";
    EXPECT_FALSE(t.hasQuantity(q));
}

TEST(ImportTemplateMatch, FirstMatchingEntryDecides) {
    TImportTemplate t;
    ASSERT_TRUE(readText(t, "Description=\nSynchronizer=\n"
                            "={\"classID\":\"C\",\"eID\":\"A\",\"sensorConfig\":{},\"sensorMeasures\":"
                            "[{\"measureLabel\":\"x\",\"displayData\":false}]}\n"
                            "={\"classID\":\"C\",\"eID\":\"^AB$\",\"sensorConfig\":{},\"sensorMeasures\":"
                            "[{\"measureLabel\":\"x\",\"displayData\":true}]}\n"));
    auto ab = sensor("C", "AB");
    TRecordQuantity q;
    q.sensor = ab.get();
    q.qLabel = "x";
    // Entry A's unanchored pattern also matches AB and comes first, so its displayData false
    // decides even though the second entry fits AB exactly.
    EXPECT_FALSE(t.hasQuantity(q));
}

TEST(ImportTemplateRegex, InvalidPatternRefusesTheTemplateNamingIt) {
    TImportTemplate t;
    // A pattern that does not compile, in an eID or in the synchronizer, refuses the whole
    // template, and lastError quotes that pattern.
    EXPECT_FALSE(readText(t, "Description=\nSynchronizer=^SPECTRO_[0-9]{4}$\n"
                             "={\"classID\":\"C\",\"eID\":\"SPECT(RO\",\"sensorConfig\":{}}\n"));
    EXPECT_NE(t.lastError().find("Invalid regular expression 'SPECT(RO'"), std::string::npos) << t.lastError();
    TImportTemplate sync;
    EXPECT_FALSE(readText(sync, "Description=\nSynchronizer=[0-9\n={\"classID\":\"C\",\"eID\":\"x\",\"sensorConfig\":{}}\n"));
    EXPECT_NE(sync.lastError().find("'[0-9'"), std::string::npos) << sync.lastError();
    // A template built in memory meets its bad pattern when matching: an error, not a crash.
    TImportTemplate built;
    // Filling sensors directly skips the reading checks, so the bad pattern surfaces only when
    // matching, as ERegexError. In plain mode it is compared as text and simply fails to match.
    built.sensors.push_back(sensor("C", "a)"));
    auto s = sensor("C", "a");
    EXPECT_THROW(built.hasSensor(*s), ERegexError);
    built.useRegEx = false;
    EXPECT_FALSE(built.hasSensor(*s));
}

TEST(ImportTemplateRegex, MatchLimitIsReportedNotAHang) {
    TImportTemplate t;
    // Forty a's and a final '!' make (a|a)+ try exponentially many splits before failing, so the
    // engine's match limit must end the search as an error naming pattern and subject.
    const std::string subject = std::string(40, 'a') + "!";
    try {
        t.matchesId(subject, "^(a|a)+$");
        FAIL() << "no error";
    } catch (const ERegexError& e) {
        EXPECT_EQ(std::string(e.what()), "Pattern '^(a|a)+$' failed on '" + subject + "': match limit exceeded");
    }
}

TEST(ImportTemplateWrite, SerialsAsRegExAndRoundTrip) {
    TTempDir dir;
    TImportTemplate t;
    t.description = "survey";
    // In regex mode a serial id such as SPECTRO_1234 is written as ^SPECTRO_[0-9]{4}$, both as
    // synchronizer and as sensor eID.
    t.synchronizer = "SPECTRO_1234";
    t.sensors.push_back(sensor("Spectrometer", "SPECTRO_1234"));
    t.sensors.back()->sensorConfig = std::make_unique<TJSONValue>(*TJSONValue::parse("{\"gain\":1.50,\"s\":\"\\u00e9\"}"));
    t.sensors.push_back(sensor("GPS", "GPS"));
    t.sensors.back()->sensorConfig = std::make_unique<TJSONValue>();
    auto addQuantity = [&](TRecordSensor* s, const std::string& label, const std::string& unit, bool display) {
        auto q = std::make_unique<TRecordTemplateQuantity>();
        q->sensor = s;
        q->qLabel = label;
        q->setAccuracy(0.001f);
        q->displayData = display;
        // addUnit takes ownership of the unit and returns the pointer the quantity keeps; the long
        // label holds quotes so escaping is exercised.
        q->qUnit = t.addUnit(std::make_unique<TRecordUnit>(unit, unit + "\"long\""));
        t.quantities.push_back(std::move(q));
    };
    addQuantity(t.sensors[0].get(), "Spectrum", "cnts", true);
    addQuantity(t.sensors[1].get(), "Lat", "\xC2\xB0", false);  // "°"
    addQuantity(t.sensors[0].get(), "Livetime\tx", "s", true);

    const std::string regexFile = (dir.path / "regex.parser").string();
    t.writeToFile(regexFile, true);
    std::ifstream in(regexFile);
    std::string line1, line2, line3;
    std::getline(in, line1);
    std::getline(in, line2);
    std::getline(in, line3);
    EXPECT_EQ(line1, "Description=survey");
    EXPECT_EQ(line2, "Synchronizer=^SPECTRO_[0-9]{4}$");
    // The third line holds the spectrometer with both its quantities. 0.001f appears as
    // 0.00100000004749745 because the float is printed at full double precision, and unset fields
    // are written with defaults such as -1 ids.
    EXPECT_EQ(line3,
              "={\"classID\":\"Spectrometer\",\"eID\":\"^SPECTRO_[0-9]{4}$\",\"objectVersion\":\"\","
              "\"sensorConfig\":{\"gain\":1.50,\"s\":\"\\u00E9\"},\"sensorMeasures\":["
              "{\"measureLabel\":\"Spectrum\",\"measureDescriptor\":\"\",\"sensor_id\":-1,\"unit_id\":-1,"
              "\"measureType\":\"\",\"measureLow\":0,\"measureHigh\":0,\"measureResolution\":0,"
              "\"measureAccuracy\":0.00100000004749745,\"synchronisation_method\":0,\"measureUnit\":\"cnts\","
              "\"measureUnitEx\":\"cnts\\\"long\\\"\",\"displayData\":true},"
              "{\"measureLabel\":\"Livetime\\tx\",\"measureDescriptor\":\"\",\"sensor_id\":-1,\"unit_id\":-1,"
              "\"measureType\":\"\",\"measureLow\":0,\"measureHigh\":0,\"measureResolution\":0,"
              "\"measureAccuracy\":0.00100000004749745,\"synchronisation_method\":0,\"measureUnit\":\"s\","
              "\"measureUnitEx\":\"s\\\"long\\\"\",\"displayData\":true}]}");

    // "GPS" is no serial id: unchanged either way.
    TImportTemplate gps;
    // GPS has no digits to turn into a pattern, so regex mode leaves it as it is, and an empty
    // template writes only its two header lines.
    gps.synchronizer = "GPS";
    std::ostringstream gpsOut;
    gps.writeToStream(gpsOut, true);
    EXPECT_EQ(gpsOut.str(), "Description=\nSynchronizer=GPS\n");

    const std::string plainFile = (dir.path / "plain.parser").string();
    // Without patterns the ids are written literally, so reading the file back reproduces the
    // sensors.
    t.writeToFile(plainFile, false);
    TImportTemplate back;
    ASSERT_TRUE(back.readFromFile(plainFile)) << back.lastError();
    EXPECT_EQ(back.name, "plain");
    EXPECT_EQ(back.description, t.description);
    EXPECT_EQ(back.synchronizer, t.synchronizer);
    ASSERT_EQ(back.sensors.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(back.sensors[i]->isIdentical(*t.sensors[i]));
        EXPECT_EQ(*back.sensors[i]->sensorConfig, *t.sensors[i]->sensorConfig);
    }
    // Written per sensor: the quantities come back grouped by their sensors.
    ASSERT_EQ(back.quantities.size(), 3u);
    // Livetime, added third, belongs to the spectrometer and is written with it, ahead of the GPS
    // quantity Lat.
    const std::vector<size_t> order = {0, 2, 1};
    for (size_t i = 0; i < 3; ++i) {
        const auto& original = *t.quantities[order[i]];
        const auto& read = *back.quantities[i];
        EXPECT_EQ(read.qLabel, original.qLabel);
        EXPECT_TRUE(read.sensor->isIdentical(*original.sensor));
        EXPECT_EQ(read.qUnit->uLabel, original.qUnit->uLabel);
        EXPECT_EQ(read.qUnit->uLabelEx, original.qUnit->uLabelEx);
        EXPECT_EQ(read.displayData, original.displayData);
        EXPECT_EQ(read.accuracy(), original.accuracy());
    }
    // The file itself is pure ASCII.
    std::ifstream raw(plainFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // Every byte must be below 0x80, so the degree sign and the accented letter in the config are
    // written as JSON escapes.
    for (char c : bytes) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(ImportTemplateWrite, TemplateJSONStringStaysValidJSON) {
    TRecordSensor s;
    TRecordUnit unit("a\"b\\c", "line\nbreak");
    TRecordTemplateQuantity q;
    q.sensor = &s;
    q.qUnit = &unit;
    q.qLabel = "L";
    // The quotes and backslash are escaped but the newline stays raw; parsing goes through
    // toASCIIJSON, which escapes control characters.
    const std::string text = q.getAsTemplateJSONString();
    EXPECT_NE(text.find(",\"measureUnit\":\"a\\\"b\\\\c\",\"measureUnitEx\":\"line\nbreak\",\"displayData\":true}"),
              std::string::npos)
        << text;
    const auto parsed = TJSONValue::parse(toASCIIJSON(text));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->find("measureUnit")->asString(), "a\"b\\c");
    EXPECT_EQ(parsed->find("measureUnitEx")->asString(), "line\nbreak");
    EXPECT_EQ(toASCIIJSON("\"\xF0\x9F\x98\x80\x01\xFF\""), "\"\\uD83D\\uDE00\\u0001\\uFFFD\"");
}

TEST(ImportTemplateStore, BareNameIsLookedUpInTheStore) {
    TTempDir dir;
    const std::string programData = (dir.path / "pd").string();
    // setenv changes the environment of the whole process, so the old value is saved here and
    // restored at the end for later tests.
    const char* previous = std::getenv("PROGRAMDATA");
    const std::string saved = previous ? previous : "";
    setenv("PROGRAMDATA", programData.c_str(), 1);
    const std::string store = TImportTemplate::getTemplateStore();
    // The store is PROGRAMDATA plus a subfolder joined with backslashes whatever the platform, and
    // getTemplateStore creates the directory.
    EXPECT_EQ(store, programData + "\\Kelvor\\");
    EXPECT_TRUE(std::filesystem::is_directory(store));
    TImportTemplate named;
    named.name = "stored";
    EXPECT_EQ(named.defaultFilename(), store + "stored.parser");
    std::filesystem::copy_file(test::importFixture("filter.parser"), named.defaultFilename());
    TImportTemplate t;
    // A bare name with no directory or extension resolves to name.parser in the store, and the
    // template takes that name.
    EXPECT_TRUE(t.readFromFile("stored")) << t.lastError();
    EXPECT_EQ(t.name, "stored");
    EXPECT_EQ(t.description, "filter test");
    TImportTemplate missing;
    // A name with no file in the store makes readFromFile return false.
    EXPECT_FALSE(missing.readFromFile("absent"));
    if (previous)
        setenv("PROGRAMDATA", saved.c_str(), 1);
    else
        unsetenv("PROGRAMDATA");
}
