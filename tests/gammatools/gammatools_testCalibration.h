/*
 * Shared fixtures for the calibration tests: a temporary folder, a fully populated sample
 * calibration, a field-by-field comparison, and an independent byte builder for binary sections.
 * Section writes its values in the order a given format version lays them out. Tests can thus feed
 * handcrafted streams of each version to the reader and check the result with expectSameData.
 */
#pragma once
// Calibrations and stream bytes shared by the calibration tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gammatools/gammatools_GammaTools.h"

namespace calibtest {

using namespace qdat;

// A fresh folder under /tmp, removed with everything in it.
struct TTempDir {
    std::filesystem::path path;
    TTempDir() {
        // mkdtemp creates the folder and replaces the six X's in the buffer itself, so the name
        // must be a writable char array, not a string literal.
        char name[] = "/tmp/qdat_calibration_XXXXXX";
        path = mkdtemp(name);
    }
    // remove_all deletes the folder together with everything the test wrote into it.
    ~TTempDir() { std::filesystem::remove_all(path); }
};

inline TStringList lines(std::initializer_list<const char*> items) {
    TStringList list(true);
    for (const char* item : items) list.add(item);
    return list;
}

// Standard spectrum i: a distinct, non-integral value in every channel.
inline TEnergySpectrum standardSpectrum(int i) {
    TEnergySpectrum s{};
    // For i = 2, channel 0 holds 0.1 + 2 = 2.1 and channel 1 holds 2.2, so spectra differ by index
    // and no channel is a whole number.
    for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<float>(k + 1) * 0.1f + static_cast<float>(i);
    return s;
}

// Four nuclides with every field set to a value of its own.
inline std::unique_ptr<TGammaTools> sampleCalibration() {
    auto c = std::make_unique<TGammaTools>();
    TEnergySpectra spectra;
    for (int i = 0; i < 4; ++i) spectra.push_back(standardSpectrum(i));
    // The values are chosen so that a field swapped or dropped by a round trip shows up in
    // expectSameData.
    c->SetOCFdata("NaI-0815", lines({"made 2024-06-12", "by \"lab\", room 3"}), 512,
                  {-12.5f, 2.9f, 0.0003f}, {20, 280}, 45455.25, lines({"40-K", "238-U", "232-Th", "137-Cs"}),
                  {19040, 92238, 90232, 55137}, {1.5f, 2.5f, 3.5f, 4.5f}, spectra,
                  {0.3f, 1.25f, 2.0f, 0.75f}, {1.5f, 0.8f, 0.0002f}, 1, 140.5f, 89, {2.5f, 3.5f});
    c->OcfGUID = "{6F9619FF-8B86-D011-B42D-00CF4FC964FF}";
    c->reservedInt = 77;
    return c;
}

// Every field a stream or text form carries (bit-exact for the floats).
using TBits3 = std::array<uint32_t, 3>;

// Floats in the three-element arrays are compared by bit pattern, so a round trip must reproduce
// them exactly, signed zero included. OcfGUID and reservedInt are not compared here.
inline void expectSameData(const TGammaTools& a, const TGammaTools& b) {
    EXPECT_EQ(a.detectorID, b.detectorID);
    EXPECT_EQ(a.Calibrationdata, b.Calibrationdata);
    EXPECT_EQ(a.mcaChannels, b.mcaChannels);
    EXPECT_EQ(std::bit_cast<TBits3>(a.StabPars), std::bit_cast<TBits3>(b.StabPars));
    EXPECT_EQ(a.AnalysisWindow, b.AnalysisWindow);
    EXPECT_EQ(a.NuclideNames, b.NuclideNames);
    EXPECT_EQ(a.NuclideCodes(), b.NuclideCodes());
    EXPECT_EQ(a.NuclideCts(), b.NuclideCts());
    EXPECT_EQ(a.NuclideSpectra(), b.NuclideSpectra());
    EXPECT_EQ(a.Scalingfactors(), b.Scalingfactors());
    EXPECT_EQ(std::bit_cast<TBits3>(a.Resolution), std::bit_cast<TBits3>(b.Resolution));
    EXPECT_EQ(a.DetectorType, b.DetectorType);
    EXPECT_EQ(a.Stabinterval, b.Stabinterval);
    EXPECT_EQ(a.ToolDiameter, b.ToolDiameter);
}

// Little-endian bytes built field by field, independent of the stream helpers.
struct Bytes {
    std::string bytes;
    template <class T>
    Bytes& field(T value) {
        // bit_cast copies the object representation of T, so the bytes follow the host's byte
        // order.
        const auto raw = std::bit_cast<std::array<char, sizeof(T)>>(value);
        bytes.append(raw.data(), raw.size());  // the test machine is little-endian
        return *this;
    }
    Bytes& byte(uint8_t b) {
        bytes.push_back(static_cast<char>(b));
        return *this;
    }
    Bytes& text(const std::string& t) {
        // Texts carry an int32 length prefix; for example "K,U" becomes 3,0,0,0 followed by the
        // three characters.
        field(static_cast<int32_t>(t.size()));
        bytes += t;
        return *this;
    }
    // Appends bytes as given, without a length prefix.
    Bytes& raw(const std::string& t) {
        bytes += t;
        return *this;
    }
};

// The values of a binary section of any version, laid out as the version has them.
struct Section {
    int32_t version = 1004;
    std::string detectorID = "BGO-77";
    std::string calibrationData = "one,two";
    int32_t mcaChannels = 1024;
    std::array<float, 3> stabPars{1.0f, 3.0f, 0.5f};
    int32_t lld = 5, uld = 250;
    double reservedDate = 44000.5;
    uint8_t geometry = 9;
    std::string names = "K,U";
    std::vector<int32_t> codes{19040, 92238};
    std::vector<float> counts{10.0f, 20.0f};
    std::vector<float> scalingFactors{2.0f, 4.0f};
    std::array<float, 3> resolution{0.5f, 0.25f, 0.125f};
    int32_t detectorType = 2;
    float typicalCountRate = 321.0f;
    float stabMin = 2.0f, stabMax = 4.0f;
    int32_t reservedInt = 42;
    int32_t toolDiameter = 60;

    // Version gates: the geometry byte exists only up to 1004, the block from scaling factors to
    // stabMax only above 1002, reservedInt from 1004 on, and toolDiameter from 1005 on. So the
    // default 1004 writes the geometry byte and reservedInt but no tool diameter.
    std::string bytes() const {
        Bytes b;
        b.field(version).text(detectorID).text(calibrationData).field(mcaChannels);
        for (float v : stabPars) b.field(v);
        b.field(lld).field(uld).field(reservedDate);
        if (version <= 1004) b.byte(geometry);
        b.text(names).field(static_cast<int32_t>(codes.size()));
        for (int32_t v : codes) b.field(v);
        // The loops over counts and scalingFactors write every element regardless of codes, so
        // these vectors must match codes in size for the section to be consistent.
        for (float v : counts) b.field(v);
        for (size_t i = 0; i < codes.size(); ++i) {
            // Nuclide i gets standard spectrum 10 + i, which keeps these apart from the sample
            // calibration's spectra 0 to 3.
            for (float v : standardSpectrum(static_cast<int>(i) + 10)) b.field(v);
        }
        if (version > 1002) {
            for (float v : scalingFactors) b.field(v);
            for (float v : resolution) b.field(v);
            b.field(detectorType).field(typicalCountRate).field(stabMin).field(stabMax);
        }
        if (version >= 1004) b.field(reservedInt);
        if (version >= 1005) b.field(toolDiameter);
        return b.bytes;
    }
};

}  // namespace calibtest
