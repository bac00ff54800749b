#pragma once
// Base of every project record: an integer identity and a JSON text form.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_dayNumber.h"
#include "platform/platform_json.h"
#include "platform/platform_memory.h"

namespace qdat {

class TRecordGeneric {
public:
    // The parameterless constructor plays the part of the virtual create(): id -1.
    TRecordGeneric() = default;
    TRecordGeneric(const TRecordGeneric&) = delete;
    TRecordGeneric& operator=(const TRecordGeneric&) = delete;
    virtual ~TRecordGeneric() = default;

    // A project holds millions of records: they live in the record pool. Ownership stays
    // with unique_ptr; the sized delete frees each record by its own class's size. Each record
    // class asserts that it needs no more than the pool's alignment.
    static constexpr std::size_t cRecordAlignment = ::qdat::cRecordAlignment;
    static void* operator new(std::size_t size) { return allocateRecord(size); }
    static void operator delete(void* memory, std::size_t size) noexcept { freeRecord(memory, size); }

    int32_t id = -1;  // -1: no id assigned

    // The record's JSON object text without whitespace between tokens; the base has none.
    std::string asJSONString() const;
    // Appends the same text to `out`, so that writers can stream without temporaries.
    virtual void appendJSONString(std::string& out) const;
    // asJSONString parsed; no value when the text does not parse.
    std::optional<TJSONValue> asJSONValue() const;

    // Compares the two JSON texts exactly. Record classes add typed overloads.
    virtual bool isIdentical(const TRecordGeneric& other) const;

    // Fills the record from a JSON object; the base does nothing and returns true.
    virtual bool readFromJSON(const TJSONValue& jsonValue);

    // Hooks for a record database the system does not have.
    bool readFromDB(int32_t recordId);
    bool writeToDB(int32_t recordId) const;

protected:
    // Shared pieces of the JSON object text. Each appends a leading "," unless `first`.
    static void appendIdMember(std::string& out, int32_t recordId);  // only when >= 0; no comma
    static void appendKey(std::string& out, std::string_view key, bool first);
    static void appendTextMember(std::string& out, std::string_view key, std::string_view text,
                                 bool first = false);
    static void appendIntegerMember(std::string& out, std::string_view key, int64_t value,
                                    bool first = false);
    static void appendBooleanMember(std::string& out, std::string_view key, bool value,
                                    bool first = false);
};

// Class-level constructor: a record of class T through its parameterless constructor, then
// readFromJSON (its result ignored). A failing read destroys the record and passes the error on.
template <class T>
std::unique_ptr<T> createFromJSON(const TJSONValue& jsonValue) {
    auto record = std::make_unique<T>();
    static_cast<void>(record->readFromJSON(jsonValue));
    return record;
}

// create() followed by readFromDB(id).
template <class T>
std::unique_ptr<T> createFromId(int32_t recordId) {
    auto record = std::make_unique<T>();
    static_cast<void>(record->readFromDB(recordId));
    return record;
}

}  // namespace qdat
