#pragma once
// simdjson parser for data lines, shared by the legacy fixer and the importer: one reused
// parser and padded buffer, and the last line's document kept, so that a line the fixer has
// looked at and left alone is not parsed twice.
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform_json.h"

namespace qdat {

// The members of a data line's first element that the legacy fixer and the importer look at,
// found in one walk over the element: the first member of each name, as a lookup finds it.
class TElementMembers {
public:
    enum TKey : uint8_t { kEId, kV, kVT, kId, kMsguid, kClassId, kHostname, kOcf, kKeyCount };
    simdjson::dom::object element;
    bool has(TKey key) const { return (present_ & (1u << key)) != 0; }
    simdjson::dom::element operator[](TKey key) const { return values_[key]; }  // when has(key)
    void find(simdjson::dom::object object);

private:
    uint32_t present_ = 0;
    simdjson::dom::element values_[kKeyCount];
};

class TJSONLineParser {
public:
    // The document of the line, valid until the next call with another text; false when
    // simdjson refuses the text.
    bool parse(std::string_view line, simdjson::dom::element& document);
    // The last document, for a caller that knows its text is unchanged since it was parsed.
    bool last(simdjson::dom::element& document) const;
    // The line as a value tree, built from the document (parsed once for the line, or kept
    // from the last call); no value where TJSONValue::parse gives none.
    std::optional<TJSONValue> value(std::string_view line);
    // The same tree kept by the parser and rebuilt in place from line to line, so that lines
    // of one shape cost no allocation; valid until the next call. nullptr where value() gives
    // no value.
    const TJSONValue* tree(std::string_view line);
    // Frees the kept tree if it is beyond what is kept from line to line, so that a huge line
    // does not hold its tree while the lines after it take other ways.
    void trimTree();
    // The members of the last document's first element (found once per document); nullptr
    // when there is no document, or it is no array whose first element is an object.
    const TElementMembers* elementMembers();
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
    TElementMembers members_;
    uint64_t membersGeneration_ = 0;  // of the document members_ holds; 0: none
    bool membersOk_ = false;
    TJSONValue tree_;
    size_t treeNodes_ = 0;
    uint64_t generation_ = 0;
};

// The single the JSON layer takes from a number's text (the nearest one), found from the
// number's closest double, which is all a document keeps; false when the double alone cannot
// tell: beyond the single range, or exactly halfway between two singles, where the text decides.
bool singleOf(double d, float& out);

// The document reads the integer -0 as 0, where the value tree (and any reader that takes
// numbers as doubles) keeps the sign: such texts go the general way. A "-0" inside a string
// only costs that text the slower way; an exponent's "e-0" is no such number.
bool mayHoldNegativeZero(std::string_view text);

}  // namespace qdat
