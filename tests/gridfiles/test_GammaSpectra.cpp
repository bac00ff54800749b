/*
 * Exercises TGammaSpectra, a collection of gamma spectra, through grouped summing by count and
 * live-time thresholds, combining spectra of different lengths, growing and shrinking the
 * collection, its stream layout and its read errors. Bytes builds expected stream bytes field by
 * field. collection() makes uniform spectra with known totals. written() serializes to a string,
 * so whole streams compare byte for byte. One shared check runs against two TSpectrumChannelSource
 * implementations, one that copies channels out and one that exposes some in place, and expects
 * the same results as spectra that hold their own channels.
 */
#include "gridfiles/Unit_GammaSpectra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <span>
#include <string>
#include <vector>

#include "model/model_testSupport.h"
#include "platform/platform_error.h"
#include "platform/platform_stream.h"

namespace qdat {
namespace {

// Little-endian bytes built field by field, independent of the stream helpers.
struct Bytes {
    // The stream image grows with each call, and every builder returns *this, so calls chain.
    std::string bytes;
    template <class T>
    Bytes& field(T value) {
        // bit_cast copies the object representation unchanged, so a double becomes its eight bytes
        // without any numeric conversion.
        const auto raw = std::bit_cast<std::array<char, sizeof(T)>>(value);
        bytes.append(raw.data(), raw.size());  // the test machine is little-endian
        return *this;
    }
    // Appends one spectrum record: version, time stamp, the floats 1.0 and 0.5, a single byte 1,
    // the channel count, then the channels. That is 25 fixed bytes plus 4 per channel, so {5, 6}
    // takes 33 bytes.
    Bytes& spectrum(int32_t version, double time, std::vector<float> channels) {
        field(version).field(time).field(1.0f).field(0.5f);
        bytes.push_back(1);
        field(static_cast<int32_t>(channels.size()));
        for (float c : channels) field(c);
        return *this;
    }
};

// count spectra of `channels` channels, each with `perChannel` counts per channel and 1 s.
TGammaSpectra collection(int32_t count, int32_t channels, float perChannel) {
    TGammaSpectra spectra;
    spectra.InitSpectra(channels, count);
    for (int32_t i = 0; i < count; ++i) {
        // Time stamps of 45000 + i let a test tell which spectrum a summed group began with.
        spectra.Spectrum(i)->setData(45000.0 + i, 1.0f, TMCASpectrum(channels, perChannel), 1.0f, false);
    }
    return spectra;
}

// Serializes into a memory stream, so two collections can be compared as byte strings.
std::string written(const TGammaSpectra& spectra) {
    TMemoryStream stream;
    spectra.serializeToStream(stream);
    return stream.bytes();
}

TEST(GammaSpectra, SummedGroupsReachBothThresholdsStrictly) {
    // 4000 counts per spectrum in the window: 8000 is below 10000, 12000 is not.
    TGammaSpectra spectra = collection(7, 40, 100.0f);
    std::vector<int32_t> starts;
    std::vector<float> totals;
    // The loop has no increment because getSpectrumSummedTC moves index past the spectra it
    // summed. Each pass therefore records where one group starts, and the loop ends once the last
    // group is taken.
    for (int32_t index = 0; index < spectra.count();) {
        starts.push_back(index);
        // Each spectrum has 40 channels × 100 = 4000 counts. Two spectra give 8000, below 10000,
        // so three are summed to 12000. From index 6 only one spectrum is left, and it comes back
        // alone with 4000.
        auto group = spectra.getSpectrumSummedTC(index, 10000.0f, 0, INT32_MAX, 0.5f);
        totals.push_back(group->getTC(0, INT32_MAX));
        EXPECT_EQ(group->timeStamp, 45000.0 + starts.back()) << "the first spectrum's time stamp";
    }
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 3, 6}));
    // The last group is returned although it stays below the threshold.
    EXPECT_EQ(totals, (std::vector<float>{12000.0f, 12000.0f, 4000.0f}));

    // Exactly the thresholds stop the summing: 4000 counts and 1 s.
    int32_t index = 0;
    // The first spectrum alone has exactly 4000 counts and 1 s, so meeting a threshold with
    // equality ends the group and index becomes 1.
    auto exact = spectra.getSpectrumSummedTC(index, 4000.0f, 0, INT32_MAX, 1.0f);
    EXPECT_EQ(index, 1);
    // Live time keeps summing when the counts are there but the time is not.
    index = 0;
    // One count is reached at once, but 2.5 s needs live times 1 + 1 + 1, so three spectra are
    // summed.
    auto timed = spectra.getSpectrumSummedTC(index, 1.0f, 0, INT32_MAX, 2.5f);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(timed->livetime, 3.0f);
}

