#pragma once
// The ordered spectra of a GSF file, one per grid row, with their binary stream (version 1258).
//
// Every slot holds a spectrum: where a slot would be empty (a resize, a hand-over with empty
// entries) it gets a new one, so readers of a slot never meet a missing object. Spectra handed
// in from outside may have other channel counts than MCAchannels; operations that combine two
// spectra work over the channels both have (TGammaSpectrum's rules).
//
// A collection may leave its channels in a larger store (setChannelSource): its spectra then
// keep their time stamps, live times, gains and flags only, and the channels are taken from
// the source each time a group is summed or the stream is written, so a GSF written straight
// from a project does not hold every spectrum twice.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gammatools/Unit_GammaSpectrum.h"
#include "platform/platform_stream.h"

namespace qdat {

class TRandomAccessFile;

using TSpectra = std::vector<std::unique_ptr<TGammaSpectrum>>;

// The channels of a collection's spectra, kept outside the collection.
class TSpectrumChannelSource {
public:
    virtual ~TSpectrumChannelSource() = default;
    // Spectrum index's channels into channels, which arrives with the collection's
    // MCAchannels entries and must leave with them.
    virtual void channelsOf(int32_t index, TMCASpectrum& channels) const = 0;
    // The same channels (as many as scratch arrives with), read where the source holds them as
    // they are when it can (valid until the source changes); else put into scratch as
    // channelsOf does.
    virtual std::span<const float> channelsView(int32_t index, TMCASpectrum& scratch) const {
        channelsOf(index, scratch);
        return scratch;
    }
};

class TGammaSpectra {
public:
    static constexpr int32_t kObjectVersion = 1258;

    TGammaSpectra() = default;
    TGammaSpectra(const TGammaSpectra&) = delete;
    TGammaSpectra& operator=(const TGammaSpectra&) = delete;
    TGammaSpectra(TGammaSpectra&&) = default;
    TGammaSpectra& operator=(TGammaSpectra&&) = default;
    virtual ~TGammaSpectra() = default;

    // Count slots, new spectra (newSlot) where a slot is new; kept ones stay. A negative
    // count gives none.
    void InitSpectra(int32_t MCAchannels, int32_t Count);
    TGammaSpectrum* AddSpectrum();
    void AddSpectra(int32_t count);
    // Raises "Index out of bounds in TGammaSpectra.Spectrum." outside 0..count()-1.
    TGammaSpectrum* Spectrum(int32_t index) const;
    int32_t count() const { return static_cast<int32_t>(Spectra.size()); }

    // The spectrum a new slot gets: MCAchannels channels, or none while the channels come
    // from a source.
    std::unique_ptr<TGammaSpectrum> newSlot() const;

    // From now on the channels of every spectrum, MCAchannels of them, come from source,
    // which must outlive the collection's use of it; the spectra in the slots hold none (new
    // slots get none, Spectrum(i) has none). copySpectrum, getSpectrumSummedTC and
    // serializeToStream take the channels from the source, by index: spectra inserted or
    // removed meanwhile would take another spectrum's. Spectra that are read or handed in hold
    // their channels again and end this. nullptr ends it too.
    void setChannelSource(const TSpectrumChannelSource* source) {
        source_ = source;
        ownedSource_.reset();
    }
    const TSpectrumChannelSource* channelSource() const { return source_; }
    // Read with a channel file (serializeFromStream), spectra that all have MCAchannels
    // channels leave them in the file: the collection's own source then, which keeps the file
    // open and reads them again each time they are used. Adding, removing or replacing spectra (InitSpectra, AddSpectrum, AddSpectra,
    // removeSpectra; TGSF's row operations) first gives every spectrum its channels again
    // (holdChannels), so that no index ends up with another spectrum's channels.
    bool channelsInFile() const { return ownedSource_ != nullptr; }
    // Every spectrum gets its channels from the collection's own source, which ends.
    void holdChannels();

    // Spectrum index's channel count (MCAchannels while a source gives them) and channels:
    // a copy in scratch.
    int32_t channelCount(int32_t index) const;
    const TMCASpectrum& channelsOf(int32_t index, TMCASpectrum& scratch) const;
    // Space for withChannels; one for each thread, kept from one call to the next.
    struct TScratch {
        TGammaSpectrum spectrum;
        TMCASpectrum channels;
    };
    // Spectrum index with its channels: the spectrum itself, or, while a source gives them,
    // scratch.spectrum with its fields and the source's channels.
    const TGammaSpectrum& withChannels(int32_t index, TScratch& scratch) const;

    // A copy of spectrum index with spectra index+1 .. index+count-1 added (those that exist);
    // index out of range raises as Spectrum does.
    std::unique_ptr<TGammaSpectrum> copySpectrum(int32_t index, int32_t count) const;
    // Sums from spectrum index on until the counts in LLD..ULD reach minimumTC and the live
    // time minElapsedLifetime (both strict), or the spectra end; index is left at the first
    // spectrum not included.
    std::unique_ptr<TGammaSpectrum> getSpectrumSummedTC(int32_t& index, float minimumTC,
                                                        int32_t LLD, int32_t ULD,
                                                        float minElapsedLifetime) const;
    // A new spectrum of MCAchannels channels; with copyFrom its time stamp, live time, A1,
    // flag and first MCAchannels channels (zeros where it has fewer).
    std::unique_ptr<TGammaSpectrum> createNewGammaSpectrumObject(
        const TGammaSpectrum* copyFrom) const;
    // Removes the spectra of index .. index+count-1 that exist.
    void removeSpectra(int32_t index, int32_t count);
    // Takes over the spectra; MCAchannels becomes the first one's channel count (0 for none).
    void assignSpectra(TSpectra spectra);

    virtual void serializeToStream(TStream& stream) const;
    // Raises "cannot read objectversion in Unit_GammaSpectra" without a version; when spectrum
    // i of count cannot be read, "Amount of spectra in this GSF differs from the rowcount: m"
    // when the stream ends inside it, else "Unknown error reading spectra" directly followed by
    // m (m = count - i); the spectra read before it are kept, the others dropped. A negative
    // count, a channel count below 0 or above 2^20, or a skipped block longer than the stream
    // raises "Stream read error"; no count allocates more than the stream can hold.
    virtual void serializeFromStream(TStream& stream);
    // The same; with a channelFile, the file that stream reads from its start, the channels are
    // left in it (channelsInFile) where every spectrum has MCAchannels of them. A file cut short
    // while in use fails the reads that need what it lost with "Cannot read file \"<path>\": it
    // was cut short while in use".
    void serializeFromStream(TStream& stream, const std::shared_ptr<const TRandomAccessFile>& channelFile);

    int32_t MCAchannels = 0;
    TSpectra Spectra;

private:
    // Spectrum index's channels: its own, or the source's (in scratch where it needs one).
    std::span<const float> channels(int32_t index, TMCASpectrum& scratch) const;
    // target set to spectrum index: its fields and channels.
    void copyInto(TGammaSpectrum& target, int32_t index, TMCASpectrum& scratch) const;
    // sum's live time and channels plus those of spectrum index.
    void addInto(TGammaSpectrum& sum, int32_t index, TMCASpectrum& scratch) const;

    // The spectra's fields; their channels stay in file.
    void readLeavingChannels(TStream& stream, int32_t n, const std::shared_ptr<const TRandomAccessFile>& file);

    const TSpectrumChannelSource* source_ = nullptr;
    std::shared_ptr<const TSpectrumChannelSource> ownedSource_;
};

}  // namespace qdat
