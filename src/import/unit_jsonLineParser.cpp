#include "import/unit_jsonLineParser.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace qdat {

bool TJSONLineParser::parse(std::string_view line, simdjson::dom::element& document) {
    if (cached_ && line.size() == length_ && std::memcmp(buffer_.data(), line.data(), length_) == 0) {
        document = document_;
        return cachedOk_;
    }
    if (buffer_.size() < line.size() + simdjson::SIMDJSON_PADDING)
        buffer_.resize(line.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer_.data(), line.data(), line.size());
    length_ = line.size();
    cached_ = true;
    ++generation_;
    const auto result = parser_.parse(buffer_.data(), length_, false);
    cachedOk_ = result.error() == simdjson::SUCCESS;
    if (cachedOk_) document_ = result.value_unsafe();
    document = document_;
    return cachedOk_;
}

bool TJSONLineParser::last(simdjson::dom::element& document) const {
    if (!cached_) return false;
    document = document_;
    return cachedOk_;
}

bool singleOf(double d, float& out) {
    if (!(std::fabs(d) <= std::numeric_limits<float>::max())) return false;
    const float f = static_cast<float>(d);
    if (static_cast<double>(f) != d) {
        const float g = std::nextafter(f, d > static_cast<double>(f) ? std::numeric_limits<float>::infinity()
                                                                     : -std::numeric_limits<float>::infinity());
        if ((static_cast<double>(f) + static_cast<double>(g)) * 0.5 == d) return false;
    }
    out = f;
    return true;
}

bool mayHoldNegativeZero(std::string_view text) {
    for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
        const char next = at + 2 < text.size() ? text[at + 2] : '\0';
        if (next != '.' && next != 'e' && next != 'E') return true;
    }
    return false;
}

}  // namespace qdat
