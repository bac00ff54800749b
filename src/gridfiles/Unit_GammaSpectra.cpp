#include "gridfiles/Unit_GammaSpectra.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace qdat {

namespace {

// The smallest stream record of one spectrum (no channels).
constexpr int64_t kMinSpectrumBytes = 25;
// New rows get spectra of MCAchannels channels: a count from a file beyond any analyser's would
// make every added row a huge allocation.
constexpr int32_t kMaxChannels = 1 << 20;

}  // namespace

void TGammaSpectra::InitSpectra(int32_t channels, int32_t Count) {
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
    const int64_t from = std::clamp<int64_t>(index, 0, count());
    const int64_t to = std::clamp<int64_t>(static_cast<int64_t>(index) + std::max<int32_t>(n, 0), from, count());
    Spectra.erase(Spectra.begin() + from, Spectra.begin() + to);
}

void TGammaSpectra::assignSpectra(TSpectra spectra) {
    source_ = nullptr;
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

void TGammaSpectra::serializeFromStream(TStream& stream) {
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
    // Slots are added as spectra are read, so a count the stream cannot hold allocates nothing.
    TSpectra read;
    read.reserve(static_cast<size_t>(std::min<int64_t>(n, stream.remaining() / kMinSpectrumBytes)));
    for (int32_t i = 0; i < n; ++i) {
        auto s = i < count() ? std::move(Spectra[static_cast<size_t>(i)]) : std::make_unique<TGammaSpectrum>();
        try {
            s->serializeFromStream(stream);
        } catch (const EQdatError& e) {
            Spectra = std::move(read);
            source_ = nullptr;
            const std::string missing = std::to_string(n - i);
            // A record cut short means the stream ended; a record that is there but
            // cannot be taken (a newer version) is another error.
            const std::string_view what = e.what();
            const bool ended = stream.remaining() == 0 || what == "Stream read error" ||
                               what == "cannot read objectversion in Unit_GammaSpectrum";
            if (ended) {
                throw EQdatError("Amount of spectra in this GSF differs from the rowcount: " + missing);
            }
            throw EQdatError("Unknown error reading spectra" + missing);
        }
        read.push_back(std::move(s));
    }
    Spectra = std::move(read);
    source_ = nullptr;
}

}  // namespace qdat
