#include "import/unit_measurementLineScanner.h"

#include <cstddef>

namespace qdat {

namespace {

constexpr size_t cMaxArrayLength = 65535;

class TScanner {
public:
    explicit TScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool atEnd() const { return p_ == end_; }

    bool literal(std::string_view text) {
        if (static_cast<size_t>(end_ - p_) < text.size() || text != std::string_view(p_, text.size())) return false;
        p_ += text.size();
        return true;
    }

    bool peek(char c) const { return p_ != end_ && *p_ == c; }

    // -?(0|[1-9][0-9]*) with at most maxDigits digits; `zero` tells whether it is 0.
    bool integer(size_t maxDigits, bool& zero) {
        if (peek('-')) ++p_;
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        const size_t digits = static_cast<size_t>(p_ - start);
        if (digits == 0 || digits > maxDigits || (digits > 1 && *start == '0')) return false;
        zero = digits == 1 && *start == '0';
        return true;
    }

    // An integer, then an optional fraction of 1 to 17 digits; no exponent.
    bool number() {
        bool zero;
        if (!integer(15, zero)) return false;
        if (!peek('.')) return true;
        ++p_;
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        const size_t digits = static_cast<size_t>(p_ - start);
        return digits >= 1 && digits <= 17;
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

    // [] or [n,...] of small integers, after the opening bracket.
    bool countArray() {
        if (literal("]")) return true;
        for (size_t count = 1;; ++count) {
            bool zero;
            if (count > cMaxArrayLength || !integer(7, zero)) return false;
            if (literal("]")) return true;
            if (!literal(",")) return false;
        }
    }

    // The members of v after its opening brace, with the closing one.
    bool values() {
        if (literal("}")) return true;
        for (;;) {
            std::string_view name;
            if (!literal("\"") || !plainString(name) || !literal(":")) return false;
            if (literal("[") ? !countArray() : !number()) return false;
            if (literal("}")) return true;
            if (!literal(",")) return false;
        }
    }

private:
    const char* p_;
    const char* end_;
};

}  // namespace

bool scanOrdinaryMeasurement(std::string_view line, std::string_view& eId) {
    TScanner s(line);
    bool zero;
    if (!s.literal("[{\"id\":") || !s.integer(9, zero) || !s.literal(",\"eID\":\"") || !s.plainString(eId) ||
        !s.literal(",\"vT\":") || !s.integer(18, zero) || zero || !s.literal(",\"v\":{") || !s.values())
        return false;
    return s.literal("}]") && s.atEnd();
}

}  // namespace qdat
