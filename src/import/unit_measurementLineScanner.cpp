#include "import/unit_measurementLineScanner.h"

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qdat {

namespace {

constexpr size_t cMaxArrayLength = 65535;

// The kinds of 64 bytes of text, one bit per byte.
struct TByteKinds {
    uint64_t digit = 0, zero = 0, comma = 0, minus = 0, close = 0;
};

TByteKinds classify(const char* text) {
    TByteKinds kinds;
#if defined(__SSE2__)
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * part));
        const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
        const auto bits = [&](__m128i m) {
            return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))) << (16 * part);
        };
        kinds.digit |= bits(digit);
        kinds.zero |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')));
        kinds.comma |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
        kinds.minus |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
        kinds.close |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')));
    }
#else
    for (int i = 0; i < 64; ++i) {
        const char c = text[i];
        const uint64_t bit = uint64_t{1} << i;
        if (static_cast<unsigned char>(c - '0') <= 9) kinds.digit |= bit;
        if (c == '0') kinds.zero |= bit;
        if (c == ',') kinds.comma |= bit;
        if (c == '-') kinds.minus |= bit;
        if (c == ']') kinds.close |= bit;
    }
#endif
    return kinds;
}

// Checks an array of integers 64 bytes at a time: -?(0|[1-9][0-9]{0,6}) separated by commas
// up to the closing bracket, the test the element loop makes one byte at a time. What one
// block leaves open for the next (a number or a run of digits that goes on) is carried over.
class TIntegerArrayCheck {
public:
    // `text` points after the opening bracket of an array with at least one element.
    TIntegerArrayCheck(const char* text, const char* end) : p_(text), end_(end) {}

    // True when the array is valid; `after` then points past its closing bracket and `count`
    // is its number of elements.
    bool run(const char*& after, size_t& count) {
        for (;;) {
            const char* block = p_;
            char padded[64];
            if (end_ - p_ < 64) {
                // The last bytes of the line, followed by bytes that end any array.
                std::memset(padded, 'x', sizeof padded);
                std::memcpy(padded, p_, static_cast<size_t>(end_ - p_));
                block = padded;
            }
            int closeAt = -1;
            if (!step(classify(block), closeAt)) return false;
            if (closeAt >= 0) {
                after = p_ + closeAt + 1;
                count = commas_ + 1;
                return count <= cMaxArrayLength;
            }
            if (end_ - p_ < 64) return false;  // the padding, which is no closing bracket
            p_ += 64;
        }
    }

private:
    bool step(TByteKinds k, int& closeAt) {
        const uint64_t other = ~(k.digit | k.comma | k.minus);
        uint64_t region = ~uint64_t{0};
        uint64_t closeBit = 0;
        if (other != 0) {
            closeAt = std::countr_zero(other);
            closeBit = uint64_t{1} << closeAt;
            if ((k.close & closeBit) == 0) return false;
            region = closeBit - 1;
        }
        const uint64_t digit = k.digit & region, comma = k.comma & region, minus = k.minus & region;
        const uint64_t zero = k.zero & region;
        const uint64_t afterDigit = (digit << 1) | prevDigit_;
        const uint64_t starts = ((comma << 1) | startCarry_) & (region | closeBit);
        const uint64_t afterMinus = ((minus << 1) | prevMinus_) & (region | closeBit);
        if ((minus & ~starts) != 0) return false;                   // a minus inside a number
        if ((afterMinus & ~digit) != 0) return false;               // a minus without digits
        if ((starts & ~(digit | minus)) != 0) return false;         // an empty element
        const uint64_t numberStart = digit & ~afterDigit;
        if (((zero & numberStart & (digit >> 1)) | (prevZeroStart_ & digit)) != 0) return false;
        uint64_t run = digit;  // bits where 8 digits in a row begin
        for (int shift = 1; shift < 8; ++shift) run &= digit >> shift;
        if (run != 0) return false;
        const int leading = std::countr_one(digit);
        if (prevRun_ + leading > 7) return false;
        commas_ += static_cast<size_t>(std::popcount(comma));
        prevDigit_ = digit >> 63;
        startCarry_ = comma >> 63;
        prevMinus_ = minus >> 63;
        prevZeroStart_ = (zero & numberStart) >> 63;
        prevRun_ = digit == ~uint64_t{0} ? prevRun_ + 64 : std::countl_one(digit);
        return true;
    }

    const char* p_;
    const char* end_;
    size_t commas_ = 0;
    uint64_t prevDigit_ = 0;
    uint64_t startCarry_ = 1;  // the first byte starts an element
    uint64_t prevMinus_ = 0;
    uint64_t prevZeroStart_ = 0;
    int prevRun_ = 0;
};

// Only the sensor id kept: the test alone.
struct TEIdOnly {
    static constexpr bool cWantsValues = false;
    std::string_view eId;

    void header(int64_t, std::string_view id, int64_t) { eId = id; }
    void number(std::string_view, double) {}
    void beginArray(std::string_view) {}
};

// The sensor id and the member names: the test alone.
struct TEIdAndNames : TEIdOnly {
    std::vector<std::string_view>& names;

    void number(std::string_view name, double) { names.push_back(name); }
    void beginArray(std::string_view name) { names.push_back(name); }
};

struct TKeepParts {
    static constexpr bool cWantsValues = true;
    TOrdinaryMeasurement& parts;

    void header(int64_t id, std::string_view eId, int64_t vT) {
        parts.id = static_cast<int32_t>(id);
        parts.eId = eId;
        parts.vT = vT;
    }
    void number(std::string_view name, double value) { parts.members.push_back({name, false, value, 0, 0}); }
    void beginArray(std::string_view name) {
        parts.members.push_back({name, true, 0.0, parts.elements.size(), 0});
    }
    void element(bool negative, uint32_t magnitude) {
        const auto value = static_cast<float>(magnitude);
        parts.elements.push_back(negative ? -value : value);
        ++parts.members.back().length;
    }
};

