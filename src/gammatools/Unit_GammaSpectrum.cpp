/*
 * Keeps one gamma spectrum as a float channel array with its time stamp, live time, A1 and
 * stabilization flag, and edits, sums, formats and serializes it. The set and add operations route
 * through assignChannels and addChannelsTo, which work over the channels both arrays share and
 * never change this spectrum's length. Reading fills a fresh temporary through readFields, which
 * checks the version and channel count, and moves it into *this only after every read has
 * succeeded. fixedText and dateTimeText build the text output, and rebinSpectrum redistributes one
 * channel array onto another length.
 */
#include "gammatools/Unit_GammaSpectrum.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/platform_dayNumber.h"
#include "platform/platform_error.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

// Channels both arrays have.
size_t commonLength(const TMCASpectrum& a, std::span<const float> b) {
    return std::min(a.size(), b.size());
}

// Copies the shared prefix and zeros the rest; a 4-channel target and source {5,6} give {5,6,0,0},
// and a longer source is cut to the target's length.
void assignChannels(TMCASpectrum& target, std::span<const float> source) {
    const size_t n = commonLength(target, source);
    std::copy_n(source.begin(), n, target.begin());
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(n), target.end(), 0.0f);
}

// Target channels beyond the source keep their values; extra source channels are dropped.
void addChannelsTo(TMCASpectrum& target, std::span<const float> source) {
    const size_t n = commonLength(target, source);
    for (size_t i = 0; i < n; ++i) target[i] += source[i];
}

// Day numbers of 0001-01-01 and 10000-01-01.
constexpr double kFirstDay = -693593.0;
constexpr double kEndDay = 2958466.0;

// Values from 1E15 on have more than 15 integer digits.
constexpr double kFixedLimit = 1e15;

}  // namespace

std::string fixedText(double value, int decimals) {
    static constexpr std::string_view kPatterns = "0.000000000000000000";
    // The pattern string holds "0." plus 18 zeros, so decimals are limited to 0..18.
    decimals = std::clamp(decimals, 0, static_cast<int>(kPatterns.size()) - 2);
    // decimals 0 takes "0", decimals 2 takes "0.00".
    const std::string_view pattern = kPatterns.substr(0, decimals == 0 ? 1 : 2 + decimals);
    // Written as a negated comparison so that NaN and infinities also fall through to the general
    // text.
    if (!(std::fabs(value) < kFixedLimit)) return numberToText(value);
    return formatNumber(pattern, value);
}

