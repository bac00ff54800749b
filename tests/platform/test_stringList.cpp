/*
 * Checks TStringList, an indexed list of strings that each carry an optional pointer. The tests
 * cover splitting and joining text at line ends, writing and reading comma text with quoting,
 * ASCII case-insensitive lookup, pointers attached without ownership, and bounds errors raised as
 * EQdatError with the index in the message. itemsOf and listOf convert between a list and a vector
 * so that cases can be compared as plain vectors.
 */
#include "platform/platform_stringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace qdat {
namespace {

std::vector<std::string> itemsOf(const TStringList& l) {
    std::vector<std::string> v;
    for (int i = 0; i < l.count(); ++i) v.push_back(l[i]);
    return v;
}

TStringList listOf(const std::vector<std::string>& items) {
    TStringList l;
    for (const auto& s : items) l.add(s);
    return l;
}

using V = std::vector<std::string>;

// CR, LF and CR LF each end one line, and a final break adds no empty item: "a\r\r\nb" is a CR and
// then a CR LF, so there are two breaks and one empty line.
TEST(PlatformStringList, LineSplittingAtCrLfAndCrLf) {
    const std::vector<std::pair<std::string, V>> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"\n\ra", {"", "", "a"}},  // LF CR is two breaks
    };
    for (const auto& [text, items] : cases) {
        TStringList l;
        // The stale item shows that setText replaces the contents instead of appending.
        l.add("old");
        l.setText(text);
        EXPECT_EQ(itemsOf(l), items) << text;
    }
    // text() ends every item with LF, the last one included.
    EXPECT_EQ(listOf({"a", "", "b"}).text(), "a\n\nb\n");
}

TEST(PlatformStringList, CommaTextWriting) {
    // An item is quoted when it holds a blank, comma, quote or control byte, with inner quotes
    // doubled; a lone empty item is quoted so that it differs from the empty list, while two empty
    // items give just ",". Bytes of 0x80 and above need no quotes.
    const std::vector<std::pair<V, std::string>> cases = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"a", ""}, "a,"},
        {{"K40", "U238", "Th232"}, "K40,U238,Th232"},
        {{"two words", "x"}, "\"two words\",x"},
        {{"a,b"}, "\"a,b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"\x01"}, "\"\x01\""},
        {{"{\"k\":1}"}, "\"{\"\"k\"\":1}\""},
        {{"caf\xC3\xA9"}, "caf\xC3\xA9"},
    };
    for (const auto& [items, text] : cases) EXPECT_EQ(listOf(items).commaText(), text) << text;
}

TEST(PlatformStringList, CommaTextReading) {
    // Unquoted items end at a comma, blank or line break. A trailing comma adds an empty last
    // item, a closing quote ends the item so "\"a\"b" gives two, and an unclosed quote takes the
    // rest of the text.
    const std::vector<std::pair<std::string, V>> cases = {
        {"", {}},
        {"   ", {}},
        {"\"\"", {""}},
        {"a,b", {"a", "b"}},
        {"a b", {"a", "b"}},  // unquoted items split at blanks
        {"  a ,  b  ", {"a", "b"}},
        {"a,", {"a", ""}},
        {"a, ", {"a", ""}},
        {"a,,b", {"a", "", "b"}},
        {",", {"", ""}},
        {",a", {"", "a"}},
        {"\"two words\",x", {"two words", "x"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"a\"b", {"a", "b"}},
        {"\"unclosed, text", {"unclosed, text"}},
        {"a\r\nb", {"a", "b"}},
    };
    for (const auto& [text, items] : cases) {
        TStringList l;
        l.add("old");
        l.setCommaText(text);
        EXPECT_EQ(itemsOf(l), items) << text;
    }
}

TEST(PlatformStringList, CommaTextRoundTrips) {
    // Each case must survive commaText and then setCommaText unchanged, including empty items at
    // either end and items that need quoting.
    const std::vector<V> cases = {
        {}, {""}, {"", ""}, {"a", ""}, {"", "a"}, {"x y", "\"q\"", "c,d", ""},
        {"[{\"FToolDiameter\":0.05}]", "line two"}, {"\x1F", " "},
    };
    for (const auto& items : cases) {
        TStringList l;
        l.setCommaText(listOf(items).commaText());
        EXPECT_EQ(itemsOf(l), items) << listOf(items).commaText();
    }
}

TEST(PlatformStringList, LookupIgnoresAsciiCaseUnlessCaseSensitive) {
    TStringList l;
    l.add("Latitude");
    l.add("Stab");
    l.add("stab");
    // indexOf returns the first whole-string match or -1; a prefix such as "Lat" does not match.
    EXPECT_EQ(l.indexOf("STAB"), 1);  // first match
    EXPECT_EQ(l.indexOf("latitude"), 0);
    EXPECT_EQ(l.indexOf("Lat"), -1);
    EXPECT_EQ(l.indexOf(""), -1);
    l.setCaseSensitive(true);
    EXPECT_EQ(l.indexOf("stab"), 2);
    EXPECT_EQ(l.indexOf("STAB"), -1);

    TStringList u;
    u.add("\xC3\xA9");  // only ASCII letters fold
    EXPECT_EQ(u.indexOf("\xC3\x89"), -1);
}

TEST(PlatformStringList, ObjectsAreAttachedNotOwned) {
    int a = 1, b = 2;
    TStringList l;
    EXPECT_EQ(l.add("first", &a), 0);
    EXPECT_EQ(l.add("second"), 1);
    // Inserting at an index shifts the later items up; an index equal to count(), here 3, appends.
    l.insert(1, "between", &b);
    l.insert(3, "last");
    EXPECT_EQ(itemsOf(l), (V{"first", "between", "second", "last"}));
    EXPECT_EQ(l.objectAs<int>(0), &a);
    EXPECT_EQ(l.objectAs<int>(1), &b);
    EXPECT_EQ(l.object(2), nullptr);
    EXPECT_EQ(l.indexOfObject(&b), 1);
    l.setObject(2, &a);
    // Erasing index 0 shifts every item down, so "second", now pointing to a, moves to index 1.
    l.erase(0);
    EXPECT_EQ(l.indexOfObject(&a), 1);
    l.set(0, "renamed");
    EXPECT_EQ(l[0], "renamed");

    TStringList copy;
    copy.addStrings(l);
    EXPECT_EQ(copy, l);
    l.clear();
    EXPECT_TRUE(l.empty());
    // Clearing drops the pointers only and leaves the objects untouched.
    EXPECT_EQ(a, 1);
}

TEST(PlatformStringList, IndexOutOfBoundsRaises) {
    TStringList l;
    l.add("only");
    const auto expectMessage = [](auto fn, const std::string& text) {
        try {
            fn();
            ADD_FAILURE() << "no error for " << text;
        } catch (const EQdatError& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    expectMessage([&] { (void)l.get(1); }, "List index out of bounds (1)");
    expectMessage([&] { (void)l.object(-1); }, "List index out of bounds (-1)");
    expectMessage([&] { l.set(5, "x"); }, "List index out of bounds (5)");
    expectMessage([&] { l.erase(1); }, "List index out of bounds (1)");
    // insert accepts indexes up to count(), so 2 is the first one refused when the count is 1.
    expectMessage([&] { l.insert(2, "x"); }, "List index out of bounds (2)");
    expectMessage([&] { l.setObject(3, nullptr); }, "List index out of bounds (3)");
    EXPECT_EQ(l.count(), 1);
}

}  // namespace
}  // namespace qdat
