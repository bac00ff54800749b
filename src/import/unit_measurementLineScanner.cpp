#include "import/unit_measurementLineScanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/platform_jsonNumber.h"
#include "platform/platform_utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qdat {

namespace {

constexpr size_t cMaxArrayLength = 65535;

// The kinds of 64 bytes of text, one bit per byte.
struct TByteKinds {
    uint64_t digit = 0, zero = 0, comma = 0, minus = 0, dot = 0, close = 0, space = 0;
};

// The points are looked for only in arrays that have them: spectra of counts have none.
template <bool withDots>
TByteKinds classify(const char* text) {
    TByteKinds kinds;
#if defined(__SSE2__)
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * part));
        const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
        const __m128i space = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        const auto bits = [&](__m128i m) {
            return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))) << (16 * part);
        };
        kinds.digit |= bits(digit);
        kinds.zero |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')));
        kinds.comma |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
        kinds.minus |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
        if constexpr (withDots) kinds.dot |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
        kinds.close |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')));
        kinds.space |= bits(space);
    }
#else
    for (int i = 0; i < 64; ++i) {
        const char c = text[i];
        const uint64_t bit = uint64_t{1} << i;
        if (static_cast<unsigned char>(c - '0') <= 9) kinds.digit |= bit;
        if (c == '0') kinds.zero |= bit;
        if (c == ',') kinds.comma |= bit;
        if (c == '-') kinds.minus |= bit;
        if (withDots && c == '.') kinds.dot |= bit;
        if (c == ']') kinds.close |= bit;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') kinds.space |= bit;
    }
#endif
    return kinds;
}

// std::popcount is a library call on the baseline x86-64 target.
int bitCount(uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}

// Bit i: the parity of the set bits at and below i.
uint64_t prefixParity(uint64_t bits) {
    for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
    return bits;
}

// Checks an array of numbers 64 bytes at a time: -?(0|[1-9][0-9]{0,6})(.[0-9]{1,7})? separated
// by commas, with any JSON whitespace around them, up to the closing bracket: the test the
// element loop makes one byte at a time. Numbers and commas must alternate, a number first and
// last; what one block leaves open for the next (a number, a run of digits or a fraction that
// goes on, the parity of that alternation) is carried over.
class TNumberArrayCheck {
public:
    // `text` points after the opening bracket of an array with at least one element.
    TNumberArrayCheck(const char* text, const char* end) : p_(text), end_(end) {}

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
            int closeAt;
            while (!(withDots_ ? step(classify<true>(block), closeAt) : step(classify<false>(block), closeAt))) {
                if (withDots_ || std::memchr(block, '.', 64) == nullptr) return false;
                withDots_ = true;  // and the block judged again
            }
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
    [[gnu::always_inline]] bool step(const TByteKinds& k, int& closeAt) {
        closeAt = -1;
        const uint64_t other = ~(k.digit | k.comma | k.minus | k.dot | k.space);
        uint64_t region = ~uint64_t{0};
        uint64_t closeBit = 0;
        if (other != 0) {
            closeAt = std::countr_zero(other);
            closeBit = uint64_t{1} << closeAt;
            if ((k.close & closeBit) == 0) return false;
            region = closeBit - 1;
        }
        const uint64_t digit = k.digit & region, comma = k.comma & region, minus = k.minus & region;
        const uint64_t zero = k.zero & region, dot = k.dot & region;
        const uint64_t atom = digit | minus | dot;
        const uint64_t tokenStart = atom & ~((atom << 1) | prevAtom_);
        const uint64_t afterMinus = ((minus << 1) | prevMinus_) & (region | closeBit);
        if ((minus & ~tokenStart) != 0) return false;               // a minus inside a number
        if ((afterMinus & ~digit) != 0) return false;               // a minus without digits
        // Counting numbers and commas in order, a number is odd and a comma even.
        const uint64_t events = tokenStart | comma;
        const uint64_t blockParity = prefixParity(events);
        const uint64_t parity = blockParity ^ (oddEvents_ ? ~uint64_t{0} : 0);
        if ((tokenStart & ~parity) != 0 || (comma & parity) != 0) return false;  // ",," "1 2" "[,"
        oddEvents_ ^= static_cast<int>(blockParity >> 63);
        if (closeBit != 0 && !oddEvents_) return false;              // ",]" "[ ]"
        // A point between digits, and no second one in the number: the digits after a point
        // (at most 7, as every run) must not lead to another.
        const uint64_t afterDigit = (digit << 1) | prevDigit_;
        const uint64_t afterDot = (dot << 1) | prevDot_;
        uint64_t fraction = 0;
        if ((dot | prevDot_ | prevFraction_) != 0) {
            if ((dot & ~afterDigit) != 0 || (afterDot & (region | closeBit) & ~digit) != 0) return false;
            fraction = digit & (afterDot | prevFraction_);
            for (int shift = 1; shift < 8; ++shift) fraction |= (fraction << 1) & digit;
            if ((((fraction << 1) | prevFraction_) & dot) != 0) return false;
        }
        const uint64_t numberStart = digit & ~(afterDigit | afterDot);
        if (((zero & numberStart & (digit >> 1)) | (prevZeroStart_ & digit)) != 0) return false;
        uint64_t run = digit;  // bits where 8 digits in a row begin
        for (int shift = 1; shift < 8; ++shift) run &= digit >> shift;
        if (run != 0) return false;
        const int leading = std::countr_one(digit);
        if (prevRun_ + leading > 7) return false;
        commas_ += static_cast<size_t>(bitCount(comma));
        prevDigit_ = digit >> 63;
        prevAtom_ = atom >> 63;
        prevMinus_ = minus >> 63;
        prevDot_ = dot >> 63;
        prevFraction_ = fraction >> 63;
        prevZeroStart_ = (zero & numberStart) >> 63;
        prevRun_ = digit == ~uint64_t{0} ? prevRun_ + 64 : std::countl_one(digit);
        return true;
    }

