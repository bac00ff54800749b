#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/failing_stream.h"
#include "platform/platform_error.h"
#include "platform/platform_textReader.h"

using namespace qdat;

namespace {

std::vector<std::string> readAll(const std::string& bytes) {
    TMemoryInputStream stream(bytes);
    TTextReader reader(stream);
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line)) lines.push_back(line);
    EXPECT_TRUE(reader.endOfStream());
    return lines;
}

std::string utf16(const std::u16string& text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(TextReaderLines, SplitsAtEveryLineEnd) {
    struct Case {
        std::string input;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"\n\nx\n", {"", "", "x"}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(readAll(c.input), c.expected) << "input: " << c.input;
}

TEST(TextReaderLines, LineEndsAndLinesAcrossBlockBoundaries) {
    // CR as the last byte of the first block, LF as the first byte of the next: one line end.
    std::string first(TTextReader::bufferSize - 1, 'x');
    EXPECT_EQ(readAll(first + "\r\nnext\n"), (Lines{first, "next"}));
    // CR at the block end followed by a non-LF: still one line end, nothing lost.
    EXPECT_EQ(readAll(first + "\rnext"), (Lines{first, "next"}));
    // A CR ending the stream exactly at the block end.
    EXPECT_EQ(readAll(first + "\r"), (Lines{first}));
    // A line far longer than the buffer.
    const std::string longLine(3 * TTextReader::bufferSize + 17, 'y');
    EXPECT_EQ(readAll("a\n" + longLine + "\nb"), (Lines{"a", longLine, "b"}));
}

// Asking ahead whether the next line is short changes nothing of what is read, whatever the
// window and wherever lines and blocks end; the answer is true only for a line that short.
TEST(TextReaderLines, AskingAheadLeavesTheLinesAsTheyAre) {
    std::string text;
    for (int i = 0; i < 600; ++i) {
        // Now and then a CR LF split across two blocks.
        const size_t toBlockEnd = TTextReader::bufferSize - 1 - text.size() % TTextReader::bufferSize;
        text += std::string(i % 11 == 0 ? toBlockEnd : static_cast<size_t>(i * 37 % 700), static_cast<char>('a' + i % 26));
        text += i % 5 == 0 ? "\r\n" : i % 7 == 0 ? "\r" : "\n";
    }
    const Lines expected = readAll(text);
    for (const size_t window : {size_t{0}, size_t{1}, size_t{64}, size_t{512}, size_t{5000}}) {
        TMemoryInputStream stream(text);
        TTextReader reader(stream);
        Lines lines;
        std::string line;
        for (;;) {
            const bool fits = reader.nextLineEndsWithin(window);
            if (!reader.readLine(line)) break;
            if (fits) {
                EXPECT_LE(line.size(), window) << lines.size();
            }
            lines.push_back(line);
        }
        EXPECT_EQ(lines, expected) << "window " << window;
    }
}

TEST(TextReaderEncoding, ByteOrderMarks) {
    EXPECT_EQ(readAll("\xEF\xBB\xBF[1]\n\xC3\xA9"), (Lines{"[1]", "\xC3\xA9"}));
    // "é" and U+1F600 (a surrogate pair) with CR LF, in both byte orders.
    const std::u16string text = u"a\u00e9\r\n\U0001F600b";
    const Lines expected = {"a\xC3\xA9", "\xF0\x9F\x98\x80" "b"};
    EXPECT_EQ(readAll(utf16(text, true)), expected);
    EXPECT_EQ(readAll(utf16(text, false)), expected);
    // Unpaired surrogates and an odd trailing byte become U+FFFD.
    std::string broken = utf16(std::u16string{u'x', char16_t(0xD800), u'y', char16_t(0xDC00)}, true) + "z";
    EXPECT_EQ(readAll(broken), (Lines{"x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST(TextReaderEncoding, Utf16UnitsSplitAcrossBlocks) {
    // The BOM shifts the code units so that one of them straddles the block boundary.
    std::u16string text(TTextReader::bufferSize, u'k');
    text[TTextReader::bufferSize / 2 - 2] = char16_t(0xD83D);  // a pair across the boundary
    text[TTextReader::bufferSize / 2 - 1] = char16_t(0xDE00);
    text += u"\r\nend";
    const Lines lines = readAll(utf16(text, true));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "end");
    EXPECT_NE(lines[0].find("\xF0\x9F\x98\x80"), std::string::npos);
    EXPECT_EQ(lines[0].size(), TTextReader::bufferSize - 2 + 4);
}

TEST(TextReaderEncoding, HighBytesWithoutBomKeepTheLine) {
    // Valid UTF-8 passes unchanged; a byte that is not UTF-8 (Latin-1 "é") becomes U+FFFD.
    EXPECT_EQ(readAll("[\"\xC3\xA9\"]\n[\"caf\xE9\"]\n"), (Lines{"[\"\xC3\xA9\"]", "[\"caf\xEF\xBF\xBD\"]"}));
    // Overlong forms and encoded surrogates are not valid UTF-8 either.
    EXPECT_EQ(readAll("\xC0\xAF|\xED\xA0\x80"), (Lines{"\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST(TextReaderStream, PositionAdvancesByBlocksAndRewindRestarts) {
    const std::string data = std::string(5000, 'a') + "\n" + std::string(10, 'b') + "\n";
    TMemoryInputStream stream(data);
    TTextReader reader(stream);
    ASSERT_EQ(reader.streamSize(), data.size());
    EXPECT_EQ(reader.position(), 0u);
    std::string line;
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(reader.position(), data.size());  // two blocks: 4096 + the rest
    ASSERT_TRUE(reader.rewind());
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(line.size(), 5000u);
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(line, std::string(10, 'b'));
    EXPECT_FALSE(reader.readLine(line));

    const std::string small = "x\ny\n";
    TMemoryInputStream smallStream(small);
    TTextReader smallReader(smallStream);
    ASSERT_TRUE(smallReader.readLine(line));
    EXPECT_EQ(smallReader.position(), small.size());
}

TEST(TextReaderStream, MissingFileGivesNoReader) {
    EXPECT_EQ(TTextReader::openFile("/nonexistent/dir/file.json"), nullptr);
}

TEST(TextReaderStream, AReadErrorIsRaisedNotTakenForTheEnd) {
    // Two whole blocks of lines, then a stream that breaks in the third.
    std::string text;
    for (int i = 0; text.size() < 2 * TTextReader::bufferSize + 100; ++i) text += "line " + std::to_string(i) + "\n";
    test::TFailingStream stream(text, [] { throw std::runtime_error("device gone"); }, false);
    TTextReader reader(stream);
    std::string line;
    size_t lines = 0;
    try {
        while (reader.readLine(line)) ++lines;
        FAIL() << "the read error was taken for the end of the stream";
    } catch (const EQdatError& e) {
        EXPECT_STREQ(e.what(), "Read error");
    }
    const size_t blockEnd = 2 * TTextReader::bufferSize;
    EXPECT_EQ(lines, static_cast<size_t>(std::count(text.begin(), text.begin() + blockEnd, '\n')));
    EXPECT_FALSE(reader.readLine(line));  // and stays at its end
}
