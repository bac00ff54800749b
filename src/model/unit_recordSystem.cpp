/*
 * Holds the acquisition system's identity as five texts, written and read under fixed JSON keys;
 * the id is written when set but never read back.
 */
#include "model/unit_recordSystem.h"

#include "platform/platform_error.h"

namespace qdat {

TRecordSystem::TRecordSystem(std::string hostName_, std::string orvaneId_,
                             std::string objectVersion_, std::string carrierVersion_,
                             std::string psuVersion_)
    : hostName(std::move(hostName_)),
      orvaneId(std::move(orvaneId_)),
      objectVersion(std::move(objectVersion_)),
      carrierVersion(std::move(carrierVersion_)),
      psuVersion(std::move(psuVersion_)) {}

void TRecordSystem::appendJSONString(std::string& out) const {
    out.push_back('{');
    appendIdMember(out, id);
    appendTextMember(out, "Hostname", hostName, id < 0);
    appendTextMember(out, "OrvaneID", orvaneId);
    appendTextMember(out, "objectVersion", objectVersion);
    appendTextMember(out, "CarrierVersion", carrierVersion);
    appendTextMember(out, "PSUVersion", psuVersion);
    out.push_back('}');
}

bool TRecordSystem::readFromJSON(const TJSONValue& jsonValue) {
    // Fields are read in order, so when one read throws EQdatError the earlier ones already hold
    // new values and the later ones keep their old ones; the error becomes a false result.
    try {
        hostName = readString(jsonValue, "Hostname", "");
        orvaneId = readString(jsonValue, "OrvaneID", "");
        objectVersion = readString(jsonValue, "objectVersion", "");
        carrierVersion = readString(jsonValue, "CarrierVersion", "");
        psuVersion = readString(jsonValue, "PSUVersion", "");
    } catch (const EQdatError&) {
        return false;
    }
    return true;
}

bool TRecordSystem::isIdentical(const TRecordSystem& other) const {
    // The id is not compared, only the five texts.
    return hostName == other.hostName && orvaneId == other.orvaneId &&
           objectVersion == other.objectVersion && carrierVersion == other.carrierVersion &&
           psuVersion == other.psuVersion;
}

std::unique_ptr<TRecordSystem> TRecordSystem::clone() const {
    // The copy keeps the base's id of -1, since this constructor does not set it.
    return std::make_unique<TRecordSystem>(hostName, orvaneId, objectVersion, carrierVersion,
                                           psuVersion);
}

}  // namespace qdat