TEST(GammaSpectra, SummingFromTheLastSpectrumCopiesIt) {
    TGammaSpectra spectra = collection(3, 8, 2.0f);
    int32_t index = 2;
    // From the last spectrum, an unreachable threshold gives just that spectrum: 8 channels × 2 =
    // 16 counts, its own time stamp, and index equal to the count.
    auto group = spectra.getSpectrumSummedTC(index, 1e9f, 0, INT32_MAX, 0.0f);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(group->getTC(0, INT32_MAX), 16.0f);
    EXPECT_EQ(group->timeStamp, 45002.0);
    // Index 3 lies past the last spectrum, so the call raises the Spectrum bounds error instead of
    // returning an empty group.
    MODEL_EXPECT_THROW_MSG(spectra.getSpectrumSummedTC(index, 1.0f, 0, 1, 0.0f),
                     "Index out of bounds in TGammaSpectra.Spectrum.");
}

TEST(GammaSpectra, SpectraOfOtherLengthsCombineOverTheShorter) {
    TGammaSpectra spectra;
    TSpectra handed;
    handed.push_back(std::make_unique<TGammaSpectrum>(4));
    handed.push_back(std::make_unique<TGammaSpectrum>(2));
    handed.push_back(nullptr);
    handed[0]->setData(1.0, 1.0f, {1, 2, 3, 4}, 1.0f, true);
    handed[1]->setData(2.0, 1.0f, {10, 20}, 1.0f, true);
    // assignSpectra takes ownership of the list. MCAchannels becomes the longest length given, 4,
    // and the null slot is filled with a spectrum of that length.
    spectra.assignSpectra(std::move(handed));
    EXPECT_EQ(spectra.MCAchannels, 4);
    ASSERT_NE(spectra.Spectrum(2), nullptr) << "an empty slot gets a spectrum";
    EXPECT_EQ(spectra.Spectrum(2)->getLength(), 4);

    // Spectra 0 to 2 are summed channel by channel over what each holds: {1,2,3,4} + {10,20} + the
    // filled slot gives {11, 22, 3, 4}. Live times 1 + 1 from the first two give 2.
    auto sum = spectra.copySpectrum(0, 3);
    EXPECT_EQ(sum->MCASpectrum(), (TMCASpectrum{11, 22, 3, 4}));
    EXPECT_EQ(sum->livetime, 2.0f);

    // A spectrum shorter than the collection's channel count is copied with zeros behind it.
    auto copy = spectra.createNewGammaSpectrumObject(spectra.Spectrum(1));
    EXPECT_EQ(copy->MCASpectrum(), (TMCASpectrum{10, 20, 0, 0}));
    EXPECT_EQ(copy->timeStamp, 2.0);
    // The copy keeps the flag that setData received as its last argument.
    EXPECT_TRUE(copy->stabValid);
}

TEST(GammaSpectra, InitKeepsSpectraAndRemoveStaysInside) {
    TGammaSpectra spectra = collection(2, 4, 1.0f);
    TGammaSpectrum* first = spectra.Spectrum(0);
    // Re-initializing to 8 channels and 4 spectra keeps the existing spectrum objects, same
    // pointer and still 4 channels. Only the new slots get the new length.
    spectra.InitSpectra(8, 4);
    EXPECT_EQ(spectra.Spectrum(0), first);
    EXPECT_EQ(spectra.Spectrum(0)->getLength(), 4);
    EXPECT_EQ(spectra.Spectrum(3)->getLength(), 8);
    // Removal is clipped to the collection. Asking for 100 from index 1 removes one spectrum, and
    // the range -5..-4 removes none.
    spectra.removeSpectra(1, 100);
    EXPECT_EQ(spectra.count(), 1);
    spectra.removeSpectra(-5, 2);
    EXPECT_EQ(spectra.count(), 1);
    spectra.AddSpectra(2);
    EXPECT_EQ(spectra.count(), 3);
    // Added spectra take the current MCAchannels, 8, rather than the length of existing spectra.
    EXPECT_EQ(spectra.AddSpectrum()->getLength(), 8);
}

TEST(GammaSpectra, StreamRoundTripAndLayout) {
    TGammaSpectra spectra = collection(3, 5, 7.0f);
    const std::string bytes = written(spectra);
    // The header holds version, channel count and spectrum count as three 32-bit fields, 12 bytes
    // in all.
    const std::string expected = Bytes{}.field(int32_t{1258}).field(int32_t{5}).field(int32_t{3}).bytes;
    EXPECT_EQ(bytes.substr(0, 12), expected);
    // Each record is 25 + 4 × 5 = 45 bytes, so the whole stream is 12 + 135 = 147 bytes.
    EXPECT_EQ(bytes.size(), 12u + 3 * (25 + 4 * 5));

    TGammaSpectra back;
    TMemoryStream stream(bytes);
    back.serializeFromStream(stream);
    // Writing what was read gives the same bytes, so every field survives a round trip.
    EXPECT_EQ(written(back), bytes);
    EXPECT_EQ(back.MCAchannels, 5);
}

