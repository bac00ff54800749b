/*
 * Parses JSON text into TJSONValue trees with simdjson and implements the value type's storage,
 * typed reads, writing and comparison. TJSONValue::parse runs simdjson's DOM parser over a padded
 * copy of the text. DocumentBuilder then walks the resulting document together with a cursor over
 * the same text, so that each number keeps its own spelling. If the DOM parser rejects a number,
 * the on-demand Parser builds the tree instead. A value is a tagged union: short numbers are
 * stored inline with their double, and a long inner array may be kept as text until elements()
 * parses it.
 */
#include "platform/platform_json.h"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>
#include <variant>

#include "platform/platform_error.h"
#include "platform/platform_jsonEscape.h"
#include "platform/platform_jsonNumber.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

[[noreturn]] void throwConversion(const TJSONValue& value, const char* target) {
    // Yields messages such as "Conversion from TJSONString to Integer is not supported".
    throw EQdatError(std::string("Conversion from ") + value.typeName() + " to " + target +
                     " is not supported");
}

template <typename T>
T integerOf(const TJSONValue& value, const char* target) {
    // integerOfJSONNumber reads the number's own text, so whether a number fits the target type is
    // decided on its spelling, not on the stored double.
    if (value.isNumber())
        if (const auto result = integerOfJSONNumber<T>(value.numberText())) return *result;
    throwConversion(value, target);
}

// Empty lists returned by reference for values of the wrong kind, so callers can iterate any value
// without checking its kind first.
const std::vector<TJSONValue> kNoElements;
const std::vector<TJSONValue::Member> kNoMembers;

}  // namespace

// ---- Parser -------------------------------------------------------------------------------

namespace od = simdjson::ondemand;
namespace dom = simdjson::dom;

namespace {

// Character classes of the document builder's cursor.
enum : uint8_t { ccFiller = 1, ccNumber = 2 };

// Commas and colons count as filler, so token() steps over separators as well as blanks. Number
// characters include signs, the point and exponent letters.
constexpr std::array<uint8_t, 256> kCharClass = [] {
    std::array<uint8_t, 256> table{};
    for (const unsigned char c : {' ', '\t', '\n', '\r', ',', ':'}) table[c] = ccFiller;
    for (const unsigned char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '-', '+', '.', 'e', 'E'})
        table[c] = ccNumber;
    return table;
}();

bool isClass(char c, uint8_t charClass) { return kCharClass[static_cast<unsigned char>(c)] == charClass; }

}  // namespace

// Builds values from simdjson's document, which has validated the whole text, while a
// cursor walks the same text token by token: the document gives the structure, unescaped
// strings and keys, the cursor each number's own text, which the document does not keep.
struct TJSONValue::DocumentBuilder {
    // Cursor into the text that the document was parsed from; it must be that same text, or the
    // number spellings and deferred array texts taken from it are wrong.
    const char* at;
    const char* end;
    // Count of values built, deferred array elements included; assignDocument returns it.
    size_t nodes = 0;

    // Start of the next key or value: past blanks and separators.
    const char* token() {
        while (at < end && isClass(*at, ccFiller)) ++at;
        return at;
    }

    // `length` is the unescaped text's. Every escape is longer than what it stands for, so a
    // closing quote just that far on, not itself escaped, ends a text without escapes.
    void skipString(size_t length) {
        const char* start = token();
        const char* close = start + 1 + length;
        // The quote is taken only if the character before it is not a backslash; otherwise the
        // text is scanned to the first quote that is not escaped.
        if (close < end && *close == '"' && close[-1] != '\\') {
            at = close + 1;
            return;
        }
        // A backslash makes the loop skip the next character, so an escaped quote does not end the
        // string.
        for (++at; at < end && *at != '"'; ++at)
            if (*at == '\\') ++at;  // the escaped character, whatever it is
        ++at;
    }

    std::string_view numberToken() {
        const char* start = token();
        while (at < end && isClass(*at, ccNumber)) ++at;
        return std::string_view(start, static_cast<size_t>(at - start));
    }

    void skipWord() {
        // The document has already told which literal this is, so only the lowercase letters of
        // true, false or null are skipped.
        token();
        while (at < end && *at >= 'a' && *at <= 'z') ++at;
    }