// The text's terminating NUL ends every run of digits, so the digit loops need no bounds test.
template <class TParts>
class TScanner {
public:
    TScanner(const std::string& text, TParts& parts)
        : p_(text.c_str()), end_(text.c_str() + text.size()), parts_(parts) {}

    bool line() {
        int64_t id, vT;
        bool negative;
        std::string_view eId;
        if (!literal("[{\"id\":") || !integer(9, id, negative) || !literal(",\"eID\":\"") || !plainString(eId) ||
            !literal(",\"vT\":") || !integer(18, vT, negative) || vT == 0 || !literal(",\"v\":{"))
            return false;
        parts_.header(id, eId, vT);
        return values() && literal("}]") && p_ == end_;
    }

private:
    bool literal(std::string_view text) {
        if (static_cast<size_t>(end_ - p_) < text.size() || text != std::string_view(p_, text.size())) return false;
        p_ += text.size();
        return true;
    }

    bool peek(char c) const { return p_ != end_ && *p_ == c; }
    static bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

    // -?(0|[1-9][0-9]*) with at most maxDigits digits (few enough for an int64). `negative`
    // tells a minus sign, which matters for "-0".
    bool integer(size_t maxDigits, int64_t& value, bool& negative) {
        negative = peek('-');
        if (negative) ++p_;
        const char* start = p_;
        uint64_t magnitude = 0;  // wraps harmlessly on a run of digits too long to keep
        while (isDigit(*p_)) magnitude = magnitude * 10 + static_cast<uint64_t>(*p_++ - '0');
        const size_t digits = static_cast<size_t>(p_ - start);
        if (digits == 0 || digits > maxDigits || (digits > 1 && *start == '0')) return false;
        value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }

    // An integer of at most 15 digits, then an optional fraction of 1 to 17 digits; no
    // exponent. An integer is taken as that integer, as JSON readers keep integers apart.
    // "-0" is the double -0, as JSON readers take it.
    bool number(double& value) {
        const char* start = p_;
        int64_t whole;
        bool negative;
        if (!integer(15, whole, negative)) return false;
        if (!peek('.')) {
            value = whole == 0 && negative ? -0.0 : static_cast<double>(whole);
            return true;
        }
        ++p_;
        const char* fraction = p_;
        while (isDigit(*p_)) ++p_;
        const size_t digits = static_cast<size_t>(p_ - fraction);
        if (digits < 1 || digits > 17) return false;
        if constexpr (!TParts::cWantsValues) return true;
        return std::from_chars(start, p_, value).ptr == p_;
    }

    // The characters of a string after its opening quote, up to and with the closing one:
    // printable ASCII only, no escapes.
    bool plainString(std::string_view& text) {
        const char* start = p_;
        while (p_ != end_ && *p_ != '"') {
            if (*p_ < 0x20 || *p_ > 0x7E || *p_ == '\\') return false;
            ++p_;
        }
        if (p_ == end_) return false;
        text = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
    }

    // [] or [n,...] of integers of at most 7 digits, after the opening bracket ("-0" is -0 as
    // a single). The loop that sees most of a file's bytes: written out rather than through
    // integer().
    bool countArray() {
        if (peek(']')) {
            ++p_;
            return true;
        }
        if constexpr (!TParts::cWantsValues) {
            size_t count = 0;
            return TIntegerArrayCheck(p_, end_).run(p_, count);
        } else {
            for (size_t count = 1; count <= cMaxArrayLength; ++count) {
                const bool negative = peek('-');
                if (negative) ++p_;
                const char* start = p_;
                uint32_t magnitude = 0;  // wraps harmlessly on a run of digits too long to keep
                while (isDigit(*p_)) magnitude = magnitude * 10 + static_cast<uint32_t>(*p_++ - '0');
                const ptrdiff_t digits = p_ - start;
                if (digits == 0 || digits > 7 || (digits > 1 && *start == '0') || p_ == end_) return false;
                parts_.element(negative, magnitude);
                const char next = *p_++;
                if (next == ']') return true;
                if (next != ',') return false;
            }
            return false;
        }
    }

    // The members of v after its opening brace, with the closing one.
    bool values() {
        if (literal("}")) return true;
        for (;;) {
            std::string_view name;
            if (!literal("\"") || !plainString(name) || !literal(":")) return false;
            if (literal("[")) {
                parts_.beginArray(name);
                if (!countArray()) return false;
            } else {
                double value = 0.0;
                if (!number(value)) return false;
                parts_.number(name, value);
            }
            if (literal("}")) return true;
            if (!literal(",")) return false;
        }
    }

    const char* p_;
    const char* end_;
    TParts& parts_;
};

}  // namespace

bool scanOrdinaryMeasurement(const std::string& line, std::string_view& eId) {
    TEIdOnly parts;
    if (!TScanner<TEIdOnly>(line, parts).line()) return false;
    eId = parts.eId;
    return true;
}

bool scanOrdinaryMeasurement(const std::string& line, std::string_view& eId, std::vector<std::string_view>& names) {
    names.clear();
    TEIdAndNames parts{{}, names};
    if (!TScanner<TEIdAndNames>(line, parts).line()) return false;
    eId = parts.eId;
    return true;
}

bool readOrdinaryMeasurement(const std::string& line, TOrdinaryMeasurement& parts) {
    parts.members.clear();
    parts.elements.clear();
    TKeepParts keep{parts};
    return TScanner<TKeepParts>(line, keep).line();
}

}  // namespace qdat
