/*
 * Tests TGSF, a table (TMPA) that holds one gamma spectrum per row together with a calibration,
 * backgrounds, an output grid, a project log and named result grids. Helpers build small GSFs with
 * known spectra and a four-nuclide calibration, write them to memory streams and compare every
 * section after reading them back. Streams of older versions are assembled from the sections' own
 * writers, to check which sections each version carries. Further tests cover: one spectrum per row
 * after every row operation, channels left in the file, column and unit changes, and stabilisation
 * and fits on simulated spectra with known truth.
 */
#include "gridfiles/unit_GSF.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gammatools/gammatools_nuclides.h"
#include "gammatools/gammatools_simSupport.h"
#include "gammatools/gammatools_testCalibration.h"
#include "gridfiles/gridfiles_testSupport.h"
#include "model/model_testSupport.h"
#include "platform/platform_error.h"
#include "platform/platform_stream.h"

namespace qdat {
namespace {

using namespace gridtest;
using V = std::vector<std::string>;
using Row = std::vector<double>;

// Nuclide codes in calibration order. The unit tests also use them to find the factor for each
// concentration column.
constexpr int32_t kCodes[] = {kNuclideK40, kNuclideU238, kNuclideTh232, kNuclideCs137};

// A peak of unit area at energy channel `centre` with width `sigma`, on the 300-channel scale.
void addPeak(TEnergySpectrum& s, double centre, double sigma, double area) {
    // Channels 0 and 1 stay empty. Each channel is evaluated at its centre, k + 0.5, and divided
    // by sigma times sqrt(2 pi), so the peak's sum over channels comes to about `area`.
    for (int k = 2; k < kEnergyChannels; ++k) {
        const double x = (k + 0.5 - centre) / sigma;
        s[static_cast<size_t>(k)] += static_cast<float>(area * std::exp(-0.5 * x * x) / (sigma * 2.5066282746));
    }
}

// Standard spectra of potassium, uranium, thorium and caesium: their main peaks (10 keV per
// channel) over a falling continuum, distinct enough for a fit to tell them apart.
TEnergySpectra standardSpectra() {
    // Peak centres in energy channels. Widths grow as 2 + 0.03 * centre, e.g. 146.1 gives sigma
    // 6.38; every peak has area 40.
    const std::vector<std::vector<double>> peaks = {{146.1}, {60.9, 176.4}, {58.3, 91.1, 261.4}, {66.2}};
    TEnergySpectra spectra;
    for (size_t n = 0; n < peaks.size(); ++n) {
        TEnergySpectrum s{};
        for (const double centre : peaks[n]) addPeak(s, centre, 2.0 + 0.03 * centre, 40.0);
        for (int k = 2; k < kEnergyChannels; ++k)
            s[static_cast<size_t>(k)] += static_cast<float>(0.6 * (n + 1) * std::exp(-k / (30.0 + 15.0 * n)));
        spectra.push_back(s);
    }
    return spectra;
}

void setCalibration(TGammaTools& tools, const std::string& detector = "DET-01", int nuclides = 4) {
    TStringList lines(true);
    lines.add("made for the tests");
    TStringList names(true);
    for (const char* name : {"K", "U", "Th", "Cs"}) names.add(name);
    // `nuclides` sets how many of kCodes are passed, while names and standard spectra are passed
    // for all four each time.
    const TIntArray codes(std::begin(kCodes), std::begin(kCodes) + nuclides);
    tools.SetOCFdata(detector, lines, 512, TStabPar{0.0f, 0.6f, 0.0f}, TAnalysisWindow{20, 280}, 45123.5,
                     names, codes, TSingleArray{11, 12, 13, 14}, standardSpectra(), TSingleArray{1, 1, 1, 1},
                     TStabPar{0.5f, 0.25f, 0.0f}, 0, 250.0f, 76, TSTabInterval{0.3f, 3.0f});
}

// A GSF of `rows` rows with columns "Spectrum No", "Cosmics", "Temp"; row r has spectrum
// number r, and spectrum r of `channels` channels time stamp 45000 + r, channel k = r + k.
std::unique_ptr<TGSF> makeGSF(int32_t rows, int32_t channels = 16) {
    // Table columns are set per row, and the spectra are handed over in one call. The calibration
    // is set last, on the GSF's own tools object.
    auto gsf = std::make_unique<TGSF>();
    TStringList headers;
    for (const char* h : {"Spectrum No", "Cosmics", "Temp"}) headers.add(h);
    gsf->Initialize(headers, rows);
    TSpectra spectra;
    for (int32_t r = 0; r < rows; ++r) {
        TMCASpectrum channelValues(static_cast<size_t>(channels));
        for (int32_t k = 0; k < channels; ++k) channelValues[static_cast<size_t>(k)] = static_cast<float>(r + k);
        spectra.push_back(std::make_unique<TGammaSpectrum>(channels));
        // Live time 1 + r and A1 0.6; only even rows are marked stabilised, so the flag's round
        // trip is visible.
        spectra.back()->setData(45000.0 + r, 1.0f + r, channelValues, 0.6f, r % 2 == 0);
        gsf->setValue(0, r, r);
        gsf->setValue(1, r, 100.0 + r);
        gsf->setValue(2, r, 20.5 + r);
    }
    // With no rows, no spectra are handed over.
    if (rows > 0) gsf->setSpectra(std::move(spectra));
    setCalibration(*gsf->gammaTools());
    return gsf;
}

std::string written(const TGSF& gsf) {
    TMemoryStream m;
    gsf.serializeToStream(m);
    return m.bytes();
}

// The MPA stream form alone, also of a GSF's table.
std::string writtenMPA(const TMPA& grid) {
    TMemoryStream m;
    // The qualified call skips the GSF's override, so only the table section is written. Its
    // length is the offset where the GSF's own sections begin.
    grid.TMPA::serializeToStream(m);
    return m.bytes();
}

void readInto(TGSF& gsf, const std::string& bytes) {
    TMemoryStream m(bytes);
    gsf.serializeFromStream(m);
}

// Time stamps in row order, used to see which spectra moved with which rows.
std::vector<double> timeStamps(const TGSF& gsf) {
    std::vector<double> out;
    for (int32_t i = 0; i < gsf.getSpectra().count(); ++i) out.push_back(gsf.getSpectra().Spectrum(i)->timeStamp);
    return out;
}

void expectSameSpectra(const TGSF& actual, const TGSF& expected) {
    ASSERT_EQ(actual.getSpectra().count(), expected.getSpectra().count());
    EXPECT_EQ(actual.getSpectra().MCAchannels, expected.getSpectra().MCAchannels);
    for (int32_t i = 0; i < expected.getSpectra().count(); ++i) {
        const TGammaSpectrum& a = *actual.spectrum(i);
        const TGammaSpectrum& e = *expected.spectrum(i);
        EXPECT_EQ(a.timeStamp, e.timeStamp) << i;
        EXPECT_EQ(a.livetime, e.livetime) << i;
        EXPECT_EQ(a.A1, e.A1) << i;
        EXPECT_EQ(a.stabValid, e.stabValid) << i;
        EXPECT_EQ(a.MCASpectrum(), e.MCASpectrum()) << i;
    }
}

void expectSameCalibration(const TGammaTools& a, const TGammaTools& e) {
    EXPECT_EQ(a.detectorID, e.detectorID);
    EXPECT_EQ(a.Calibrationdata, e.Calibrationdata);
    EXPECT_EQ(a.mcaChannels, e.mcaChannels);
    EXPECT_EQ(a.StabPars, e.StabPars);
    EXPECT_EQ(a.AnalysisWindow, e.AnalysisWindow);
    EXPECT_EQ(a.NuclideNames, e.NuclideNames);
    EXPECT_EQ(a.NuclideCodes(), e.NuclideCodes());
    EXPECT_EQ(a.NuclideCts(), e.NuclideCts());
    EXPECT_EQ(a.NuclideSpectra(), e.NuclideSpectra());
    EXPECT_EQ(a.Scalingfactors(), e.Scalingfactors());
    EXPECT_EQ(a.Resolution, e.Resolution);
    EXPECT_EQ(a.DetectorType, e.DetectorType);
    EXPECT_EQ(a.TypicalCountRate, e.TypicalCountRate);
    EXPECT_EQ(a.Stabinterval, e.Stabinterval);
}

void expectSameLog(const TProjectLog& a, const TProjectLog& e) { EXPECT_EQ(a.getLog(), e.getLog()); }

// Compares every section a stream carries. The cosmic background is read with factor 1, so the
// stored values are compared unscaled.
void expectSameGSF(const TGSF& a, const TGSF& e) {
    expectSameGrid(a, e);
    expectSameSpectra(a, e);
    expectSameCalibration(*a.gammaTools(), *e.gammaTools());
    expectSameGrid(a.getOutput(), e.getOutput());
    expectSameLog(a.projectLog(), e.projectLog());
    EXPECT_EQ(a.getBGSpectrum(), e.getBGSpectrum());
    EXPECT_EQ(a.getCosmicBG(1.0f), e.getCosmicBG(1.0f));
    EXPECT_EQ(a.getCarrierBG(), e.getCarrierBG());
    EXPECT_EQ(a.hasBackground(), e.hasBackground());
    EXPECT_EQ(a.asPPM(), e.asPPM());
    EXPECT_EQ(a.asOxides(), e.asOxides());
    ASSERT_EQ(a.getOutputEXdescriptors().count(), e.getOutputEXdescriptors().count());
    for (int i = 0; i < e.getOutputEXdescriptors().count(); ++i) {
        EXPECT_EQ(a.getOutputEXdescriptors()[i], e.getOutputEXdescriptors()[i]);
        expectSameGrid(*a.getOutputEX(i), *e.getOutputEX(i));
    }
}

TEnergySpectrum ramp(float start, float step) {
    TEnergySpectrum s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = start + step * static_cast<float>(i);
    return s;
}

// A GSF holding something in every section: tags, flags, backgrounds, log, an output grid with
// rows and two result grids.
std::unique_ptr<TGSF> fullGSF() {
    // Row 1 is tagged, row 2 set valid and row 3 given a reason, so every part of the tag records
    // differs from a default.
    auto gsf = makeGSF(4);
    gsf->Tag(1, 4);
    gsf->SetValid(2, true);
    gsf->SetReason(3, 0x8001);
    gsf->setBGSpectrum(ramp(0.5f, 0.01f));
    gsf->setCosmicBG(ramp(1.5f, 0.02f));
    gsf->setCarrierBG(ramp(2.5f, -0.001f));
    gsf->InitializeOutputGrid();
    // Output rows are the table row plus 12 fit values, matching the 3 + 12 columns
    // InitializeOutputGrid gives a four-nuclide calibration.
    for (int32_t r = 0; r < 3; ++r) {
        TMPA_Row row = gsf->getRow(r);
        for (int c = 0; c < 12; ++c) row.push_back(r * 100.0 + c + 0.25);
        gsf->getOutput().appendRow(row);
    }
    gsf->getOutput().Tag(2, 8);
    gsf->log(0, "Imported DET-01");
    gsf->log(2, "Stabilisation failed for 1 group");
    TStringList a;
    a.add("Line");
    a.add("K");
    // Two result grids, one with rows and a set value and one with a single empty row, so both
    // descriptors and grids travel.
    TMPA* first = gsf->createOutputEX("Profile A", a);
    first->addRows(2);
    first->setValue(1, 1, 3.5);
    TStringList b;
    b.add("x");
    gsf->createOutputEX("Profile B", b)->addRow();
    gsf->setConcUnits(true, false);
    return gsf;
}

std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("qdat_gsf_" + name)).string();
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the stream

TEST(GSF, StreamRoundTripKeepsEveryField) {
    // Reading, then writing again, must give the same bytes; no field is lost or changed on the
    // way back.
    const auto gsf = fullGSF();
    const std::string bytes = written(*gsf);
    TGSF back;
    readInto(back, bytes);
    expectSameGSF(back, *gsf);
    EXPECT_TRUE(back.asPPM());
    EXPECT_EQ(back.gammaTools()->ToolDiameter, 76);
    EXPECT_EQ(written(back), bytes) << "what was read writes the same stream";
}

TEST(GSF, FileRoundTripAndLoadingLeavesTheFileAlone) {
    const auto gsf = fullGSF();
    const std::string path = tempPath("roundtrip.gsf");
    gsf->SaveAs(path);
    const std::string before = fileBytes(path);
    const auto stamp = std::filesystem::last_write_time(path);
    // Making the file read-only shows that loading opens it only for reading. Full rights are
    // restored before removal.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
    TGSF back;
    back.LoadFromFile(path);  // opened read-only: a write-protected file loads
    expectSameGSF(back, *gsf);
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::remove(path);
}

TEST(GSF, StreamLayoutAfterTheMPASection) {
    // Two spectra of 3 channels keep the offsets below small. PPM is on and oxides off, so the two
    // flags differ.
    auto gsf = makeGSF(2, 3);
    gsf->setConcUnits(true, false);
    gsf->setBGSpectrum(ramp(1.0f, 1.0f));
    const std::string bytes = written(*gsf);
    const size_t at = writtenMPA(static_cast<const TMPA&>(*gsf)).size();
    // After the table: version 1242, the ppm flag (all bits set for true) and the oxides flag (0).
    // Then three backgrounds of 300 floats each, 3600 bytes; value 299 of ramp(1, 1) is 300.
    EXPECT_EQ(bytes.substr(at, 12), i32(1242) + std::string("\xFF\xFF\xFF\xFF", 4) + i32(0));
    EXPECT_EQ(bytes.substr(at + 12, 4), f32(1.0f)) << "background value 0";
    EXPECT_EQ(bytes.substr(at + 12 + 4 * 299, 4), f32(300.0f)) << "background value 299";
    const size_t spectraAt = at + 12 + 3 * 1200;
    // The spectra section starts with a version of its own, the channel count 3 and the spectrum
    // count 2.
    EXPECT_EQ(bytes.substr(spectraAt, 12), i32(1258) + i32(3) + i32(2));
    // After the spectra: the output grid, the log, the descriptor text and the calibration.
    const size_t outputAt = spectraAt + 12 + 2 * (25 + 4 * 3);
    const std::string output = writtenMPA(gsf->getOutput());
    EXPECT_EQ(bytes.substr(outputAt, output.size()), output);
    EXPECT_EQ(bytes.substr(outputAt + output.size(), 12), i32(1) + i32(0) + i32(0));
    // The calibration marker must appear somewhere after the output grid.
    EXPECT_NE(bytes.find(std::string(kJsonMarker), outputAt), std::string::npos);
}

TEST(GSF, DescriptorsAreStoredOnePerLine) {
    auto gsf = makeGSF(1);
    TStringList h;
    h.add("v");
    gsf->createOutputEX("first", h);
    // A CR LF inside a descriptor becomes two spaces, since descriptors are stored as one counted
    // text with a newline after each.
    gsf->createOutputEX("two\r\nlines", h);
    const std::string bytes = written(*gsf);
    EXPECT_NE(bytes.find(counted("first\ntwo  lines\n")), std::string::npos);
    TGSF back;
    readInto(back, bytes);
    EXPECT_EQ(back.getOutputEXdescriptors().count(), 2);
    // The descriptor is found again under its stored form, "two  lines".
    EXPECT_NE(back.getOutputEX("two  lines"), nullptr);
}

// The calibration is read from its own block: the marker elsewhere in the file is not taken.
TEST(GSF, MarkerOutsideTheCalibrationBlockIsIgnored) {
    auto gsf = makeGSF(2, 8);
    const std::string marker(kJsonMarker);
    // The marker is placed in a header, a log entry, a descriptor, a result grid's header and the
    // channel values. The reader must take the calibration from its own block and not from a
    // search for the marker.
    gsf->setHeaderText(2, marker);
    gsf->log(0, "note " + marker + " inside");
    TStringList h;
    h.add(marker);
    gsf->createOutputEX(marker, h);
    TMCASpectrum channels(8, 0.0f);  // the marker's bytes as four channel values
    // Assembles four marker bytes, low byte first, into one float's bit pattern, so the written
    // channel bytes repeat the marker.
    for (int i = 0; i < 4; ++i) channels[static_cast<size_t>(2 + i)] = std::bit_cast<float>(
        static_cast<uint32_t>(static_cast<uint8_t>(marker[4 * i])) |
        static_cast<uint32_t>(static_cast<uint8_t>(marker[4 * i + 1])) << 8 |
        static_cast<uint32_t>(static_cast<uint8_t>(marker[4 * i + 2])) << 16 |
        static_cast<uint32_t>(static_cast<uint8_t>(marker[4 * i + 3])) << 24);
    gsf->setSpectrum(1, channels, 2.0f, 45001.0);
    const std::string bytes = written(*gsf);
    // The first occurrence comes before the last, so the marker is present ahead of the
    // calibration.
    ASSERT_LT(bytes.find(marker), bytes.rfind(marker)) << "the marker occurs before the calibration";
    TGSF back;
    readInto(back, bytes);
    expectSameGSF(back, *gsf);
    EXPECT_TRUE(back.gammaTools()->isValid());
    EXPECT_EQ(back.gammaTools()->NuclideCodes().size(), 4u);
}

// ---- older versions, built from the sections' own writers

// The calibration's binary section alone (what precedes the marker).
std::string binaryCalibration(const TGammaTools& tools) {
    TMemoryStream m;
    tools.serializeToStream(m);
    // Everything before the marker, i.e. the calibration without its text form.
    return m.bytes().substr(0, m.bytes().find(kJsonMarker));
}

std::string calibrationStream(const TGammaTools& tools) {
    TMemoryStream m;
    tools.serializeToStream(m);
    return m.bytes();
}

// The stream of an older version: for 1235 to 1241 with `calibration` as the embedded
// calibration block (its binary form by default); a block with the text form ends the stream.
std::string oldStream(const TGSF& gsf, int32_t v, std::string calibration = "") {
    // Table, version, then the ppm flag; the oxides flag follows only from 1240. Both are written
    // as -1, i.e. true.
    std::string s = writtenMPA(static_cast<const TMPA&>(gsf)) + i32(v) + i32(-1);
    if (v >= 1240) s += i32(-1);
    const auto background = [](const TEnergySpectrum& b, size_t bytes) {
        std::string out;
        for (size_t i = 0; i < bytes / 4; ++i) out += f32(b[i]);
        return out;
    };
    // Backgrounds are 300 bytes (75 floats) before 1238 and 1200 bytes from it. Only from 1237 do
    // cosmic and carrier backgrounds follow the first.
    const size_t width = v >= 1238 ? 1200 : 300;
    s += background(gsf.getBGSpectrum(), width);
    if (v >= 1237) s += background(gsf.getCosmicBG(1.0f), width) + background(gsf.getCarrierBG(), width);
    TMemoryStream rest;
    gsf.getSpectra().serializeToStream(rest);
    gsf.getOutput().serializeToStream(rest);
    // The log is present from 1239; the calibration block from 1235 through 1241.
    if (v >= 1239) gsf.projectLog().serializetoStream(rest);
    s += rest.bytes();
    if (v >= 1235 && v <= 1241) {
        s += calibration.empty() ? binaryCalibration(*gsf.gammaTools()) : calibration;
        // A block with the text form ends the stream, so no descriptors are appended after it.
        if (calibration.find(kJsonMarker) != std::string::npos) return s;
    }
    if (v >= 1236) {
        const TMPA* grid = gsf.getOutputEX(0);
        // From 1236: one descriptor "Profile" and its grid, or an empty counted text when there is
        // no result grid.
        s += grid ? counted("Profile\n") + writtenMPA(*grid) : counted("");
    }
    return s;
}

TEST(GSF, OlderVersionsReadTheirSections) {
    auto gsf = makeGSF(3, 4);
    gsf->setBGSpectrum(ramp(1.0f, 1.0f));
    gsf->setCosmicBG(ramp(2.0f, 1.0f));
    gsf->setCarrierBG(ramp(3.0f, 1.0f));
    gsf->log(1, "a warning");
    TStringList h;
    h.add("z");
    gsf->createOutputEX("Profile", h)->addRows(2);
    gsf->gammaTools()->detectorID = "OLD-7";

    struct TCase {
        int32_t version;
        bool textCalibration;  // binary form, marker and text form, ending the stream
        bool oxides, cosmicCarrier, fullBackgrounds, hasLog, calibration, outputEX;
    };
    // Per version, which sections the reader must find. The flags step down as the writer above
    // leaves sections out.
    const TCase cases[] = {
        {1241, false, true, true, true, true, true, true},
        {1241, true, true, true, true, true, true, false},  // nothing is read behind the text
        {1240, false, true, true, true, true, true, true},
        {1239, false, false, true, true, true, true, true},
        {1238, false, false, true, true, false, true, true},
        {1237, false, false, true, false, false, true, true},
        {1236, false, false, false, false, false, true, true},
        {1235, false, false, false, false, false, true, false},
        {1234, false, false, false, false, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.version);
        TGSF back;
        const std::string text = c.textCalibration ? calibrationStream(*gsf->gammaTools()) : "";
        readInto(back, oldStream(*gsf, c.version, text));
        expectSameGrid(back, *gsf);
        expectSameSpectra(back, *gsf);
        EXPECT_TRUE(back.asPPM());
        EXPECT_EQ(back.asOxides(), c.oxides);
        // Below 1238 each background holds the 75 values of its 300 bytes.
        const size_t kept = c.fullBackgrounds ? 300 : 75;
        EXPECT_EQ(back.getBGSpectrum()[kept - 1], gsf->getBGSpectrum()[kept - 1]);
        if (kept < 300) {
            EXPECT_EQ(back.getBGSpectrum()[kept], 0.0f);
        }
        EXPECT_EQ(back.getCosmicBG(1.0f)[0], c.cosmicCarrier ? 2.0f : 0.0f);
        EXPECT_EQ(back.getCarrierBG()[0], c.cosmicCarrier ? 3.0f : 0.0f);
        // The background ramp starts at 1, so in every version the first stored value already
        // makes the flag true.
        EXPECT_TRUE(back.hasBackground());
        EXPECT_EQ(back.projectLog().eventCount(), c.hasLog ? 1 : 0);
        // Version 1234 has no calibration block, so the detector stays empty.
        EXPECT_EQ(back.getDetectorID(), c.calibration ? "OLD-7" : "");
        if (c.calibration) {
            expectSameCalibration(*back.gammaTools(), *gsf->gammaTools());
        }
        ASSERT_EQ(back.getOutputEXdescriptors().count(), c.outputEX ? 1 : 0);
        if (c.outputEX) {
            // Result grids are found by descriptor regardless of case.
            expectSameGrid(*back.getOutputEX("profile"), *gsf->getOutputEX(0));
        }
    }
}

// The embedded block is measured by the layout of each binary version: what follows it (the
// descriptors and their grids) must read.
TEST(GSF, EmbeddedCalibrationOfEveryBinaryVersion) {
    auto gsf = makeGSF(2, 4);
    TStringList h;
    h.add("z");
    gsf->createOutputEX("Profile", h)->addRow();
    // Every binary calibration version must be measured correctly, or the result grid that follows
    // would not read. reservedInt is present from 1004 and ToolDiameter from 1005.
    for (const int32_t version : {1002, 1003, 1004, 1005}) {
        SCOPED_TRACE(version);
        calibtest::Section section;
        section.version = version;
        TGSF back;
        readInto(back, oldStream(*gsf, 1241, section.bytes()));
        EXPECT_EQ(back.getDetectorID(), "BGO-77");
        EXPECT_EQ(back.gammaTools()->NuclideCodes(), (TIntArray{19040, 92238}));
        EXPECT_EQ(back.gammaTools()->reservedInt, version >= 1004 ? 42 : 0);
        if (version >= 1005) {
            EXPECT_EQ(back.gammaTools()->ToolDiameter, 60);
        }
        ASSERT_NE(back.getOutputEX("profile"), nullptr);
        expectSameGrid(*back.getOutputEX("profile"), *gsf->getOutputEX(0));
    }
    calibtest::Section cut;
    cut.version = 1005;
    const std::string bytes = cut.bytes();
    TGSF back;
    // A block one byte short must raise rather than read past its end.
    EXPECT_THROW(readInto(back, oldStream(*gsf, 1235, bytes.substr(0, bytes.size() - 1))), EQdatError);
}

TEST(GSF, CosmicsCorrectionOnlyForTheSetDetectorAndOldVersions) {
    // 300 channels, so each spectrum has a channel 255, whose value is 255 + r.
    auto gsf = makeGSF(3, 300);
    gsf->gammaTools()->detectorID = "ABC123";
    struct TCase {
        int32_t version;
        std::string setting;
        bool fixed;
    };
    // Only versions 1239 and 1240 are corrected, and only when the setting names the stream's
    // detector. An empty or different setting, or version 1241, keeps the cells.
    const TCase cases[] = {{1240, "ABC123", true}, {1239, "ABC123", true}, {1241, "ABC123", false},
                           {1240, "", false}, {1240, "XYZ999", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.version);
        TGSF back;
        back.cosmicsCorrectionDetectorID = c.setting;
        readInto(back, oldStream(*gsf, c.version));
        for (int32_t r = 0; r < 3; ++r)
            EXPECT_EQ(back.value(1, r), c.fixed ? 255.0 + r : 100.0 + r) << "row " << r;
        EXPECT_EQ(back.projectLog().locateEventText(TGSF::kCosmicsFixedNote) >= 0, c.fixed);
    }
    // Spectra without a channel 255 keep their cells.
    auto shortSpectra = makeGSF(2, 100);
    shortSpectra->gammaTools()->detectorID = "ABC123";
    TGSF back;
    back.cosmicsCorrectionDetectorID = "ABC123";
    readInto(back, oldStream(*shortSpectra, 1240));
    // With 100 channels there is no channel 255, so row 1 keeps 101.
    EXPECT_EQ(back.value(1, 1), 101.0);
}

// ---- refused streams leave the object as it was

TEST(GSF, SpectraCountDifferentFromRowsIsRefused) {
    const auto gsf = makeGSF(3, 4);
    const std::string mpa = writtenMPA(static_cast<const TMPA&>(*gsf));
    const std::string bytes = written(*gsf);
    // The spectrum count sits past the table, the 12-byte head, 3600 bytes of backgrounds and the
    // spectra section's version and channel count.
    const size_t countAt = mpa.size() + 12 + 3600 + 8;
    ASSERT_EQ(bytes.substr(countAt, 4), i32(3));
    for (const int32_t stored : {2, 4}) {
        SCOPED_TRACE(stored);
        std::string changed = bytes;
        changed.replace(countAt, 4, i32(stored));
        if (stored == 4) {  // one more spectrum record behind the third
            // With 4 channels a record is 25 + 16 bytes. The third record is copied so a fourth is
            // actually present.
            const size_t record = 25 + 16;
            const size_t end = countAt + 4 + 3 * record;
            changed.insert(end, changed.substr(end - record, record));
        }
        auto target = makeGSF(1, 2);
        const std::string before = written(*target);
        MODEL_EXPECT_THROW_MSG(readInto(*target, changed),
                               "Amount of spectra in this GSF differs from the rowcount: " + std::to_string(3 - stored));
        // The refused read leaves the target's full stream as it was.
        EXPECT_EQ(written(*target), before);
    }
}

TEST(GSF, CutStreamsRaiseAndChangeNothing) {
    const std::string bytes = written(*fullGSF());
    const size_t mpaSize = writtenMPA(static_cast<const TMPA&>(*fullGSF())).size();
    auto target = makeGSF(2);
    const std::string before = written(*target);
    // A stream that ends right after the table fails at the version.
    MODEL_EXPECT_THROW_MSG(readInto(*target, bytes.substr(0, mpaSize)), "cannot read objectversion in Unit_GSF");
    // Cut inside every later section (the calibration's own text form ends the stream, so a
    // cut there is no reader error: it invalidates the calibration instead).
    const size_t calibrationAt = bytes.size() - calibrationStream(*fullGSF()->gammaTools()).size();
    // Cuts 97 bytes apart run from just past the version to 40 bytes into the calibration. Each
    // must raise and leave the target unchanged.
    for (size_t cut = mpaSize + 2; cut < calibrationAt + 40; cut += 97) {
        EXPECT_THROW(readInto(*target, bytes.substr(0, cut)), EQdatError) << cut;
        EXPECT_EQ(written(*target), before) << cut;
    }
}

TEST(GSF, ImpossibleDescriptorLengthRaises) {
    const auto gsf = makeGSF(1);
    std::string bytes = written(*gsf);
    const std::string calibration = calibrationStream(*gsf->gammaTools());
    // With no result grids, the descriptor text is a count of 0 just before the calibration.
    const size_t textAt = bytes.size() - calibration.size() - 4;
    ASSERT_EQ(bytes.substr(textAt, 4), i32(0));
    // A negative count and one far beyond the stream are both refused with a read error.
    for (const int32_t length : {-1, 0x7FFFFFFF}) {
        std::string changed = bytes;
        changed.replace(textAt, 4, i32(length));
        TGSF back;
        MODEL_EXPECT_THROW_MSG(readInto(back, changed), "Stream read error");
    }
}

// ---- one spectrum per row

struct TRowCase {
    const char* name;
    // Applied through a TMPA reference, so only the GSF's overrides can keep the spectra in step.
    void (*change)(TMPA& table);
    std::vector<double> timeStamps;  // of the spectra afterwards; 0 for a new one
};

const TMPA& plainGrid() {
    // Three columns like makeGSF's table, so merging it adds two rows with new spectra.
    static const TMPA grid = makeGrid({"a", "b", "c"}, 2);
    return grid;
}

std::vector<TRowCase> rowCases() {
    // New rows get a new spectrum with time stamp 0. Deleted rows take their spectra with them,
    // and a merge with itself repeats all three.
    return {
        {"InsertRow", [](TMPA& t) { t.InsertRow(1); }, {45000, 0, 45001, 45002}},
        {"InsertRow at end", [](TMPA& t) { t.InsertRow(3); }, {45000, 45001, 45002, 0}},
        {"appendRow", [](TMPA& t) { t.appendRow({1, 2}); }, {45000, 45001, 45002, 0}},
        {"addRow", [](TMPA& t) { t.addRow(); }, {45000, 45001, 45002, 0}},
        {"addRows", [](TMPA& t) { t.addRows(2); }, {45000, 45001, 45002, 0, 0}},
        {"DeleteRow", [](TMPA& t) { t.DeleteRow(0); }, {45001, 45002}},
        {"removeRow", [](TMPA& t) { t.removeRow(1, 2); }, {45000}},
        {"Initialize larger", [](TMPA& t) { t.Initialize(t.getHeaders(), 4); }, {45000, 45001, 45002, 0}},
        {"Initialize smaller", [](TMPA& t) { t.Initialize(t.getHeaders(), 1); }, {45000}},
        {"Initialize without headers", [](TMPA& t) { t.Initialize(TStringList(), 5); }, {}},
        {"MergeMPA plain", [](TMPA& t) { t.MergeMPA(plainGrid()); }, {45000, 45001, 45002, 0, 0}},
        {"MergeMPA itself", [](TMPA& t) { t.MergeMPA(t); }, {45000, 45001, 45002, 45000, 45001, 45002}},
        {"MergeMPA other shape", [](TMPA& t) { t.MergeMPA(makeGrid({"a"}, 3)); }, {45000, 45001, 45002}},
        {"removeCol all", [](TMPA& t) { t.removeCol(0, 3); }, {}},
        {"removeCol some", [](TMPA& t) { t.removeCol(1, 2); }, {45000, 45001, 45002}},
        {"version 1", [](TMPA& t) {
             // A version-1 table stream of two rows. Reading it leaves two rows, so the third
             // spectrum is dropped.
             std::string v1 = i32(1) + i32(0) + i32(0) + i32(0) + i32(3) + i32(2) + i32(0);
             for (const char* line : {"#\nh", "0\n1.5", "1\n2.5"})
                 v1 += i32(static_cast<int32_t>(std::string(line).size())) + std::string(1, '\0') + line;
             TMemoryStream m(v1);
             t.readVersion1MPAfile(m);
         }, {45000, 45001}},
    };
}

TEST(GSF, RowOperationsKeepOneSpectrumPerRow) {
    for (const TRowCase& c : rowCases()) {
        SCOPED_TRACE(c.name);
        auto gsf = makeGSF(3, 4);
        c.change(*gsf);  // through the table's interface: the overrides must take part
        EXPECT_EQ(gsf->getSpectra().count(), gsf->rows());
        EXPECT_EQ(timeStamps(*gsf), c.timeStamps);
        for (int32_t i = 0; i < gsf->getSpectra().count(); ++i)
            EXPECT_EQ(gsf->spectrum(i)->getLength(), 4) << "new spectra have the collection's channels";
    }
}

// ---- channels left in the file

// A name of this process's own: the sanitizer and release suites may run these side by side.
std::string ownTempPath(const std::string& name) { return tempPath(std::to_string(getpid()) + "_" + name); }

// The message of what loading path the given way raises, empty when it loads.
std::string loadFailure(const std::string& path, TGSF::TChannelPlace place) {
    TGSF gsf;
    try {
        // Any other exception type escapes and fails the test.
        gsf.LoadFromFile(path, place);
    } catch (const EQdatError& e) {
        return e.what();
    }
    return "";
}

TEST(GSF, ChannelsLeftInTheFileReadAsInMemory) {
    const std::string path = ownTempPath("mapped.gsf");
    fullGSF()->SaveAs(path);
    TGSF inMemory;
    TGSF inFile;
    inMemory.LoadFromFile(path);
    inFile.LoadFromFile(path, TGSF::TChannelPlace::cpLeftInFile);
    // Removing the path while it is open keeps the bytes readable through the open file, as POSIX
    // unlinking does.
    std::filesystem::remove(path);  // the open file keeps the bytes
    EXPECT_FALSE(inMemory.getSpectra().channelsInFile());
    ASSERT_TRUE(inFile.getSpectra().channelsInFile());
    // Both load paths write identical streams.
    EXPECT_EQ(written(inFile), written(inMemory));

    const TGammaSpectra& spectra = inFile.getSpectra();
    TGammaSpectra::TScratch scratch;
    TMCASpectrum channels;
    for (int32_t r = 0; r < inFile.rows(); ++r) {
        SCOPED_TRACE(r);
        const TGammaSpectrum& expected = *inMemory.spectrum(r);
        // withChannels fills the scratch with the row's full spectrum, and channelsOf fills the
        // buffer with the channels alone. Both read from the file.
        const TGammaSpectrum& actual = spectra.withChannels(r, scratch);
        EXPECT_EQ(actual.MCASpectrum(), expected.MCASpectrum());
        EXPECT_EQ(actual.timeStamp, expected.timeStamp);
        EXPECT_EQ(actual.livetime, expected.livetime);
        EXPECT_EQ(actual.A1, expected.A1);
        EXPECT_EQ(actual.stabValid, expected.stabValid);
        EXPECT_EQ(spectra.channelsOf(r, channels), expected.MCASpectrum());
        EXPECT_EQ(spectra.channelCount(r), expected.getLength());
        // In this mode the spectra in the slots hold no channels.
        EXPECT_EQ(inFile.spectrum(r)->getLength(), 0) << "the slots hold none";
    }
    EXPECT_EQ(spectra.copySpectrum(1, 3)->MCASpectrum(), inMemory.getSpectra().copySpectrum(1, 3)->MCASpectrum());
    // fullGSF has 4 rows, so row 4 and row -1 are both out of range.
    MODEL_EXPECT_THROW_MSG(spectra.channelsOf(4, channels), "Index out of bounds in TGammaSpectra.Spectrum.");
    MODEL_EXPECT_THROW_MSG(spectra.withChannels(-1, scratch), "Index out of bounds in TGammaSpectra.Spectrum.");
}

TEST(GSF, RowOperationsGiveTheChannelsLeftInTheFileBackFirst) {
    const std::string path = ownTempPath("rows.gsf");
    makeGSF(3, 4)->SaveAs(path);
    const auto expectSameRows = [](const TGSF& actual, const TGSF& expected) {
        ASSERT_EQ(actual.getSpectra().count(), expected.getSpectra().count());
        EXPECT_EQ(timeStamps(actual), timeStamps(expected));
        TMCASpectrum a;
        TMCASpectrum e;
        for (int32_t i = 0; i < expected.getSpectra().count(); ++i)
            EXPECT_EQ(actual.getSpectra().channelsOf(i, a), expected.getSpectra().channelsOf(i, e)) << i;
    };
    // Each row operation must give the same time stamps and channels in both modes, so the in-file
    // mode has to bring the channels back before rows move.
    for (const TRowCase& c : rowCases()) {
        SCOPED_TRACE(c.name);
        TGSF inMemory;
        TGSF inFile;
        inMemory.LoadFromFile(path);
        inFile.LoadFromFile(path, TGSF::TChannelPlace::cpLeftInFile);
        c.change(inMemory);
        c.change(inFile);
        expectSameRows(inFile, inMemory);
    }
    TGSF inMemory;
    TGSF inFile;
    inMemory.LoadFromFile(path);
    inFile.LoadFromFile(path, TGSF::TChannelPlace::cpLeftInFile);
    // Row 3 does not exist in a 3-row GSF. The refusal leaves the channels in the file.
    MODEL_EXPECT_THROW_MSG(inFile.setSpectrum(3, {1}, 1.0f, 0.0), "Index out of bounds in TGammaSpectra.Spectrum.");
    EXPECT_TRUE(inFile.getSpectra().channelsInFile()) << "a refused change gives nothing back";
    // A successful setSpectrum brings all channels into memory, and the new one is padded to the
    // collection's 4 channels.
    for (TGSF* gsf : {&inMemory, &inFile}) gsf->setSpectrum(1, {5, 6}, 2.5f, 45010.0);
    EXPECT_FALSE(inFile.getSpectra().channelsInFile());
    expectSameRows(inFile, inMemory);
    EXPECT_EQ(inFile.spectrum(1)->MCASpectrum(), (TMCASpectrum{5, 6, 0, 0}));
    std::filesystem::remove(path);
}

TEST(GSF, FileCutShortUnderChannelsLeftInItFailsTheirReads) {
    const std::string path = ownTempPath("shrunk.gsf");
    makeGSF(3, 4)->SaveAs(path);
    TGSF inFile;
    inFile.LoadFromFile(path, TGSF::TChannelPlace::cpLeftInFile);
    // Shrinking the file after loading makes later channel reads fail, naming the file.
    std::filesystem::resize_file(path, 100);
    TMCASpectrum channels;
    MODEL_EXPECT_THROW_MSG(inFile.getSpectra().channelsOf(2, channels),
                           "Cannot read file \"" + path + "\": it was cut short while in use");
    std::filesystem::remove(path);
}

TEST(GSF, SpectraOfOtherLengthsThanTheCollectionsAreHeldInMemory) {
    auto gsf = makeGSF(3, 4);
    TSpectra spectra;
    // Lengths 4, 6 and 3 don't all match the collection's count, so the loader keeps every
    // spectrum in memory.
    for (const int32_t channels : {4, 6, 3}) {
        spectra.push_back(std::make_unique<TGammaSpectrum>(channels));
        spectra.back()->setSpectrum(TMCASpectrum(static_cast<size_t>(channels), static_cast<float>(channels)));
    }
    gsf->setSpectra(std::move(spectra));
    const std::string path = ownTempPath("lengths.gsf");
    gsf->SaveAs(path);
    TGSF back;
    back.LoadFromFile(path, TGSF::TChannelPlace::cpLeftInFile);
    std::filesystem::remove(path);
    EXPECT_FALSE(back.getSpectra().channelsInFile());
    expectSameSpectra(back, *gsf);
}

TEST(GSF, FilesCutShortFailAsWhenReadInMemory) {
    const auto gsf = makeGSF(3, 4);
    const std::string bytes = written(*gsf);
    const size_t mpaSize = writtenMPA(static_cast<const TMPA&>(*gsf)).size();
    const std::string path = ownTempPath("cut.gsf");
    // From no byte at all through every byte of the spectra's section, then on to the end.
    const size_t spectraAt = mpaSize + 12 + 3600;
    // Spectra section end: 12-byte head plus 3 records of 25 + 16 bytes, i.e. 135 bytes past its
    // start.
    const size_t spectraEnd = spectraAt + 12 + 3 * (25 + 4 * 4);
    // No bytes, one byte, the table alone, every byte through the spectra, then every 61st byte to
    // the end.
    std::vector<size_t> cuts = {0, 1, mpaSize};
    for (size_t cut = spectraAt; cut <= spectraEnd; ++cut) cuts.push_back(cut);
    for (size_t cut = spectraEnd + 1; cut < bytes.size(); cut += 61) cuts.push_back(cut);
    for (const size_t cut : cuts) {
        SCOPED_TRACE(cut);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
        const std::string failure = loadFailure(path, TGSF::TChannelPlace::cpInMemory);
        // Both load modes must fail with the same message, or both load.
        EXPECT_EQ(loadFailure(path, TGSF::TChannelPlace::cpLeftInFile), failure);
        // Any cut inside the spectra section must fail.
        if (cut >= spectraAt && cut < spectraEnd) {
            EXPECT_NE(failure, "");
        }
    }
    std::filesystem::remove(path);
    // A missing file fails the same way in both modes.
    EXPECT_EQ(loadFailure(path, TGSF::TChannelPlace::cpLeftInFile), loadFailure(path, TGSF::TChannelPlace::cpInMemory));
    EXPECT_NE(loadFailure(path, TGSF::TChannelPlace::cpLeftInFile), "");
}

TEST(GSF, MergingAGSFBringsItsSpectra) {
    auto gsf = makeGSF(2, 4);
    auto other = makeGSF(3, 6);
    other->spectrum(2)->A1 = 1.25f;
    ASSERT_TRUE(gsf->MergeMPA(*other));
    // Two own rows followed by the other's three, spectra in the same order.
    EXPECT_EQ(timeStamps(*gsf), (std::vector<double>{45000, 45001, 45000, 45001, 45002}));
    EXPECT_EQ(gsf->spectrum(4)->A1, 1.25f);
    EXPECT_EQ(gsf->spectrum(4)->MCASpectrum(), other->spectrum(2)->MCASpectrum());
    // The merged spectrum is a separate object with the same values.
    EXPECT_NE(gsf->spectrum(4), other->spectrum(2)) << "a copy, owned by the merged GSF";
}

TEST(GSF, SetSpectraNeedsOnePerRow) {
    auto gsf = makeGSF(2, 4);
    TSpectra three;
    for (int i = 0; i < 3; ++i) three.push_back(std::make_unique<TGammaSpectrum>(8));
    // A count other than the rows is refused, and the old spectra stay.
    MODEL_EXPECT_THROW_MSG(gsf->setSpectra(std::move(three)),
                           "Amount of spectra differs from the rowcount in TGSF.setSpectra");
    EXPECT_EQ(gsf->spectrum(1)->timeStamp, 45001.0);
    TSpectra two;
    for (int i = 0; i < 2; ++i) two.push_back(std::make_unique<TGammaSpectrum>(8));
    gsf->setSpectra(std::move(two));
    // The accepted spectra's length becomes the collection's channel count, which new rows then
    // use.
    EXPECT_EQ(gsf->getSpectra().MCAchannels, 8);
    gsf->addRow();
    EXPECT_EQ(gsf->spectrum(2)->getLength(), 8);
    MODEL_EXPECT_THROW_MSG(gsf->spectrum(3), "Index out of bounds in TGammaSpectra.Spectrum.");
}

// ---- columns

TEST(GSF, AddColGoesIntoTheOutputGridsFirst) {
    auto gsf = makeGSF(2);
    gsf->InitializeOutputGrid();
    TStringList h;
    h.add("p");
    gsf->createOutputEX("ex", h);
    // The new column goes to the table at index 3. In the output grid it is inserted at that same
    // index, ahead of the 12 fit columns, and in result grids it is appended.
    EXPECT_EQ(gsf->addCol("Depth"), 3);
    EXPECT_EQ(headersOf(*gsf), (V{"Spectrum No", "Cosmics", "Temp", "Depth"}));
    EXPECT_EQ(gsf->getOutput().getHeaders()[3], "Depth") << "at the table's column count";
    EXPECT_EQ(gsf->getOutput().cols(), 4 + 12);
    EXPECT_EQ(headersOf(*gsf->getOutputEX("ex")), (V{"p", "Depth"}));

    // An output grid narrower than the table is left alone, and so are the further grids.
    gsf->getOutput().Initialize(TStringList(), 0);
    gsf->addCol("Height");
    EXPECT_EQ(gsf->getOutput().cols(), 0);
    EXPECT_EQ(gsf->getOutputEX("ex")->cols(), 2);
}

TEST(GSF, DuplicateColumnInAnyGridChangesNoGrid) {
    auto gsf = makeGSF(2);
    gsf->InitializeOutputGrid();
    TStringList h;
    h.add("only here");
    gsf->createOutputEX("ex", h);
    // "Countrate" is a fit-result header of the output grid, "ONLY HERE" a header of the
    // further grid; "temp" is in the table.
    for (const std::string header : {"Countrate", "ONLY HERE", "temp"}) {
        SCOPED_TRACE(header);
        const std::string table = writtenMPA(static_cast<const TMPA&>(*gsf));
        const std::string output = writtenMPA(gsf->getOutput());
        const std::string ex = writtenMPA(*gsf->getOutputEX("ex"));
        MODEL_EXPECT_THROW_MSG(gsf->addCol(header), "A column with name " + header + " already exists");
        EXPECT_EQ(writtenMPA(static_cast<const TMPA&>(*gsf)), table);
        EXPECT_EQ(writtenMPA(gsf->getOutput()), output);
        EXPECT_EQ(writtenMPA(*gsf->getOutputEX("ex")), ex);
    }
}

TEST(GSF, OutputGridHasTheHeadersAndTheFitResultHeaders) {
    auto gsf = makeGSF(2);
    gsf->InitializeOutputGrid();
    EXPECT_EQ(gsf->getOutput().rows(), 0);
    // Table headers, then one concentration and one uncertainty column per nuclide, then four
    // more: 3 + 4 + 4 + 4 = 15.
    EXPECT_EQ(headersOf(gsf->getOutput()),
              (V{"Spectrum No", "Cosmics", "Temp", "40-K", "238-U", "232-Th", "137-Cs", "S 40-K", "S 238-U",
                 "S 232-Th", "S 137-Cs", "Countrate", "S Cts", "Chi2", "Stab"}));
}

// ---- result grids and ownership

TEST(GSF, ResultGridsByDescriptor) {
    auto gsf = makeGSF(1);
    TStringList h;
    h.add("a");
    TMPA* grid = gsf->createOutputEX("Profile", h);
    EXPECT_EQ(grid->cols(), 1);
    EXPECT_EQ(grid->rows(), 0);
    // Lookups by descriptor ignore case, and lookups by index outside 0..count-1 give nullptr.
    EXPECT_EQ(gsf->getOutputEX("PROFILE"), grid);
    EXPECT_EQ(gsf->getOutputEX(0), grid);
    EXPECT_EQ(gsf->getOutputEX(-1), nullptr);
    EXPECT_EQ(gsf->getOutputEX(1), nullptr);
    EXPECT_EQ(gsf->getOutputEX("other"), nullptr);
    // Creating a second grid under a name that differs only in case is refused.
    MODEL_EXPECT_THROW_MSG(gsf->createOutputEX("profile", h),
                           "Error in TGS.createOutputEX\r\nAn MPA with name profile exists already");
    EXPECT_EQ(gsf->getOutputEXdescriptors().objectAs<TMPA>(0), grid);

    EXPECT_TRUE(gsf->addOutputEX(std::make_unique<TMPA>(makeGrid({"q"}, 1)), "Second"));
    auto replacement = std::make_unique<TMPA>(makeGrid({"r", "s"}, 3));
    TMPA* replacementGrid = replacement.get();
    // Adding under an existing name, any case, replaces that grid and returns false; the count
    // stays 2.
    EXPECT_FALSE(gsf->addOutputEX(std::move(replacement), "second"));
    EXPECT_EQ(gsf->getOutputEX("Second"), replacementGrid);
    EXPECT_EQ(gsf->getOutputEXdescriptors().count(), 2);
    EXPECT_TRUE(gsf->removeOutputEX("PROFILE"));
    // Removing works once, regardless of case, and the remaining grid moves to index 0.
    EXPECT_FALSE(gsf->removeOutputEX("PROFILE"));
    EXPECT_EQ(gsf->getOutputEX(0), replacementGrid);
}

// Handing in an object the GSF holds already frees nothing that is still used (the sanitizer
// build sees any use after free).
TEST(GSF, ObjectsHeldAlreadyAreNotFreed) {
    auto gsf = makeGSF(2);
    TStringList h;
    h.add("a");
    TMPA* grid = gsf->createOutputEX("one", h);
    // The same grid under its own name is accepted as a no-op and stays usable. Under another name
    // it is refused, as are the output grid and the GSF itself.
    EXPECT_FALSE(gsf->addOutputEX(std::unique_ptr<TMPA>(grid), "ONE"));
    EXPECT_EQ(gsf->getOutputEX("one")->cols(), 1);
    const char* refused = "Error in TGS.addOutputEX\r\nThe MPA is held by this GSF already";
    MODEL_EXPECT_THROW_MSG(gsf->addOutputEX(std::unique_ptr<TMPA>(grid), "two"), refused);
    MODEL_EXPECT_THROW_MSG(gsf->addOutputEX(std::unique_ptr<TMPA>(&gsf->getOutput()), "two"), refused);
    MODEL_EXPECT_THROW_MSG(gsf->addOutputEX(std::unique_ptr<TMPA>(gsf.get()), "two"), refused);
    EXPECT_EQ(gsf->getOutputEXdescriptors().count(), 1);
    EXPECT_EQ(gsf->getOutputEX("one")->getHeaders()[0], "a");

    TGammaTools* tools = gsf->gammaTools();
    TFitresults* before = gsf->getFitresults();
    ASSERT_NE(before, nullptr);
    // Handing back its own tools keeps the object and sets up the output grid: 3 table columns
    // plus 12.
    gsf->replaceGammatoolsObject(std::unique_ptr<TGammaTools>(tools));
    EXPECT_EQ(gsf->gammaTools(), tools);
    EXPECT_EQ(gsf->getDetectorID(), "DET-01");
    EXPECT_EQ(gsf->getOutput().cols(), 3 + 12) << "the output grid initialised";

    auto other = std::make_unique<TGammaTools>();
    setCalibration(*other, "DET-02", 2);
    gsf->replaceGammatoolsObject(std::move(other));
    EXPECT_EQ(gsf->getDetectorID(), "DET-02");
    // A two-nuclide calibration resizes the fit results and gives an output grid of 3 + 2 + 2 + 4
    // columns.
    EXPECT_EQ(gsf->getFitresults()->NoSS, 2) << "results sized for the new calibration";
    EXPECT_EQ(gsf->getOutput().cols(), 3 + 8);
}

// ---- spectra and rows

TEST(GSF, SpectrumAccessAndChecks) {
    auto gsf = makeGSF(3, 4);
    // Two values are padded to the collection's 4 channels. A1 is set to -1 and the spectrum is
    // not marked stabilised.
    gsf->setSpectrum(1, {5, 6}, 2.5f, 45010.0);
    const TGammaSpectrum& s = *gsf->spectrum(1);
    EXPECT_EQ(s.MCASpectrum(), (TMCASpectrum{5, 6, 0, 0}));
    EXPECT_EQ(s.livetime, 2.5f);
    EXPECT_EQ(s.timeStamp, 45010.0);
    EXPECT_EQ(s.A1, -1.0f);
    EXPECT_FALSE(s.stabValid);

    struct TCheck {
        TMCASpectrum channels;
        float livetime;
        bool ok;
    };
    // Empty channels pass. A negative channel fails, as does a live time of 0, below 0 or NaN.
    const TCheck checks[] = {{{0, 1, 2}, 1.0f, true}, {{}, 0.5f, true},        {{0, -1, 2}, 1.0f, false},
                             {{1, 2}, 0.0f, false},   {{1, 2}, -1.0f, false}, {{1, 2}, NAN, false}};
    for (const TCheck& c : checks) EXPECT_EQ(TGSF::checkSpectrum(c.channels, c.livetime), c.ok);
}

TEST(GSF, IndexOfSearchesColumnZeroFromTheBottom) {
    auto gsf = makeGSF(5);
    // Column 0 rounds to 7, 3, 2, 3, 10. 2.5 rounds half to even, giving 2, and the search starts
    // from the bottom, so 3 is found in row 3.
    const double column0[] = {7.0, 3.4, 2.5, 3.0, 9.6};
    for (int32_t r = 0; r < 5; ++r) gsf->setValue(0, r, column0[r]);
    EXPECT_EQ(gsf->indexOf(10), 4) << "the only match, in the last row";
    EXPECT_EQ(gsf->indexOf(3), 3) << "the lower of two matches";
    EXPECT_EQ(gsf->indexOf(2), 2) << "2.5 rounds to even";
    EXPECT_EQ(gsf->indexOf(5), -1);
    gsf->setValue(0, 4, NAN);
    // NaN in row 4 matches nothing. An empty GSF also gives -1.
    EXPECT_EQ(gsf->indexOf(10), -1);
    EXPECT_EQ(TGSF().indexOf(0), -1);
}

TEST(GSF, InterpolateOldSDFFillsRunsOfZeros) {
    auto gsf = makeGSF(7);
    // Column 2 has zeros at rows 0, 1, 3, 4 and 6. Row 0 is kept; row 1 lies between 0 and 4 and
    // becomes 2; rows 3 and 4 lie between 4 and 10 and become 6 and 8. The trailing zero takes 10.
    const double column[] = {0, 0, 4, 0, 0, 10, 0};
    for (int32_t r = 0; r < 7; ++r) gsf->setValue(2, r, column[r]);
    gsf->setValue(1, 0, 5.0);
    // Column 1 has only trailing zeros after row 0, so all rows become 5.
    for (int32_t r = 1; r < 7; ++r) gsf->setValue(1, r, 0.0);
    gsf->interpolateOldSDF();
    EXPECT_EQ(gsf->getColumn(2), (Row{0, 2, 4, 6, 8, 10, 10}));
    EXPECT_EQ(gsf->getColumn(1), (Row{5, 5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(gsf->getColumn(0), (Row{0, 1, 2, 3, 4, 5, 6})) << "no zero after row 0";
}

// ---- backgrounds

TEST(GSF, BackgroundsAndTheirFlag) {
    TGSF gsf;
    EXPECT_FALSE(gsf.hasBackground());
    TEnergySpectrum one{};
    one[10] = 0.5f;
    gsf.setBGSpectrum(one);
    EXPECT_TRUE(gsf.hasBackground());
    // The flag follows the backgrounds read, not the ones held before.
    const std::string withBackground = written(gsf);
    // Reading a GSF without backgrounds clears the flag that the earlier setBGSpectrum set.
    readInto(gsf, written(TGSF()));
    EXPECT_FALSE(gsf.hasBackground());
    readInto(gsf, withBackground);
    EXPECT_TRUE(gsf.hasBackground());
    gsf.clearBGSpectrum();
    EXPECT_FALSE(gsf.hasBackground());
    EXPECT_EQ(gsf.getBGSpectrum(), TEnergySpectrum{});

    gsf.setCosmicBG(ramp(1.0f, 1.0f));
    gsf.setCarrierBG(ramp(0.5f, 0.0f));
    // The cosmic background is scaled by the argument: ramp(1, 1)[3] = 4, times 2 = 8. The
    // carrier's 0.5 is added unscaled, giving 8.5.
    EXPECT_EQ(gsf.getCosmicBG(2.0f)[3], 8.0f);
    EXPECT_EQ(gsf.getCosmicPlusCarrierBG(2.0f)[3], 8.5f);
    gsf.ClearCosmicBG();
    gsf.ClearCarrierBG();
    EXPECT_EQ(gsf.getCosmicPlusCarrierBG(2.0f), TEnergySpectrum{});
}

// ---- units

TEST(GSF, ConcentrationUnitsConvertTheResultColumns) {
    auto gsf = makeGSF(1);
    gsf->InitializeOutputGrid();
    TMPA_Row row = gsf->getRow(0);
    // Output row: table columns 0..2, concentrations in 3..6 holding 100..103, uncertainties in
    // 7..10 holding 104..107, and the count rate 108 in 11.
    for (int c = 0; c < 12; ++c) row.push_back(100.0 + c);
    gsf->getOutput().appendRow(row);
    TStringList h;
    for (int c = 0; c < 6; ++c) h.add("e" + std::to_string(c));
    TMPA* ex = gsf->createOutputEX("ex", h);
    ex->addRow();
    // Result grid with 6 columns: after the 3 table columns only three concentration columns
    // exist, 3..5.
    for (int c = 0; c < 6; ++c) ex->setValue(c, 0, 10.0 + c);
    const std::string unchanged = writtenMPA(gsf->getOutput());

    gsf->setConcUnits(false, false);  // the current units: nothing happens
    EXPECT_EQ(writtenMPA(gsf->getOutput()), unchanged);

    gsf->setConcUnits(true, true);
    EXPECT_TRUE(gsf->asPPM());
    EXPECT_TRUE(gsf->asOxides());
    const TMPA& out = gsf->getOutput();
    for (int g = 0; g < 4; ++g) {
        const float f = Bq2PPM(kCodes[g], true);
        // Each converted value is rounded to float, and uncertainties use their nuclide's factor.
        EXPECT_EQ(out.value(3 + g, 0), static_cast<double>(static_cast<float>((100.0 + g) * f))) << g;
        EXPECT_EQ(out.value(7 + g, 0), static_cast<double>(static_cast<float>((104.0 + g) * f))) << g;
    }
    EXPECT_EQ(out.value(11, 0), 108.0) << "count rate untouched";
    EXPECT_EQ(out.value(2, 0), 20.5) << "table columns untouched";
    for (int g = 0; g < 3; ++g)
        EXPECT_EQ(ex->value(3 + g, 0), static_cast<double>(static_cast<float>((13.0 + g) * Bq2PPM(kCodes[g], true))));
    EXPECT_EQ(ex->value(2, 0), 12.0);

    // ppm to ppm changes only the oxide form; back to Bq/kg restores up to single rounding.
    gsf->setConcUnits(true, false);
    // Going from ppm as oxide to plain ppm multiplies by the ratio of the two forms' factors.
    const float f = PPM2Bq(kCodes[0], true) * Bq2PPM(kCodes[0], false);
    EXPECT_FLOAT_EQ(static_cast<float>(out.value(3, 0)), static_cast<float>(100.0 * Bq2PPM(kCodes[0], true)) * f);
    gsf->setConcUnits(false, false);
    // Back to Bq/kg, column c holds 97 + c again, e.g. 100 in column 3, within rounding.
    for (int c = 3; c < 11; ++c) EXPECT_NEAR(out.value(c, 0), 97.0 + c, 2e-4) << c;
}

TEST(GSF, ConcentrationUnitsTouchOnlyColumnsThatExist) {
    auto gsf = makeGSF(1);
    auto two = std::make_unique<TGammaTools>();
    setCalibration(*two, "DET-02", 2);
    gsf->replaceGammatoolsObject(std::move(two));
    TMPA_Row row = gsf->getRow(0);
    // Two nuclides: concentrations in 3..4, uncertainties in 5..6, the count rate in 7.
    for (int c = 0; c < 8; ++c) row.push_back(50.0);
    gsf->getOutput().appendRow(row);
    TStringList h;
    for (const char* name : {"a", "b", "c", "d"}) h.add(name);  // one concentration column
    TMPA* ex = gsf->createOutputEX("narrow", h);
    ex->addRow();
    ex->setValue(3, 0, 50.0);
    gsf->setConcUnits(true, false);
    // The four-column grid has only column 3 to convert, with potassium's factor.
    EXPECT_EQ(ex->value(3, 0), static_cast<double>(static_cast<float>(50.0 * Bq2PPM(kNuclideK40, false))));
    // Column 5 is potassium's uncertainty, converted with the same factor.
    EXPECT_EQ(gsf->getOutput().value(5, 0), static_cast<double>(static_cast<float>(50.0 * Bq2PPM(kNuclideK40, false))));
    EXPECT_EQ(gsf->getOutput().value(7, 0), 50.0) << "the count rate column after 2 + 2 columns";
}

// ---- import

TEST(GSF, InitializeForImport) {
    TGammaTools tools;
    setCalibration(tools, "IMP-3");
    const std::string path = tempPath("import.ocf");
    tools.SaveAs(path);
    TStringList headers;
    for (const char* h : {"a", "b"}) headers.add(h);

    TGSF fromFile;
    // The import is set up from the calibration's saved file and from the object, each for 3 rows.
    // Both give 512-channel spectra, valid rows and the same calibration.
    fromFile.initializeForImport(path, headers, 3);
    TGSF fromObject;
    fromObject.initializeForImport(tools, headers, 3);
    for (const TGSF* gsf : {&fromFile, &fromObject}) {
        EXPECT_EQ(gsf->rows(), 3);
        EXPECT_EQ(gsf->getSpectra().count(), 3);
        EXPECT_EQ(gsf->spectrum(2)->getLength(), 512);
        EXPECT_TRUE(gsf->IsValid(0) && gsf->IsValid(2));
        EXPECT_EQ(gsf->getDetectorID(), "IMP-3");
        expectSameCalibration(*gsf->gammaTools(), tools);
    }
    // The log names the file path or the detector, depending on the source.
    EXPECT_EQ(fromFile.projectLog().getLog().back()._event, "Imported " + path);
    EXPECT_EQ(fromObject.projectLog().getLog().back()._event, "Imported IMP-3");

    TGSF missing;
    // A missing calibration file raises and leaves the GSF without rows.
    EXPECT_THROW(missing.initializeForImport(tempPath("missing.ocf"), headers, 3), EQdatError);
    EXPECT_EQ(missing.rows(), 0);
    std::filesystem::remove(path);
}

// ---- stabilisation and fits on simulated spectra whose truth is known

class GSFKnownTruth : public ::testing::Test {
protected:
    static constexpr int32_t kChannels = 512;

    // The simulated survey is built once for the whole suite and shared read-only by its tests.
    static void SetUpTestSuite() { survey_ = new testing::TSimSurvey(testing::simulateSurvey(2000, 23)); }
    static void TearDownTestSuite() {
        delete survey_;
        survey_ = nullptr;
    }
    static const TSurveySimulator& sim() { return *survey_->sim; }
    static const std::vector<testing::TSimSpectrum>& spectra() { return survey_->spectra; }

    // A GSF with the simulation's calibration and one row per spectrum (column 0 its number,
    // column 1 its live time); every spectrum starts at the calibration's A1.
    static std::unique_ptr<TGSF> gsfOf(const std::vector<TMCASpectrum>& counts, const std::vector<float>& live) {
        auto gsf = std::make_unique<TGSF>();
        TStringList headers;
        headers.add("Spectrum No");
        headers.add("Livetime");
        gsf->Initialize(headers, static_cast<int32_t>(counts.size()));
        // The tools are copied from the simulation's calibration before the spectra are made, so
        // getA1 gives the starting gain for each spectrum.
        gsf->gammaTools()->copyFrom(*simCalibrationTools(sim().calibration()));
        TSpectra all;
        for (size_t i = 0; i < counts.size(); ++i) {
            all.push_back(std::make_unique<TGammaSpectrum>(kChannels));
            all.back()->setData(45000.0 + static_cast<double>(i), live[i], counts[i],
                                gsf->gammaTools()->getA1(), false);
            gsf->setValue(0, static_cast<int32_t>(i), static_cast<double>(i));
            gsf->setValue(1, static_cast<int32_t>(i), live[i]);
        }
        gsf->setSpectra(std::move(all));
        return gsf;
    }

    // Counts without noise of `amounts` at gain a1 over `live` seconds.
    static TMCASpectrum expected(const TNuclideAmounts& amounts, double a1, float live) {
        const TSimEnergyCalibration nominal = sim().nominalCalibration();
        std::vector<double> rates;
        // Rates come from the model at the nominal a0 and a2 with the given gain, then are
        // multiplied by the live time.
        sim().model().expectedMCARates(amounts, {nominal.a0, a1, nominal.a2}, kChannels, rates);
        TMCASpectrum counts(kChannels);
        for (int32_t j = 0; j < kChannels; ++j) counts[static_cast<size_t>(j)] = static_cast<float>(rates[static_cast<size_t>(j)] * live);
        return counts;
    }

    static inline testing::TSimSurvey* survey_ = nullptr;
};

TEST_F(GSFKnownTruth, StabilizationFollowsTheTrueGainGroupByGroup) {
    std::vector<TMCASpectrum> counts;
    std::vector<float> live;
    for (const auto& s : spectra()) {
        counts.push_back(s.counts);
        live.push_back(s.live);
    }
    auto gsf = gsfOf(counts, live);
    std::vector<int32_t> progress;
    gsf->setProgress([&progress](int32_t percentage, const std::string& note) {
        progress.push_back(percentage);
        EXPECT_EQ(note, "");
    });
    // Grouping rule per the comment below: counts from channel 50 must reach 10000 and live time
    // 60.
    gsf->RedoStabilization(10000, 50, 3.0f, 60.0f, false);

    // The groups, formed here: rows until the counts from channel 50 on reach 10000 and the
    // live time 60 s.
    const int32_t rows = gsf->rows();
    const int32_t stab = gsf->HeaderToColumnIndex("Stab");
    // The Stab column is appended after the two headers.
    ASSERT_EQ(stab, 2);
    std::vector<int32_t> ends;
    size_t groups = 0;
    // Rebuilds the groups with the same rule, then expects each group's A1 near the count-weighted
    // mean of the true gains and shared by all its rows.
    for (int32_t start = 0; start < rows; ++groups) {
        double total = 0, liveSum = 0, weightedA1 = 0;
        int32_t end = start;
        while (end < rows && (total < 10000 || liveSum < 60)) {
            const auto& s = spectra()[static_cast<size_t>(end)];
            const double c = std::accumulate(s.counts.begin() + 50, s.counts.end(), 0.0);
            total += c;
            liveSum += s.live;
            weightedA1 += c * s.a1;
            ++end;
        }
        const float a1 = gsf->spectrum(start)->A1;
        EXPECT_NEAR(a1, weightedA1 / total, 0.005) << "group from row " << start;
        for (int32_t r = start; r < end; ++r) {
            EXPECT_EQ(gsf->spectrum(r)->A1, a1) << r;
            EXPECT_TRUE(gsf->spectrum(r)->stabValid) << r;
            EXPECT_FALSE(gsf->IsTagged(r)) << r;
            EXPECT_EQ(gsf->value(stab, r), static_cast<double>(a1)) << r;
        }
        start = end;
        ends.push_back(end);
    }
    ASSERT_GE(groups, 20u);
    std::vector<int32_t> expectedProgress;
    // One progress call per group, at the rows done so far times 100 divided by rows with integer
    // division, e.g. 150 of 2000 rows gives 7.
    for (const int32_t end : ends) expectedProgress.push_back(static_cast<int32_t>(int64_t{end} * 100 / rows));
    EXPECT_EQ(progress, expectedProgress);
    EXPECT_EQ(progress.back(), 100);
}

// A group that fails keeps the gain of the last good one, and the group after it is searched
// over the whole interval again (its gain lies outside a narrow search around the last one).
TEST_F(GSFKnownTruth, FailedGroupKeepsTheLastGainAndTheNextIsSearchedInFull) {
    const double a1 = sim().nominalCalibration().a1;
    const TNuclideAmounts amounts = TDetectorModel::referenceAmounts();
    TMCASpectrum spike(kChannels, 0.0f);
    // A single spike at channel 300 gives the middle group nothing to stabilise on, so it fails.
    spike[300] = 50000.0f;
    auto gsf = gsfOf({expected(amounts, a1 * 1.03, 100.0f), spike, expected(amounts, a1 * 1.4, 100.0f)},
                     {100.0f, 100.0f, 100.0f});
    gsf->gammaTools()->Stabinterval = {0.3f, 3.0f};  // the full search reaches 1.4 times a1
    gsf->RedoStabilization(10000, 50, 3.0f, 60.0f, false);
    EXPECT_NEAR(gsf->spectrum(0)->A1, a1 * 1.03, 0.002);
    EXPECT_EQ(gsf->spectrum(1)->A1, gsf->spectrum(0)->A1);
    EXPECT_NEAR(gsf->spectrum(2)->A1, a1 * 1.4, 0.002);
    const bool valid[] = {true, false, true};
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(gsf->spectrum(r)->stabValid, valid[r]) << r;
        EXPECT_EQ(gsf->IsTagged(r), !valid[r]) << r;
        // A failed row is tagged with reason 4 and keeps the first group's gain. The third group
        // is found at 1.4 times a1 because the search covers the whole interval.
        EXPECT_EQ(gsf->GetReason(r), valid[r] ? 0 : 4) << r;
    }
}

TEST_F(GSFKnownTruth, EveryGroupFailingKeepsTheStartingGain) {
    auto gsf = makeGSF(10);
    std::vector<int32_t> progress;
    gsf->setProgress([&progress](int32_t percentage, const std::string&) { progress.push_back(percentage); });
    // No fit is below a threshold of 0; each spectrum is a group of its own.
    gsf->RedoStabilization(0, 0, 0.0f, 0.0f, false);
    // With no group passing, every row keeps the calibration's starting gain, 0.6, and the
    // progress steps by 10 per row.
    const float start = gsf->gammaTools()->getStabPar(1);
    ASSERT_EQ(start, 0.6f);
    const int32_t stab = gsf->HeaderToColumnIndex("Stab");
    ASSERT_EQ(stab, 3);
    for (int32_t r = 0; r < 10; ++r) {
        EXPECT_EQ(gsf->spectrum(r)->A1, start) << r;
        EXPECT_FALSE(gsf->spectrum(r)->stabValid) << r;
        EXPECT_TRUE(gsf->IsTagged(r)) << r;
        EXPECT_EQ(gsf->GetReason(r), 4) << r;
        EXPECT_EQ(gsf->value(stab, r), static_cast<double>(start)) << r;
    }
    EXPECT_EQ(progress, (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

    // A second run updates the spectra, then cannot add its column.
    for (int32_t r = 0; r < 10; ++r) gsf->spectrum(r)->A1 = 2.0f;
    // A second run sets the spectra's gains first, then fails on the existing Stab column, leaving
    // 4 columns.
    MODEL_EXPECT_THROW_MSG(gsf->RedoStabilization(0, 0, 0.0f, 0.0f, false), "A column with name Stab already exists");
    EXPECT_EQ(gsf->spectrum(9)->A1, start);
    EXPECT_EQ(gsf->cols(), 4);
}

TEST_F(GSFKnownTruth, FitOfAGroupOfRowsGivesTheConcentrations) {
    const double a1 = sim().nominalCalibration().a1;
    const TNuclideAmounts amounts{300, 60, 20, 30};
    const float live = 40.0f;
    auto gsf = gsfOf({expected(amounts, a1, live), expected(amounts, a1, live), expected(amounts, a1, live)},
                     {live, live, live});
    for (int32_t r = 0; r < 3; ++r) gsf->spectrum(r)->A1 = static_cast<float>(a1);
    const int n = gsf->gammaTools()->getNoOfSS();
    const int32_t c = gsf->cols();

    // The count 5 runs past the end, so only rows 1 and 2 are fitted.
    const TMPA_Row row = gsf->fitSpectra(1, 5);  // rows 1 and 2
    // Row layout: the table columns, n concentrations, n uncertainties, then 4 more values.
    ASSERT_EQ(row.size(), static_cast<size_t>(c + 2 * n + 4));
    EXPECT_EQ(row[0], 1.0) << "column 0 of the first row";
    EXPECT_EQ(row[1], live) << "the mean live time";
    for (int j = 0; j < cSimNuclideCount; ++j) EXPECT_NEAR(row[c + j], amounts[j], 0.01 * amounts[j]) << j;
    for (int j = 0; j < n; ++j) EXPECT_GT(row[c + n + j], 0.0) << "uncertainty " << j;
    // The fit results hold the summed live time of the two rows, 80.
    EXPECT_EQ(gsf->getFitresults()->Livetime, 2 * live);

    // Counts of 1.2 times the amounts less a background of 0.2 times them, in counts per second.
    TNuclideAmounts more{}, extra{};
    for (int j = 0; j < cSimNuclideCount; ++j) {
        more[j] = 1.2 * amounts[j];
        extra[j] = 0.2 * amounts[j];
    }
    auto withBackground = gsfOf({expected(more, a1, live)}, {live});
    withBackground->spectrum(0)->A1 = static_cast<float>(a1);
    const TSimEnergyCalibration nominal = sim().nominalCalibration();
    const auto energyRates = sim().model().expectedEnergyRates(extra, nominal.edgeKeV(kChannels));
    const auto cosmic = sim().model().cosmicSpectrum(nominal.edgeKeV(kChannels));
    TEnergySpectrum background{};
    // The background is the energy rates of the extra 0.2 times the amounts, less the model's
    // cosmic spectrum. Subtracting it should leave the plain amounts within 2%.
    for (size_t k = 0; k < background.size(); ++k) background[k] = static_cast<float>(energyRates[k] - cosmic[k]);
    withBackground->setBGSpectrum(background);
    const TMPA_Row corrected = withBackground->fitSpectra(0, 1);
    for (int j = 0; j < cSimNuclideCount; ++j) EXPECT_NEAR(corrected[c + j], amounts[j], 0.02 * amounts[j]) << j;

    // A negative start, a start past the last row, and a count of 0 are all refused.
    for (const auto& [index, count] : {std::pair{-1, 1}, std::pair{3, 1}, std::pair{0, 0}})
        MODEL_EXPECT_THROW_MSG(gsf->fitSpectra(index, count), "Index out of bounds in TGSF.fitSpectra.");
}

}  // namespace
}  // namespace qdat
