// Lines read ahead on worker threads reach the importer as if it had read them itself: same
// text, same order, same reader position, and the preparation of each line as done in place.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "import/unit_lineReadAhead.h"
#include "platform/failing_stream.h"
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

// Left after a few lines, with the workers blocked for free batches, the read-ahead must stop
// them and return (bounded here, so that a hang fails instead of waiting for the test
// timeout). The workers read whole lines only, no further than the batches in flight, and
// leave the reader to its owner: it goes on with the next line, up to the end.
TEST(LineReadAhead, StopsWhenLeftHalfWay) {
    constexpr int lineCount = 20000;
    constexpr unsigned workers = 2;
    struct TState {
        std::string text;
        std::unique_ptr<TMemoryInputStream> stream;
        std::unique_ptr<TTextReader> reader;
        std::vector<std::string> after;  // lines the reader gives once the read-ahead is gone
    };
    auto state = std::make_shared<TState>();
    for (int i = 0; i < lineCount; ++i) state->text += "line " + std::to_string(i) + "\n";
    state->stream = std::make_unique<TMemoryInputStream>(state->text);
    state->reader = std::make_unique<TTextReader>(*state->stream);
    auto done = std::make_shared<std::promise<std::vector<std::string>>>();
    std::future<std::vector<std::string>> handedOut = done->get_future();
    // Owns what it touches, so that it may be left running if it hangs.
    std::thread([state, done] {
        std::vector<std::string> taken;
        {
            TLineReadAhead lines(*state->reader, TLinePreparation::lpRead, workers);
            for (int i = 0; i < 3; ++i)
                if (TPreparedLine* line = lines.next()) taken.push_back(line->text);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the workers block
        }
        std::string line;
        while (state->reader->readLine(line)) state->after.push_back(line);
        done->set_value(taken);
    }).detach();
    ASSERT_EQ(handedOut.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read-ahead did not stop";
    EXPECT_EQ(handedOut.get(), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
    ASSERT_FALSE(state->after.empty());
    const int first = std::stoi(state->after.front().substr(5));
    // At most two batches per worker and the one taken were read ahead.
    EXPECT_GE(first, 3);
    EXPECT_LE(first, static_cast<int>((2 * workers + 1) * 256));
    ASSERT_EQ(state->after.size(), static_cast<size_t>(lineCount - first));
    for (size_t i = 0; i < state->after.size(); ++i)
        ASSERT_EQ(state->after[i], "line " + std::to_string(first + static_cast<int>(i)));
}

// A failing stream's error reaches the importer after the lines read before it: its bad
// state as the reader's "Read error", or the exception itself when the stream lets it through.
TEST(LineReadAhead, AStreamFailureArrivesAfterTheLinesReadBeforeIt) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    for (const bool passFailure : {false, true}) {
        for (const unsigned workers : {0u, 2u}) {
            SCOPED_TRACE("pass " + std::to_string(passFailure) + ", workers " + std::to_string(workers));
            test::TFailingStream stream(text, [] { throw std::runtime_error("device gone"); }, passFailure);
            TTextReader reader(stream);
            TLineReadAhead lines(reader, TLinePreparation::lpScan, workers);
            size_t n = 0;
            try {
                while (TPreparedLine* line = lines.next()) {
                    ASSERT_EQ(line->text, "line " + std::to_string(n));
                    ++n;
                }
                ADD_FAILURE() << "the failure was not raised";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), passFailure ? "device gone" : "Read error");
            }
            // Every whole 4096-byte block was read; the line cut by the failure is not handed out.
            const size_t blockEnd = text.size() / TTextReader::bufferSize * TTextReader::bufferSize;
            EXPECT_EQ(n, static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(blockEnd), '\n')));
        }
    }
}

// Bytes the heap has handed out and not had back, mapped chunks included.
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A survey's mix, one spectrum line of 512 channels to five short lines: the batches in
// flight hold about what their own lines take, not every slot the longest line's text and
// channels, which the slots would gather as spectrum lines pass through each of them.
TEST(LineReadAhead, HoldsAboutWhatItsLinesInFlightTake) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's heap does not report its use";
#endif
    std::string spectrum = "[{\"id\":1,\"eID\":\"SPECTRO_1\",\"vT\":5,\"v\":{\"Spectrum\":[";
    for (int c = 0; c < 512; ++c) spectrum += (c == 0 ? "" : ",") + std::to_string(c % 40);
    spectrum += "],\"Livetime\":0.98}}]\n";
    const std::string gps = "[{\"id\":0,\"eID\":\"GPS\",\"vT\":1718179200000,\"v\":{\"Date\":1718179200000,"
                            "\"Lat\":46.8999977,\"Lon\":8.2000063,\"Height\":59.557,\"noSat\":9,\"hDOP\":1.00}}]\n";
    std::string text;
    for (int i = 0; i < 12000; ++i) text += i % 6 == 0 ? spectrum : gps;
    constexpr unsigned workers = 2;
    constexpr size_t linesInFlight = (2 * workers + 1) * 256;
    // What those lines take themselves: their text, and the channels of the spectra.
    const size_t linesTake = linesInFlight / 6 * (spectrum.size() + 512 * sizeof(float)) + linesInFlight * gps.size();

    TMemoryInputStream stream(text);
    TTextReader reader(stream);
    const size_t before = heapInUse();
    size_t held = 0;
    {
        TLineReadAhead lines(reader, TLinePreparation::lpRead, workers);
        size_t n = 0;
        while (TPreparedLine* line = lines.next()) {
            ASSERT_EQ(line->text + "\n", n % 6 == 0 ? spectrum : gps);
            ASSERT_EQ(line->parts.elements.size(), n % 6 == 0 ? 512u : 0u);
            ++n;
        }
        EXPECT_EQ(n, 12000u);
        held = heapInUse() - before;
    }
    // The member lists and the spare buffers come on top; every slot holding a spectrum
    // line's worth would be five times what the lines take.
    EXPECT_LT(held, 2 * linesTake) << "lines in flight take " << linesTake;
}

}  // namespace
}  // namespace qdat
