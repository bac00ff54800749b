/*
 * Checks the JSON string escapers. Each table row gives a rule, an escaper expected to apply it or
 * not, an input and the escaped result. The rows pair each rule with an escaper that applies it
 * and one that leaves it out. A final check shows that appendQuoted escapes its text and wraps it
 * in double quotes.
 */
#include "platform/platform_jsonEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace qdat {
namespace {

// Each rule once, with an escaper that has it and one that has not.
TEST(JSONEscape, EachRuleOnItsOwn) {
    struct Case {
        const char* rule;
        // Held by reference: the escapers are named objects that outlive the table.
        const TJSONEscaper& escaper;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"quotes and backslashes", jeModelText, "a\"b\\c", "a\\\"b\\\\c"},
        {"JSON text keeps them", jeASCIIText, "{\"a\":\"\\\\\"}", "{\"a\":\"\\\\\"}"},
        {"solidus", jeStrictJSON, "a/b", "a\\/b"},
        {"no solidus", jePlainJSON, "a/b", "a/b"},
        {"structural", jeProjectCalibration, "{[a]:b,c}", "\\u007B\\u005Ba\\u005D\\u003Ab\\u002Cc\\u007D"},
        {"no structural", jePlainJSON, "{[a]:b,c}", "{[a]:b,c}"},
        {"controls", jePlainJSON, "\b\t\n\f\r\x01\x1F\x7F", "\\b\\t\\n\\f\\r\\u0001\\u001F\x7F"},
        {"no controls", jeModelText, "\t\x01", "\t\x01"},
        {"non-ASCII kept", jePlainJSON, "\xC3\xA9\xF0\x9F\x98\x80\xE2\x82", "\xC3\xA9\xF0\x9F\x98\x80\xE2\x82"},
        {"non-ASCII as \\u", jeStrictJSON, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\\u00E9\\u20AC\\uD83D\\uDE00"},
        {"ill-formed as \\uFFFD", jeASCIIText, "a\xE2\x82" "b\xFF", "a\\uFFFDb\\uFFFD"},
        {"non-ASCII as ?", jeProjectText, "\xC2\xB5Sv \xF0\x9F\x98\x80", "?Sv ?"},
        {"ill-formed as ?", jeProjectText, "a\xE2\x82" "b\xFF", "a?b?"},
    };
    for (const Case& c : cases) {
        // The leading "x" shows that append adds to the buffer and keeps what is already there.
        std::string out = "x";
        c.escaper.append(out, c.text);
        EXPECT_EQ(out, "x" + c.expected) << c.rule;
    }
    std::string quoted;
    // The quote inside is escaped and the whole is wrapped, so a" becomes "a\"".
    jeStrictJSON.appendQuoted(quoted, "a\"");
    EXPECT_EQ(quoted, "\"a\\\"\"");
}

}  // namespace
}  // namespace qdat
