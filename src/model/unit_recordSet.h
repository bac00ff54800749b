#pragma once
// A named set of data values: the imported raw data or a derived copy.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/unit_recordGeneric.h"

namespace qdat {

class TRecordSet;

// A set as a data record refers to it, in 4 bytes where a pointer takes 8: a project holds a
// data record per reading. Assigned, compared and followed as a TRecordSet* is; never owns.
// Like a pointer it dangles once its set is freed.
class TSetReference {
public:
    TSetReference(TRecordSet* set = nullptr) noexcept;  // NOLINT: stands in for a pointer
    TSetReference& operator=(TRecordSet* set) noexcept;
    operator TRecordSet*() const noexcept { return get(); }  // NOLINT: as above
    TRecordSet* operator->() const noexcept { return get(); }
    TRecordSet& operator*() const noexcept { return *get(); }
    TRecordSet* get() const noexcept;

    // Compared by number, without following the reference.
    friend bool operator==(TSetReference a, TSetReference b) noexcept { return a.index_ == b.index_; }
    friend bool operator==(TSetReference a, const TRecordSet* b) noexcept { return a.index_ == numberOf(b); }
    friend bool operator==(TSetReference a, TRecordSet* b) noexcept { return a.index_ == numberOf(b); }
    friend bool operator==(TSetReference a, std::nullptr_t) noexcept { return a.index_ == 0; }

private:
    static uint32_t numberOf(const TRecordSet* set) noexcept;
    uint32_t index_ = 0;  // the set's number, 0 for none
};

namespace detail {
// The sets by number, in chunks that never move (filled by unit_recordSet.cpp).
inline constexpr uint32_t cSetChunkSize = 1024;
inline constexpr uint32_t cSetChunkCount = 16384;  // sixteen million sets alive at once
extern TRecordSet** setChunks[cSetChunkCount];
}  // namespace detail

class TRecordSet : public TRecordGeneric {
public:
    // Every constructor gives id 0.
    TRecordSet();
    explicit TRecordSet(TRecordSet* parent);
    TRecordSet(std::string sLabel, std::string description, TRecordSet* parent, bool raw,
               bool synchronized, bool processed);
    ~TRecordSet() override;

    std::string sLabel;
    std::string description;
    TRecordSet* parent = nullptr;  // not owned
    bool raw = false;
    bool synchronized = false;
    bool processed = false;
    std::string script;

    void appendJSONString(std::string& out) const override;
    // "parent" is not read here.
    bool readFromJSON(const TJSONValue& jsonValue) override;

    using TRecordGeneric::isIdentical;
    // sLabel, description and the three flags equal (parent and script not compared).
    bool isIdentical(const TRecordSet& other) const;
    // Copy through the JSON form: id, texts and flags; no parent.
    std::unique_ptr<TRecordSet> clone() const;

private:
    friend class TSetReference;
    const uint32_t referenceIndex_;  // what a TSetReference to this set holds
};

// Inline: records are compared by set in the exports' and the synchronizer's inner loops.
inline uint32_t TSetReference::numberOf(const TRecordSet* set) noexcept { return set == nullptr ? 0 : set->referenceIndex_; }
inline TSetReference::TSetReference(TRecordSet* set) noexcept : index_(numberOf(set)) {}
inline TSetReference& TSetReference::operator=(TRecordSet* set) noexcept {
    index_ = numberOf(set);
    return *this;
}
inline TRecordSet* TSetReference::get() const noexcept {
    return index_ == 0 ? nullptr : detail::setChunks[index_ / detail::cSetChunkSize][index_ % detail::cSetChunkSize];
}

}  // namespace qdat
