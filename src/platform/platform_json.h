#pragma once
// JSON document model: objects keep member order, numbers keep the text they were
// parsed from, parsing is strict and yields no value on invalid input. A value holds its
// payload itself (numbers of up to 24 characters inline), so that parsing allocates per
// long string, array and object but not per number.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace qdat {

enum class TJSONType : uint8_t { jtNull, jtFalse, jtTrue, jtNumber, jtString, jtArray, jtObject };

class TJSONValue {
public:
    using Member = std::pair<std::string, TJSONValue>;

    TJSONValue();  // null
    TJSONValue(const TJSONValue& other);             // deep copy
    TJSONValue& operator=(const TJSONValue& other);  // deep copy
    TJSONValue(TJSONValue&&) noexcept;
    TJSONValue& operator=(TJSONValue&&) noexcept;
    ~TJSONValue();

    // Builders.
    static TJSONValue makeNull();
    static TJSONValue makeBoolean(bool value);
    // text = numberToText(value). JSON has no NaN or infinity: those give null, and a value
    // whose 15-digit text would overflow (near the double maximum) keeps its shortest exact text.
    static TJSONValue makeNumber(double value);
    static TJSONValue makeNumber(int64_t value);         // text = decimal digits
    // Any other integer type (int, unsigned, uint64_t...), which would otherwise be
    // ambiguous between the two above.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, int64_t>)
    static TJSONValue makeNumber(T value) {
        if constexpr (std::is_signed_v<T>) {
            return makeNumber(static_cast<int64_t>(value));
        } else {
            if (value <= static_cast<uint64_t>(INT64_MAX)) return makeNumber(static_cast<int64_t>(value));
            return makeNumberText(std::to_string(value));
        }
    }
    // Text must be a JSON number within double range; other text raises EQdatError.
    static TJSONValue makeNumberText(std::string text);
    static TJSONValue makeString(std::string text);
    static TJSONValue makeArray();
    static TJSONValue makeObject();

    // Strict RFC 8259 parse of one complete value (whitespace around it allowed);
    // no value on any error (syntax, invalid UTF-8, number out of double range, depth).
    static std::optional<TJSONValue> parse(std::string_view text);
    // The value of a document that simdjson's document parser built from `text` (the same
    // bytes, which must stay valid during the call); no value where parse gives none.
    static std::optional<TJSONValue> fromDocument(const simdjson::dom::element& document, std::string_view text);
    // The same, into this value: the storage it holds is reused where the new value has the
    // same shape. The count of values built; 0 where fromDocument gives none (this is then null).
    size_t assignDocument(const simdjson::dom::element& document, std::string_view text);
    // Deepest nesting of arrays and objects that parse accepts. Copy, compare, write and
    // destroy recurse, so values built by code should stay within it too.
    static constexpr unsigned maxDepth = 512;
    // Arrays nested in a parsed value that hold more elements than this (more than any data
    // record holds) keep their text until their elements are first read, so that a reader
    // that only looks at their size() does not pay for values many times the size of the
    // text. That first read changes the value and must not run on two threads at once.
    static constexpr size_t deferredArrayLength = 65535;

    TJSONType type() const;
    bool isNull() const;
    bool isBoolean() const;
    bool isNumber() const;
    bool isString() const;
    bool isArray() const;
    bool isObject() const;
    // Name of the value's type as used in conversion error messages.
    const char* typeName() const;

    // Objects: lookup by exact, case-sensitive key among this object's own members;
    // the first member with the key wins. nullptr when missing or not an object.
    const TJSONValue* find(std::string_view key) const;
    TJSONValue* find(std::string_view key);
    TJSONValue& addMember(std::string key, TJSONValue value);  // appends; returns the stored value
    const std::vector<Member>& members() const;                // empty for non-objects

