/*
 * Writes a unit of measure as a JSON object holding its id and both labels, and reads it back with
 * all three members required. Comparison and copying go by the two labels alone, so the id plays
 * no part in isIdentical or clone.
 */
#include "model/unit_recordUnit.h"

namespace qdat {

TRecordUnit::TRecordUnit(std::string uLabel_, std::string uLabelEx_)
    : uLabel(std::move(uLabel_)), uLabelEx(std::move(uLabelEx_)) {}

void TRecordUnit::appendJSONString(std::string& out) const {
    out.push_back('{');
    appendIdMember(out, id);
    appendTextMember(out, "label", uLabel, id < 0);
    appendTextMember(out, "label_ex", uLabelEx);
    out.push_back('}');
}

bool TRecordUnit::readFromJSON(const TJSONValue& jsonValue) {
    id = readRequired(jsonValue, "id").asInteger();
    uLabel = readRequired(jsonValue, "label").asString();
    uLabelEx = readRequired(jsonValue, "label_ex").asString();
    return true;
}

bool TRecordUnit::isIdentical(const TRecordUnit& qUnit) const {
    return uLabel == qUnit.uLabel && uLabelEx == qUnit.uLabelEx;
}

std::unique_ptr<TRecordUnit> TRecordUnit::clone() const {
    // The copy is built from the two labels only; this record's id is not passed on.
    return std::make_unique<TRecordUnit>(uLabel, uLabelEx);
}

}  // namespace qdat
