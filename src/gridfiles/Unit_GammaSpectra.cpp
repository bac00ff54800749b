#include "gridfiles/Unit_GammaSpectra.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform_error.h"
#include "platform/platform_randomAccessFile.h"

namespace qdat {

namespace {

// The smallest stream record of one spectrum (no channels).
constexpr int64_t kMinSpectrumBytes = 25;
// New rows get spectra of MCAchannels channels: a count from a file beyond any analyser's would
// make every added row a huge allocation.
constexpr int32_t kMaxChannels = 1 << 20;

// count little-endian Singles at bytes.
void decodeSingles(const char* bytes, float* values, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(values, bytes, count * sizeof(float));
    } else {
        for (size_t i = 0; i < count; ++i) {
            uint32_t v = 0;
            for (size_t b = 0; b < 4; ++b) v |= uint32_t{static_cast<unsigned char>(bytes[4 * i + b])} << (8 * b);
            values[i] = std::bit_cast<float>(v);
        }
    }
}

// Bytes a reader of channels left in a file takes from it at once: a pass over the spectra
// makes one system call per block, not one per spectrum.
constexpr size_t kChannelBlockBytes = 256 * 1024;

std::atomic<uint64_t> channelFileCount{0};

// The channels of spectra left in the file they were read from: one offset per spectrum, read
// again each time through a block buffer of the calling thread's (fresh memory for each
// spectrum, or a mapping of the file, costs a page fault per 4 KiB on first touch).
class TFileChannels final : public TSpectrumChannelSource {
public:
    TFileChannels(std::shared_ptr<const TRandomAccessFile> file, std::vector<int64_t> offsets)
        : file_(std::move(file)), offsets_(std::move(offsets)), id_(++channelFileCount) {}

    void channelsOf(int32_t index, TMCASpectrum& channels) const override {
        struct TBlock {
            uint64_t owner = 0;  // id_ of the source whose bytes these are
            int64_t start = 0;
            size_t length = 0;
            std::vector<char> bytes;
        };
        thread_local TBlock block;
        const int64_t offset = offsets_[static_cast<size_t>(index)];
        const size_t size = channels.size() * sizeof(float);
        if (block.owner != id_ || offset < block.start ||
            offset - block.start + static_cast<int64_t>(size) > static_cast<int64_t>(block.length)) {
            block.owner = 0;
            if (block.bytes.size() < std::max(kChannelBlockBytes, size)) block.bytes.resize(std::max(kChannelBlockBytes, size));
            const size_t got = file_->readAt(offset, block.bytes.data(), block.bytes.size());
            if (got < size)
                throw EQdatError("Cannot read file \"" + file_->path() + "\": it was cut short while in use");
            block.owner = id_;
            block.start = offset;
            block.length = got;
        }
        decodeSingles(block.bytes.data() + (offset - block.start), channels.data(), channels.size());
    }

private:
    std::shared_ptr<const TRandomAccessFile> file_;
    std::vector<int64_t> offsets_;
    uint64_t id_;
};

// The message for spectrum i of n that could not be read (e its reader's error).
EQdatError spectrumReadFailure(const EQdatError& e, TStream& stream, int32_t i, int32_t n) {
    const std::string missing = std::to_string(n - i);
    // A record cut short means the stream ended; a record that is there but cannot be taken
    // (a newer version) is another error.
    const std::string_view what = e.what();
    const bool ended = stream.remaining() == 0 || what == "Stream read error" ||
                       what == "cannot read objectversion in Unit_GammaSpectrum";
    if (ended) return EQdatError("Amount of spectra in this GSF differs from the rowcount: " + missing);
    return EQdatError("Unknown error reading spectra" + missing);
}

}  // namespace

void TGammaSpectra::holdChannels() {
    if (ownedSource_ == nullptr) return;
    for (int32_t i = 0; i < count(); ++i) {
        TMCASpectrum channels(static_cast<size_t>(MCAchannels));
        source_->channelsOf(i, channels);
        Spectra[static_cast<size_t>(i)]->swapChannels(channels);
    }
    source_ = nullptr;
    ownedSource_.reset();
}

int32_t TGammaSpectra::channelCount(int32_t index) const {
    const TGammaSpectrum& s = *Spectrum(index);
    return source_ != nullptr ? MCAchannels : s.getLength();
}

const TMCASpectrum& TGammaSpectra::channelsOf(int32_t index, TMCASpectrum& scratch) const {
    Spectrum(index);  // raises for an index out of range
    const std::span<const float> view = channels(index, scratch);
    if (view.data() != scratch.data()) scratch.assign(view.begin(), view.end());
    return scratch;
}