    // Past the opening bracket, and later past the closing one.
    void open() {
        token();
        ++at;
    }
    void close() {
        while (at < end && *at != ']' && *at != '}') ++at;
        ++at;
    }

    // Readies `out` for a scalar: only texts and containers have storage to free.
    static void clear(TJSONValue& out) {
        // Texts, arrays and objects, and numbers too long to be inline, hold a string or vector
        // that must be destroyed; an inline number or a literal only needs its tag reset.
        if (out.type_ > TJSONType::jtNumber || (out.type_ == TJSONType::jtNumber && out.inlineLength_ == 0)) {
            out.destroy();
        } else {
            out.type_ = TJSONType::jtNull;
            out.inlineLength_ = 0;
        }
    }

    // `out` may hold a value already: its storage is reused where the kinds agree, so that
    // a tree rebuilt for line after line of the same shape allocates nothing.
    bool build(dom::element e, TJSONValue& out, unsigned depth) {
        ++nodes;
        switch (e.type()) {
            // Containers nested deeper than maxDepth make the whole build fail; assignDocument
            // then destroys the partial tree.
            case dom::element_type::ARRAY: return depth <= maxDepth && array(e.get_array().value_unsafe(), out, depth);
            case dom::element_type::OBJECT:
                return depth <= maxDepth && object(e.get_object().value_unsafe(), out, depth);
            case dom::element_type::INT64:
                // Integers are converted to double here, but number() still takes the text from
                // the cursor, so "100" keeps that spelling.
                return number(static_cast<double>(e.get_int64().value_unsafe()), out);
            case dom::element_type::UINT64:
                return number(static_cast<double>(e.get_uint64().value_unsafe()), out);
            case dom::element_type::DOUBLE: return number(e.get_double().value_unsafe(), out);
            case dom::element_type::STRING: {
                const std::string_view text = e.get_string().value_unsafe();
                skipString(text.size());
                if (out.type_ == TJSONType::jtString) {
                    // A value that was already a string keeps its buffer, and assign reuses the
                    // capacity.
                    out.payload_.text.assign(text);
                } else {
                    clear(out);
                    out.setString(text);
                }
                return true;
            }
            case dom::element_type::BOOL:
                skipWord();
                clear(out);
                out.type_ = e.get_bool().value_unsafe() ? TJSONType::jtTrue : TJSONType::jtFalse;
                return true;
            case dom::element_type::NULL_VALUE:
                skipWord();
                clear(out);
                return true;
        }
        return false;
    }

    // simdjson's double is the nearest one; beyond 19 characters the text is read again, as
    // simdjson's own on-demand reader can get such numbers wrong.
    bool number(double value, TJSONValue& out) {
        const std::string_view text = numberToken();
        // Texts longer than 19 characters are read again with doubleOfJSONNumber; shorter ones
        // keep simdjson's double.
        if (text.size() > 19) value = *doubleOfJSONNumber(text);
        // "-0" arrives as the integer 0, which has no sign; the sign is restored from the text, so
        // the value reads as -0.0.
        if (value == 0 && text[0] == '-') value = -0.0;  // the document's integer -0 has no sign
        clear(out);
        out.setNumber(text, value);
        return true;
    }

    bool array(dom::array a, TJSONValue& out, unsigned depth) {
        // Taken before open() so that a deferred array's text starts at its "[".
        const char* start = token();
        open();
        // The whole text is built: a deferred array is read by parsing its own text.
        if (depth > 1 && a.size() > deferredArrayLength) {
            // Walked to validate and count, each element dropped as soon as it is built.
            size_t count = 0;
            // One scratch value takes each element in turn, so checking a long array builds no
            // more than one element at a time.
            TJSONValue scratch;
            for (dom::element element : a) {
                if (!build(element, scratch, depth + 1)) return false;
                ++count;
            }
            close();
            // The text from "[" through "]" is stored with the element count, so size() needs no
            // parse.
            out = deferredArray(std::string_view(start, static_cast<size_t>(at - start)), count);
            return true;
        }
        // A deferred array holds text in its payload, so it is rebuilt as a real vector, like any
        // value of another kind.
        if (out.type_ != TJSONType::jtArray || out.deferred_) {
            out.destroy();
            out.setArray();
        }
        std::vector<TJSONValue>& elements = out.payload_.elements;
        // Resizing keeps the existing elements, which build() then overwrites in place; surplus
        // elements from a longer earlier array are dropped.
        elements.resize(a.size());
        TJSONValue* slot = elements.data();
        for (dom::element element : a)
            if (!build(element, *slot++, depth + 1)) return false;
        close();
        return true;
    }