    // Arrays.
    TJSONValue& addElement(TJSONValue value);
    const std::vector<TJSONValue>& elements() const;  // empty for non-arrays
    const TJSONValue& operator[](size_t index) const;
    size_t size() const;  // elements of an array, members of an object, else 0

    // Typed reads; a value of the wrong kind raises EQdatError with
    // "Conversion from <typeName()> to <target> is not supported".
    // Integer targets take a number whose value is a whole number in any notation
    // ("5", "5.0", "5E2"); a fraction or a value outside the target's range raises the
    // same conversion error. asSingle raises it when the number is beyond the single range.
    const std::string& asString() const;  // target "string"
    bool asBoolean() const;               // target "Boolean"
    double asDouble() const;              // target "Double"
    float asSingle() const;               // target "Single": nearest single of the number
    int32_t asInteger() const;            // target "Integer"
    int64_t asInt64() const;              // target "Int64"
    uint32_t asCardinal() const;          // target "Cardinal"
    std::string_view numberText() const;  // the number's text; empty for non-numbers

    // Compact writer: no whitespace, member order kept, numbers as their text,
    // "\/" for "/", \b \t \n \f \r, \uXXXX (upper-case hex) for other controls and for
    // every UTF-16 code unit above U+007F. Output is pure ASCII.
    std::string toJSON() const;
    void writeTo(std::string& out) const;

    // Structural equality (numbers compared by their exact decimal value, so "1" equals
    // "1.0" and "1E0" while big integers stay apart; member order significant).
    bool operator==(const TJSONValue& other) const;

private:
    struct Parser;
    struct DocumentBuilder;
    static constexpr size_t kInlineDigits = 24;

    // The member that is live follows type_: number (its text and value in number when
    // inlineLength_ is nonzero, else its text alone in text), string (text), array
    // (elements, or its text while deferred_), object (members).
    union Payload {
        Payload() {}
        ~Payload() {}
        struct {
            char digits[kInlineDigits];
            double value;
        } number;
        std::string text;
        std::vector<TJSONValue> elements;
        std::vector<Member> members;
    };

    // Each sets the payload of a null value; a number's text is already validated.
    void setNumber(std::string_view text, double value);
    void setString(std::string_view text);
    std::vector<TJSONValue>& setArray();
    std::vector<Member>& setObject();
    static TJSONValue numberOfText(std::string_view text);
    static TJSONValue deferredArray(std::string_view text, size_t size);
    void destroy() noexcept;
    void copyFrom(const TJSONValue& other);
    void takeFrom(TJSONValue& other) noexcept;
    void materialize() const;

    TJSONType type_ = TJSONType::jtNull;
    uint8_t inlineLength_ = 0;
    mutable bool deferred_ = false;
    uint32_t deferredSize_ = 0;
    mutable Payload payload_;
};

// Typed member reads used by every record reader.
// Missing or null member -> the default. readString takes a number as its text.
std::string readString(const TJSONValue& object, std::string_view key, const std::string& def);
int32_t readInteger(const TJSONValue& object, std::string_view key, int32_t def);
int64_t readInt64(const TJSONValue& object, std::string_view key, int64_t def);
uint32_t readCardinal(const TJSONValue& object, std::string_view key, uint32_t def);
double readDouble(const TJSONValue& object, std::string_view key, double def);
float readSingle(const TJSONValue& object, std::string_view key, float def);
bool readBoolean(const TJSONValue& object, std::string_view key, bool def);
// A number, or one of the strings "NaN", "Infinity", "-Infinity" that the record writers put
// where JSON has no number; any other value raises the conversion error of asDouble / asSingle.
double asDoubleOrNonFinite(const TJSONValue& value);
float asSingleOrNonFinite(const TJSONValue& value);
float readSingleOrNonFinite(const TJSONValue& object, std::string_view key, float def);
// Required: a missing member raises EQdatError "Value '<key>' not found".
const TJSONValue& readRequired(const TJSONValue& object, std::string_view key);

}  // namespace qdat
