/*
 * Tests TGammaTools, a detector calibration holding identity text, calibration lines,
 * stabilization and resolution parameters, an analysis window, per-nuclide codes, counts, standard
 * spectra and scaling factors, and a fit engine whose nuclide count follows the codes. Its stream
 * form is a versioned binary section, then the marker "JSON STARTS HERE", then calibrationToString
 * text. A read takes data from the text and uses the section only for the fields the text lacks.
 * Fixtures from calibtest build sample objects and independent byte layouts. The tests cover
 * layouts, per-version defaults, refused input leaving the object unchanged, the marker search,
 * files, and bounds checks.
 */
#include "gammatools/gammatools_GammaTools.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gammatools/gammatools_testCalibration.h"
#include "model/model_testSupport.h"
#include "platform/platform_stream.h"

namespace qdat {
namespace {

using calibtest::Bytes;
using calibtest::lines;
using calibtest::TTempDir;
using calibtest::sampleCalibration;
using calibtest::Section;
using calibtest::standardSpectrum;

// Comparing the bytes of two calls serves throughout as a whole-object equality check.
std::string streamBytes(const TGammaTools& c) {
    TMemoryStream stream;
    c.serializeToStream(stream);
    return stream.bytes();
}

void readFrom(TGammaTools& c, const std::string& bytes) {
    TMemoryStream stream(bytes);
    c.serializeFromStream(stream);
}

// Values a version-1001 read must leave alone.
void presetTail(TGammaTools& c) {
    c.SetOCFdata("x", lines({}), 1, {}, {}, 0, lines({}), {}, {}, {}, {}, {7, 8, 9}, 5, 6.5f, 1,
                 {11, 12});
}

TEST(GammaTools, CreateIsEmptyAndValid) {
    // A new object is valid, not from the text form, and has no fit engine, zero counts and no
    // file name.
    const TGammaTools c;
    EXPECT_TRUE(c.isValid());
    EXPECT_FALSE(c.Json());
    EXPECT_EQ(c.FitEngine(), nullptr);
    EXPECT_EQ(c.getNoOfSS(), 0);
    EXPECT_EQ(c.ObjVersion(), 0);
    EXPECT_EQ(c.mcaChannels, 0);
    EXPECT_EQ(c.ToolDiameter, 0);
    EXPECT_TRUE(c.Calibrationdata.empty());
    EXPECT_TRUE(c.fileName().empty());
}

// The writer's binary section, byte for byte, then the marker and the scrambled string.
TEST(GammaToolsStream, WriterLaysOutVersion1004ThenMarkerAndString) {
    const auto c = sampleCalibration();
    Bytes expected;
    // Texts are length-prefixed. The calibration lines are written as comma text, with quotes
    // doubled inside quoted items.
    expected.field(int32_t{1004}).text("NaI-0815").text("\"made 2024-06-12\",\"by \"\"lab\"\", room 3\"");
    expected.field(int32_t{512}).field(-12.5f).field(2.9f).field(0.0003f);
    // Version 1004 is followed by the analysis window 20..280, the reserved date and one byte.
    expected.field(int32_t{20}).field(int32_t{280}).field(45455.25).byte(5);
    expected.text("40-K,238-U,232-Th,137-Cs").field(int32_t{4});
    for (int32_t code : {19040, 92238, 90232, 55137}) expected.field(code);
    for (float v : {1.5f, 2.5f, 3.5f, 4.5f}) expected.field(v);
    for (int i = 0; i < 4; ++i) {
        for (float v : standardSpectrum(i)) expected.field(v);
    }
    // After the four standard spectra come the tail values, ending with the count rate 140.5, two
    // interval floats and reservedInt 77.
    for (float v : {0.3f, 1.25f, 2.0f, 0.75f}) expected.field(v);
    expected.field(1.5f).field(0.8f).field(0.0002f).field(int32_t{1}).field(140.5f);
    expected.field(2.5f).field(3.5f).field(int32_t{77});
    // The marker is followed by the text form, written with the true flag.
    expected.raw("JSON STARTS HERE").raw(calibrationToString(*c, true));
    EXPECT_EQ(streamBytes(*c), expected.bytes);
}

TEST(GammaToolsStream, ReadBackKeepsEveryField) {
    const auto c = sampleCalibration();
    TGammaTools back;
    readFrom(back, streamBytes(*c));
    EXPECT_TRUE(back.Json());
    EXPECT_EQ(back.ObjVersion(), 2019);
    EXPECT_TRUE(back.isValid());
    calibtest::expectSameData(back, *c);
    // Carried by the binary section in front of the marker, and by the text form.
    EXPECT_EQ(back.TypicalCountRate, 140.5f);
    EXPECT_EQ(back.reservedDate, 45455.25);
    EXPECT_EQ(back.reservedInt, 77);
    EXPECT_EQ(back.OcfGUID, c->OcfGUID);
    ASSERT_NE(back.FitEngine(), nullptr);
    EXPECT_EQ(back.FitEngine()->nuclideCount(), 4);
    EXPECT_EQ(back.FitEngine()->getStandardSpectrum(3)[299], standardSpectrum(3)[299]);
    // A second write gives the same bytes.
    EXPECT_EQ(streamBytes(back), streamBytes(*c));
}

// A binary section that disagrees with the text behind the marker: the text wins; the count
// rate and reserved fields, which the text lacks, come from the section when it reads cleanly.
TEST(GammaToolsStream, TextFormWinsOverTheBinarySection) {
    const auto c = sampleCalibration();
    const std::string text = "JSON STARTS HERE" + calibrationToString(*c, true);
    const Section section;  // another detector, two nuclides
    struct Case {
        const char* name;
        std::string binary;
        float typicalCountRate;
        double reservedDate;
        int32_t reservedInt;
    };
    // A clean section supplies the count rate 321, the date 44000.5 and reservedInt 42. A
    // truncated or absent section supplies none of them, not even the date. A 1002 section carries
    // only the date.
    const std::vector<Case> cases = {
        {"clean 1004 section", section.bytes(), 321.0f, 44000.5, 42},
        {"section cut short", section.bytes().substr(0, 300), 0.0f, 0.0, 0},
        {"no section at all", "", 0.0f, 0.0, 0},
        {"1002 section: no count rate, no reservedInt", [&] {
             Section s;
             s.version = 1002;
             return s.bytes();
         }(), 0.0f, 44000.5, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TGammaTools back;
        // The section describes another detector, so matching the sample's data proves the text
        // took precedence.
        readFrom(back, k.binary + text);
        calibtest::expectSameData(back, *c);
        EXPECT_EQ(back.OcfGUID, c->OcfGUID);
        EXPECT_EQ(back.TypicalCountRate, k.typicalCountRate);
        EXPECT_EQ(back.reservedDate, k.reservedDate);
        EXPECT_EQ(back.reservedInt, k.reservedInt);
    }
}

TEST(GammaToolsStream, UnreadableTextClearsValidStateOnly) {
    auto c = sampleCalibration();
    const std::string before = calibrationToJSON(*c);
    // The text after the marker cannot be parsed. The object is then marked invalid, but its data,
    // and even the count rate the binary section would carry, must keep their earlier values.
    readFrom(*c, Section{}.bytes() + "JSON STARTS HERE" + "not a calibration string");
    EXPECT_FALSE(c->isValid());
    EXPECT_TRUE(c->Json());
    EXPECT_EQ(c->ObjVersion(), 2019);
    EXPECT_EQ(calibrationToJSON(*c), before);
    EXPECT_EQ(c->TypicalCountRate, 140.5f);
}

// Free-form calibration lines and names may hold the marker's text: the writer's own stream
// must still read back.
TEST(GammaToolsStream, MarkerTextInsideTheBinarySection) {
    auto c = sampleCalibration();
    // Marker text inside the calibration lines and a nuclide name must not be mistaken for the
    // marker in the writer's own stream.
    c->setCalibrationData(lines({"JSON STARTS HERE", "x"}));
    c->setNuclideName(1, "JSON STARTS HERE");
    TGammaTools back;
    readFrom(back, streamBytes(*c));
    EXPECT_TRUE(back.isValid());
    calibtest::expectSameData(back, *c);
    EXPECT_EQ(back.reservedInt, 77);
}

TEST(GammaToolsStream, BinaryVersionsAndTheirDefaults) {
    struct Case {
        int32_t version;
        bool tailRead;         // items 14 to 18 read from the stream
        bool tail1002Defaults;  // items 14 to 18 get the version-1002 defaults
        int32_t reservedInt;
        int32_t toolDiameter;
    };
    // Detector "BGO-77" is not in the (empty) tool-diameter table: 255.
    const std::vector<Case> cases = {
        {1001, false, false, 0, 255},
        {1002, false, true, 0, 255},
        {1003, true, false, 0, 255},
        {1004, true, false, 42, 255},
        {1005, true, false, 42, 60},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.version);
        Section s;
        s.version = k.version;
        const std::string bytes = s.bytes();
        TGammaTools c;
        presetTail(c);
        TMemoryStream stream(bytes);
        c.serializeFromStream(stream);
        EXPECT_EQ(stream.position(), stream.size());  // the geometry byte only up to 1004
        EXPECT_EQ(c.ObjVersion(), k.version);
        EXPECT_FALSE(c.Json());
        EXPECT_EQ(c.detectorID, "BGO-77");
        EXPECT_EQ(c.Calibrationdata, lines({"one", "two"}));
        EXPECT_EQ(c.mcaChannels, 1024);
        EXPECT_EQ(c.StabPars, (TStabPar{1.0f, 3.0f, 0.5f}));
        EXPECT_EQ(c.AnalysisWindow, (TAnalysisWindow{5, 250}));
        EXPECT_EQ(c.reservedDate, 44000.5);
        EXPECT_EQ(c.NuclideNames, lines({"K", "U"}));
        EXPECT_EQ(c.NuclideCodes(), (TIntArray{19040, 92238}));
        EXPECT_EQ(c.NuclideCts(), (TSingleArray{10.0f, 20.0f}));
        EXPECT_EQ(c.NuclideSpectra(), (TEnergySpectra{standardSpectrum(10), standardSpectrum(11)}));
        EXPECT_EQ(c.Scalingfactors(), k.tailRead ? (TSingleArray{2.0f, 4.0f}) : (TSingleArray{1.0f, 1.0f}));
        if (k.tailRead) {
            EXPECT_EQ(c.Resolution, (TStabPar{0.5f, 0.25f, 0.125f}));
            EXPECT_EQ(c.DetectorType, 2);
            EXPECT_EQ(c.TypicalCountRate, 321.0f);
            EXPECT_EQ(c.Stabinterval, (TSTabInterval{2.0f, 4.0f}));
        } else if (k.tail1002Defaults) {
            EXPECT_EQ(c.Resolution, (TStabPar{-1, -1, -1}));
            EXPECT_EQ(c.DetectorType, -1);
            EXPECT_EQ(c.TypicalCountRate, -1.0f);
            EXPECT_EQ(c.Stabinterval, (TSTabInterval{-1, -1}));
        } else {  // what the object held
            EXPECT_EQ(c.Resolution, (TStabPar{7, 8, 9}));
            EXPECT_EQ(c.DetectorType, 5);
            EXPECT_EQ(c.TypicalCountRate, 6.5f);
            EXPECT_EQ(c.Stabinterval, (TSTabInterval{11, 12}));
        }
        EXPECT_EQ(c.reservedInt, k.reservedInt);
        EXPECT_EQ(c.ToolDiameter, k.toolDiameter);
        ASSERT_NE(c.FitEngine(), nullptr);
        EXPECT_EQ(c.FitEngine()->nuclideCount(), 2);
    }
}

// Comma text: quoted, a line with a space stays one line; unquoted it splits.
TEST(GammaToolsStream, CommaTextOfTheLineLists) {
    // When written, an item holding a space is quoted.
    EXPECT_EQ(lines({"a b"}).commaText(), "\"a b\"");
    struct Case {
        const char* text;
        TStringList expected;
    };
    // A quoted item stays one line, while unquoted text splits at the space. "" is one empty line,
    // empty text gives no lines, and a trailing comma adds an empty last item. Writing and reading
    // again must give the same lines.
    const std::vector<Case> cases = {
        {"\"a b\"", lines({"a b"})},
        {"a b", lines({"a", "b"})},
        {"\"\"", lines({""})},
        {"", lines({})},
        {"x,", lines({"x", ""})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        Section s;
        s.calibrationData = k.text;
        s.names = k.text;
        TGammaTools c;
        readFrom(c, s.bytes());
        EXPECT_EQ(c.Calibrationdata, k.expected);
        EXPECT_EQ(c.NuclideNames, k.expected);
        TGammaTools again;
        readFrom(again, streamBytes(c));
        EXPECT_EQ(again.Calibrationdata, k.expected);
    }
}

// Counts and text lengths are checked against the bytes left: a damaged or foreign file gives
// the read error and leaves the object's data as it was.
TEST(GammaToolsStream, BinaryReaderRefusesCountsBeyondTheStream) {
    // This overwrites the four-byte integer at the given offset of the default section.
    const auto patched = [](size_t offset, int32_t value) {
        std::string b = Section{}.bytes();
        const std::string v = Bytes{}.field(value).bytes;
        b.replace(offset, 4, v);
        return b;
    };
    // Offsets in the default section: detector ID length at 4, then the nuclide count.
    const size_t countOffset = 4 + 4 + 6 + 4 + 7 + 4 + 12 + 8 + 8 + 1 + 4 + 3;
    // This guards the offset arithmetic: the field there must hold the section's nuclide count of
    // 2.
    ASSERT_EQ(Section{}.bytes().substr(countOffset, 4), Bytes{}.field(int32_t{2}).bytes);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cases are a text length of 2^30, a count of -1, a count of 3 with only 2 entries
    // present, INT32_MAX, and a text-only file with no binary section in front.
    const std::vector<Case> cases = {
        {"text length beyond the stream", patched(4, 1 << 30)},
        {"nuclide count negative", patched(countOffset, -1)},
        {"nuclide count beyond the stream", patched(countOffset, 3)},
        {"nuclide count huge", patched(countOffset, INT32_MAX)},
        {"plain JSON file", calibrationToJSON(*sampleCalibration())},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = sampleCalibration();
        const std::string before = streamBytes(*c);
        MODEL_EXPECT_THROW_MSG(readFrom(*c, k.bytes), "Stream read error");
        EXPECT_EQ(streamBytes(*c), before);
    }
    // A text length of 0 or below is an empty text with no bytes behind it.
    TGammaTools c;
    // The -5 length is used and the 6 ID bytes are removed. The reader must consume no text bytes,
    // so the fields after it still line up.
    readFrom(c, patched(4, -5).replace(8, 6, ""));
    EXPECT_EQ(c.detectorID, "");
    EXPECT_EQ(c.mcaChannels, 1024);
}

TEST(GammaToolsStream, EveryCutOfABinarySectionIsAReadError) {
    for (int32_t version : {1002, 1004, 1005}) {
        Section s;
        s.version = version;
        const std::string bytes = s.bytes();
        // Every prefix from the readable version up to one byte short must fail with the read
        // error and leave no standard spectra behind.
        for (size_t length = 4; length < bytes.size(); ++length) {
            TGammaTools c;
            try {
                readFrom(c, bytes.substr(0, length));
                ADD_FAILURE() << version << " cut at " << length << " was read";
            } catch (const EQdatError& e) {
                ASSERT_EQ(std::string(e.what()), "Stream read error") << length;
            }
            EXPECT_EQ(c.getNoOfSS(), 0);
        }
    }
}

TEST(GammaToolsStream, UnreadableVersionNamesTheFile) {
    TGammaTools c;
    // Two bytes cannot hold the version. The message ends with the file name, which is empty for a
    // memory stream and the path when reading a file.
    MODEL_EXPECT_THROW_MSG(readFrom(c, "\x01\x02"), "cannot read OCF objectversion in ");
    TTempDir dir;
    const std::string path = (dir.path / "short.ocf").string();
    TMemoryStream(std::string("abc")).saveToFile(path);
    MODEL_EXPECT_THROW_MSG(TGammaTools::CreateFromFile(path), "cannot read OCF objectversion in " + path);
}

TEST(GammaToolsStream, FindMarker) {
    const std::string marker = "JSON STARTS HERE";
    struct Case {
        const char* name;
        std::string bytes;
        int64_t expected;
    };
    const std::string big(3 << 20, 'J');
    // The marker starts 7 bytes before the 1 MiB offset, so it straddles that offset.
    const int64_t border = (1 << 20) - 7;  // starts in one block, ends in the next
    // The result is the offset just past the first marker, and a marker needs at least one byte
    // after it. "a near miss" gives 15 + 16 = 31, so a partial match must not swallow the start of
    // the real marker.
    const std::vector<Case> cases = {
        {"empty", "", -1},
        {"marker alone ends at the end", marker, -1},
        {"marker at 0 with a byte behind", marker + "x", 16},
        {"marker ends at the end after other bytes", "abc" + marker, -1},
        {"first of two", "ab" + marker + "cd" + marker + "e", 18},
        {"a near miss, then the marker", "JSON STARTS HER" + marker + "!", 31},
        {"across a block border", std::string(border, 'x') + marker + "tail", border + 16},
        {"near the end of 3 MiB", big + marker + "t", (3 << 20) + 16},
        {"absent in 3 MiB", big, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TMemoryStream stream(k.bytes);
        // The stream is left at its end before the call, so the search must not depend on the
        // current position.
        stream.setPosition(static_cast<int64_t>(k.bytes.size()));
        EXPECT_EQ(find_JSON_STARTS_HERE(stream), k.expected);
        if (k.expected >= 0) {
            EXPECT_EQ(stream.position(), k.expected);
        }
    }
}

TEST(GammaTools, SetOCFdataRefusesFewerEntriesThanCodes) {
    const TEnergySpectra two{standardSpectrum(0), standardSpectrum(1)};
    const TEnergySpectra one{standardSpectrum(0)};
    struct Case {
        const char* name;
        TSingleArray counts;
        TEnergySpectra spectra;
        TSingleArray factors;
        const char* message;
    };
    // Each array shorter than the code count is refused with its own message, and the object's
    // bytes must be unchanged afterwards.
    const std::vector<Case> cases = {
        {"counts", {1}, two, {1, 1}, "Invalid calibration data: 2 nuclide codes but 1 nuclide counts."},
        {"spectra", {1, 2}, one, {1, 1}, "Invalid calibration data: 2 nuclide codes but 1 standard spectra."},
        {"factors", {1, 2}, two, {}, "Invalid calibration data: 2 nuclide codes but 0 scaling factors."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = sampleCalibration();
        const std::string before = streamBytes(*c);
        MODEL_EXPECT_THROW_MSG(c->SetOCFdata("new", lines({}), 1, {}, {}, 0, lines({}), {1, 2}, k.counts,
                                             k.spectra, k.factors, {}, 0, 0, 0, {}),
                               k.message);
        EXPECT_EQ(streamBytes(*c), before);
    }
    // More standard spectra than energy channels could never be fitted.
    TGammaTools c;
    const TIntArray codes(301, 19040);
    MODEL_EXPECT_THROW_MSG(c.SetOCFdata("", lines({}), 1, {}, {}, 0, lines({}), codes, TSingleArray(301),
                                        TEnergySpectra(301), TSingleArray(301), {}, 0, 0, 0, {}),
                           "Invalid calibration data: 301 nuclide codes, more than the 300 energy channels.");
    // Longer arrays are cut to the number of codes.
    c.SetOCFdata("", lines({}), 1, {}, {}, 0, lines({}), {7}, {1, 2, 3}, two, {4, 5}, {}, 0, 0, 0, {});
    EXPECT_EQ(c.NuclideCts(), TSingleArray{1});
    EXPECT_EQ(c.NuclideSpectra(), one);
    EXPECT_EQ(c.Scalingfactors(), TSingleArray{4});
    EXPECT_EQ(c.FitEngine()->nuclideCount(), 1);
}

TEST(GammaTools, CopyFromLeavesIdentityFieldsAlone) {
    const auto source = sampleCalibration();
    TGammaTools c;
    c.OcfGUID = "mine";
    c.ToolDiameter = 45;
    c.reservedInt = 3;
    TTempDir dir;
    const std::string path = (dir.path / "mine.ocf").string();
    c.SaveAs(path);
    // copyFrom leaves the GUID, tool diameter, reservedInt and file name alone, but does take the
    // reserved date and the count rate.
    c.copyFrom(*source);
    EXPECT_EQ(c.OcfGUID, "mine");
    EXPECT_EQ(c.ToolDiameter, 45);
    EXPECT_EQ(c.reservedInt, 3);
    EXPECT_EQ(c.fileName(), path);
    EXPECT_EQ(c.reservedDate, 45455.25);
    EXPECT_EQ(c.TypicalCountRate, 140.5f);
    // Aligning the diameter lets expectSameData compare everything else.
    c.ToolDiameter = source->ToolDiameter;
    calibtest::expectSameData(c, *source);
    ASSERT_NE(c.FitEngine(), nullptr);
    EXPECT_EQ(c.FitEngine()->nuclideCount(), 4);
}

TEST(GammaTools, FilesSaveAndLoad) {
    TTempDir dir;
    TGammaTools unnamed;
    // Save without a file name writes nothing. SaveAs records the path, CreateFromFile sets it,
    // and Save then rewrites that same file.
    unnamed.Save();  // no file name: nothing happens
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));

    const auto c = sampleCalibration();
    const std::string path = (dir.path / "cal.ocf").string();
    c->SaveAs(path);
    EXPECT_EQ(c->fileName(), path);
    const auto loaded = TGammaTools::CreateFromFile(path);
    EXPECT_EQ(loaded->fileName(), path);
    calibtest::expectSameData(*loaded, *c);
    loaded->detectorID = "changed";
    loaded->Save();
    EXPECT_EQ(TGammaTools::CreateFromFile(path)->detectorID, "changed");
}

TEST(GammaTools, NuclideCode2Index) {
    TGammaTools c;
    c.SetOCFdata("", lines({}), 1, {}, {}, 0, lines({}), {19040, 92238, 19040}, {1, 1, 1},
                 TEnergySpectra(3), {1, 1, 1}, {}, 0, 0, 0, {});
    // With the code 19040 repeated, the later index 2 is returned. An unknown code gives -1.
    EXPECT_EQ(c.nuclideCode2index(19040), 2);
    EXPECT_EQ(c.nuclideCode2index(92238), 1);
    EXPECT_EQ(c.nuclideCode2index(55137), -1);
}

TEST(GammaTools, NuclideCounts) {
    TEnergySpectrum s{};
    for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<float>(k);
    TGammaTools c;
    // Standard-spectrum channel k holds k, the analysis window is 10..20, and the one scaling
    // factor is 2.
    c.SetOCFdata("", lines({}), 1, {}, {10, 20}, 0, lines({}), {1}, {0}, {s}, {2}, {}, 0, 0, 0, {});
    struct Case {
        int32_t lld, uld;
        float expected;
    };
    // The expected values are the channel sums halved. -1 for both limits uses the window, and -1
    // for lld alone uses the window's 10: (10+11+12)/2 = 16.5. A uld of 1000 clamps to 299:
    // (298+299)/2 = 298.5.
    const std::vector<Case> cases = {
        {10, 20, 82.5f},              // (10 + ... + 20) / 2
        {-1, -1, 82.5f},              // the analysis window
        {-1, 12, 16.5f},
        {20, 10, 0.0f},               // empty range
        {298, 1000, 298.5f},          // clamped to the scale
        {0, 299, 299.0f * 300 / 4},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.getNuclideCounts(0, k.lld, k.uld), k.expected) << k.lld << ".." << k.uld;
    }
}

TEST(GammaTools, ResolutionAsPercent) {
    TGammaTools c;
    c.Resolution = {1.0f, -1.0f, 0.5f};
    // A negative resolution parameter yields -1 at any energy.
    for (float e : {0.0f, 662.0f, 1460.0f}) EXPECT_EQ(c.getResolutionAsPercent(e), -1.0f) << e;
    c.Resolution = {2.0f, 1.5f, 0.001f};
    const double e = 662.0;
    const double expected = (2.0 + 1.5 * std::sqrt(e + 0.001f * e * e)) * 153.29 / e;
    EXPECT_NEAR(c.getResolutionAsPercent(662.0f), expected, expected * 1e-6);
}

// A window from a file is stored as it is and clamped where it is used.
TEST(GammaTools, AnalysisWindowFromAFileIsClampedWhereUsed) {
    // A window of -5..400 is kept as read, yet the engine's channels 0..299 all count as inside
    // it.
    Section s;
    s.lld = -5;
    s.uld = 400;
    TGammaTools c;
    readFrom(c, s.bytes());
    EXPECT_EQ(c.AnalysisWindow, (TAnalysisWindow{-5, 400}));
    for (uint16_t k : {0, 150, 299}) EXPECT_TRUE(c.FitEngine()->getAnalysisChannels(k)) << k;
    // Written back unchanged: LLD and ULD follow version, two texts, channels and a0..a2.
    const std::string window = Bytes{}.field(int32_t{-5}).field(int32_t{400}).bytes;
    // Offset 41 is version 4, ID text 10, calibration text 11, channels 4 and the three floats 12.
    // The window must also survive the text round trip.
    EXPECT_EQ(streamBytes(c).substr(4 + 10 + 11 + 4 + 12, 8), window);
    EXPECT_EQ(calibrationFromString(calibrationToString(c, true))->AnalysisWindow, c.AnalysisWindow);

    // setAnalysisWindow moves the engine's window and keeps the engine's other settings.
    c.FitEngine()->setFitMode(fmNNLS);
    // An inverted window such as 250..10 selects no channels at all. 30..40 includes both of its
    // ends.
    c.setAnalysisWindow({250, 10});
    EXPECT_EQ(c.FitEngine()->fitMode(), fmNNLS);
    for (uint16_t k : {0, 10, 250, 299}) EXPECT_FALSE(c.FitEngine()->getAnalysisChannels(k)) << k;
    c.setAnalysisWindow({30, 40});
    EXPECT_FALSE(c.FitEngine()->getAnalysisChannels(29));
    EXPECT_TRUE(c.FitEngine()->getAnalysisChannels(30));
    EXPECT_TRUE(c.FitEngine()->getAnalysisChannels(40));
    EXPECT_FALSE(c.FitEngine()->getAnalysisChannels(41));
}

TEST(GammaTools, AccessorsCheckTheirIndex) {
    auto c = sampleCalibration();
    // SetSS must also update the standard spectrum held by the fit engine.
    c->SetSS(2, standardSpectrum(9));
    EXPECT_EQ(c->getNuclideSpectrum(2), standardSpectrum(9));
    EXPECT_EQ(c->FitEngine()->getStandardSpectrum(2)[5], standardSpectrum(9)[5]);
    c->setA1(3.25f);
    EXPECT_EQ(c->getStabPar(1), 3.25f);
    EXPECT_EQ(c->getNuclideName(3), "137-Cs");
    // Each accessor checks its index against the four nuclides or three stabilization parameters
    // and names itself in the message.
    MODEL_EXPECT_THROW_MSG(c->getSS(4), "Index out of bounds in TGammaTools.getSS.");
    MODEL_EXPECT_THROW_MSG(c->SetSS(-1, {}), "Index out of bounds in TGammaTools.SetSS.");
    MODEL_EXPECT_THROW_MSG(c->getStabPar(3), "Index out of bounds in TGammaTools.getStabPar.");
    MODEL_EXPECT_THROW_MSG(c->getNuclideName(4), "Index out of bounds in TGammaTools.getNuclideName.");
    MODEL_EXPECT_THROW_MSG(c->setNuclideCode(4, 1), "Index out of bounds in TGammaTools.setNuclideCode.");
    MODEL_EXPECT_THROW_MSG(c->getScalingFactor(-1), "Index out of bounds in TGammaTools.getScalingFactor.");
    MODEL_EXPECT_THROW_MSG(c->getNuclideCounts(4, -1, -1),
                           "Index out of bounds in TGammaTools.getNuclideCounts.");
}

TEST(GammaTools, ToolDiameterSetting) {
    struct Case {
        const char* setting;
        TToolDiameterTable expected;
    };
    // Entries are comma-separated NAME=value pairs with spaces trimmed, and a later duplicate
    // wins. The split is at the last '='. Entries with no '=', an empty name, or a value that is
    // empty, negative, fractional, suffixed or too large are dropped.
    const std::vector<Case> cases = {
        {"", TToolDiameterTable{}},
        {"A1=89", {{"A1", 89}}},
        {" A1 = 89 , B-2=60,", {{"A1", 89}, {"B-2", 60}}},
        {"A1=89,A1=70", {{"A1", 70}}},
        {"a=b=12", {{"a=b", 12}}},
        {"noeq,=5,X=,Y=-3,Z=1.5,W=12mm,V=99999999999", {}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(parseToolDiameterSetting(k.setting), k.expected) << k.setting;
    }
    // A detector missing from the table gets 255.
    EXPECT_EQ(toolDiameterFromDetectorID("no such detector"), 255);
}

}  // namespace
}  // namespace qdat
