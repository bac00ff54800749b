#pragma once
// simdjson parser for data lines, shared by the legacy fixer and the importer: one reused
// parser and padded buffer, and the last line's document kept, so that a line the fixer has
// looked at and left alone is not parsed twice.
#include <simdjson.h>

#include <string_view>
#include <vector>

namespace qdat {

class TJSONLineParser {
public:
    // The document of the line, valid until the next call with another text; false when
    // simdjson refuses the text.
    bool parse(std::string_view line, simdjson::dom::element& document);

private:
    simdjson::dom::parser parser_;
    std::vector<char> buffer_;  // the line, followed by simdjson's padding
    size_t length_ = 0;
    bool cached_ = false;
    bool cachedOk_ = false;
    simdjson::dom::element document_;
};

}  // namespace qdat