    const char* p_;
    const char* end_;
    size_t commas_ = 0;
    uint64_t prevDigit_ = 0;
    uint64_t prevAtom_ = 0;
    uint64_t prevMinus_ = 0;
    uint64_t prevDot_ = 0;
    uint64_t prevFraction_ = 0;  // the block ended in the digits after a point
    uint64_t prevZeroStart_ = 0;
    int prevRun_ = 0;
    int oddEvents_ = 0;  // the numbers and commas so far are odd
    bool withDots_ = false;
};

// Only the sensor id kept: the test alone.
struct TEIdOnly {
    static constexpr bool cWantsValues = false;
    std::string_view eId;

    void header(int32_t, std::string_view id, int64_t) { eId = id; }
    void number(std::string_view, double) {}
    void beginArray(std::string_view) {}
    void elements(const float*, size_t) {}
    void endArray() {}
};

// The sensor id and the names of the members that carry data: the test alone.
struct TEIdAndNames : TEIdOnly {
    std::vector<std::string_view>& names;

    void number(std::string_view name, double) { names.push_back(name); }
    void beginArray(std::string_view name) { names.push_back(name); }
};

struct TKeepParts {
    static constexpr bool cWantsValues = true;
    TOrdinaryMeasurement& parts;

    void header(int32_t id, std::string_view eId, int64_t vT) {
        parts.id = id;
        parts.eId = eId;
        parts.vT = vT;
    }
    void number(std::string_view name, double value) { parts.members.push_back({name, false, value, 0, 0}); }
    void beginArray(std::string_view name) {
        parts.members.push_back({name, true, 0.0, parts.elements.size(), 0});
    }
    void elements(const float* values, size_t count) { parts.elements.insert(parts.elements.end(), values, values + count); }
    void endArray() { parts.members.back().length = parts.elements.size() - parts.members.back().first; }
};

