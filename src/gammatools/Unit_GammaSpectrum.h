#pragma once
// One measured MCA spectrum with its time stamp, live time and gain factor, the spectrum array
// types shared by the analysis code, and the resampling of a channel array.
//
// Operations that combine with another array (setSpectrum, addSpectrum, setData, addData, add,
// copyFrom) keep this spectrum's channel count and work over the channels both arrays have:
// spectra read from files carry their own lengths. The set operations zero the channels the
// other array does not reach, the add operations leave them as they are.
//
// Stream record (little-endian, 25 + 4n bytes): Int32 version (1325), Double timeStamp,
// Single livetime, Single A1, byte stabValid (0/1), Int32 n, n Singles.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/platform_stream.h"
#include "platform/platform_stringList.h"

namespace qdat {

using TMCASpectrum = std::vector<float>;
using TEnergySpectrum = std::array<float, 300>;
using TEnergySpectra = std::vector<TEnergySpectrum>;

class TGammaSpectrum {
public:
    static constexpr int32_t kObjectVersion = 1325;

    // No channels: a spectrum about to be read from a stream gets its length there.
    TGammaSpectrum() = default;
    // noOfChannels channels, all 0; a negative count gives none.
    explicit TGammaSpectrum(int32_t noOfChannels);
    static TGammaSpectrum CreateSized(int32_t noOfChannels) { return TGammaSpectrum(noOfChannels); }

    // timeStamp, livetime, stabValid and every channel to 0; A1 is kept.
    void clear();
    void clearData() { clear(); }

    void setSpectrum(const TMCASpectrum& spectrum) { setChannels(spectrum); }
    void addSpectrum(const TMCASpectrum& spectrum) { addChannels(spectrum); }
    // The same for channels held elsewhere.
    void setChannels(std::span<const float> channels);
    void addChannels(std::span<const float> channels);
    void setData(double timestamp, float livetime, const TMCASpectrum& spectrum, float A1,
                 bool stabValid);
    // timeStamp := timestamp, live times summed, channels added; A1 and stabValid are kept.
    void addData(double timestamp, float livetime, const TMCASpectrum& spectrum);
    // Live times and channels summed; timeStamp, A1 and stabValid are kept.
    void add(const TGammaSpectrum& gammaSpectrum);
    void copyFrom(const TGammaSpectrum& gammaSpectrum);
    void setStabilization(float A1, bool valid);

    // Counts per second: every channel divided by livetime, then livetime 1. A live time of 0
    // or not finite throws "Invalid livetime in TGammaSpectrum.normalize." and changes nothing.
    void normalize();

    // Sum of channels lld..uld (both included, clamped to the channels), in single precision;
    // an empty range or a negative sum gives 0.
    float getTC(int32_t lld, int32_t uld) const;
    int32_t getLength() const { return static_cast<int32_t>(histogram_.size()); }
    const TMCASpectrum& MCASpectrum() const { return histogram_; }
    // Throws "Index out of bounds in TGammaSpectrum.getLastChannelContent." with no channels.
    float getLastChannelContent() const;

    // "Timestamp: \t<yyyy-mm-dd hh:nn:ss>", "Livetime: \t<0.00>", "Stabilization: \t<0.000>",
    // "StabValid: \t<-1|0>", "Histogram channels:", then "<index>\t<content 0 decimals>" per
    // channel. A time stamp outside the years 1 to 9999 is written as its day number.
    TStringList getDataAsStrings() const;
    // Every channel with 2 decimals, joined by ","; empty without channels.
    std::string getSpectrumAsCSV() const;

    void serializeToStream(TStream& stream) const;
    // The record of a spectrum with these fields and channels, as serializeToStream writes it.
    static void serializeRecord(TStream& stream, double timeStamp, float livetime, float A1, bool stabValid,
                                std::span<const float> channels);
    // Throws "cannot read objectversion in Unit_GammaSpectrum" when the version cannot be read,
    // "Error in TGammaspectrum.SerializeFromStream - OCF file object newer than code" for a
    // version above 1325, and the stream's read error for a record cut short or a channel
    // count that is negative or exceeds the bytes left. Whatever is thrown, nothing is changed.
    void serializeFromStream(TStream& stream);
    // The same, but the channels are passed over, not read: this spectrum keeps none. Returns
    // their count; they begin 4 times that many bytes before the stream's position.
    int32_t serializeFieldsFromStream(TStream& stream);
    // The channels become these, with their length; channels gets the old ones.
    void swapChannels(TMCASpectrum& channels) { histogram_.swap(channels); }

    double timeStamp = 0;
    float livetime = 0;
    float A1 = 0;
    bool stabValid = false;

private:
    // The record up to its channels, into this (new) spectrum; returns the channel count.
    int32_t readFields(TStream& stream);

    TMCASpectrum histogram_;
};

// Resamples source onto target's length, sharing each source channel out in proportion to the
// overlap so that the total is kept. An empty source gives a target of zeros.
void rebinSpectrum(const TMCASpectrum& source, TMCASpectrum& target);

// Fixed-point text with `decimals` decimals, rounded half away from zero, "." as separator;
// from 16 integer digits on, the general number text (scientific form).
std::string fixedText(double value, int decimals);

// "yyyy-mm-dd hh:nn:ss" of a day number, seconds truncated; the general number text of the day
// number outside the years 1 to 9999.
std::string dateTimeText(double dayNumber);

}  // namespace qdat