    bool object(dom::object o, TJSONValue& out, unsigned depth) {
        open();
        if (out.type_ != TJSONType::jtObject) {
            out.destroy();
            out.setObject();
        }
        std::vector<Member>& members = out.payload_.members;
        // Keys are stored in document order, duplicates included; find() later returns the first
        // of them.
        members.resize(o.size());
        Member* member = members.data();
        for (dom::key_value_pair field : o) {
            skipString(field.key.size());
            // The key comes from the document already unescaped; skipString only moves the cursor
            // past its raw text.
            member->first.assign(field.key);
            if (!build(field.value, member->second, depth + 1)) return false;
            ++member;
        }
        close();
        return true;
    }
};

// Turns an on-demand document into values, for the texts the document parser refuses but
// the value model takes: integers beyond 64 bits. Every token is visited, so simdjson
// validates the whole text; nothing is skipped unchecked.
struct TJSONValue::Parser {
    static std::optional<TJSONValue> document(od::document& doc) {
        od::json_type type;
        // Fails on a text the on-demand iterator cannot type, such as an empty one.
        if (doc.type().get(type) != simdjson::SUCCESS) return std::nullopt;
        TJSONValue result;
        bool ok = false;
        if (type == od::json_type::array) {
            od::array a;
            ok = doc.get_array().get(a) == simdjson::SUCCESS && array(a, result, 1);
        } else if (type == od::json_type::object) {
            od::object o;
            ok = doc.get_object().get(o) == simdjson::SUCCESS && object(o, result, 1);
        } else {
            ok = scalar(doc, type, result);
        }
        // Anything left after the value is trailing content.
        if (!ok || doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
        return result;
    }

    static bool value(od::value v, TJSONValue& out, unsigned depth) {
        od::json_type type;
        if (v.type().get(type) != simdjson::SUCCESS) return false;
        if (type == od::json_type::array) {
            od::array a;
            // Depth here counts the container being opened, so nesting stops at the same maxDepth
            // as in DocumentBuilder. This path never defers arrays.
            return depth < maxDepth && v.get_array().get(a) == simdjson::SUCCESS &&
                   array(a, out, depth + 1);
        }
        if (type == od::json_type::object) {
            od::object o;
            return depth < maxDepth && v.get_object().get(o) == simdjson::SUCCESS &&
                   object(o, out, depth + 1);
        }
        return scalar(v, type, out);
    }

    static bool array(od::array a, TJSONValue& out, unsigned depth) {
        out = makeArray();
        auto& elements = out.payload_.elements;
        for (auto element : a) {
            od::value v;
            if (std::move(element).get(v) != simdjson::SUCCESS) return false;
            // Each element is added before it is built, so on failure the array may end with a
            // partial element; the whole result is then discarded.
            if (!value(v, elements.emplace_back(), depth)) return false;
        }
        return true;
    }

    static bool object(od::object o, TJSONValue& out, unsigned depth) {
        out = makeObject();
        auto& members = out.payload_.members;
        for (auto field : o) {
            od::field f;
            std::string_view key;
            if (std::move(field).get(f) != simdjson::SUCCESS ||
                f.unescaped_key().get(key) != simdjson::SUCCESS)
                return false;
            // Members are appended in text order, with duplicates kept.
            auto& member = members.emplace_back(std::string(key), TJSONValue());
            if (!value(f.value(), member.second, depth)) return false;
        }
        return true;
    }

    static std::string_view rawToken(od::value& v) { return v.raw_json_token(); }
    static std::string_view rawToken(od::document& doc) {
        std::string_view token;
        // The root token is read through an error code, and an empty view stands for failure;
        // scalar() then rejects the number.
        return doc.raw_json_token().get(token) == simdjson::SUCCESS ? token : std::string_view();
    }

    // Shared by the document root and nested values, which simdjson types apart.
    template <typename Source>
    static bool scalar(Source& src, od::json_type type, TJSONValue& out) {
        switch (type) {
            case od::json_type::number: {
                // The raw token is taken before get_double, which consumes the value.
                std::string_view token = rawToken(src);
                double number = 0;
                // get_double must succeed, which makes simdjson validate the number. The stored
                // double then comes from the token's own text.
                if (src.get_double().get(number) != simdjson::SUCCESS) return false;
                // The raw token can include the whitespace after the number, which is trimmed off;
                // "12 \n" is stored as "12".
                const size_t end = token.find_last_not_of(" \t\n\r");
                if (end == std::string_view::npos) return false;
                out = numberOfText(token.substr(0, end + 1));
                return true;
            }
            case od::json_type::string: {
                std::string_view text;
                if (src.get_string().get(text) != simdjson::SUCCESS) return false;
                out = makeString(std::string(text));
                return true;
            }
            case od::json_type::boolean: {
                bool flag = false;
                if (src.get_bool().get(flag) != simdjson::SUCCESS) return false;
                out = makeBoolean(flag);
                return true;
            }
            case od::json_type::null: {
                bool isNull = false;
                // Null is assigned before the check; on failure the caller discards the result
                // anyway.
                out = makeNull();
                return src.is_null().get(isNull) == simdjson::SUCCESS && isNull;
            }
            default:
                return false;
        }
    }

    static std::optional<TJSONValue> parse(std::string_view text) {
        od::parser parser;
        std::string buffer(text);
        // simdjson reads up to SIMDJSON_PADDING bytes past the text, so the copy is padded with
        // zero bytes and only text.size() of it is parsed.
        buffer.resize(text.size() + simdjson::SIMDJSON_PADDING, '\0');
        od::document doc;
        if (parser.iterate(buffer.data(), text.size(), buffer.size()).get(doc) != simdjson::SUCCESS)
            return std::nullopt;
        return document(doc);
    }
};

std::optional<TJSONValue> TJSONValue::parse(std::string_view text) {
    // One parser and one padded buffer per thread; a very large text gets its own, so that
    // a thread does not keep its buffers for the rest of the run.
    constexpr size_t kKeptCapacity = size_t(1) << 20;
    // Reused by later small parses on the same thread, so their buffers and index grow once and
    // stay allocated.
    thread_local dom::parser sharedParser;
    thread_local std::string sharedBuffer;
    dom::parser largeParser;
    std::string largeBuffer;
    // Above 1 MiB (1048576 bytes) the parser and buffer are locals, released when the call
    // returns.
    const bool large = text.size() > kKeptCapacity;
    dom::parser& parser = large ? largeParser : sharedParser;
    std::string& buffer = large ? largeBuffer : sharedBuffer;

    buffer.assign(text);
    // The padding is added here, so parse is told not to copy the text again (its last argument is
    // false).
    buffer.resize(text.size() + simdjson::SIMDJSON_PADDING, '\0');
    // A large text's document is kept apart from its parser, whose index of the text (4 bytes
    // per token) is then freed before the values are built.
    dom::document largeDocument;
    dom::element doc;
    const simdjson::error_code error =
        (large ? parser.parse_into_document(largeDocument, buffer.data(), text.size(), false)
               : parser.parse(buffer.data(), text.size(), false))
            .get(doc);
    // The document keeps what the values need, so the parser and its index can be released before
    // the build.
    if (large) largeParser = dom::parser();
    // An integer too big for 64 bits makes the DOM parser fail with NUMBER_ERROR. The on-demand
    // Parser accepts it, storing its text and the nearest double.
    if (error == simdjson::NUMBER_ERROR) return Parser::parse(text);
    if (error != simdjson::SUCCESS) return std::nullopt;
    // The view leaves out the padding, so the cursor's end is the text's end.
    return fromDocument(doc, std::string_view(buffer.data(), text.size()));
}

std::optional<TJSONValue> TJSONValue::fromDocument(const dom::element& document, std::string_view text) {
    TJSONValue result;
    if (!result.assignDocument(document, text)) return std::nullopt;
    return result;
}

size_t TJSONValue::assignDocument(const dom::element& document, std::string_view text) {
    DocumentBuilder builder{text.data(), text.data() + text.size()};
    // A successful build counts at least its root, so 0 can only mean failure.
    if (builder.build(document, *this, 1)) return builder.nodes;
    // After a failure the value is left null, not half built.
    destroy();
    return 0;
}

// ---- Construction -------------------------------------------------------------------------

TJSONValue::TJSONValue() = default;

TJSONValue::TJSONValue(const TJSONValue& other) { copyFrom(other); }

TJSONValue& TJSONValue::operator=(const TJSONValue& other) {
    // Copies into a temporary and moves that in, so a failing copy leaves this value as it was.
    if (this != &other) *this = TJSONValue(other);
    return *this;
}

TJSONValue::TJSONValue(TJSONValue&& other) noexcept { takeFrom(other); }

TJSONValue& TJSONValue::operator=(TJSONValue&& other) noexcept {
    if (this != &other) {
        // Through a temporary: `other` may live inside this value.
        TJSONValue taken(std::move(other));
        destroy();
        takeFrom(taken);
    }
    return *this;
}

TJSONValue::~TJSONValue() { destroy(); }

void TJSONValue::destroy() noexcept {
    switch (type_) {
        case TJSONType::jtNumber:
            // A number of inlineLength_ 0 is one whose text was too long to be inline, stored in
            // the text member.
            if (inlineLength_ == 0) payload_.text.~basic_string();
            break;
        case TJSONType::jtString: payload_.text.~basic_string(); break;
        case TJSONType::jtArray:
            // A deferred array stores its text in the same union, so the deferred flag decides
            // which member is live.
            if (deferred_)
                payload_.text.~basic_string();
            else
                payload_.elements.~vector();
            break;
        case TJSONType::jtObject: payload_.members.~vector(); break;
        default: break;
    }
    // Resets every tag field, so the value is a plain null ready for a new payload.
    type_ = TJSONType::jtNull;
    inlineLength_ = 0;
    deferred_ = false;
    deferredSize_ = 0;
}

// Both take a value whose payload is not live.
void TJSONValue::copyFrom(const TJSONValue& other) {
    switch (other.type_) {
        case TJSONType::jtNumber:
            // The inline length, not the type alone, tells which union member of a number is live.
            if (other.inlineLength_ != 0)
                payload_.number = other.payload_.number;
            else
                new (&payload_.text) std::string(other.payload_.text);
            break;
        case TJSONType::jtString: new (&payload_.text) std::string(other.payload_.text); break;
        case TJSONType::jtArray:
            if (other.deferred_)
                new (&payload_.text) std::string(other.payload_.text);
            else
                new (&payload_.elements) std::vector<TJSONValue>(other.payload_.elements);
            break;
        case TJSONType::jtObject: new (&payload_.members) std::vector<Member>(other.payload_.members); break;
        default: break;
    }
    type_ = other.type_;
    inlineLength_ = other.inlineLength_;
    deferred_ = other.deferred_;
    deferredSize_ = other.deferredSize_;
}

void TJSONValue::takeFrom(TJSONValue& other) noexcept {
    switch (other.type_) {
        case TJSONType::jtNumber:
            if (other.inlineLength_ != 0)
                payload_.number = other.payload_.number;
            else
                new (&payload_.text) std::string(std::move(other.payload_.text));
            break;
        case TJSONType::jtString: new (&payload_.text) std::string(std::move(other.payload_.text)); break;
        case TJSONType::jtArray:
            if (other.deferred_)
                new (&payload_.text) std::string(std::move(other.payload_.text));
            else
                new (&payload_.elements) std::vector<TJSONValue>(std::move(other.payload_.elements));
            break;
        case TJSONType::jtObject:
            new (&payload_.members) std::vector<Member>(std::move(other.payload_.members));
            break;
        default: break;
    }
    type_ = other.type_;
    inlineLength_ = other.inlineLength_;
    deferred_ = other.deferred_;
    deferredSize_ = other.deferredSize_;
    // The source is left as null, so its destructor frees nothing twice.
    other.destroy();
}

void TJSONValue::setNumber(std::string_view text, double value) {
    // Texts up to kInlineDigits bytes are stored inline next to their double. Longer ones keep
    // only the text, and asDouble parses it each time it is called.
    if (text.size() <= kInlineDigits) {
        std::memcpy(payload_.number.digits, text.data(), text.size());
        payload_.number.value = value;
        inlineLength_ = static_cast<uint8_t>(text.size());
    } else {
        // inlineLength_ stays 0 here, which marks the text member as the live one.
        new (&payload_.text) std::string(text);
    }
    type_ = TJSONType::jtNumber;
}

void TJSONValue::setString(std::string_view text) {
    new (&payload_.text) std::string(text);
    type_ = TJSONType::jtString;
}

std::vector<TJSONValue>& TJSONValue::setArray() {
    new (&payload_.elements) std::vector<TJSONValue>();
    type_ = TJSONType::jtArray;
    return payload_.elements;
}

std::vector<TJSONValue::Member>& TJSONValue::setObject() {
    new (&payload_.members) std::vector<Member>();
    type_ = TJSONType::jtObject;
    return payload_.members;
}

TJSONValue TJSONValue::numberOfText(std::string_view text) {
    TJSONValue v;
    // Dereferences without a check: callers must pass text that doubleOfJSONNumber accepts.
    v.setNumber(text, *doubleOfJSONNumber(text));
    return v;
}

TJSONValue TJSONValue::deferredArray(std::string_view text, size_t size) {
    TJSONValue v;
    new (&v.payload_.text) std::string(text);
    v.type_ = TJSONType::jtArray;
    v.deferred_ = true;
    // The count is narrowed to 32 bits.
    v.deferredSize_ = static_cast<uint32_t>(size);
    return v;
}

// The text was one array of a text that parsed, so it parses again.
void TJSONValue::materialize() const {
    // Const because reads such as elements() may parse a deferred array; afterwards the value
    // holds the parsed elements and keeps them.
    if (!deferred_) return;
    std::optional<TJSONValue> value = parse(payload_.text);
    // Reparsing through parse() lets a large inner array be deferred again only at its own inner
    // levels, since its root is built.
    if (!value || !value->isArray()) throw EQdatError("Invalid array text in TJSONValue.");
    std::vector<TJSONValue> elements = std::move(value->payload_.elements);
    payload_.text.~basic_string();
    new (&payload_.elements) std::vector<TJSONValue>(std::move(elements));
    deferred_ = false;
}

TJSONValue TJSONValue::makeNull() { return TJSONValue(); }

TJSONValue TJSONValue::makeBoolean(bool value) {
    TJSONValue v;
    v.type_ = value ? TJSONType::jtTrue : TJSONType::jtFalse;
    return v;
}

TJSONValue TJSONValue::makeNumber(double value) {
    // Infinity and NaN have no JSON number form and become null.
    if (!std::isfinite(value)) return makeNull();
    std::string text = numberToText(value);
    // If the rounded text is not accepted as a JSON number, std::to_chars gives the shortest text
    // that reads back as the same double.
    if (!doubleOfJSONNumber(text)) {
        // 15 digits rounded the value beyond the double range: keep its shortest exact text.
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        text.assign(digits, result.ptr);
    }
    return numberOfText(text);
}

TJSONValue TJSONValue::makeNumber(int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return numberOfText(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

TJSONValue TJSONValue::makeNumberText(std::string text) {
    // The text must be one that doubleOfJSONNumber accepts; it is then stored as given, so its
    // spelling is kept.
    if (!doubleOfJSONNumber(text))
        throw EQdatError("Invalid number text in TJSONValue.makeNumberText.");
    return numberOfText(text);
}

TJSONValue TJSONValue::makeString(std::string text) {
    TJSONValue v;
    new (&v.payload_.text) std::string(std::move(text));
    v.type_ = TJSONType::jtString;
    return v;
}

TJSONValue TJSONValue::makeArray() {
    TJSONValue v;
    v.setArray();
    return v;
}

TJSONValue TJSONValue::makeObject() {
    TJSONValue v;
    v.setObject();
    return v;
}

// ---- Inspection ---------------------------------------------------------------------------

TJSONType TJSONValue::type() const { return type_; }
bool TJSONValue::isNull() const { return type_ == TJSONType::jtNull; }
bool TJSONValue::isBoolean() const { return type_ == TJSONType::jtTrue || type_ == TJSONType::jtFalse; }
bool TJSONValue::isNumber() const { return type_ == TJSONType::jtNumber; }
bool TJSONValue::isString() const { return type_ == TJSONType::jtString; }
bool TJSONValue::isArray() const { return type_ == TJSONType::jtArray; }
bool TJSONValue::isObject() const { return type_ == TJSONType::jtObject; }

const char* TJSONValue::typeName() const {
    switch (type_) {
        case TJSONType::jtNull: return "TJSONNull";
        case TJSONType::jtFalse: return "TJSONFalse";
        case TJSONType::jtTrue: return "TJSONTrue";
        case TJSONType::jtNumber: return "TJSONNumber";
        case TJSONType::jtString: return "TJSONString";
        case TJSONType::jtArray: return "TJSONArray";
        case TJSONType::jtObject: return "TJSONObject";
    }
    // Reached only for a tag outside the seven kinds.
    return "TJSONValue";
}

const TJSONValue* TJSONValue::find(std::string_view key) const {
    // A linear search through the members in order: with duplicate keys, the first one wins. A
    // value that is not an object yields nullptr.
    for (const Member& member : members())
        if (member.first == key) return &member.second;
    return nullptr;
}

TJSONValue* TJSONValue::find(std::string_view key) {
    return const_cast<TJSONValue*>(std::as_const(*this).find(key));
}

TJSONValue& TJSONValue::addMember(std::string key, TJSONValue value) {
    if (!isObject()) throw EQdatError("TJSONValue.addMember needs an object.");
    // Appends without checking for the key, so adding an existing key makes a duplicate that
    // find() does not return.
    return payload_.members.emplace_back(std::move(key), std::move(value)).second;
}

const std::vector<TJSONValue::Member>& TJSONValue::members() const {
    return isObject() ? payload_.members : kNoMembers;
}

TJSONValue& TJSONValue::addElement(TJSONValue value) {
    if (!isArray()) throw EQdatError("TJSONValue.addElement needs an array.");
    // A deferred array is parsed first, so the new element follows the existing ones.
    materialize();
    return payload_.elements.emplace_back(std::move(value));
}

const std::vector<TJSONValue>& TJSONValue::elements() const {
    if (!isArray()) return kNoElements;
    materialize();
    return payload_.elements;
}

const TJSONValue& TJSONValue::operator[](size_t index) const {
    const auto& list = elements();
    if (index >= list.size()) throw EQdatError("Index out of bounds in TJSONValue.operator[].");
    return list[index];
}

size_t TJSONValue::size() const {
    // A deferred array reports its stored count without parsing.
    if (isArray()) return deferred_ ? deferredSize_ : payload_.elements.size();
    if (isObject()) return members().size();
    return 0;
}

// ---- Typed reads --------------------------------------------------------------------------

const std::string& TJSONValue::asString() const {
    if (!isString()) throwConversion(*this, "string");
    return payload_.text;
}

bool TJSONValue::asBoolean() const {
    if (!isBoolean()) throwConversion(*this, "Boolean");
    return type_ == TJSONType::jtTrue;
}

double TJSONValue::asDouble() const {
    if (!isNumber()) throwConversion(*this, "Double");
    // An inline number returns its stored double; a long one parses its text again on every call.
    return inlineLength_ != 0 ? payload_.number.value : *doubleOfJSONNumber(payload_.text);
}

float TJSONValue::asSingle() const {
    if (!isNumber()) throwConversion(*this, "Single");
    // Straight from the text: rounding through the double could miss the nearest single.
    if (const std::optional<float> result = singleOfJSONNumber(numberText())) return *result;
    throwConversion(*this, "Single");
}

int32_t TJSONValue::asInteger() const { return integerOf<int32_t>(*this, "Integer"); }
int64_t TJSONValue::asInt64() const { return integerOf<int64_t>(*this, "Int64"); }
uint32_t TJSONValue::asCardinal() const { return integerOf<uint32_t>(*this, "Cardinal"); }

std::string_view TJSONValue::numberText() const {
    if (!isNumber()) return {};
    return inlineLength_ != 0 ? std::string_view(payload_.number.digits, inlineLength_)
                              : std::string_view(payload_.text);
}

// ---- Writing and comparing ----------------------------------------------------------------

std::string TJSONValue::toJSON() const {
    std::string out;
    writeTo(out);
    return out;
}

void TJSONValue::writeTo(std::string& out) const {
    switch (type_) {
        case TJSONType::jtNull: out += "null"; return;
        case TJSONType::jtFalse: out += "false"; return;
        case TJSONType::jtTrue: out += "true"; return;
        // Numbers are written with the spelling they were read or made with, so "1.50" stays
        // "1.50".
        case TJSONType::jtNumber: out += numberText(); return;
        case TJSONType::jtString: jeStrictJSON.appendQuoted(out, asString()); return;
        case TJSONType::jtArray: {
            out += '[';
            bool first = true;
            // Writing a deferred array parses it first, through elements().
            for (const TJSONValue& element : elements()) {
                if (!first) out += ',';
                first = false;
                element.writeTo(out);
            }
            out += ']';
            return;
        }
        case TJSONType::jtObject: {
            out += '{';
            bool first = true;
            for (const Member& member : members()) {
                if (!first) out += ',';
                first = false;
                jeStrictJSON.appendQuoted(out, member.first);
                out += ':';
                member.second.writeTo(out);
            }
            out += '}';
            return;
        }
    }
}

bool TJSONValue::operator==(const TJSONValue& other) const {
    if (type_ != other.type_) return false;
    switch (type_) {
        // Numbers are compared through sameJSONNumber on their texts, not by text equality.
        case TJSONType::jtNumber: return sameJSONNumber(numberText(), other.numberText());
        case TJSONType::jtString: return asString() == other.asString();
        // Comparing arrays parses any deferred ones. Objects compare member by member in order, so
        // the same members in a different order are unequal.
        case TJSONType::jtArray: return elements() == other.elements();
        case TJSONType::jtObject: return members() == other.members();
        default: return true;
    }
}

// ---- Member reads -------------------------------------------------------------------------

namespace {

// The member's value, or nullptr when it is missing or null (the reader's default applies).
const TJSONValue* presentMember(const TJSONValue& object, std::string_view key) {
    const TJSONValue* value = object.find(key);
    // A null member counts as missing, so readers return their default for it.
    return value && !value->isNull() ? value : nullptr;
}

}  // namespace

std::string readString(const TJSONValue& object, std::string_view key, const std::string& def) {
    const TJSONValue* v = presentMember(object, key);
    if (!v) return def;
    // Acquisition software writes some text members (versions) as bare numbers: take their text.
    return v->isNumber() ? std::string(v->numberText()) : v->asString();
}

int32_t readInteger(const TJSONValue& object, std::string_view key, int32_t def) {
    const TJSONValue* v = presentMember(object, key);
    // A present member of the wrong kind or out of range raises the conversion error, not the
    // default.
    return v ? v->asInteger() : def;
}

int64_t readInt64(const TJSONValue& object, std::string_view key, int64_t def) {
    const TJSONValue* v = presentMember(object, key);
    return v ? v->asInt64() : def;
}

uint32_t readCardinal(const TJSONValue& object, std::string_view key, uint32_t def) {
    const TJSONValue* v = presentMember(object, key);
    return v ? v->asCardinal() : def;
}

double readDouble(const TJSONValue& object, std::string_view key, double def) {
    const TJSONValue* v = presentMember(object, key);
    return v ? v->asDouble() : def;
}

float readSingle(const TJSONValue& object, std::string_view key, float def) {
    const TJSONValue* v = presentMember(object, key);
    return v ? v->asSingle() : def;
}

bool readBoolean(const TJSONValue& object, std::string_view key, bool def) {
    const TJSONValue* v = presentMember(object, key);
    return v ? v->asBoolean() : def;
}

double asDoubleOrNonFinite(const TJSONValue& value) {
    double result;
    // A string is accepted only where nonFiniteOfText recognises it; other strings fall through to
    // asDouble, which raises the conversion error.
    if (value.isString() && nonFiniteOfText(value.asString(), result)) return result;
    return value.asDouble();
}

float asSingleOrNonFinite(const TJSONValue& value) {
    double result;
    // A non-finite double converts to the float of the same kind: infinity stays infinity, NaN
    // stays NaN.
    if (value.isString() && nonFiniteOfText(value.asString(), result)) return static_cast<float>(result);
    return value.asSingle();
}

float readSingleOrNonFinite(const TJSONValue& object, std::string_view key, float def) {
    const TJSONValue* v = presentMember(object, key);
    return v ? asSingleOrNonFinite(*v) : def;
}

const TJSONValue& readRequired(const TJSONValue& object, std::string_view key) {
    const TJSONValue* v = object.find(key);
    // Unlike the read functions, a member that is present but null counts as found and is
    // returned.
    if (!v) throw EQdatError("Value '" + std::string(key) + "' not found");
    return *v;
}

}  // namespace qdat
