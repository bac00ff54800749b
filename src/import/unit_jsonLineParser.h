#pragma once
// simdjson parser for data lines and project-file records: one reused parser and padded
// buffer, the last line's document kept, and a value tree rebuilt in place from line to line.
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform_json.h"

namespace qdat {

class TJSONLineParser {
public:
    // The document of the line, valid until the next call with another text; false when
    // simdjson refuses the text.
    bool parse(std::string_view line, simdjson::dom::element& document);
    // The line as a value tree, built from the document (parsed once for the line, or kept
    // from the last call); no value where TJSONValue::parse gives none.
    std::optional<TJSONValue> value(std::string_view line);
    // The same tree kept by the parser and rebuilt in place from line to line, so that lines
    // of one shape cost no allocation; valid until the next call. nullptr where value() gives
    // no value.
    TJSONValue* tree(std::string_view line);
    // The last tree was built from simdjson's document, whose texts are well-formed UTF-8.
    bool treeFromDocument() const { return treeFromDocument_; }
    // Frees the kept tree if it is beyond what is kept from line to line, so that a huge line
    // does not hold its tree while the lines after it take other ways.
    void trimTree();
    // Counts the texts actually parsed (not those answered from the kept document).
    uint64_t generation() const { return generation_; }

private:
    // As deep as the value tree goes, so that a document is there exactly when a tree is.
    static simdjson::dom::parser newParser();
    simdjson::dom::parser parser_ = newParser();
    simdjson::dom::document largeDocument_;  // the document of a line beyond the kept capacity
    std::vector<char> buffer_;  // the line, followed by simdjson's padding
    size_t length_ = 0;
    bool cached_ = false;
    bool cachedOk_ = false;
    simdjson::dom::element document_;
    TJSONValue tree_;
    size_t treeNodes_ = 0;
    bool treeFromDocument_ = false;
    uint64_t generation_ = 0;
};

// The single the JSON layer takes from a number's text (the nearest one), found from the
// number's closest double, which is all a document keeps; false when the double alone cannot
// tell: beyond the single range, or exactly halfway between two singles, where the text decides.
bool singleOf(double d, float& out);

}  // namespace qdat