// The channels of spectrum i: i + 1 counts in every channel but the last, which holds i * 50.
class TCountingSource final : public TSpectrumChannelSource {
public:
    void channelsOf(int32_t index, TMCASpectrum& channels) const override {
        std::fill(channels.begin(), channels.end(), static_cast<float>(index + 1));
        // This runs after the fill and overwrites only the last channel, so spectrum 0 ends in 0
        // and spectrum 2 ends in 100.
        channels.back() = static_cast<float>(index * 50);
    }
};

// The same channels, held in the source: even spectra are read where they are, odd ones
// copied out.
class TViewingSource final : public TSpectrumChannelSource {
public:
    TViewingSource(int32_t count, int32_t channels) {
        for (int32_t i = 0; i < count; ++i) {
            arrays_.emplace_back(static_cast<size_t>(channels));
            TCountingSource().channelsOf(i, arrays_.back());
        }
    }
    void channelsOf(int32_t index, TMCASpectrum& channels) const override {
        channels = arrays_[static_cast<size_t>(index)];
    }
    // Even indexes return a span into the stored array and leave scratch unused. Odd ones go to
    // the base channelsView with the scratch buffer, so both paths get exercised.
    std::span<const float> channelsView(int32_t index, TMCASpectrum& scratch) const override {
        if (index % 2 == 0) return arrays_[static_cast<size_t>(index)];
        return TSpectrumChannelSource::channelsView(index, scratch);
    }

private:
    // One array per spectrum, filled once in the constructor with the values TCountingSource
    // computes.
    std::vector<TMCASpectrum> arrays_;
};

// Shared by the check and the TViewingSource built for it, so the source holds exactly as many
// spectra and channels as the collections ask for.
constexpr int32_t kSourceCount = 9, kSourceChannels = 6;

// A collection whose channels stay in a source sums, copies and writes exactly what the same
// spectra held in the collection give.
void expectSourceGivesWhatHeldChannelsGive(const TSpectrumChannelSource& source) {
    constexpr int32_t kCount = kSourceCount, kChannels = kSourceChannels;
    TGammaSpectra held, left;
    held.InitSpectra(kChannels, kCount);
    // The source is set before InitSpectra, so the slots it creates hold no channels.
    left.setChannelSource(&source);
    left.InitSpectra(kChannels, kCount);
    TMCASpectrum channels(kChannels);
    for (int32_t i = 0; i < kCount; ++i) {
        source.channelsOf(i, channels);
        // Times, floats and the alternating flag differ per spectrum, so a mismatch in any summed
        // field shows up.
        held.Spectrum(i)->setData(45000.0 + i, 0.5f + i, channels, 0.6f + i, i % 2 == 0);
        ASSERT_EQ(left.Spectrum(i)->getLength(), 0) << "the slots hold no channels";
        // Same metadata as the held twin but an empty channel list, leaving the channels to come
        // from the source.
        left.Spectrum(i)->setData(45000.0 + i, 0.5f + i, {}, 0.6f + i, i % 2 == 0);
    }
    // A spectrum added while a source is set also holds no channels. Removing it restores equal
    // counts in both collections.
    EXPECT_EQ(left.AddSpectrum()->getLength(), 0);
    left.removeSpectra(kCount, 1);

    // a and b advance only through their own calls, so equal indexes after each step mean both
    // collections formed the same groups.
    for (int32_t a = 0, b = 0; a < kCount;) {
        SCOPED_TRACE(a);
        const auto fromHeld = held.getSpectrumSummedTC(a, 40.0f, 1, 4, 2.0f);
        const auto fromSource = left.getSpectrumSummedTC(b, 40.0f, 1, 4, 2.0f);
        EXPECT_EQ(b, a);
        EXPECT_EQ(fromSource->MCASpectrum(), fromHeld->MCASpectrum());
        EXPECT_EQ(fromSource->livetime, fromHeld->livetime);
        EXPECT_EQ(fromSource->timeStamp, fromHeld->timeStamp);
        EXPECT_EQ(fromSource->A1, fromHeld->A1);
    }
    EXPECT_EQ(left.copySpectrum(2, 4)->MCASpectrum(), held.copySpectrum(2, 4)->MCASpectrum());
    // Streams written from source-backed slots must match those written from held channels.
    EXPECT_EQ(written(left), written(held));

    // Spectra read or handed in hold their channels again.
    TMemoryStream stream(written(held));
    left.serializeFromStream(stream);
    // Reading a stream drops the source, and the read spectra carry their own channels.
    EXPECT_EQ(left.channelSource(), nullptr);
    EXPECT_EQ(left.Spectrum(3)->MCASpectrum(), held.Spectrum(3)->MCASpectrum());
    left.setChannelSource(&source);
    TSpectra handed;
    handed.push_back(std::make_unique<TGammaSpectrum>(2));
    left.assignSpectra(std::move(handed));
    // assignSpectra drops it as well, and the handed 2-channel spectrum is then copied at its own
    // length.
    EXPECT_EQ(left.channelSource(), nullptr);
    EXPECT_EQ(left.copySpectrum(0, 1)->getLength(), 2);
}

