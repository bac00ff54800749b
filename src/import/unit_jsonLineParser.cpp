#include "import/unit_jsonLineParser.h"

#include <cstring>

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
    const auto result = parser_.parse(buffer_.data(), length_, false);
    cachedOk_ = result.error() == simdjson::SUCCESS;
    if (cachedOk_) document_ = result.value_unsafe();
    document = document_;
    return cachedOk_;
}

}  // namespace qdat