// The characters a plain text holds: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> cPlainCharacters = [] {
    std::array<bool, 256> plain{};
    for (unsigned c = 0x20; c <= 0x7E; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// The text's terminating NUL ends every run of digits and every token, so the loops need no
// bounds test; the line is accepted only when the scan ends exactly at its end.
template <class TParts>
class TScanner {
public:
    TScanner(const std::string& text, TParts& parts)
        : p_(text.c_str()), end_(text.c_str() + text.size()), parts_(parts) {}

    // The element's members in any order, each once: "eID" (a plain string other than
    // "MARKER") and "v" (an object) required, "id" (a whole number in the Integer range or
    // null) and "vT" (a non-zero whole number or null) optional, nothing else.
    bool line() {
        if (!next('[') || !next('{')) return false;
        int64_t id = -1, vT = 0;  // the readers' defaults
        std::string_view eId;
        bool seenId = false, seenEId = false, seenVT = false, seenV = false;
        for (;;) {
            if (!next('"')) return false;
            const TKey key = memberKey();
            if (key == TKey::kOther || !next(':')) return false;
            space();
            if (key == TKey::kV) {
                if (seenV || !take('{') || !values()) return false;
                seenV = true;
            } else if (key == TKey::kEId) {
                if (seenEId || !take('"') || !plainString(eId) || eId == "MARKER") return false;
                seenEId = true;
            } else if (key == TKey::kVT) {
                if (seenVT || !(literal("null") || (wholeNumber(vT) && vT != 0))) return false;
                seenVT = true;
            } else {
                if (seenId) return false;
                if (!literal("null") && (!wholeNumber(id) || id < INT32_MIN || id > INT32_MAX)) return false;
                seenId = true;
            }
            if (next(',')) continue;
            if (!next('}')) return false;
            break;
        }
        if (!next(']')) return false;
        space();
        if (p_ != end_ || !seenEId || !seenV) return false;
        parts_.header(static_cast<int32_t>(id), eId, vT);
        return true;
    }

private:
    enum class TKey : uint8_t { kV, kVT, kId, kEId, kOther };

    static bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

    // The key of a member of the element, after its opening quote, with its closing one; any
    // other key than the four is refused, so no other needs reading.
    TKey memberKey() {
        const char* p = p_;
        if (p[0] == 'v' && p[1] == '"') return keyOfLength(2, TKey::kV);
        if (p[0] == 'v' && p[1] == 'T' && p[2] == '"') return keyOfLength(3, TKey::kVT);
        if (p[0] == 'i' && p[1] == 'd' && p[2] == '"') return keyOfLength(3, TKey::kId);
        if (p[0] == 'e' && p[1] == 'I' && p[2] == 'D' && p[3] == '"') return keyOfLength(4, TKey::kEId);
        return TKey::kOther;
    }

    TKey keyOfLength(size_t length, TKey key) {
        p_ += length;
        return key;
    }

    void space() {
        if (static_cast<unsigned char>(*p_) > ' ') return;  // the usual case: none
        while (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r') ++p_;
    }

    // Whitespace, then c.
    bool next(char c) {
        if (*p_ == c) {
            ++p_;
            return true;
        }
        space();
        return take(c);
    }

    bool take(char c) {
        if (*p_ != c) return false;
        ++p_;
        return true;
    }

    bool literal(std::string_view text) {
        if (static_cast<size_t>(end_ - p_) < text.size() || text != std::string_view(p_, text.size())) return false;
        p_ += text.size();
        return true;
    }

    // Without `cMantissa` the digits are only counted: the test alone needs no value.
    template <bool cMantissa>
    bool token(TJSONNumberToken& t) {
        const char* const after = scanTerminatedJSONNumber<cMantissa>(p_, t);
        if (after == nullptr) return false;
        p_ = after;
        return true;
    }

    // A whole number in any notation ("5", "-5", "5.0", "5E2"), as the readers of integer
    // members take it.
    bool wholeNumber(int64_t& value) {
        TJSONNumberToken t;
        if (!token<true>(t)) return false;
        const std::optional<int64_t> whole = integerOfJSONNumber<int64_t>(t);
        if (!whole) return false;
        value = *whole;
        return true;
    }

    // A number member's value, as every JSON reader here takes it. Beyond the double range is
    // left to the general path.
    bool scalar(double& value) {
        TJSONNumberToken t;
        if (!token<TParts::cWantsValues>(t)) return false;
        if constexpr (!TParts::cWantsValues) {
            // The test alone: only a scale of hundreds of digits could leave the double range.
            if (t.digitCount <= 19 && t.powerOfTen >= -300 && t.powerOfTen + t.digitCount <= 300) return true;
            return doubleOfJSONNumberText(t, value);
        } else {
            return doubleOfJSONNumber(t, value);
        }
    }

    // An array element that is no count followed by its separator: the single nearest to
    // its text.
    bool otherElement(float& value) {
        TJSONNumberToken t;
        if (!token<TParts::cWantsValues>(t)) return false;
        if constexpr (!TParts::cWantsValues) {
            if (t.plain && t.digitCount <= 18) return true;
            if (t.digitCount <= 19 && t.powerOfTen >= -37 && t.powerOfTen + t.digitCount <= 38) return true;
            return singleOfJSONNumberText(t, value);
        } else {
            return singleOfJSONNumber(t, value);
        }
    }

    // The first byte from p on that is no plain character. Names are short and of every
    // length: a byte loop would mispredict at the end of each.
    // Out of line: inlined, it slows the element loop of the reading.
    [[gnu::noinline]] const char* plainRun(const char* p) const {
#if defined(__SSE2__)
        while (end_ - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed: below the space are also the bytes from 0x80 on.
            const __m128i stop = _mm_or_si128(
                _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\x7F'))),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
            const int mask = _mm_movemask_epi8(stop);
            if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
            p += 16;
        }
#endif
        while (cPlainCharacters[static_cast<unsigned char>(*p)]) ++p;
        return p;
    }

    // The characters of a string after its opening quote, up to and with the closing one:
    // printable ASCII and well-formed UTF-8 beyond it, no escapes.
    bool plainString(std::string_view& text) {
        const char* p = p_;
        for (;;) {
            p = plainRun(p);
            if (static_cast<unsigned char>(*p) < 0x80) break;
            const TUTF8Char c = decodeUTF8(std::string_view(p, static_cast<size_t>(end_ - p)), 0);
            if (!c.valid) return false;
            p += c.length;
        }
        // The terminating NUL, a control character, ends the line's last string too.
        if (*p != '"') return false;
        text = std::string_view(p_, static_cast<size_t>(p - p_));
        p_ = p + 1;
        return true;
    }

    // The elements of an array after its opening bracket, with the closing one. The test
    // alone first tries the block check of numbers, the form nearly every spectrum has.
    bool array() {
        if constexpr (!TParts::cWantsValues) {
            if (*p_ != ']') {
                const char* after = nullptr;
                size_t count = 0;
                if (TNumberArrayCheck(p_, end_).run(after, count)) {
                    p_ = after;
                    return true;
                }
            }
        }
        space();
        if (take(']')) return true;
        // The loop that sees most of a file's bytes: the position in a local, the values
        // gathered in a local block and handed over a block at a time.
        float block[256];
        size_t inBlock = 0;
        const char* p = p_;
        for (size_t count = 1; count <= cMaxArrayLength; ++count) {
            // The usual element: a count (an integer of up to 18 digits, which converts to the
            // single nearest to its text) right before its separator.
            const char* start = p;
            const bool negative = *p == '-';
            if (negative) ++p;
            const char* digits = p;
            uint64_t magnitude = 0;
            while (isDigit(*p)) magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
            const ptrdiff_t length = p - digits;
            if (length == 0 || (length > 1 && *digits == '0')) return false;
            float value;
            if (length <= 18 && (*p == ',' || *p == ']')) {
                value = singleOfWholeNumber(negative, magnitude);
            } else {
                p_ = start;
                if (!otherElement(value)) return false;
                space();
                p = p_;
            }
            if constexpr (TParts::cWantsValues) {
                block[inBlock++] = value;
                if (inBlock == std::size(block)) {
                    parts_.elements(block, inBlock);
                    inBlock = 0;
                }
            }
            if (*p == ',') {
                ++p;
                if (static_cast<unsigned char>(*p) <= ' ') {
                    p_ = p;
                    space();
                    p = p_;
                }
                continue;
            }
            if (*p != ']') return false;
            p_ = p + 1;
            if constexpr (TParts::cWantsValues) parts_.elements(block, inBlock);
            parts_.endArray();
            return true;
        }
        return false;
    }

    // The members of v after its opening brace, with the closing one. Strings, true, false
    // and null carry no data and are passed over, as every import passes them over.
    bool values() {
        if (next('}')) return true;
        for (;;) {
            std::string_view name;
            if (!next('"') || !plainString(name) || !next(':')) return false;
            space();
            if (take('[')) {
                parts_.beginArray(name);
                if (!array()) return false;
            } else if (take('"')) {
                std::string_view text;
                if (!plainString(text)) return false;
            } else if (*p_ == 't' || *p_ == 'f' || *p_ == 'n') {
                if (!literal("true") && !literal("false") && !literal("null")) return false;
            } else {
                double value = 0.0;
                if (!scalar(value)) return false;
                parts_.number(name, value);
            }
            if (next(',')) continue;
            return next('}');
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
