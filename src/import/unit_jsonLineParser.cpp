#include "import/unit_jsonLineParser.h"

#include <cstring>

#include "platform/platform_jsonNumber.h"

namespace qdat {

namespace {

// A line longer than this does not leave its buffers to the lines after it.
constexpr size_t kKeptCapacity = size_t(1) << 20;
// Nor a tree of more values than this.
constexpr size_t kKeptNodes = 4096;

}  // namespace

simdjson::dom::parser TJSONLineParser::newParser() {
    simdjson::dom::parser parser;
    // Out of memory, the parser tries again at its first line, and fails there.
    if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, TJSONValue::maxDepth) != simdjson::SUCCESS)
        return simdjson::dom::parser();
    return parser;
}

bool TJSONLineParser::parse(std::string_view line, simdjson::dom::element& document) {
    if (cached_ && line.size() == length_ && std::memcmp(buffer_.data(), line.data(), length_) == 0) {
        document = document_;
        return cachedOk_;
    }
    const bool large = line.size() > kKeptCapacity - simdjson::SIMDJSON_PADDING;
    if (buffer_.size() > kKeptCapacity && !large) {
        parser_ = newParser();
        largeDocument_ = simdjson::dom::document();
        std::vector<char>().swap(buffer_);
    }
    if (buffer_.size() < line.size() + simdjson::SIMDJSON_PADDING)
        buffer_.resize(line.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer_.data(), line.data(), line.size());
    length_ = line.size();
    cached_ = true;
    ++generation_;
    // A large line's document is kept apart from the parser, whose index of the text (4 bytes
    // per token) is then freed at once rather than held beside the document and its values.
    const auto result = large ? parser_.parse_into_document(largeDocument_, buffer_.data(), length_, false)
                              : parser_.parse(buffer_.data(), length_, false);
    cachedOk_ = result.error() == simdjson::SUCCESS;
    if (cachedOk_) document_ = result.value_unsafe();
    if (large) parser_ = newParser();
    document = document_;
    return cachedOk_;
}

std::optional<TJSONValue> TJSONLineParser::value(std::string_view line) {
    simdjson::dom::element document;
    // A refused text may still be one the value tree takes (integers beyond 64 bits).
    if (!parse(line, document)) return TJSONValue::parse(line);
    return TJSONValue::fromDocument(document, std::string_view(buffer_.data(), length_));
}

void TJSONLineParser::trimTree() {
    if (treeNodes_ <= kKeptNodes) return;
    tree_ = TJSONValue();
    treeNodes_ = 0;
}

TJSONValue* TJSONLineParser::tree(std::string_view line) {
    trimTree();
    simdjson::dom::element document;
    treeFromDocument_ = parse(line, document);
    if (!treeFromDocument_) {
        std::optional<TJSONValue> value = TJSONValue::parse(line);
        if (!value) return nullptr;
        tree_ = std::move(*value);
        treeNodes_ = kKeptNodes + 1;  // its size is not known: not kept
        return &tree_;
    }
    treeNodes_ = tree_.assignDocument(document, std::string_view(buffer_.data(), length_));
    return treeNodes_ != 0 ? &tree_ : nullptr;
}

bool singleOf(double d, float& out) { return singleOfNearestDouble(d, out); }

}  // namespace qdat
