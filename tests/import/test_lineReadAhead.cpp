// Lines read ahead on worker threads reach the importer as if it had read them itself: same
// text, same order, same reader position, and the preparation of each line as done in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "import/unit_lineReadAhead.h"
#include "platform/platform_textReader.h"

namespace qdat {
namespace {

// Many batches' worth of lines of every kind: ordinary ones of two sensors, others, empty
// lines, CR LF and CR line ends, and one line far longer than a reader buffer.
std::string mixedText() {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        switch (i % 7) {
            case 0: text += "[{\"id\":" + std::to_string(i) + ",\"eID\":\"GPS_1\",\"vT\":" + std::to_string(1000 + i) +
                            ",\"v\":{\"Lat\":46.5,\"hDOP\":1}}]\n"; break;
            case 1: text += "[{\"id\":" + std::to_string(i) + ",\"eID\":\"SPEC_1\",\"vT\":5,\"v\":{\"Spectrum\":[" +
                            std::to_string(i) + ",0,7],\"Livetime\":0.98}}]\r\n"; break;
            case 2: text += "\n"; break;
            case 3: text += "[{\"eID\":\"MARKER\",\"vT\":9,\"v\":{\"type\":\"startStop\",\"value\":\"stop\"}}]\r"; break;
            case 4: text += "not json at all\n"; break;
            case 5: text += "[{\"id\":1,\"eID\":\"S\",\"vT\":1,\"v\":{\"a\":1e5}}]\n"; break;  // left to the parser
            default: text += "[{\"id\":2,\"eID\":\"S\",\"vT\":2,\"v\":{\"a\":[" + std::string(3000, '1') + "]}}]\n";
        }
    }
    return text;
}

struct TExpectedLine {
    std::string text;
    uint64_t position;
    bool ordinary;
    std::string eId;
    size_t members;
};

std::vector<TExpectedLine> readInPlace(const std::string& text) {
    TMemoryInputStream stream(text);
    TTextReader reader(stream);
    std::vector<TExpectedLine> lines;
    std::string line;
    TOrdinaryMeasurement parts;
    while (reader.readLine(line)) {
        const bool ordinary = !line.empty() && readOrdinaryMeasurement(line, parts);
        lines.push_back({line, reader.position(), ordinary, ordinary ? std::string(parts.eId) : "",
                         ordinary ? parts.members.size() : 0});
    }
    return lines;
}

TEST(LineReadAhead, HandsOverEveryLineInOrderAsReadInPlace) {
    const std::string text = mixedText();
    const std::vector<TExpectedLine> expected = readInPlace(text);
    for (const unsigned workers : {0u, 1u, 2u, 5u}) {
        for (const TLinePreparation preparation :
             {TLinePreparation::lpNone, TLinePreparation::lpScan, TLinePreparation::lpRead}) {
            SCOPED_TRACE("workers " + std::to_string(workers) + ", preparation " +
                         std::to_string(static_cast<int>(preparation)));
            TMemoryInputStream stream(text);
            TTextReader reader(stream);
            TLineReadAhead lines(reader, preparation, workers);
            // Let the workers run ahead, so that batches wait in whatever order they got ready.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            size_t n = 0;
            while (TPreparedLine* line = lines.next()) {
                ASSERT_LT(n, expected.size());
                const TExpectedLine& want = expected[n++];
                ASSERT_EQ(line->text, want.text);
                EXPECT_EQ(line->position, want.position);
                if (preparation == TLinePreparation::lpNone) {
                    EXPECT_FALSE(line->ordinary);
                    continue;
                }
                ASSERT_EQ(line->ordinary, want.ordinary) << line->text;
                if (!want.ordinary) continue;
                EXPECT_EQ(line->parts.eId, want.eId);
                if (preparation == TLinePreparation::lpRead) {
                    EXPECT_EQ(line->parts.members.size(), want.members);
                }
            }
            EXPECT_EQ(n, expected.size());
            EXPECT_EQ(lines.next(), nullptr);  // and stays at the end
        }
    }
}

TEST(LineReadAhead, StopsWhenLeftHalfWay) {
    const std::string text = mixedText() + mixedText();
    TMemoryInputStream stream(text);
    TTextReader reader(stream);
    {
        TLineReadAhead lines(reader, TLinePreparation::lpRead, 2);
        for (int i = 0; i < 3; ++i) ASSERT_NE(lines.next(), nullptr);
    }  // must return, with the workers blocked for free batches
}

// Serves `good` bytes of text, then fails as a broken disk would.
class TFailingBuffer : public std::streambuf {
public:
    explicit TFailingBuffer(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("device gone"); }

private:
    std::string text_;
};

TEST(LineReadAhead, AStreamFailureArrivesAfterTheLinesReadBeforeIt) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    for (const unsigned workers : {0u, 2u}) {
        TFailingBuffer buffer(text);
        std::istream stream(&buffer);
        stream.exceptions(std::ios::badbit);  // let the failure through
        TTextReader reader(stream);
        TLineReadAhead lines(reader, TLinePreparation::lpScan, workers);
        size_t n = 0;
        try {
            while (TPreparedLine* line = lines.next()) {
                ASSERT_EQ(line->text, "line " + std::to_string(n));
                ++n;
            }
            ADD_FAILURE() << "the failure was not raised";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "device gone");
        }
        // Every whole 4096-byte block was read; the line cut by the failure is not handed out.
        const size_t blockEnd = text.size() / TTextReader::bufferSize * TTextReader::bufferSize;
        EXPECT_EQ(n, static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(blockEnd), '\n')));
    }
}

}  // namespace
}  // namespace qdat
