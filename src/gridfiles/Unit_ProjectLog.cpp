/*
 * Keeps the project log's entries in a vector and reads and writes them as a version-1 stream. Log
 * appends a record stamped with the current day number. eventID_asText and clear check their
 * indexes through outOfBounds before touching the vector. serializeFromStream builds its entries
 * in a separate list that replaces log only after every entry has been read, so a failed read
 * leaves the old entries in place.
 */
#include "gridfiles/Unit_ProjectLog.h"

#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"

namespace qdat {

namespace {

// Date, kind and the two text counts: the least an entry takes in the stream.
constexpr int64_t kMinEntryBytes = 8 + 4 + 4 + 4;

// Names the failing operation in the common out-of-bounds message and raises before any entry
// changes.
[[noreturn]] void outOfBounds(const char* operation) {
    throw EQdatError(std::string("Index out of bounds in TProjectLog.") + operation + ".");
}

}  // namespace

void TProjectLog::Log(int32_t eventID, const std::string& event) {
    log.push_back(TLogRecord{nowDayNumber(), eventID, "Unknown", event});
}

std::string TProjectLog::eventID_asText(int32_t index) const {
    if (index < 0 || index >= eventCount()) outOfBounds("eventID_asText");
    switch (log[static_cast<size_t>(index)]._eventID) {
        case 0: return "Notification";
        case 1: return "Warning";
        case 2: return "Error";
        default: return "Unknown event";
    }
}

void TProjectLog::clear(int32_t index, int32_t count) {
    // The sum is widened to 64 bits so that index + count cannot overflow; with 3 entries, index 2
    // and count 2 give 4 > 3 and raise.
    if (index < 0 || count < 0 || static_cast<int64_t>(index) + count > eventCount()) outOfBounds("clear");
    log.erase(log.begin() + index, log.begin() + index + count);
}

int32_t TProjectLog::locateEventText(std::string_view subStr) const {
    // Scans from the last entry, so the newest match wins.
    for (int32_t i = eventCount() - 1; i >= 0; --i)
        if (log[static_cast<size_t>(i)]._event.find(subStr) != std::string::npos) return i;
    return -1;
}

void TProjectLog::serializetoStream(TStream& stream) const {
    writeInt32(stream, objectVersion);
    writeInt32(stream, eventCount());
    for (const TLogRecord& entry : log) {
        writeDouble(stream, entry._eventDT);
        writeInt32(stream, entry._eventID);
        writeText(stream, entry._user);
        writeText(stream, entry._event);
    }
}

void TProjectLog::serializeFromStream(TStream& stream) {
    static_cast<void>(readInt32(stream));  // every version has this layout
    const int32_t count = readInt32(stream);
    // Each entry needs at least kMinEntryBytes (20), so 100 bytes left accept at most 5 entries;
    // this bounds the allocation below.
    if (count < 0 || count > stream.remaining() / kMinEntryBytes) throw EQdatError("Stream read error");
    TLog entries(static_cast<size_t>(count));
    for (TLogRecord& entry : entries) {
        entry._eventDT = readDouble(stream);
        entry._eventID = readInt32(stream);
        entry._user = readTextStrict(stream);
        entry._event = readTextStrict(stream);
    }
    log = std::move(entries);
}

}  // namespace qdat