const TGammaSpectrum& TGammaSpectra::withChannels(int32_t index, TScratch& scratch) const {
    const TGammaSpectrum& s = *Spectrum(index);
    if (source_ == nullptr) return s;
    // The source fills the scratch channels, which then change places with the spectrum's.
    TGammaSpectrum& target = scratch.spectrum;
    scratch.channels.resize(static_cast<size_t>(std::max(MCAchannels, 0)));
    source_->channelsOf(index, scratch.channels);
    target.swapChannels(scratch.channels);
    target.timeStamp = s.timeStamp;
    target.livetime = s.livetime;
    target.A1 = s.A1;
    target.stabValid = s.stabValid;
    return target;
}

void TGammaSpectra::InitSpectra(int32_t channels, int32_t Count) {
    holdChannels();
    MCAchannels = channels;
    const size_t n = static_cast<size_t>(std::max<int32_t>(Count, 0));
    Spectra.resize(n);
    for (auto& slot : Spectra) {
        if (!slot) slot = newSlot();
    }
}

std::unique_ptr<TGammaSpectrum> TGammaSpectra::newSlot() const {
    return std::make_unique<TGammaSpectrum>(source_ != nullptr ? 0 : MCAchannels);
}

TGammaSpectrum* TGammaSpectra::AddSpectrum() {
    holdChannels();
    Spectra.push_back(newSlot());
    return Spectra.back().get();
}

void TGammaSpectra::AddSpectra(int32_t n) {
    for (int32_t i = 0; i < n; ++i) AddSpectrum();
}

TGammaSpectrum* TGammaSpectra::Spectrum(int32_t index) const {
    if (index < 0 || index >= count()) throw EQdatError("Index out of bounds in TGammaSpectra.Spectrum.");
    return Spectra[static_cast<size_t>(index)].get();
}

std::span<const float> TGammaSpectra::channels(int32_t index, TMCASpectrum& scratch) const {
    if (source_ == nullptr) return Spectra[static_cast<size_t>(index)]->MCASpectrum();
    scratch.resize(static_cast<size_t>(std::max(MCAchannels, 0)));
    return source_->channelsView(index, scratch);
}

void TGammaSpectra::addInto(TGammaSpectrum& sum, int32_t index, TMCASpectrum& scratch) const {
    sum.livetime += Spectra[static_cast<size_t>(index)]->livetime;
    sum.addChannels(channels(index, scratch));
}

void TGammaSpectra::copyInto(TGammaSpectrum& target, int32_t index, TMCASpectrum& scratch) const {
    const TGammaSpectrum& s = *Spectra[static_cast<size_t>(index)];
    target.timeStamp = s.timeStamp;
    target.livetime = s.livetime;
    target.A1 = s.A1;
    target.stabValid = s.stabValid;
    target.setChannels(channels(index, scratch));
}

std::unique_ptr<TGammaSpectrum> TGammaSpectra::copySpectrum(int32_t index, int32_t n) const {
    const TGammaSpectrum& first = *Spectrum(index);
    TMCASpectrum scratch;
    auto result = std::make_unique<TGammaSpectrum>(source_ != nullptr ? MCAchannels : first.getLength());
    copyInto(*result, index, scratch);
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(index) + n, count());
    for (int64_t i = static_cast<int64_t>(index) + 1; i < end; ++i) addInto(*result, static_cast<int32_t>(i), scratch);
    return result;
}

std::unique_ptr<TGammaSpectrum> TGammaSpectra::getSpectrumSummedTC(int32_t& index, float minimumTC,
                                                                   int32_t LLD, int32_t ULD,
                                                                   float minElapsedLifetime) const {
    Spectrum(index);  // raises for an index out of range
    TMCASpectrum scratch;
    auto result = std::make_unique<TGammaSpectrum>(MCAchannels);
    copyInto(*result, index, scratch);
    for (;;) {
        ++index;
        const bool short_ = result->getTC(LLD, ULD) < minimumTC || result->livetime < minElapsedLifetime;
        if (!short_ || index >= count()) break;
        addInto(*result, index, scratch);
    }
    return result;
}

std::unique_ptr<TGammaSpectrum> TGammaSpectra::createNewGammaSpectrumObject(
    const TGammaSpectrum* copyFrom) const {
    auto result = std::make_unique<TGammaSpectrum>(MCAchannels);
    if (copyFrom != nullptr) result->copyFrom(*copyFrom);
    return result;
}

void TGammaSpectra::removeSpectra(int32_t index, int32_t n) {
    holdChannels();
    const int64_t from = std::clamp<int64_t>(index, 0, count());
    const int64_t to = std::clamp<int64_t>(static_cast<int64_t>(index) + std::max<int32_t>(n, 0), from, count());
    Spectra.erase(Spectra.begin() + from, Spectra.begin() + to);
}

