#pragma once
// A named set of data values: the imported raw data or a derived copy.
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

private:
    static uint32_t numberOf(const TRecordSet* set) noexcept;
    uint32_t index_ = 0;  // the set's number, 0 for none
};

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

}  // namespace qdat