TEST(GammaSpectra, ChannelsFromASourceGiveWhatHeldChannelsGive) {
    {
        SCOPED_TRACE("channels copied out");
        // The temporary source lives until the end of the full expression, which covers the whole
        // check.
        expectSourceGivesWhatHeldChannelsGive(TCountingSource());
    }
    SCOPED_TRACE("channels read in place");
    expectSourceGivesWhatHeldChannelsGive(TViewingSource(kSourceCount, kSourceChannels));
}

TEST(GammaSpectra, OlderVersionSkipsItsBlock) {
    // Version 1257 puts extra fields ahead of the single record. Reading must consume them and
    // take its channel count and values from the record.
    const std::string bytes = Bytes{}
                                  .field(int32_t{1257})
                                  .field(int32_t{3})
                                  .field('a').field('b').field('c')
                                  .field(int32_t{99})
                                  .field(int32_t{2})
                                  .field(int32_t{1})
                                  .spectrum(1325, 7.0, {5, 6})
                                  .bytes;
    TGammaSpectra spectra;
    TMemoryStream stream(bytes);
    spectra.serializeFromStream(stream);
    ASSERT_EQ(spectra.count(), 1);
    EXPECT_EQ(spectra.MCAchannels, 2);
    EXPECT_EQ(spectra.Spectrum(0)->MCASpectrum(), (TMCASpectrum{5, 6}));
    // No bytes remain, so the skipped fields were consumed as well.
    EXPECT_EQ(stream.remaining(), 0);
}

TEST(GammaSpectra, ReadErrors) {
    const std::string head = Bytes{}.field(int32_t{1258}).field(int32_t{2}).bytes;
    const std::string one = Bytes{}.spectrum(1325, 1.0, {1, 2}).bytes;
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
        int32_t kept;
    };
    // kept is how many spectra remain after the throw, because records read before a failure stay.
    // With five announced and three present, 5 − 3 = 2 is reported. Cutting the second record at
    // 30 of its 33 bytes keeps one and reports 1. With INT32_MAX announced and one read,
    // 2147483646 is reported.
    const Case cases[] = {
        {"no version", "\x01\x02", "cannot read objectversion in Unit_GammaSpectra", 0},
        {"five said, three there",
         head + Bytes{}.field(int32_t{5}).bytes + one + one + one,
         "Amount of spectra in this GSF differs from the rowcount: 2", 3},
        {"cut inside a record", head + Bytes{}.field(int32_t{2}).bytes + one + one.substr(0, 30),
         "Amount of spectra in this GSF differs from the rowcount: 1", 1},
        {"a record of a newer version",
         head + Bytes{}.field(int32_t{3}).bytes + one + Bytes{}.spectrum(1326, 1.0, {1, 2}).bytes + one,
         "Unknown error reading spectra2", 1},
        {"a count far beyond the stream", head + Bytes{}.field(int32_t{INT32_MAX}).bytes + one,
         "Amount of spectra in this GSF differs from the rowcount: 2147483646", 1},
        {"a negative count", head + Bytes{}.field(int32_t{-1}).bytes, "Stream read error", 0},
        {"a channel count no analyser has",
         Bytes{}.field(int32_t{1258}).field(int32_t{INT32_MAX}).field(int32_t{0}).bytes, "Stream read error", 0},
        {"a skipped block beyond the stream",
         Bytes{}.field(int32_t{1200}).field(int32_t{1000000}).bytes, "Stream read error", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGammaSpectra spectra;
        TMemoryStream stream(c.bytes);
        // Each case starts from an empty collection, so kept counts only what the failing read
        // added.
        MODEL_EXPECT_THROW_MSG(spectra.serializeFromStream(stream), c.message);
        EXPECT_EQ(spectra.count(), c.kept);
    }
}

}  // namespace
}  // namespace qdat
