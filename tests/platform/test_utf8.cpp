/*
 * Checks the UTF-8 decoder, encoder and repair against fixed byte strings. Well-formed sequences
 * of one to four bytes must decode to their code point and byte length. Ill-formed ones must yield
 * replacementCharacter and the length of the part consumed.
 */
#include "platform/platform_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qdat {
namespace {

TEST(UTF8, DecodesWellFormedAndStopsIllFormedWhereTheyBreak) {
    struct Case {
        std::string bytes;
        uint32_t codePoint;
        size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"a", 'a', 1, true},
        {"\xC3\xA9", 0xE9, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        // ill-formed: the maximal part that could have begun a sequence
        {"\xE2\x82x", replacementCharacter, 2, false},
        {"\xF0\x9F\x98", replacementCharacter, 3, false},
        {"\x80", replacementCharacter, 1, false},
        {"\xC0\xAF", replacementCharacter, 1, false},           // overlong
        {"\xED\xA0\x80", replacementCharacter, 1, false},       // surrogate
        {"\xF4\x90\x80\x80", replacementCharacter, 1, false},   // above U+10FFFF
    };
    for (const Case& c : cases) {
        // Each case decodes from offset 0. An overlong form, a surrogate or a value above the top
        // code point consumes only its lead byte. A cut-off sequence consumes every byte that
        // could still have begun it: two for the first case, three for the second.
        const TUTF8Char decoded = decodeUTF8(c.bytes, 0);
        EXPECT_EQ(decoded.codePoint, c.codePoint) << c.bytes;
        EXPECT_EQ(decoded.length, c.length) << c.bytes;
        EXPECT_EQ(decoded.valid, c.valid) << c.bytes;
    }
}

TEST(UTF8, EncodesAndRepairsByteByByte) {
    std::string out;
    for (uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) appendUTF8(out, cp);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(repairUTF8(out), out);
    // Every byte of an ill-formed part becomes one U+FFFD.
    EXPECT_EQ(repairUTF8("\xE2\x82x\xFF"), "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qdat
