/*
 * Unit tests of TProjectLog, a list of dated log records that each hold an event kind, a user and
 * a text. They check how Log stamps new records and how kinds read as text. They check how
 * locateEventText and clear pick records by index. They also check the byte layout that
 * serializetoStream writes and serializeFromStream reads back, including damaged streams whose
 * read must leave the log as it was.
 */
#include "gridfiles/Unit_ProjectLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gridfiles/gridfiles_testSupport.h"
#include "model/model_testSupport.h"
#include "platform/platform_fileSystem.h"

namespace qdat {
namespace {

using namespace gridtest;

// Builds a log straight from records by filling the public log field, so a test can choose the
// dates, kinds and users that Log would otherwise set itself; each record is {day number, kind,
// user, text}.
TProjectLog logOf(const std::vector<TLogRecord>& entries) {
    TProjectLog l;
    l.log = entries;
    return l;
}

TEST(ProjectLog, EntriesAreMadeNowByUnknown) {
    TProjectLog l;
    // Reading the clock before and after Log brackets the stamp, so the test holds without knowing
    // the exact time of the call.
    const double before = nowDayNumber();
    l.Log(1, "gain drift");
    const double after = nowDayNumber();
    ASSERT_EQ(l.eventCount(), 1);
    const TLogRecord& e = l.getLog()[0];
    EXPECT_GE(e._eventDT, before);
    EXPECT_LE(e._eventDT, after);
    EXPECT_EQ(e._eventID, 1);
    EXPECT_EQ(e._user, "Unknown");
    EXPECT_EQ(e._event, "gain drift");
}

TEST(ProjectLog, EventKindsAsText) {
    // eventID_asText takes a record index, not a kind: records 3 and 4 hold kinds 7 and -1, which
    // both read as "Unknown event", and index 5 is one past the five records.
    const TProjectLog l = logOf({{0, 0, "", ""}, {0, 1, "", ""}, {0, 2, "", ""}, {0, 7, "", ""}, {0, -1, "", ""}});
    const std::vector<std::string> texts = {"Notification", "Warning", "Error", "Unknown event", "Unknown event"};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(l.eventID_asText(i), texts[static_cast<size_t>(i)]);
    MODEL_EXPECT_THROW_MSG(l.eventID_asText(5), "Index out of bounds in TProjectLog.eventID_asText.");
}

TEST(ProjectLog, LocateFindsTheNewestMatch) {
    const TProjectLog l = logOf({{0, 0, "", "Imported a.ocf"}, {0, 0, "", "stabilized"}, {0, 0, "", "Imported b.ocf"}});
    // Both "Imported" records match as a substring, and the later one at index 2 is the one
    // returned.
    EXPECT_EQ(l.locateEventText("Imported"), 2);
    EXPECT_EQ(l.locateEventText("stab"), 1);
    EXPECT_EQ(l.locateEventText("imported"), -1);  // letter case counts
    EXPECT_EQ(TProjectLog().locateEventText("x"), -1);
}

TEST(ProjectLog, ClearRemovesARange) {
    TProjectLog l = logOf({{0, 0, "", "a"}, {0, 0, "", "b"}, {0, 0, "", "c"}, {0, 0, "", "d"}});
    // Removes count records starting at index: (1, 2) drops "b" and "c", leaving "a" and "d" at
    // indices 0 and 1.
    l.clear(1, 2);
    ASSERT_EQ(l.eventCount(), 2);
    EXPECT_EQ(l.getLog()[1]._event, "d");
    // On the two records left: a range running past the end, a negative index, a negative count
    // and an index past the end must each raise and leave both records in place.
    for (const auto& [index, count] : std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {-1, 1}, {0, -1}, {3, 0}}) {
        MODEL_EXPECT_THROW_MSG(l.clear(index, count), "Index out of bounds in TProjectLog.clear.");
        EXPECT_EQ(l.eventCount(), 2);
    }
    // An index equal to the record count with a count of zero is accepted and removes nothing.
    l.clear(2, 0);
    l.clearAll();
    EXPECT_EQ(l.eventCount(), 0);
}

TEST(ProjectLog, StreamLayoutAndRoundTrip) {
    const TProjectLog l = logOf({{45455.25, 2, "", "abcd"}, {-1.5, 7, "Unknown", "na\xC3\xAFve\nline"}});
    TMemoryStream m;
    l.serializetoStream(m);
    // Layout: an int32 1 before the record count, then per record a float64 day, an int32 kind and
    // two texts, each as an int32 byte length followed by its bytes; the empty user is just
    // i32(0), and "abcd" is spelled out as i32(4) + "abcd".
    const std::string expected = i32(1) + i32(2) + f64(45455.25) + i32(2) + i32(0) + i32(4) + "abcd" + f64(-1.5) +
                                 i32(7) + counted("Unknown") + counted("na\xC3\xAFve\nline");
    EXPECT_EQ(m.bytes(), expected);

    // The log starts with an unrelated record, so the equality below shows that reading replaces
    // the log rather than appending to it.
    TProjectLog back = logOf({{1, 1, "old", "old"}});
    m.setPosition(0);
    back.serializeFromStream(m);
    EXPECT_EQ(back.log, l.log);
    // Nothing is left unread: the reader consumes exactly the bytes the writer produced.
    EXPECT_EQ(m.remaining(), 0);

    // A count of zero empties the log that held the two records read above.
    TMemoryStream other(i32(99) + i32(0));  // the version's value is not looked at
    back.serializeFromStream(other);
    EXPECT_EQ(back.eventCount(), 0);
}

TEST(ProjectLog, BadCountsAndShortStreamsRaiseAndKeepTheEntries) {
    // One well-formed record; the cases below put counts or text lengths before it that disagree
    // with the bytes that follow, or end the stream before the record, the count or the first
    // int32.
    const std::string entry = f64(1) + i32(0) + counted("u") + counted("e");
    const std::vector<std::string> cases = {
        i32(1) + i32(-1) + entry,                              // negative count
        i32(1) + i32(2) + entry,                               // one entry missing
        i32(1) + i32(0x7FFFFFFF) + entry,                      // far more than the bytes
        i32(1) + i32(1) + f64(1) + i32(0) + i32(-2) + counted("e"),  // negative text length
        i32(1) + i32(1) + f64(1) + i32(0) + counted("u") + i32(100) + "e",
        i32(1) + i32(1) + f64(1) + i32(0),
        i32(1),
        std::string("\x01\x00", 2),
    };
    for (const std::string& bytes : cases) {
        // Each case starts from a one-record log and must raise "Stream read error" while leaving
        // that record unchanged, so a failed read of these streams keeps the previous log rather
        // than a partly read one.
        TProjectLog l = logOf({{3, 1, "kept", "kept"}});
        const TLog before = l.log;
        TMemoryStream m(bytes);
        MODEL_EXPECT_THROW_MSG(l.serializeFromStream(m), "Stream read error");
        EXPECT_EQ(l.log, before);
    }
}

}  // namespace
}  // namespace qdat
