#include "model/unit_recordSet.h"

namespace qdat {

TRecordSet::TRecordSet() { id = 0; }

TRecordSet::TRecordSet(TRecordSet* parent_) : parent(parent_) { id = 0; }

TRecordSet::TRecordSet(std::string sLabel_, std::string description_, TRecordSet* parent_,
                       bool raw_, bool synchronized_, bool processed_)
    : sLabel(std::move(sLabel_)),
      description(std::move(description_)),
      parent(parent_),
      raw(raw_),
      synchronized(synchronized_),
      processed(processed_) {
    id = 0;
}

void TRecordSet::appendJSONString(std::string& out) const {
    out.push_back('{');
    appendIdMember(out, id);
    bool first = id < 0;
    if (parent != nullptr) {
        appendIntegerMember(out, "parent", parent->id, first);
        first = false;
    }
    appendTextMember(out, "label", sLabel, first);
    appendTextMember(out, "description", description);
    appendBooleanMember(out, "raw", raw);
    appendBooleanMember(out, "synchronized", synchronized);
    appendBooleanMember(out, "processed", processed);
    appendTextMember(out, "script", script);
    out.push_back('}');
}

bool TRecordSet::readFromJSON(const TJSONValue& jsonValue) {
    id = readInteger(jsonValue, "id", -1);
    sLabel = readString(jsonValue, "label", "");
    description = readString(jsonValue, "description", "");
    raw = readBoolean(jsonValue, "raw", true);
    synchronized = readBoolean(jsonValue, "synchronized", false);
    processed = readBoolean(jsonValue, "processed", false);
    script = readString(jsonValue, "script", "");
    return true;
}

bool TRecordSet::isIdentical(const TRecordSet& other) const {
    return sLabel == other.sLabel && description == other.description && raw == other.raw &&
           synchronized == other.synchronized && processed == other.processed;
}

std::unique_ptr<TRecordSet> TRecordSet::clone() const {
    // The same fields the JSON round trip carries, copied directly: the record's own text
    // need not parse (a raw line break in a text), and a clone must never come out blank.
    auto copy = std::make_unique<TRecordSet>(sLabel, description, nullptr, raw, synchronized, processed);
    copy->id = id >= 0 ? id : -1;
    copy->script = script;
    return copy;
}

}  // namespace qdat
