/*
 * Tests for the text encoding, the byte scrambler and the key settings. encodeText6 writes 6-bit
 * fields without padding, and decodeText6 reverses it. scrambleBytes chains the key through each
 * output byte. encryptString scrambles and then encodes, and decryptString reverses both. The keys
 * and the scramble schedule have defaults that environment variables can override. These are read
 * once per process, so the override tests run in child processes.
 */
#include "platform/platform_encrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace qdat {
namespace {

std::string allBytes(size_t n) {
    std::string s(n, '\0');
    // Since 131 is odd, any 256 consecutive positions hold all 256 byte values.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

TEST(GammatoolsEncrypt, TextEncodingTakesFieldsFromLowEndWithoutPadding) {
    // Three bytes become four characters, while one or two leftover bytes become two or three
    // characters, with no padding.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"a", "hB"},          {"ab", "hJG"},
        {"abc", "hJ2Y"},  {"abcd", "hJ2YkB"},   {std::string("\0\0\0", 3), "AAAA"},
        {"\xFF\xFF\xFF", "////"}, {"\xFF", "/D"}, {"\xFF\xFF", "//P"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encodeText6(bytes), text) << text;
        EXPECT_EQ(decodeText6(text), bytes) << text;
    }
}

TEST(GammatoolsEncrypt, DecodingIgnoresLoneLastCharacterAndForeignCharacters) {
    // A single leftover character cannot complete a byte, so it is dropped. The same happens to a
    // fifth character or a trailing newline.
    EXPECT_EQ(decodeText6("h"), "");
    EXPECT_EQ(decodeText6("hJ2Yk"), "abc");
    EXPECT_EQ(decodeText6("hJ2Y\n"), "abc");
    // A character outside the alphabet decodes like "A", which gives zero bits (as "AAAA" shows
    // above). So "!!!!" gives three zero bytes, and "=" in place of "J" matches "A".
    EXPECT_EQ(decodeText6("!!!!"), std::string(3, '\0'));
    EXPECT_EQ(decodeText6("h=2Y"), decodeText6("hA2Y"));
    EXPECT_EQ(decodeText6(std::string("\x80\xFF", 2)), std::string(1, '\0'));
}

TEST(GammatoolsEncrypt, KeyAdvancesWithScrambledByte) {
    // Worked by hand: out = in ^ hi(k); k = ((out + k) * M + A) mod 65536.
    struct Case {
        TScrambleSchedule schedule;
        uint16_t key;
        std::string plain, scrambled;
    };
    const std::vector<Case> cases = {
        // out0 = 0x10^0x01 = 0x11; k = (0x113*3+5) = 0x033E; out1 = 0x20^0x03 = 0x23
        {{3, 5}, 0x0102, "\x10\x20", "\x11\x23"},
        // out0 = 0xFF; k = (65790*65535 + 0x1234) mod 65536 = 0x1136; out1 = 0x11
        {{0xFFFF, 0x1234}, 0xFFFF, std::string(2, '\0'), "\xFF\x11"},
    };
    for (const auto& c : cases) {
        std::string bytes = c.plain;
        scrambleBytes(bytes, c.key, c.schedule);
        EXPECT_EQ(bytes, c.scrambled);
        unscrambleBytes(bytes, c.key, c.schedule);
        EXPECT_EQ(bytes, c.plain);
        // encryptString with an explicit schedule equals encoding the scrambled bytes.
        EXPECT_EQ(encryptString(c.plain, c.key, c.schedule), encodeText6(c.scrambled));
    }
}

TEST(GammatoolsEncrypt, OnlyLengthModulo65536BytesAreScrambled) {
    const uint16_t key = 0xA55A;
    const std::string big = allBytes(65536);
    // With 65536 bytes, the length mod 65536 is 0, so no byte is scrambled and the result is the
    // plain encoding.
    EXPECT_EQ(encryptString(big, key), encodeText6(big));

    std::string bigger = allBytes(65537);
    std::string expected = bigger;
    // With 65537 bytes, only the first byte is scrambled, XORed with the key's high byte 0xA5.
    expected[0] = static_cast<char>(static_cast<uint8_t>(expected[0]) ^ 0xA5);
    EXPECT_EQ(decodeText6(encryptString(bigger, key)), expected);
    EXPECT_EQ(decryptString(encryptString(bigger, key), key), bigger);
}

TEST(GammatoolsEncrypt, DecryptUndoesEncryptForEveryLengthAndKey) {
    // The lengths cover every remainder of 3 near the start, and both sides of the 65536 boundary.
    const std::vector<size_t> lengths = {0, 1, 2, 3, 4, 5, 6, 7, 255, 65535, 65536, 65537, 300001};
    std::vector<uint16_t> keys = {0, 1, 0x00FF, 0xFF00, 0xFFFF, calibrationKey()};
    keys.insert(keys.end(), importerKeys().begin(), importerKeys().end());
    keys.insert(keys.end(), fixerKeys().begin(), fixerKeys().end());
    for (size_t n : lengths) {
        const std::string plain = allBytes(n);
        for (uint16_t k : keys) {
            const std::string scrambled = encryptString(plain, k);
            ASSERT_EQ(decryptString(scrambled, k), plain) << n << " " << k;
        }
    }
    const std::string json = R"({"FToolDiameter":0.05,"name":"probe"})";
    // Decrypting with a different key does not restore the text.
    EXPECT_NE(decryptString(encryptString(json, 0x1111), 0x2222), json);
}

TEST(GammatoolsEncrypt, KeySettingParsers) {
    // Decimal, or hex with 0x/0X, is accepted, with surrounding whitespace and leading zeros
    // allowed. Signs, trailing junk, inner spaces, values above 65535 and overflowing input all
    // give no value.
    const std::vector<std::pair<std::string, std::optional<uint16_t>>> single = {
        {"0", 0},        {"65535", 65535},  {"0x5C3E", 0x5C3E}, {"0XffFF", 0xFFFF},
        {" 12\t", 12},   {"007", 7},        {"65536", {}},      {"0x10000", {}},
        {"-1", {}},      {"+1", {}},        {"0x", {}},         {"", {}},
        {"abc", {}},     {"12a", {}},       {"0x1g", {}},       {"1 2", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& [text, value] : single) EXPECT_EQ(parseKeySetting(text), value) << text;

    using List = std::optional<std::vector<uint16_t>>;
    // Entries are comma-separated with optional spaces. An empty entry or an out-of-range entry
    // rejects the whole list.
    const std::vector<std::pair<std::string, List>> lists = {
        {"1,2", std::vector<uint16_t>{1, 2}},
        {"0x10, 20", std::vector<uint16_t>{16, 20}},
        {"7", std::vector<uint16_t>{7}},
        {"1,", {}}, {",", {}}, {"", {}}, {"1,,2", {}}, {"1,70000", {}},
    };
    for (const auto& [text, value] : lists) EXPECT_EQ(parseKeyListSetting(text), value) << text;
}

TEST(GammatoolsEncrypt, DefaultKeyTablesFitTheirUse) {
    // Skipped if any override is set, since the tables checked are the defaults.
    for (const char* name : {"QDAT_CALIBRATION_KEY", "QDAT_IMPORT_KEYS", "QDAT_FIXER_KEYS"})
        if (std::getenv(name) != nullptr) GTEST_SKIP() << name << " is set";
    const auto& imp = importerKeys();
    const auto& fix = fixerKeys();
    EXPECT_EQ(imp.size(), 2u);
    ASSERT_EQ(fix.size(), 2u);
    // A bare calibration record the fixer recognises must be readable as a calibration string,
    // and the importer must not mistake such a record for an encrypted file.
    EXPECT_EQ(fix[0], calibrationKey());
    EXPECT_EQ(std::count(imp.begin(), imp.end(), calibrationKey()), 0);
}

// The settings are read once per process, so each override runs in a fresh child process.
void expectSettingInChild(const char* name, const char* value, bool (*check)()) {
    // The threadsafe style re-runs the test binary for the child, so the child reads its settings
    // fresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv(name, value, 1);
            std::exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << name << "=" << value;
}

TEST(GammatoolsEncrypt, EnvironmentOverridesAndInvalidFallsBack) {
    expectSettingInChild("QDAT_CALIBRATION_KEY", "0x1234", [] { return calibrationKey() == 0x1234; });
    // An unparsable value falls back to the default calibration key.
    expectSettingInChild("QDAT_CALIBRATION_KEY", "oops", [] { return calibrationKey() == 0x5C3E; });
    expectSettingInChild("QDAT_IMPORT_KEYS", "1,2", [] {
        return importerKeys() == std::vector<uint16_t>{1, 2};
    });
    expectSettingInChild("QDAT_IMPORT_KEYS", "1,x", [] {
        // A list with a bad entry falls back wholly to the default table, not to its valid part.
        return importerKeys() == std::vector<uint16_t>{0x1B7A, 0xE04D};
    });
    expectSettingInChild("QDAT_FIXER_KEYS", "0x10,0x20", [] {
        return fixerKeys() == std::vector<uint16_t>{16, 32};
    });
    expectSettingInChild("QDAT_CALIBRATION_KEY", "77", [] {
        return fixerKeys().front() == 77;  // the fixer's default table follows the key
    });
    expectSettingInChild("QDAT_SCRAMBLE_M", "3", [] {
        // Setting only M keeps the default A, and the parameterless encryptString uses this
        // process schedule.
        return scrambleSchedule().m == 3 && scrambleSchedule().a == 0x3A71 &&
               encryptString("\x10\x20", 0x0102) ==
                   encryptString("\x10\x20", 0x0102, TScrambleSchedule{3, 0x3A71});
    });
    // A value above 65535 for A is rejected, leaving the default.
    expectSettingInChild("QDAT_SCRAMBLE_A", "70000", [] { return scrambleSchedule().a == 0x3A71; });
}

}  // namespace
}  // namespace qdat