std::string dateTimeText(double dayNumber) {
    using namespace std::chrono;
    // The negated range test also sends NaN to the general text.
    if (!(dayNumber >= kFirstDay && dayNumber < kEndDay)) return numberToText(dayNumber);
    const sys_time<milliseconds> t{milliseconds{dayNumberToMilliseconds(dayNumber)}};
    // floor rather than truncation keeps the time of day non-negative for instants before the
    // clock's epoch.
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    if (date.year() > 9999y) return numberToText(dayNumber);  // rounded into the next day
    // Truncated to whole seconds, so 12:00:59.999 prints as 12:00:59.
    const hh_mm_ss time{floor<seconds>(t - day)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// A negative count is clamped to 0 before the size_t cast, which would otherwise wrap to a huge
// size.
TGammaSpectrum::TGammaSpectrum(int32_t noOfChannels)
    : histogram_(static_cast<size_t>(std::max(noOfChannels, 0)), 0.0f) {}

void TGammaSpectrum::clear() {
    timeStamp = 0;
    livetime = 0;
    stabValid = false;
    std::fill(histogram_.begin(), histogram_.end(), 0.0f);
}

void TGammaSpectrum::setChannels(std::span<const float> channels) { assignChannels(histogram_, channels); }

void TGammaSpectrum::addChannels(std::span<const float> channels) { addChannelsTo(histogram_, channels); }

void TGammaSpectrum::setData(double timestamp, float newLivetime, const TMCASpectrum& spectrum,
                             float newA1, bool newStabValid) {
    timeStamp = timestamp;
    livetime = newLivetime;
    A1 = newA1;
    stabValid = newStabValid;
    setSpectrum(spectrum);
}

void TGammaSpectrum::addData(double timestamp, float addedLivetime, const TMCASpectrum& spectrum) {
    timeStamp = timestamp;
    livetime += addedLivetime;
    addSpectrum(spectrum);
}

void TGammaSpectrum::add(const TGammaSpectrum& gammaSpectrum) {
    livetime += gammaSpectrum.livetime;
    addSpectrum(gammaSpectrum.histogram_);
}

void TGammaSpectrum::copyFrom(const TGammaSpectrum& gammaSpectrum) {
    // A copy onto itself returns without touching any field.
    if (&gammaSpectrum == this) return;
    setData(gammaSpectrum.timeStamp, gammaSpectrum.livetime, gammaSpectrum.histogram_,
            gammaSpectrum.A1, gammaSpectrum.stabValid);
}

void TGammaSpectrum::setStabilization(float newA1, bool valid) {
    A1 = newA1;
    stabValid = valid;
}

void TGammaSpectrum::normalize() {
    // Checked before any channel is divided, so a throw leaves the spectrum as it was; a negative
    // live time passes.
    if (livetime == 0 || !std::isfinite(livetime)) {
        throw EQdatError("Invalid livetime in TGammaSpectrum.normalize.");
    }
    for (float& v : histogram_) v /= livetime;
    livetime = 1.0f;
}

float TGammaSpectrum::getTC(int32_t lld, int32_t uld) const {
    // 64-bit bounds keep getLength() - 1 at -1 for an empty spectrum, so the loop does not run;
    // lld -5 and uld 1000 on 512 channels sum channels 0..511.
    const int64_t first = std::max<int64_t>(lld, 0);
    const int64_t last = std::min<int64_t>(uld, getLength() - 1);
    float sum = 0;
    for (int64_t i = first; i <= last; ++i) sum += histogram_[static_cast<size_t>(i)];
    // Negative channel contents can make the sum negative, and such a sum is reported as 0.
    return sum < 0 ? 0.0f : sum;
}

float TGammaSpectrum::getLastChannelContent() const {
    if (histogram_.empty()) {
        throw EQdatError("Index out of bounds in TGammaSpectrum.getLastChannelContent.");
    }
    return histogram_.back();
}

TStringList TGammaSpectrum::getDataAsStrings() const {
    TStringList lines;
    lines.add("Timestamp: \t" + dateTimeText(timeStamp));
    lines.add("Livetime: \t" + fixedText(livetime, 2));
    lines.add("Stabilization: \t" + fixedText(A1, 3));
    lines.add(std::string("StabValid: \t") + (stabValid ? "-1" : "0"));
    lines.add("Histogram channels:");
    for (size_t i = 0; i < histogram_.size(); ++i) {
        lines.add(std::to_string(i) + "\t" + fixedText(histogram_[i], 0));
    }
    return lines;
}

std::string TGammaSpectrum::getSpectrumAsCSV() const {
    std::string out;
    for (size_t i = 0; i < histogram_.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(fixedText(histogram_[i], 2));
    }
    return out;
}

void TGammaSpectrum::serializeToStream(TStream& stream) const {
    serializeRecord(stream, timeStamp, livetime, A1, stabValid, histogram_);
}

void TGammaSpectrum::serializeRecord(TStream& stream, double timeStamp, float livetime, float A1, bool stabValid,
                                     std::span<const float> channels) {
    // The field order here must match readFields and the record layout described with the class.
    writeInt32(stream, kObjectVersion);
    writeDouble(stream, timeStamp);
    writeSingle(stream, livetime);
    writeSingle(stream, A1);
    writeBoolean(stream, stabValid);
    writeInt32(stream, static_cast<int32_t>(channels.size()));
    writeSingles(stream, channels.data(), channels.size());
}

void TGammaSpectrum::serializeFromStream(TStream& stream) {
    // Reading into a temporary means a throw at any point leaves *this unchanged; readFields has
    // already checked that count * 4 bytes remain, so the allocation is bounded by the stream.
    TGammaSpectrum read;
    const int32_t count = read.readFields(stream);
    TMCASpectrum channels(static_cast<size_t>(count));
    readSingles(stream, channels.data(), channels.size());
    read.histogram_.swap(channels);
    *this = std::move(read);
}

int32_t TGammaSpectrum::serializeFieldsFromStream(TStream& stream) {
    TGammaSpectrum read;
    const int32_t count = read.readFields(stream);
    // The channel bytes are skipped at 4 per single; the 64-bit product cannot overflow.
    stream.seek(static_cast<int64_t>(count) * 4, TSeekOrigin::soCurrent);
    *this = std::move(read);
    return count;
}

int32_t TGammaSpectrum::readFields(TStream& stream) {
    int32_t version = 0;
    try {
        // Only a failure to read the version is rethrown with this message; later reads let the
        // stream's own error through.
        version = readInt32(stream);
    } catch (const EQdatError&) {
        throw EQdatError("cannot read objectversion in Unit_GammaSpectrum");
    }
    // Older versions are accepted and read with the same layout.
    if (version > kObjectVersion) {
        throw EQdatError("Error in TGammaspectrum.SerializeFromStream - OCF file object newer than code");
    }
    timeStamp = readDouble(stream);
    livetime = readSingle(stream);
    A1 = readSingle(stream);
    stabValid = readBoolean(stream);
    const int32_t count = readInt32(stream);
    // The count is checked against the bytes left before anything is allocated for it.
    if (count < 0 || stream.remaining() / 4 < count) throw EQdatError("Stream read error");
    return count;
}

// With n=4 and m=2 the boundaries are 0, 2 and 4, giving s0+s1 and s2+s3; with n=2 and m=4 they
// are 0, 0.5, 1, 1.5 and 2, so each target channel gets half of one source channel.
void rebinSpectrum(const TMCASpectrum& source, TMCASpectrum& target) {
    const int64_t n = static_cast<int64_t>(source.size());
    const int64_t m = static_cast<int64_t>(target.size());
    if (n == 0 || m == 0) {
        std::fill(target.begin(), target.end(), 0.0f);
        return;
    }
    // Target channel i covers source [i*n/m, (i+1)*n/m); each boundary is computed the same way
    // for the channels on both sides of it, so nothing is counted twice or lost.
    const auto boundary = [n, m](int64_t i) {
        return static_cast<float>(static_cast<double>(i * n) / static_cast<double>(m));
    };
    float lo = boundary(0);
    for (int64_t i = 0; i < m; ++i) {
        const float hi = boundary(i + 1);
        const int64_t kLo = static_cast<int64_t>(std::floor(lo));
        const int64_t kHi = static_cast<int64_t>(std::floor(hi));
        double value = 0;
        // Beyond 2^24 source channels a single boundary may round up to n itself.
        if (kLo < n) {
            const double fracLo = static_cast<double>(lo) - static_cast<double>(kLo);
            const double fracHi = static_cast<double>(hi) - static_cast<double>(kHi);
            const size_t first = static_cast<size_t>(kLo);
            const size_t last = static_cast<size_t>(std::min(kHi, n - 1));
            // When both bounds fall in one source channel, the share is the part from lo to the
            // channel end minus the part from hi to the channel end, that is (hi-lo) times the
            // content.
            if (kLo == kHi) {
                value = (1 - fracLo) * source[first] - (1 - fracHi) * source[last];
            } else {
                // Partial first channel, partial last channel, then whole channels in between;
                // fracHi is 0 when hi lands exactly on a channel edge, and clamping last keeps the
                // index valid when kHi equals n.
                value = (1 - fracLo) * source[first] + fracHi * source[last];
                const size_t end = static_cast<size_t>(std::min(kHi, n));
                for (size_t k = first + 1; k < end; ++k) value += source[k];
            }
        }
        target[static_cast<size_t>(i)] = static_cast<float>(value);
        // The upper bound carries over as the next lower bound, so adjacent channels share the
        // identical float.
        lo = hi;
    }
}

}  // namespace qdat
