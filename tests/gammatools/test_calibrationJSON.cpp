/*
 * Checks the JSON text form of a TGammaTools calibration. calibrationToJSON must write members in
 * a fixed order with escaped strings and exact float text, and calibrationFromJSON must read that
 * text back or throw a named error. calibrationToString and calibrationFromString add optional
 * scrambling with encryptString and calibrationKey. Further cases cover LoadFromString on an
 * existing object, the info lines from getOCFinfoAsStrings, and the report and per-spectrum files
 * from SaveAsText. The local helpers build minimal JSON and scrambled text, while the sample
 * calibration, line lists and temporary folders come from calibtest.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "gammatools/gammatools_GammaTools.h"
#include "gammatools/gammatools_testCalibration.h"
#include "model/model_testSupport.h"
#include "platform/platform_encrypt.h"
#include "platform/platform_json.h"
#include "platform/platform_stream.h"

namespace qdat {
namespace {

using calibtest::lines;
using calibtest::TTempDir;
using calibtest::sampleCalibration;
using calibtest::standardSpectrum;

// Holds only the four members the reader insists on (FromJSONErrors shows that each one missing
// raises). The closing brace is left off so that minimalWith can append more members.
constexpr const char* kMinimal =
    R"({"FDetectorID":"d","FMCAChannels":512,"FDetectorType":0,"FToolDiameter":89)";

std::string minimalWith(const std::string& members) {
    // An empty argument yields kMinimal plus "}". Otherwise a comma joins the two, so
    // minimalWith("\"FStabPar\":[1,2]") ends in ..."FToolDiameter":89,"FStabPar":[1,2]}.
    return std::string(kMinimal) + (members.empty() ? "" : ",") + members + "}";
}

std::string zeros(size_t count) {
    std::string out;
    // zeros(3) gives "0,0,0" and zeros(0) gives an empty string; this builds Counts arrays of a
    // chosen length.
    for (size_t i = 0; i < count; ++i) out += i == 0 ? "0" : ",0";
    return out;
}

std::string scrambled(std::string text, int times) {
    // Each pass scrambles the previous result with the same key, so times = 2 gives two layers,
    // which probes how many layers calibrationFromString removes.
    for (int i = 0; i < times; ++i) text = encryptString(text, calibrationKey());
    return text;
}

std::string fileText(const std::filesystem::path& path) {
    TMemoryStream stream;
    // Loads the whole file into memory and returns its raw bytes, so the comparisons below are
    // byte for byte, newlines and tabs included.
    stream.loadFromFile(path.string());
    return stream.bytes();
}

// Member order, escaping and every number form, then the values read back bit for bit
// (a value JSON cannot hold comes back as 0).
TEST(CalibrationJSON, MemberOrderAndNumberForms) {
    // JSON has no form for NaN or the infinities, and the expected text writes both as 0.0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The forms show the float widened to double and printed with up to 17 significant digits, for
    // example 0.3f as 0.30000001192092896. Whole values keep ".0". E notation is used for 1e20 and
    // for the small magnitudes, while 1e16 is still written in full.
    const std::vector<std::pair<float, const char*>> forms = {
        {0.3f, "0.30000001192092896"},
        {-1.0f, "-1.0"},
        {300.0f, "300.0"},
        {1e20f, "1.0000000200408773E20"},
        {1e-7f, "1.0000000116860974E-7"},
        {-0.0f, "-0.0"},
        {nan, "0.0"},
        {-inf, "0.0"},
        {1e16f, "10000000272564224.0"},
        {2.5e-5f, "2.4999999368446879E-5"},
        {std::numeric_limits<float>::max(), "3.4028234663852886E38"},
        {std::numeric_limits<float>::denorm_min(), "1.4012984643248171E-45"},
        {1.5f, "1.5"},
    };
    // The value-initialised spectrum is all zeros. Its first forms.size() channels take the test
    // values, and counts mirrors the whole spectrum as text, "0.0" beyond them.
    TEnergySpectrum spectrum{};
    std::string counts;
    for (size_t k = 0; k < spectrum.size(); ++k) {
        spectrum[k] = k < forms.size() ? forms[k].first : 0.0f;
        counts += std::string(k == 0 ? "" : ",") + (k < forms.size() ? forms[k].second : "0.0");
    }
    TGammaTools c;
    c.SetOCFdata("D/1 \"q\" \xC3\xA9", lines({"a b", ""}), 512, {0.0f, 0.3f, -1.0f}, {-5, 400}, 1.0,
                 lines({"40-K"}), {19040}, {300.0f}, {spectrum}, {1.5f}, {-1, -1, -1}, -1, 7.0f, 255,
                 {2.5f, 3.5f});
    c.OcfGUID = "g";
    // FLengthES is 300, matching the 300 values in the Counts array. The detector type -1 and tool
    // diameter 255 are written back as given.
    const std::string expected =
        R"({"FDetectorID":"D\/1 \"q\" \u00E9","FOcfGUID":"g","FCalibrationData":["a b",""],)"
        R"("FMCAChannels":512,"FStabPar":[0.0,0.30000001192092896,-1.0],"FAnalysisWindow":[-5,400],)"
        R"("FNuclideNames":["40-K"],"FNuclideCodes":[19040],"FNuclideCts":[300.0],)"
        R"("FNuclideSpectra":[{"Counts":[)" + counts +
        R"(]}],"FLengthES":300,"FScalingFactors":[1.5],"FResolution":[-1.0,-1.0,-1.0],)"
        R"("FDetectorType":-1,"FStabInterval":[2.5,3.5],"FToolDiameter":255})";
    EXPECT_EQ(calibrationToJSON(c), expected);

    const auto back = calibrationFromJSON(expected);
    EXPECT_EQ(back->detectorID, c.detectorID);
    EXPECT_EQ(back->AnalysisWindow, (TAnalysisWindow{-5, 400}));
    for (size_t k = 0; k < forms.size(); ++k) {
        // Non-finite inputs are expected back as 0. Comparing bit patterns also separates -0.0
        // from 0.0 and shows that the 17-digit text restores each float exactly, denorm_min
        // included.
        const float want = std::isfinite(forms[k].first) ? forms[k].first : 0.0f;
        EXPECT_EQ(std::bit_cast<uint32_t>(back->NuclideSpectra()[0][k]), std::bit_cast<uint32_t>(want))
            << forms[k].second;
    }
    // Writing the value that was read back gives identical text, so a read followed by a write
    // changes nothing.
    EXPECT_EQ(calibrationToJSON(*back), expected);
}

TEST(CalibrationJSON, StringRoundTripReproducesEveryMember) {
    const auto c = sampleCalibration();
    const std::string json = calibrationToJSON(*c);
    // With false the string form is the plain JSON; with true it is that JSON passed once through
    // encryptString.
    EXPECT_EQ(calibrationToString(*c, false), json);
    const std::string text = calibrationToString(*c, true);
    EXPECT_EQ(text, encryptString(json, calibrationKey()));
    const auto back = calibrationFromString(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(calibrationToJSON(*back), json);  // the identifier included
    EXPECT_EQ(back->OcfGUID, c->OcfGUID);
    // What the JSON form does not carry.
    EXPECT_EQ(back->TypicalCountRate, 0.0f);
    EXPECT_EQ(back->reservedDate, 0.0);
    EXPECT_EQ(back->reservedInt, 0);
    // The sample holds four nuclides, and the reader leaves a fit engine set up for all of them.
    EXPECT_EQ(back->FitEngine()->nuclideCount(), 4);
}

TEST(CalibrationJSON, FromStringUnscramblesAtMostTwice) {
    const std::string json = calibrationToJSON(*sampleCalibration());
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Up to two scrambling layers are undone and a third is rejected. A one-element array around
    // the object is accepted, with blanks around it or under scrambling. Empty and foreign text
    // give nullptr rather than an exception.
    const std::vector<Case> cases = {
        {"plain", json, true},
        {"scrambled once", scrambled(json, 1), true},
        {"scrambled twice", scrambled(json, 2), true},
        {"scrambled three times", scrambled(json, 3), false},
        {"wrapped in an array", "[" + json + "]", true},
        {"wrapped in an array with blanks", " [ " + json + " ] ", true},
        {"wrapped and scrambled", scrambled("[" + json + "]", 1), true},
        {"empty", "", false},
        {"foreign text", "not a calibration", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto c = calibrationFromString(k.text);
        // ASSERT ends the loop at the first case whose acceptance is wrong, so the comparison
        // below only runs on expected results.
        ASSERT_EQ(c != nullptr, k.accepted);
        if (c) {
            EXPECT_EQ(calibrationToJSON(*c), json);
        }
    }
    // Text that parses but is no calibration raises.
    MODEL_EXPECT_THROW_MSG(calibrationFromString("[1,2]"), "Calibration text is not a JSON object");
    // After two layers are removed, "{}" parses as an object and fails on the first required
    // member.
    MODEL_EXPECT_THROW_MSG(calibrationFromString(scrambled("{}", 2)), "Value 'FDetectorID' not found");
}

TEST(CalibrationJSON, FromJSONErrors) {
    // The 299 and 301 zeros sit on either side of the 300 values each standard spectrum must hold.
    const std::string spectrum299 = R"("FNuclideSpectra":[{"Counts":[)" + zeros(299) + "]}]";
    const std::string spectrum301 = R"("FNuclideSpectra":[{"Counts":[)" + zeros(301) + "]}]";
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // The minimum lengths are 3 for FStabPar, 1 for FResolution and 2 for FAnalysisWindow and
    // FStabInterval. Each nuclide code must be matched by a count, a spectrum and a scaling
    // factor. The "no count" case lacks both counts and spectra yet reports counts, so counts are
    // checked before spectra.
    const std::vector<Case> cases = {
        {"not JSON", "{", "Calibration text is not a JSON object"},
        {"an array", "[{}]", "Calibration text is not a JSON object"},
        {"no FDetectorID", R"({"FMCAChannels":512,"FDetectorType":0,"FToolDiameter":89})",
         "Value 'FDetectorID' not found"},
        {"no FMCAChannels", R"({"FDetectorID":"d","FDetectorType":0,"FToolDiameter":89})",
         "Value 'FMCAChannels' not found"},
        {"no FDetectorType", R"({"FDetectorID":"d","FMCAChannels":512,"FToolDiameter":89})",
         "Value 'FDetectorType' not found"},
        {"no FToolDiameter", R"({"FDetectorID":"d","FMCAChannels":512,"FDetectorType":0})",
         "Value 'FToolDiameter' not found"},
        {"detector ID a number", R"({"FDetectorID":5,"FMCAChannels":512,"FDetectorType":0,"FToolDiameter":89})",
         "Conversion from TJSONNumber to string is not supported"},
        {"channels a fraction", R"({"FDetectorID":"d","FMCAChannels":5.5,"FDetectorType":0,"FToolDiameter":89})",
         "Conversion from TJSONNumber to Integer is not supported"},
        {"short FStabPar", minimalWith(R"("FStabPar":[1,2])"),
         "Index out of bounds in calibrationFromJSON: \"FStabPar\" has fewer than 3 elements."},
        {"short FResolution", minimalWith(R"("FResolution":[])"),
         "Index out of bounds in calibrationFromJSON: \"FResolution\" has fewer than 1 elements."},
        {"short FAnalysisWindow", minimalWith(R"("FAnalysisWindow":[1])"),
         "Index out of bounds in calibrationFromJSON: \"FAnalysisWindow\" has fewer than 2 elements."},
        {"short FStabInterval", minimalWith(R"("FStabInterval":[1])"),
         "Index out of bounds in calibrationFromJSON: \"FStabInterval\" has fewer than 2 elements."},
        {"lines not an array", minimalWith(R"("FCalibrationData":"x")"),
         "Conversion from TJSONString to TJSONArray is not supported"},
        {"a line not a string", minimalWith(R"("FNuclideNames":[1])"),
         "Conversion from TJSONNumber to string is not supported"},
        {"a spectrum not an object", minimalWith(R"("FNuclideSpectra":[5])"),
         "Conversion from TJSONNumber to TJSONObject is not supported"},
        {"counts not an array", minimalWith(R"("FNuclideSpectra":[{"Counts":{}}])"),
         "Conversion from TJSONObject to TJSONArray is not supported"},
        {"299 channels", minimalWith(spectrum299),
         "Invalid standard spectrum 0 in calibration: \"Counts\" holds 299 values, not 300."},
        {"301 channels", minimalWith(spectrum301),
         "Invalid standard spectrum 0 in calibration: \"Counts\" holds 301 values, not 300."},
        {"a code but no spectrum", minimalWith(R"("FNuclideCodes":[19040],"FNuclideCts":[1],"FScalingFactors":[1])"),
         "Invalid calibration data: 1 nuclide codes but 0 standard spectra."},
        {"a code but no count", minimalWith(R"("FNuclideCodes":[19040],"FScalingFactors":[1])"),
         "Invalid calibration data: 1 nuclide codes but 0 nuclide counts."},
        {"a code but no scaling factor",
         minimalWith(R"("FNuclideCodes":[19040],"FNuclideCts":[1],"FNuclideSpectra":[{"Counts":[)" +
                     zeros(300) + "]}]"),
         "Invalid calibration data: 1 nuclide codes but 0 scaling factors."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case must raise with exactly this message text.
        MODEL_EXPECT_THROW_MSG(calibrationFromJSON(k.text), k.message);
    }
}

TEST(CalibrationJSON, FromJSONOptionalMembers) {
    const auto bare = calibrationFromJSON(kMinimal + std::string("}"));
    EXPECT_EQ(bare->detectorID, "d");
    EXPECT_EQ(bare->mcaChannels, 512);
    EXPECT_EQ(bare->ToolDiameter, 89);
    EXPECT_EQ(bare->getNoOfSS(), 0);
    EXPECT_TRUE(bare->Calibrationdata.empty());
    // Absent arrays leave the stabilization parameters and analysis window at zero and the GUID
    // empty. A fit engine exists even without nuclides.
    EXPECT_EQ(bare->StabPars, (TStabPar{0, 0, 0}));
    EXPECT_EQ(bare->AnalysisWindow, (TAnalysisWindow{0, 0}));
    EXPECT_EQ(bare->OcfGUID, "");
    ASSERT_NE(bare->FitEngine(), nullptr);

    // An element without "Counts" contributes nothing; null members count as absent.
    const auto c = calibrationFromJSON(minimalWith(
        R"("FNuclideCodes":[19040],"FNuclideCts":[1],"FScalingFactors":[2],"FStabPar":null,)"
        R"("FNuclideSpectra":[{},{"Counts":[)" + zeros(299) + ",7]}]"));
    ASSERT_EQ(c->getNoOfSS(), 1);
    // The final value, 7, of the 300 zeros-then-seven lands at index 299 of the only spectrum,
    // because the empty first element was skipped.
    EXPECT_EQ(c->getSS(0)[299], 7.0f);
    EXPECT_EQ(c->getScalingFactor(0), 2.0f);

    struct Guid {
        std::string members;
        const char* expected;
    };
    // Both "FocfGUID" and "FOcfGUID" are read. When both are present the lower-case spelling wins,
    // and any other spelling leaves the GUID empty.
    const std::vector<Guid> guids = {
        {R"("FocfGUID":"lower")", "lower"},
        {R"("FOcfGUID":"upper")", "upper"},
        {R"("FOcfGUID":"upper","FocfGUID":"lower")", "lower"},
        {R"("FOCFGUID":"other")", ""},
    };
    for (const Guid& g : guids) {
        EXPECT_EQ(calibrationFromJSON(minimalWith(g.members))->OcfGUID, g.expected) << g.members;
    }
}

TEST(CalibrationJSON, LoadFromString) {
    auto c = sampleCalibration();
    TGammaTools other;
    other.SetOCFdata("other", lines({"x"}), 1024, {1, 2, 3}, {1, 2}, 9.5, lines({"K"}), {19040}, {5},
                     {standardSpectrum(7)}, {3}, {4, 5, 6}, 2, 33, 60, {1, 4});
    other.OcfGUID = "other-guid";
    // The object is overwritten from scrambled text. Afterwards its extended version reads 2019
    // and its fit engine covers the one nuclide of the loaded data.
    c->LoadFromString(calibrationToString(other, true));
    EXPECT_EQ(c->ObjVersion(), 2019);
    EXPECT_TRUE(c->isValid());
    calibtest::expectSameData(*c, other);
    EXPECT_EQ(c->OcfGUID, "other-guid");
    EXPECT_EQ(c->TypicalCountRate, 0.0f);
    EXPECT_EQ(c->reservedDate, 0.0);
    EXPECT_EQ(c->reservedInt, 0);
    EXPECT_EQ(c->FitEngine()->nuclideCount(), 1);

    const std::string before = calibrationToJSON(*c);
    // Unreadable text only marks the object invalid; its previous data must stay as it was.
    c->LoadFromString("garbage");
    EXPECT_FALSE(c->isValid());
    EXPECT_EQ(calibrationToJSON(*c), before);
}

TEST(CalibrationJSON, OCFinfoLines) {
    auto c = sampleCalibration();
    const TStringList expected = lines({"OCF file information", "Detector ID = NaI-0815", "Calibration data: ",
                                        "made 2024-06-12", "by \"lab\", room 3", "Number of standard spectra = 4",
                                        "Nuclide1 = 40-K", "Nuclide2 = 238-U", "Nuclide3 = 232-Th",
                                        "Nuclide4 = 137-Cs"});
    EXPECT_EQ(c->getOCFinfoAsStrings(), expected);
    // Fewer names than codes: one line per code all the same.
    c->SetNuclideNames(lines({"40-K"}));
    const TStringList info = c->getOCFinfoAsStrings();
    // There are six fixed lines plus one line per nuclide code, four here. Codes without a name
    // end in "= ".
    ASSERT_EQ(info.count(), 10);
    EXPECT_EQ(info.get(7), "Nuclide2 = ");
    EXPECT_EQ(info.get(9), "Nuclide4 = ");
}

TEST(CalibrationJSON, SaveAsTextWritesTheReportAndOneFilePerSpectrum) {
    TTempDir dir;
    auto c = sampleCalibration();
    c->setNuclideName(1, "../U/238");  // a name must not lead out of the folder
    const std::filesystem::path report = dir.path / "cal.txt";
    // true asks for the spectrum files as well. The 1.25 only shows up in the report's "PHI
    // applied" line.
    c->SaveAsText(report.string(), true, 1.25f);
    // The metadata lines are quoted CSV style with inner quotes doubled. Codes, counts and factors
    // each end in a trailing comma, and each field has its own fixed number of decimals.
    const std::string expected =
        "Orvane Calibration File - ASCII export of calibration data\n"
        "OCF object version: \t1004 , Extended objectversion: \t2019\n"
        "OCF GUID: \t{6F9619FF-8B86-D011-B42D-00CF4FC964FF}\n"
        "Detector ID: \tNaI-0815\n"
        "PHI applied to scale spectra: \t1.250\n"
        "Calibration metadata: \t\"made 2024-06-12\",\"by \"\"lab\"\", room 3\"\n"
        "MCA channels in original data: \t512\n"
        "Stabilization parameter a0: \t-12.500\n"
        "Stabilization parameter a1: \t2.900\n"
        "Stabilization parameter a2: \t0.000300\n"
        "Analysis window LLD (keV): \t200\n"
        "Analysis window ULD (keV): \t2800\n"
        "Allowed geometries: \t All\n"
        "Nuclides included: \t40-K,../U/238,232-Th,137-Cs\n"
        "Nuclide codes: \t19040,92238,90232,55137,\n"
        "Nuclide counts: \t1.500,2.500,3.500,4.500,\n"
        "Nuclide scaling factors: \t0.300,1.250,2.000,0.750,\n"
        "Resolution parameter c0: \t1.50000\n"
        "Resolution parameter c1: \t0.80000\n"
        "Resolution parameter c2: \t0.00020\n"
        "Detector Type: \tCsI\n"
        "Tool diameter (mm): \t89.0\n"
        "Stabilization interval a1 minimum: \t2.50\n"
        "Stabilization interval a1 maximum: \t3.50\n"
        "Background concentrations (unused therefore unsaved)\n";
    EXPECT_EQ(fileText(report), expected);

    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        files.insert(entry.path().filename().string());
    }
    // Each spectrum file is named after the report's stem, "_" and the nuclide name with "/"
    // turned into "_". So "../U/238" becomes cal_.._U_238.asc inside the same folder.
    EXPECT_EQ(files, (std::set<std::string>{"cal.txt", "cal_40-K.asc", "cal_.._U_238.asc", "cal_232-Th.asc",
                                            "cal_137-Cs.asc"}));
    TStringList channels(true);
    channels.setText(fileText(dir.path / "cal_40-K.asc"));
    ASSERT_EQ(channels.count(), 300);
    // Channel values are written with 15 significant digits, so 0.1f shows its float error as
    // 0.100000001490116.
    EXPECT_EQ(channels.get(0), "0.100000001490116");
    EXPECT_EQ(channels.get(1), "0.200000002980232");
    channels.setText(fileText(dir.path / "cal_.._U_238.asc"));
    EXPECT_EQ(channels.get(9), "2");  // (9 + 1) * 0.1 + 1

    // Without spectra only the report; detector type names.
    TTempDir plain;
    // A detector type with no known name is reported as "Unknown", where the sample's type gave
    // "CsI".
    c->DetectorType = 7;
    c->SaveAsText((plain.path / "r.txt").string(), false, 0.0f);
    // With false only the report is written, no spectrum files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(plain.path), {}), 1);
    EXPECT_NE(fileText(plain.path / "r.txt").find("Detector Type: \tUnknown\n"), std::string::npos);
}

}  // namespace
}  // namespace qdat
