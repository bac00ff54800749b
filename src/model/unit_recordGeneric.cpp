/*
 * Gives records a JSON text built by appending to one string. asJSONString calls the virtual
 * appendJSONString, which writes nothing here. asJSONValue parses that text, and isIdentical
 * compares it, so two records are identical when their texts match. The base readFromJSON accepts
 * any input, readFromDB stores only the id and reports failure, and writeToDB reports failure. The
 * helpers each write one "key":value member, with a comma before it unless it is first.
 */
#include "model/unit_recordGeneric.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/platform_numberText.h"

namespace qdat {

std::string TRecordGeneric::asJSONString() const {
    std::string out;
    appendJSONString(out);
    return out;
}

void TRecordGeneric::appendJSONString(std::string&) const {}

std::optional<TJSONValue> TRecordGeneric::asJSONValue() const {
    return TJSONValue::parse(asJSONString());
}

bool TRecordGeneric::isIdentical(const TRecordGeneric& other) const {
    return asJSONString() == other.asJSONString();
}

bool TRecordGeneric::readFromJSON(const TJSONValue&) { return true; }

bool TRecordGeneric::readFromDB(int32_t recordId) {
    id = recordId;
    return false;
}

bool TRecordGeneric::writeToDB(int32_t) const { return false; }

namespace {

void appendInteger(std::string& out, int64_t value) {
    char buffer[24];
    // 24 bytes hold any int64, whose longest text is 20 characters including the sign.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

void TRecordGeneric::appendIdMember(std::string& out, int32_t recordId) {
    // A negative id is left out; when written it is passed as the first member, so no comma
    // precedes it.
    if (recordId >= 0) appendIntegerMember(out, "id", recordId, true);
}

void TRecordGeneric::appendKey(std::string& out, std::string_view key, bool first) {
    if (!first) out.push_back(',');
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

void TRecordGeneric::appendTextMember(std::string& out, std::string_view key,
                                      std::string_view text, bool first) {
    appendKey(out, key, first);
    out.push_back('"');
    appendJSONSafe(out, text);
    out.push_back('"');
}

void TRecordGeneric::appendIntegerMember(std::string& out, std::string_view key, int64_t value,
                                         bool first) {
    appendKey(out, key, first);
    appendInteger(out, value);
}

void TRecordGeneric::appendBooleanMember(std::string& out, std::string_view key, bool value,
                                         bool first) {
    appendKey(out, key, first);
    out.append(value ? "true" : "false");
}

}  // namespace qdat
