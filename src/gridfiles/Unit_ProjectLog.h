#pragma once
// The list of time-stamped events (notifications, warnings, errors) that documents what was
// done to a GSF file, with its binary stream (version 1).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_stream.h"

namespace qdat {

struct TLogRecord {
    double _eventDT = 0.0;  // local wall-clock day number
    int32_t _eventID = 0;   // 0 notification, 1 warning, 2 error
    std::string _user;
    std::string _event;
    bool operator==(const TLogRecord&) const = default;
};

using TLog = std::vector<TLogRecord>;

class TProjectLog {
public:
    static constexpr int32_t objectVersion = 1;

    // Appends an entry made now by user "Unknown".
    void Log(int32_t eventID, const std::string& event);
    const TLog& getLog() const { return log; }
    // "Notification", "Warning", "Error" or "Unknown event"; raises
    // "Index out of bounds in TProjectLog.eventID_asText." for a missing entry.
    std::string eventID_asText(int32_t index) const;
    int32_t eventCount() const { return static_cast<int32_t>(log.size()); }
    // Removes count entries at index; the range must lie inside the log, else
    // "Index out of bounds in TProjectLog.clear." and nothing changes.
    void clear(int32_t index, int32_t count);
    void clearAll() { log.clear(); }
    // The newest entry whose text contains subStr (letter case counts); -1 if none.
    int32_t locateEventText(std::string_view subStr) const;

    void serializetoStream(TStream& stream) const;
    // Reads any version. An entry count or text length that the bytes left cannot hold, or
    // that is negative, raises "Stream read error" before anything is allocated; on any error
    // the entries are unchanged.
    void serializeFromStream(TStream& stream);

    TLog log;
};

}  // namespace qdat
