/*
 * Checks the binary stream layer. Free read and write helpers encode fixed-width fields
 * little-endian, text as a 32-bit count followed by its bytes, and raw byte blocks, over
 * TMemoryStream and TFileStream. Every failure surfaces as EQdatError, whose exact message
 * expectError compares. The tests cover round trips, extreme values, bulk float arrays against
 * single writes, short reads, memory-stream seeking and growth, file reopening and open errors,
 * and a buffered write that fails only on flush. File tests each get a fresh temporary directory,
 * created in SetUp and removed in TearDown.
 */
#include "platform/platform_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace qdat {
namespace {

namespace fs = std::filesystem;

// Renders bytes as uppercase two-digit hex pairs so a mismatch shows which byte differs; an empty
// input gives an empty string.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // The blank goes only between pairs, so there is never a leading or trailing one.
        if (!out.empty()) out += ' ';
        // High nibble first: for 0xAB, 0xAB >> 4 = 10 gives 'A' and 0xAB & 15 = 11 gives 'B'.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Fails the test when fn returns normally, and otherwise compares the whole what() text; an
// exception of any other type escapes to gtest and fails the test there.
void expectError(const std::function<void()>& fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const EQdatError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(PlatformStream, FieldsAreLittleEndianByteByByte) {
    TMemoryStream m;
    writeInt16(m, -2);
    writeUInt16(m, 0x1234);
    writeInt32(m, 1004);
    writeUInt32(m, 0xDEADBEEF);
    writeInt64(m, -1);
    writeSingle(m, 1.0f);
    writeDouble(m, -2.5);
    writeBoolean(m, true);
    writeByte(m, 0xAB);
    writeText(m, "h\xC3\xA9!");
    writeText(m, "");
    writeBytes(m, "JSON");
    // Worked bytes: -2 as int16 is 0xFFFE, low byte first "FE FF"; 1004 is 0x3EC, "EC 03 00 00";
    // 1.0f is 0x3F800000, "00 00 80 3F". The 4-byte text gets the count "04 00 00 00", the empty
    // text only a zero count, and writeBytes writes no count at all.
    EXPECT_EQ(hex(m.bytes()),
              "FE FF 34 12 EC 03 00 00 EF BE AD DE FF FF FF FF FF FF FF FF 00 00 80 3F "
              "00 00 00 00 00 00 04 C0 01 AB 04 00 00 00 68 C3 A9 21 00 00 00 00 4A 53 4F 4E");

    // Reading back in the same order shows each reader consumes exactly its width; remaining() of
    // 0 proves that nothing is left over.
    m.setPosition(0);
    EXPECT_EQ(readInt16(m), -2);
    EXPECT_EQ(readUInt16(m), 0x1234);
    EXPECT_EQ(readInt32(m), 1004);
    EXPECT_EQ(readUInt32(m), 0xDEADBEEFu);
    EXPECT_EQ(readInt64(m), -1);
    EXPECT_EQ(readSingle(m), 1.0f);
    EXPECT_EQ(readDouble(m), -2.5);
    EXPECT_TRUE(readBoolean(m));
    EXPECT_EQ(readByte(m), 0xAB);
    EXPECT_EQ(readText(m), "h\xC3\xA9!");
    EXPECT_EQ(readText(m), "");
    EXPECT_EQ(readBytes(m, 4), "JSON");
    EXPECT_EQ(m.remaining(), 0);
}

TEST(PlatformStream, ExtremeValuesRoundTrip) {
    TMemoryStream m;
    writeInt16(m, std::numeric_limits<int16_t>::min());
    writeInt32(m, std::numeric_limits<int32_t>::min());
    writeInt64(m, std::numeric_limits<int64_t>::min());
    writeSingle(m, std::numeric_limits<float>::denorm_min());
    writeDouble(m, std::numeric_limits<double>::quiet_NaN());
    writeDouble(m, -0.0);
    m.setPosition(0);
    EXPECT_EQ(readInt16(m), std::numeric_limits<int16_t>::min());
    EXPECT_EQ(readInt32(m), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(readInt64(m), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(readSingle(m), std::numeric_limits<float>::denorm_min());
    // NaN never compares equal, so only isnan can check it.
    EXPECT_TRUE(std::isnan(readDouble(m)));
    const double negZero = readDouble(m);
    // -0.0 == 0.0 holds, so signbit is what proves the sign bit survived.
    EXPECT_TRUE(negZero == 0.0 && std::signbit(negZero));

    // The length 1 is passed explicitly to build a one-byte stream holding 0x02.
    TMemoryStream b(std::string("\x02", 1));
    EXPECT_TRUE(readBoolean(b));  // any nonzero byte
}

// Compares the bulk writer with the per-element writer byte for byte, then checks the bulk reader
// and its refusal of a read longer than what remains.
template <class F>
void expectArrayMatchesOneByOne(void (*writeOne)(TStream&, F), void (*writeMany)(TStream&, const F*, size_t),
                                void (*readMany)(TStream&, F*, size_t)) {
    std::vector<F> values(2000);  // more than one internal chunk
    // Gives non-integral values of both signs, e.g. i = 0 gives -7.1 and i = 40 gives 2.9.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<F>(i) * F(0.25) - F(7.1);
    TMemoryStream one, bulk;
    for (F v : values) writeOne(one, v);
    writeMany(bulk, values.data(), values.size());
    EXPECT_EQ(bulk.bytes(), one.bytes());

    bulk.setPosition(0);
    std::vector<F> back(values.size());
    readMany(bulk, back.data(), back.size());
    EXPECT_EQ(back, values);
    // From position 4, one element's worth of bytes is missing, e.g. 2000 floats need 8000 bytes
    // but only 7996 remain.
    bulk.setPosition(4);
    expectError([&] { readMany(bulk, back.data(), back.size()); }, "Stream read error");
    EXPECT_EQ(bulk.position(), 4);  // refused before reading
}

TEST(PlatformStream, FloatArraysMatchOneByOneWrites) {
    expectArrayMatchesOneByOne<float>(writeSingle, writeSingles, readSingles);
    expectArrayMatchesOneByOne<double>(writeDouble, writeDoubles, readDoubles);
}

TEST(PlatformStream, ShortReadsRaise) {
    const std::vector<std::pair<size_t, std::function<void(TStream&)>>> readers = {
        {1, [](TStream& s) { readByte(s); }},   {1, [](TStream& s) { readBoolean(s); }},
        {2, [](TStream& s) { readInt16(s); }},  {2, [](TStream& s) { readUInt16(s); }},
        {4, [](TStream& s) { readInt32(s); }},  {4, [](TStream& s) { readUInt32(s); }},
        {8, [](TStream& s) { readInt64(s); }},  {4, [](TStream& s) { readSingle(s); }},
        {8, [](TStream& s) { readDouble(s); }}, {4, [](TStream& s) { readText(s); }},
    };
    for (const auto& [width, reader] : readers) {
        // Each reader gets one byte fewer than its width; for readText the width is its 4-byte
        // count prefix.
        TMemoryStream m(std::string(width - 1, '\x01'));
        expectError([&] { reader(m); }, "Stream read error");
    }
}

TEST(PlatformStream, TextCountsAreCheckedBeforeAllocating) {
    struct Case {
        std::string bytes;
        bool ok;
        bool strictOk;  // readTextStrict gives negative counts no meaning
        std::string text;
        int64_t positionAfter;
    };
    // A negative count (0xFFFFFFFB is -5) reads as empty in readText, while a count above the 3
    // remaining bytes, including 0x7FFFFFFF, raises in both modes. Count 3 consumes 4 + 3 = 7
    // bytes.
    const std::vector<Case> cases = {
        {std::string("\x00\x00\x00\x00xyz", 7), true, true, "", 4},
        {std::string("\xFB\xFF\xFF\xFFxyz", 7), true, false, "", 4},  // -5: empty, nothing consumed
        {std::string("\x03\x00\x00\x00xyz", 7), true, true, "xyz", 7},
        {std::string("\x04\x00\x00\x00xyz", 7), false, false, "", 0},
        {std::string("\xFF\xFF\xFF\x7Fxyz", 7), false, false, "", 0},  // 2 GiB claimed
    };
    for (const auto& c : cases) {
        for (const bool strict : {false, true}) {
            TMemoryStream m(c.bytes);
            const auto read = [&] { return strict ? readTextStrict(m) : readText(m); };
            if (strict ? c.strictOk : c.ok) {
                EXPECT_EQ(read(), c.text);
                EXPECT_EQ(m.position(), c.positionAfter);
            } else {
                expectError([&] { read(); }, "Stream read error");
            }
        }
    }
    // readBytes also raises on a request above what remains, and leaves the position where it was.
    TMemoryStream m(std::string("abc"));
    expectError([&] { readBytes(m, 4); }, "Stream read error");
    EXPECT_EQ(m.position(), 0);  // refused before reading
}

TEST(PlatformStream, MemoryStreamPositioning) {
    TMemoryStream m(std::string("abcdef"));
    EXPECT_EQ(m.size(), 6);
    // soEnd offsets count from the size: 6 - 2 = 4.
    EXPECT_EQ(m.seek(-2, TSeekOrigin::soEnd), 4);
    EXPECT_EQ(readBytes(m, 2), "ef");
    char c = 0;
    // A raw read at the end returns 0 bytes instead of raising, unlike the typed helpers.
    EXPECT_EQ(m.read(&c, 1), 0u);
    // From position 6, soCurrent -3 gives 3; from 3, -4 would give -1, which raises below.
    EXPECT_EQ(m.seek(-3, TSeekOrigin::soCurrent), 3);
    expectError([&] { m.seek(-1, TSeekOrigin::soBeginning); }, "Stream seek error");
    expectError([&] { m.seek(-4, TSeekOrigin::soCurrent); }, "Stream seek error");

    m.setPosition(8);  // beyond the end: a write fills the gap with zeros
    EXPECT_EQ(m.remaining(), 0);
    writeByte(m, 'z');
    // Positions 6 and 7 are zero-filled and 'z' lands at 8, so the size becomes 9.
    EXPECT_EQ(m.bytes(), std::string("abcdef\0\0z", 9));
    m.setSize(2);
    EXPECT_EQ(m.bytes(), "ab");
    // clear resets both size and position.
    m.clear();
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(m.position(), 0);
}

// mkdtemp replaces XXXXXX in place, so it needs the writable buffer of tmpl; dir_ ends with '/' so
// file names are appended directly.
class PlatformStreamFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qdat_stream_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl + "/";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(PlatformStreamFile, WriteSeekReadAndReopen) {
    const std::string path = dir_ + "a.bin";
    {
        TFileStream f(path, TFileMode::fmCreate);
        writeInt32(f, 1258);
        writeText(f, "log");
        // Int32 4 bytes + text count 4 + "log" 3 = 11.
        EXPECT_EQ(f.size(), 11);
        f.setPosition(0);
        EXPECT_EQ(readInt32(f), 1258);  // read after write
        // After reading 4 bytes the position is 4, so this replaces the text count 3 with 7; the
        // file is still 11 bytes until the double makes it 19.
        writeInt32(f, 7);               // overwrite the count, write after read
        f.seek(0, TSeekOrigin::soEnd);
        writeDouble(f, 0.5);
        f.close();
    }
    TFileStream r(path, TFileMode::fmOpenRead);
    EXPECT_EQ(r.size(), 19);
    EXPECT_EQ(readInt32(r), 1258);
    EXPECT_EQ(readInt32(r), 7);
    EXPECT_EQ(readBytes(r, 3), "log");
    EXPECT_EQ(readDouble(r), 0.5);
    expectError([&] { readByte(r); }, "Stream read error");
    expectError([&] { writeByte(r, 1); }, "Stream write error");  // opened read-only

    TMemoryStream m;
    // loadFromFile and saveToFile must copy the file byte for byte, which the reload of the copy
    // checks.
    m.loadFromFile(path);
    EXPECT_EQ(m.size(), 19);
    m.saveToFile(dir_ + "copy.bin");
    TMemoryStream back;
    back.loadFromFile(dir_ + "copy.bin");
    EXPECT_EQ(back.bytes(), m.bytes());
}

TEST_F(PlatformStreamFile, OpenFailuresNameTheFile) {
    // Each message names the full path and ends with the system error text; the third case opens
    // the directory itself.
    expectError([&] { TFileStream(dir_ + "none.bin", TFileMode::fmOpenRead); },
                "Cannot open file \"" + dir_ + "none.bin\": No such file or directory");
    expectError([&] { TFileStream(dir_ + "no/dir.bin", TFileMode::fmCreate); },
                "Cannot create file \"" + dir_ + "no/dir.bin\": No such file or directory");
    expectError([&] { TFileStream(dir_, TFileMode::fmOpenRead); },
                "Cannot open file \"" + dir_ + "\": Is a directory");
}

// /dev/full opens, but every write to it fails for lack of space, so the error can appear only
// when the buffer is flushed.
TEST(PlatformStream, FullDiskSurfacesAsWriteError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TFileStream f("/dev/full", TFileMode::fmOpenReadWrite);
    writeInt32(f, 1);  // buffered
    expectError([&] { f.flush(); }, "Stream write error");
}

}  // namespace
}  // namespace qdat
