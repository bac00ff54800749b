#pragma once
// A named set of data values: the imported raw data or a derived copy.
#include <memory>
#include <string>

#include "model/unit_recordGeneric.h"

namespace qdat {

class TRecordSet : public TRecordGeneric {
public:
    // Every constructor gives id 0.
    TRecordSet();
    explicit TRecordSet(TRecordSet* parent);
    TRecordSet(std::string sLabel, std::string description, TRecordSet* parent, bool raw,
               bool synchronized, bool processed);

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
};

}  // namespace qdat