void TGammaSpectra::assignSpectra(TSpectra spectra) {
    source_ = nullptr;
    ownedSource_.reset();
    Spectra = std::move(spectra);
    MCAchannels = !Spectra.empty() && Spectra.front() ? Spectra.front()->getLength() : 0;
    for (auto& slot : Spectra) {
        if (!slot) slot = std::make_unique<TGammaSpectrum>(MCAchannels);
    }
}

void TGammaSpectra::serializeToStream(TStream& stream) const {
    writeInt32(stream, kObjectVersion);
    writeInt32(stream, MCAchannels);
    writeInt32(stream, count());
    if (source_ == nullptr) {
        for (const auto& s : Spectra) s->serializeToStream(stream);
        return;
    }
    // Each record is written from the slot's fields and the source's channels.
    TMCASpectrum scratch;
    for (int32_t i = 0; i < count(); ++i) {
        const TGammaSpectrum& s = *Spectra[static_cast<size_t>(i)];
        TGammaSpectrum::serializeRecord(stream, s.timeStamp, s.livetime, s.A1, s.stabValid, channels(i, scratch));
    }
}

void TGammaSpectra::serializeFromStream(TStream& stream) { serializeFromStream(stream, nullptr); }

void TGammaSpectra::serializeFromStream(TStream& stream, const std::shared_ptr<const TRandomAccessFile>& channelFile) {
    int32_t version = 0;
    try {
        version = readInt32(stream);
    } catch (const EQdatError&) {
        throw EQdatError("cannot read objectversion in Unit_GammaSpectra");
    }
    if (version < kObjectVersion) {
        // An older block, read and thrown away.
        const int32_t length = readInt32(stream);
        if (length < 0 || length > stream.remaining()) throw EQdatError("Stream read error");
        stream.seek(length, TSeekOrigin::soCurrent);
        readInt32(stream);
    }
    const int32_t channels = readInt32(stream);
    const int32_t n = readInt32(stream);
    if (n < 0 || channels < 0 || channels > kMaxChannels) throw EQdatError("Stream read error");
    MCAchannels = channels;
    source_ = nullptr;
    ownedSource_.reset();
    if (channelFile != nullptr) {
        readLeavingChannels(stream, n, channelFile);
        return;
    }
    // Slots are added as spectra are read, so a count the stream cannot hold allocates nothing.
    TSpectra read;
    read.reserve(static_cast<size_t>(std::min<int64_t>(n, stream.remaining() / kMinSpectrumBytes)));
    for (int32_t i = 0; i < n; ++i) {
        auto s = i < count() ? std::move(Spectra[static_cast<size_t>(i)]) : std::make_unique<TGammaSpectrum>();
        try {
            s->serializeFromStream(stream);
        } catch (const EQdatError& e) {
            Spectra = std::move(read);
            throw spectrumReadFailure(e, stream, i, n);
        }
        read.push_back(std::move(s));
    }
    Spectra = std::move(read);
}

void TGammaSpectra::readLeavingChannels(TStream& stream, int32_t n, const std::shared_ptr<const TRandomAccessFile>& file) {
    const size_t bound = static_cast<size_t>(std::min<int64_t>(n, stream.remaining() / kMinSpectrumBytes));
    TSpectra read;
    read.reserve(bound);
    std::vector<int64_t> offsets;
    offsets.reserve(bound);
    std::vector<int32_t> lengths;
    lengths.reserve(bound);
    bool uniform = true;
    // Spectra of other lengths than the collection's get their channels, as a stream gives them.
    const auto giveChannels = [&] {
        for (size_t i = 0; i < read.size(); ++i) {
            TMCASpectrum channels(static_cast<size_t>(lengths[i]));
            std::string bytes(channels.size() * sizeof(float), '\0');
            if (file->readAt(offsets[i], bytes.data(), bytes.size()) < bytes.size())
                throw EQdatError("Cannot read file \"" + file->path() + "\": it was cut short while in use");
            decodeSingles(bytes.data(), channels.data(), channels.size());
            read[i]->swapChannels(channels);
        }
    };
    for (int32_t i = 0; i < n; ++i) {
        auto s = i < count() ? std::move(Spectra[static_cast<size_t>(i)]) : std::make_unique<TGammaSpectrum>();
        try {
            const int32_t length = s->serializeFieldsFromStream(stream);
            lengths.push_back(length);
            offsets.push_back(stream.position() - int64_t{4} * length);
            uniform = uniform && length == MCAchannels;
        } catch (const EQdatError& e) {
            giveChannels();
            Spectra = std::move(read);
            throw spectrumReadFailure(e, stream, i, n);
        }
        read.push_back(std::move(s));
    }
    if (uniform) {
        ownedSource_ = std::make_shared<TFileChannels>(file, std::move(offsets));
        source_ = ownedSource_.get();
    } else {
        giveChannels();
    }
    Spectra = std::move(read);
}

}  // namespace qdat
