/*
 * Holds a table of double columns with one tag record per row, and loads and saves it in a binary
 * stream format. The loader reads a version number and then either the version-1 layout of
 * length-prefixed text lines, or the later layout: a header text, column and row counts, the cells
 * as doubles or singles, and packed tag records. Before anything is allocated, counts are checked
 * against the bytes left and against the memory limit. Results are built in locals and moved into
 * Headers, Data and Tags only at the end. Row and column edits keep every column and Tags at the
 * same length; statistics, lookups, tag bits and CSV text read from that shared state.
 */
#include "gridfiles/Unit_MPA.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include "platform/platform_error.h"
#include "platform/platform_replacingFile.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_numberText.h"

namespace qdat {

namespace {

constexpr double kNoValue = 1.0E38;     // a version-1 field that does not parse
constexpr uint8_t kStoredTrue = 255;    // how a true tag flag is stored
constexpr size_t kCsvChunk = 1 << 16;  // bytes of CSV text gathered before each write

// A count or length the bytes left cannot hold reads as the stream's own short read.
[[noreturn]] void shortRead() { throw EQdatError("Stream read error"); }

// Every bounds failure goes through here, so its message names the TMPA method that was called.
[[noreturn]] void outOfBounds(const char* operation) {
    throw EQdatError(std::string("Index out of bounds in TMPA.") + operation + ".");
}

// True when index..index+count-1 lies inside 0..limit-1 (an empty range anywhere up to limit).
bool rangeInside(int32_t index, int32_t count, int32_t limit) {
    // The sum is taken in 64 bits, so a large index plus count cannot wrap; e.g. index 3, count 0,
    // limit 3 is inside, while index 3, count 1 is not.
    return index >= 0 && count >= 0 && static_cast<int64_t>(index) + count <= limit;
}

// Only ASCII letters are changed; bytes of other encodings pass through as they are.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upperAscii(c);
    return out;
}

// Headers as stored: one per line, so a line end inside a label would split it in two.
std::string headerText(const TStringList& headers) {
    std::string text;
    for (int i = 0; i < headers.count(); ++i) {
        // Each CR or LF becomes a space, so reading the text back by lines gives one header per
        // column.
        for (char c : headers[i]) text += (c == '\r' || c == '\n') ? ' ' : c;
        text += '\n';
    }
    return text;
}

// Headers from the lines of a header text, padded with empty ones or cut to exactly columns
// entries.
TStringList headersForColumns(const TStringList& split, int skipFirst, int32_t columns) {
    TStringList headers;
    // skipFirst drops leading lines that are not column headers: the version-1 header line begins
    // with a field that heads no grid column.
    for (int i = skipFirst; i < split.count() && headers.count() < columns; ++i)
        headers.add(split[i]);
    while (headers.count() < columns) headers.add(std::string());
    return headers;
}

// The width of a value that fits a single: out-of-range magnitudes become infinities, as the
// hardware rounding gives them, rather than an undefined conversion.
double roundToSingle(double v) {
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
        return v > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    // In range, a value narrows to the nearest float; e.g. 0.1 becomes 0.100000001490116. Out of
    // range, 1e39 becomes +infinity.
    return static_cast<double>(static_cast<float>(v));
}

// A decimal number with "." as separator, blanks around it allowed; kNoValue otherwise.
double parseField(std::string_view field) {
    // Traced: " -1.5 " trims to "-1.5", the sign is taken off, and it parses to 1.5, which is then
    // negated. "1,5" stops at the comma, and "--1" fails the first-character test, so both give
    // kNoValue.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!field.empty() && blank(field.front())) field.remove_prefix(1);
    while (!field.empty() && blank(field.back())) field.remove_suffix(1);
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    // from_chars alone would also take "inf" and "nan" and a second sign.
    if (field.empty() || !(std::isdigit(static_cast<unsigned char>(field.front())) || field.front() == '.'))
        return kNoValue;
    double v = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    // A parse that stops before the end of the field rejects the whole field instead of taking a
    // leading number.
    if (ec != std::errc() || end != field.data() + field.size()) return kNoValue;
    return negative ? -v : v;
}

// One version-1 line: its flag byte, and its text split into fields at line ends.
struct TVersion1Line {
    uint8_t flag = 0;
    TStringList fields;
};

TVersion1Line readVersion1Line(TStream& s) {
    // The layout is a 32-bit byte length, then one flag byte, then that many bytes of text; a
    // negative length reads as a short read.
    const int32_t length = readInt32(s);
    if (length < 0) shortRead();
    TVersion1Line line;
    line.flag = readByte(s);
    line.fields.setText(readBytes(s, static_cast<size_t>(length)));
    return line;
}

void writeTags(TStream& s, const TTag_Column& tags) {
    // Four bytes per row: valid, tagged, and the 16-bit reason with its low byte first; e.g.
    // reason 0x0102 is stored as 0x02, 0x01.
    std::string bytes(tags.size() * 4, '\0');
    for (size_t r = 0; r < tags.size(); ++r) {
        bytes[4 * r] = static_cast<char>(tags[r]._valid ? kStoredTrue : 0);
        bytes[4 * r + 1] = static_cast<char>(tags[r]._tagged ? kStoredTrue : 0);
        bytes[4 * r + 2] = static_cast<char>(tags[r]._reason & 0xFF);
        bytes[4 * r + 3] = static_cast<char>(tags[r]._reason >> 8);
    }
    writeBytes(s, bytes);
}

// The tag section may end early: then every row is valid, untagged, reason 0, and the stream
// is left at its end.
void readTags(TStream& s, TTag_Column& tags, int32_t storedRows) {
    const auto needed = static_cast<int64_t>(storedRows) * 4;
    // Only the whole section is checked: if fewer than storedRows*4 bytes remain, no record is
    // read at all.
    if (s.remaining() < needed) {
        s.seek(0, TSeekOrigin::soEnd);
        // Any nonzero stored byte reads as true, not just kStoredTrue.
        std::fill(tags.begin(), tags.end(), TTag_Record{true, false, 0});
        return;
    }
    if (tags.empty()) {  // no columns, so no rows to hold the stored records
        // The records are still skipped, so the stream ends up in the same place as when they are
        // read.
        s.seek(needed, TSeekOrigin::soCurrent);
        return;
    }
    const std::string bytes = readBytes(s, static_cast<size_t>(needed));
    for (size_t r = 0; r < tags.size(); ++r) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * r);
        tags[r] = TTag_Record{b[0] != 0, b[1] != 0, static_cast<uint16_t>(b[2] | (b[3] << 8))};
    }
}

// Whether a grid of these counts could be sized at all: its cells (doubles, whatever width the
// stream stores) and tag records within TMPA::maxGridBytes(). A negative count sizes nothing.
bool gridFitsInMemory(int32_t columns, int32_t rowCount) {
    // A negative count makes the caller raise the overflow message, not a short read.
    if (columns < 0 || rowCount < 0) return false;
    if (columns == 0) return true;  // no cells, and no tag records without columns
    const int64_t limit = TMPA::maxGridBytes();
    const int64_t tags = static_cast<int64_t>(rowCount) * static_cast<int64_t>(sizeof(TTag_Record));
    const int64_t perColumn = static_cast<int64_t>(rowCount) * static_cast<int64_t>(sizeof(double));
    // The test divides instead of multiplying columns by perColumn, so no product can overflow;
    // e.g. with a limit of 8000 bytes for the cells and 100 rows (800 bytes per column), at most
    // 10 columns fit.
    if (tags > limit) return false;
    return perColumn == 0 || columns <= (limit - tags) / perColumn;
}

// The grid the stream's counts ask for. Counts no memory could hold raise overflowMessage, as
// the sizing would; counts the stream cannot hold (inStream false) are its short read, raised
// before anything is allocated.
TMPA_Grid sizedGrid(int32_t columns, int32_t rowCount, bool inStream, const char* overflowMessage) {
    // The memory test comes first, so counts that are both too large and beyond the stream raise
    // the overflow message.
    if (!gridFitsInMemory(columns, rowCount)) throw EQdatError(overflowMessage);
    if (!inStream) shortRead();
    try {
        // Allocation can still fail below the computed limit; both failures are turned into the
        // same overflow message.
        TMPA_Grid grid(static_cast<size_t>(columns));
        for (TMPA_Column& column : grid) column.resize(static_cast<size_t>(rowCount), 0.0);
        return grid;
    } catch (const std::bad_alloc&) {
        throw EQdatError(overflowMessage);
    } catch (const std::length_error&) {
        throw EQdatError(overflowMessage);
    }
}

// Whether the cells of the counts are in the bytes left; for a grid without rows, whether
// every column has its header line (each header is followed by a line end), so that a column
// count alone cannot ask for more than the stream shows.
bool cellsInStream(int32_t columns, int32_t rowCount, int64_t bytesPerCell, int64_t bytesLeft, int64_t headerBytes) {
    // With no rows there are no cell bytes to check, so the column count is limited by the header
    // text length; e.g. 5 columns with a 3-byte header text are refused.
    if (rowCount == 0) return columns <= headerBytes;
    // Two divisions instead of one product; e.g. 800 bytes left at 8 bytes a cell over 10 columns
    // allow at most 10 rows.
    return columns == 0 || rowCount <= bytesLeft / bytesPerCell / columns;
}

// Cells are stored column by column; singles are read into a buffer reused across columns and then
// widened to doubles.
void readCells(TStream& s, TMPA_Grid& grid, bool asSingles) {
    std::vector<float> singles;
    for (TMPA_Column& column : grid) {
        if (!asSingles) {
            readDoubles(s, column.data(), column.size());
            continue;
        }
        singles.resize(column.size());
        readSingles(s, singles.data(), singles.size());
        std::copy(singles.begin(), singles.end(), column.begin());
    }
}

}  // namespace

// ---- checks

int64_t TMPA::maxGridBytes() {
    // An allocation beyond the machine's memory and swap is refused by the system's own
    // accounting; one beyond the process's limits fails as well.
    int64_t limit = std::numeric_limits<int64_t>::max();
    // If sysinfo fails, memory sets no limit and only the rlimits below apply.
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        // The sum is taken in long double so that RAM plus swap times the unit size cannot
        // overflow before it is compared.
        const long double total = (static_cast<long double>(info.totalram) + info.totalswap) * info.mem_unit;
        if (total < static_cast<long double>(limit)) limit = static_cast<int64_t>(total);
    }
    // The smallest finite soft limit among address space and data segment wins over the memory
    // total.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit r {};
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY &&
            r.rlim_cur < static_cast<rlim_t>(limit))
            limit = static_cast<int64_t>(r.rlim_cur);
    }
    return limit;
}


// Valid indexes are 0..cols()-1; anything else throws with the operation's name.
void TMPA::checkColumn(int32_t cl, const char* operation) const {
    if (cl < 0 || cl >= cols()) outOfBounds(operation);
}

void TMPA::checkRow(int32_t rw, const char* operation) const {
    if (rw < 0 || rw >= rows()) outOfBounds(operation);
}

// The one checked route to a row's tag record, shared by every per-row tag and reason method.
TTag_Record& TMPA::tagOf(int32_t row, const char* operation) {
    checkRow(row, operation);
    return Tags[static_cast<size_t>(row)];
}

const TTag_Record& TMPA::tagOf(int32_t row, const char* operation) const {
    checkRow(row, operation);
    return Tags[static_cast<size_t>(row)];
}

// ---- streams and files

void TMPA::serializeToStream(TStream& stream) const {
    // Write order is version, header text, column count, row count, cells as doubles column by
    // column, then tags; serializeFromStream reads in the same order.
    writeUInt16(stream, objectVersion);
    writeText(stream, headerText(Headers));
    writeInt32(stream, cols());
    writeInt32(stream, rows());
    for (const TMPA_Column& column : Data) writeDoubles(stream, column.data(), column.size());
    writeTags(stream, Tags);
}

void TMPA::serializeFromStream(TStream& stream) {
    // The start is remembered because a version-1 file is read again from this position, as its
    // version is part of a larger 32-bit header field.
    const int64_t start = stream.position();
    uint16_t version = 0;
    try {
        version = readUInt16(stream);
    } catch (const EQdatError&) {
        // Filename appears in the message, so LoadFromFile sets it before reading.
        throw EQdatError("cannot read objectversion of MPA file: " + Filename);
    }
    if (version == 1) {
        readVersion1At(stream, start);
        return;
    }
    const std::string text = readTextStrict(stream);
    const int32_t columns = readInt32(stream);
    const int32_t rowCount = readInt32(stream);
    // singlesVersion files store each cell in 4 bytes; all other versions read here store 8.
    const bool asSingles = version == singlesVersion;
    const bool inStream = cellsInStream(columns, rowCount, asSingles ? 4 : 8, stream.remaining(),
                                        static_cast<int64_t>(text.size()));
    TMPA_Grid grid = sizedGrid(columns, rowCount, inStream, "Memory overflow in TMPA.serializeFromStream");
    // A table with no columns keeps no tag records, even if the stream gives a row count.
    TTag_Column tags(columns == 0 ? 0 : static_cast<size_t>(rowCount));
    readCells(stream, grid, asSingles);
    readTags(stream, tags, rowCount);
    TStringList split;
    split.setText(text);
    // The header lines are padded or cut to the column count, so Headers has exactly one entry per
    // column.
    Headers = headersForColumns(split, 0, columns);
    // Members are replaced only after every read has succeeded, so a throw during loading leaves
    // the table as it was.
    Data = std::move(grid);
    Tags = std::move(tags);
}

void TMPA::readVersion1MPAfile(TStream& stream) { readVersion1At(stream, 0); }

void TMPA::readVersion1At(TStream& stream, int64_t start) {
    // Seeking to start lets this re-read the first 32-bit field, whose low 16 bits are the version
    // already seen.
    stream.setPosition(start);
    int32_t header[7];
    for (int32_t& field : header) field = readInt32(stream);
    if ((header[0] & 0xFFFF) != 1) throw EQdatError("This is not a version 1 MPA file");
    int64_t skipped = 0;
    // Fields 1, 2, 3 and 6 are byte counts of sections skipped here; fields 4 and 5 count lines
    // and fields per line.
    for (const int i : {1, 2, 3, 6}) {
        if (header[i] < 0) shortRead();
        skipped += header[i];
    }
    if (skipped > stream.remaining()) shortRead();
    stream.seek(skipped, TSeekOrigin::soCurrent);

    const int32_t lines = header[4];
    const int32_t fields = header[5];
    // The header line and the first field of each line are no part of the grid: fewer than one
    // of either sizes it negative.
    const int32_t columns = lines < 1 || fields < 1 ? -1 : fields - 1;
    const int32_t rowCount = lines < 1 ? -1 : lines - 1;
    // Every line holds a length, a flag and its fields with a line end between each two.
    const bool inStream =
        static_cast<int64_t>(lines) * (5 + static_cast<int64_t>(fields) - 1) <= stream.remaining();
    TMPA_Grid grid = sizedGrid(columns, rowCount, inStream, "Memory overflow in TMPA.readVersion1MPAfile");
    TTag_Column tags(columns == 0 ? 0 : static_cast<size_t>(rowCount));

    // The header line's first field heads no column, so headersForColumns skips it.
    const TVersion1Line headerLine = readVersion1Line(stream);
    TStringList headers = headersForColumns(headerLine.fields, 1, columns);
    for (int32_t r = 0; r < rowCount; ++r) {
        const TVersion1Line line = readVersion1Line(stream);
        // Lines are still read when there are no columns, so the stream moves past all of them.
        if (columns == 0) continue;
        for (int32_t c = 0; c < columns; ++c) {
            // Field 0 of each line is skipped; a missing or unparsable field stores kNoValue.
            const double v = c + 1 < line.fields.count() ? parseField(line.fields[c + 1]) : kNoValue;
            // Values are narrowed to single precision, so version-1 cells hold float precision
            // inside doubles.
            grid[static_cast<size_t>(c)][static_cast<size_t>(r)] = roundToSingle(v);
        }
        // Every version-1 row starts valid with reason 0; only the tagged state comes from the
        // line's flag byte.
        tags[static_cast<size_t>(r)] = TTag_Record{true, line.flag != 0, 0};
    }
    Headers = std::move(headers);
    Data = std::move(grid);
    Tags = std::move(tags);
}

void TMPA::LoadFromFile(const std::string& filename) {
    Filename = filename;
    // Any exception from reading propagates and the stream object is destroyed during unwinding;
    // close is reached only on success.
    TFileStream file(filename, TFileMode::fmOpenRead);
    serializeFromStream(file);
    file.close();
}

void TMPA::Save() {
    // The file is written through TReplacingFile and committed only after all data is serialized.
    TReplacingFile file(Filename);
    serializeToStream(file);
    file.commit();
}

void TMPA::SaveAs(const std::string& newFileName) {
    Filename = newFileName;
    Save();
}

void TMPA::Initialize(const TStringList& headers, int32_t rowCount) {
    // Checked before anything changes, so a negative count leaves the table as it was.
    if (rowCount < 0) outOfBounds("Initialize");
    // Copying first keeps a call with Headers itself as the argument from clearing the list while
    // it is read.
    TStringList copy;  // headers may be our own list
    copy.addStrings(headers);
    Filename.clear();
    Headers = std::move(copy);
    Data.resize(static_cast<size_t>(Headers.count()));
    for (TMPA_Column& column : Data) column.resize(static_cast<size_t>(rowCount), 0.0);
    // Initialize leaves the table unnamed, with one zero-filled column per header and rowCount
    // rows.
    Tags.resize(static_cast<size_t>(rows()));
}

bool TMPA::MergeMPA(const TMPA& merger) {
    // Columns are matched by count only; headers are not compared.
    if (merger.cols() != cols()) return false;
    // The copy keeps a self-merge from inserting a vector's own range into itself while it grows.
    const TMPA_Grid appended = merger.Data;  // merger may be this table
    for (size_t c = 0; c < Data.size(); ++c)
        Data[c].insert(Data[c].end(), appended[c].begin(), appended[c].end());
    // Appended rows get default tag records.
    Tags.resize(static_cast<size_t>(rows()));
    return true;
}

// ---- shape and headers

int32_t TMPA::addCol(const std::string& header) {
    return InsertCol(cols(), header);
}

int32_t TMPA::addCols(const TStringList& headers, double value) {
    // Returns -1 for an empty list; otherwise the index of the first given header, whether it was
    // added now or already present.
    if (headers.empty()) return -1;
    for (int i = 0; i < headers.count(); ++i) {
        // Names already present are skipped, as is a repeat later in the same list, since its
        // first copy has been added by then.
        if (Headers.indexOf(headers[i]) >= 0) continue;
        const int32_t c = addCol(headers[i]);
        // InsertCol fills new columns with -1.0, so this refill sets the value asked for.
        std::fill(Data[static_cast<size_t>(c)].begin(), Data[static_cast<size_t>(c)].end(), value);
    }
    return Headers.indexOf(headers[0]);
}

int32_t TMPA::InsertCol(int32_t index, const std::string& header) {
    if (index < 0 || index > cols()) outOfBounds("InsertCol");
    // Header names must be unique; the comparison is exact, unlike HeaderToColumnIndex.
    if (Headers.indexOf(header) >= 0) throw EQdatError("A column with name " + header + " already exists");
    const auto rowCount = static_cast<size_t>(rows());
    // New columns are filled with -1.0, while new rows elsewhere are filled with 0.0.
    Data.insert(Data.begin() + index, TMPA_Column(rowCount, -1.0));
    Headers.insert(index, header);
    return index;
}

void TMPA::removeCol(int32_t index, int32_t count) {
    if (!rangeInside(index, count, cols())) outOfBounds("removeCol");
    Data.erase(Data.begin() + index, Data.begin() + index + count);
    for (int32_t i = 0; i < count; ++i) Headers.erase(index);
    // Tags follow the row count, which can change when the last columns are removed.
    Tags.resize(static_cast<size_t>(rows()));
}

void TMPA::setHeaderText(uint16_t col, const std::string& headertext) {
    // An index past the last column is ignored without an error.
    if (col < cols()) Headers.set(col, headertext);
}

int32_t TMPA::HeaderToColumnIndex(std::string_view headerText) const {
    // The match is case-insensitive and on substrings, and the first match wins; e.g. "TEMP" finds
    // a header "Air temp". An empty string matches column 0 whenever there is one.
    const std::string wanted = upperAscii(headerText);
    for (int i = 0; i < Headers.count(); ++i)
        if (upperAscii(Headers[i]).find(wanted) != std::string::npos) return i;
    return -1;
}

// ---- rows

void TMPA::appendEmptyRows(int32_t count) {
    // The check in the subtraction keeps rows()+count from overflowing int32.
    if (count < 0 || count > std::numeric_limits<int32_t>::max() - rows()) outOfBounds("addRows");
    // With no columns, no rows or tag records are added.
    if (Data.empty()) return;
    const auto newRows = static_cast<size_t>(rows() + count);
    for (TMPA_Column& column : Data) column.resize(newRows, 0.0);
    Tags.resize(newRows);
}

void TMPA::addRow() { appendEmptyRows(1); }

void TMPA::addRows(int32_t count) { appendEmptyRows(count); }

int32_t TMPA::InsertRow(int32_t index) {
    if (index < 0 || index > rows()) outOfBounds("InsertRow");
    // The index is checked first, so even an empty table throws on a bad index; with no columns it
    // then returns -1 and changes nothing.
    if (Data.empty()) return -1;
    for (TMPA_Column& column : Data) column.insert(column.begin() + index, 0.0);
    // The inserted row is filled with 0.0 and gets a default tag record.
    Tags.insert(Tags.begin() + index, TTag_Record{});
    return index;
}

void TMPA::appendRow(const TMPA_Row& aRow) {
    if (Data.empty()) return;
    // A shorter row is padded with 0.0; entries beyond the column count are ignored.
    for (size_t c = 0; c < Data.size(); ++c) Data[c].push_back(c < aRow.size() ? aRow[c] : 0.0);
    Tags.push_back(TTag_Record{});
}

void TMPA::pasteRow(int32_t index, const TMPA_Row& aRow) {
    // Replaces values only; the row's tag record keeps its state.
    checkRow(index, "pasteRow");
    for (size_t c = 0; c < Data.size(); ++c)
        Data[c][static_cast<size_t>(index)] = c < aRow.size() ? aRow[c] : 0.0;
}

void TMPA::DeleteRow(int32_t index) { removeRow(index, 1); }

void TMPA::removeRow(int32_t index, int32_t count) {
    if (!rangeInside(index, count, rows())) outOfBounds("removeRow");
    // Columns and Tags lose the same range, keeping them the same length.
    for (TMPA_Column& column : Data) column.erase(column.begin() + index, column.begin() + index + count);
    Tags.erase(Tags.begin() + index, Tags.begin() + index + count);
}

// ---- cells and statistics

double TMPA::value(int32_t cl, int32_t rw) const {
    checkColumn(cl, "value");
    checkRow(rw, "value");
    return Data[static_cast<size_t>(cl)][static_cast<size_t>(rw)];
}

void TMPA::setValue(int32_t cl, int32_t rw, double value) {
    checkColumn(cl, "setValue");
    checkRow(rw, "setValue");
    Data[static_cast<size_t>(cl)][static_cast<size_t>(rw)] = value;
}

TMPA_Column TMPA::getColumn(int32_t index) const {
    checkColumn(index, "getColumn");
    return Data[static_cast<size_t>(index)];
}

// Values are gathered across all columns in column order.
TMPA_Row TMPA::getRow(int32_t index) const {
    checkRow(index, "getRow");
    TMPA_Row row;
    row.reserve(Data.size());
    for (const TMPA_Column& column : Data) row.push_back(column[static_cast<size_t>(index)]);
    return row;
}

TMPA_Row TMPA::getRowsAsAverage(int32_t index, int32_t count) const {
    checkRow(index, "getRowsAsAverage");
    // Column 0 takes the value at index alone while the other columns average count rows; e.g.
    // count 3 over 2, 4, 6 gives 4.0. A count of 0 or 1 divides by 1.
    const int32_t summed = std::max(count, 0);
    if (!rangeInside(index, summed, rows())) outOfBounds("getRowsAsAverage");
    const double divisor = count < 2 ? 1.0 : count;
    TMPA_Row row(Data.size(), 0.0);
    for (size_t c = 0; c < Data.size(); ++c) {
        const auto first = Data[c].begin() + index;
        row[c] = c == 0 ? *first : std::accumulate(first, first + summed, 0.0) / divisor;
    }
    return row;
}

// Binary search over firstRw..lastRw, which must be sorted ascending in searchCol. The float is
// widened and compared exactly, so a cell matches only if it holds the float's value.
int32_t TMPA::findRowSorted(float searchVal, int32_t searchCol, int32_t firstRw, int32_t lastRw) const {
    checkColumn(searchCol, "findRowSorted");
    // An empty range returns -1 before its bounds are checked.
    if (firstRw > lastRw) return -1;
    if (firstRw < 0 || lastRw >= rows()) outOfBounds("findRowSorted");
    const TMPA_Column& column = Data[static_cast<size_t>(searchCol)];
    const double wanted = searchVal;
    int64_t low = firstRw;
    int64_t high = lastRw;
    while (low <= high) {
        const int64_t mid = low + (high - low) / 2;
        const double v = column[static_cast<size_t>(mid)];
        if (v == wanted) return static_cast<int32_t>(mid);
        if (v < wanted)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

int32_t TMPA::lookupValue(int32_t searchCol, double searchValue, bool lessOrEqual, bool searchUp) const {
    checkColumn(searchCol, "lookupValue");
    const TMPA_Column& column = Data[static_cast<size_t>(searchCol)];
    // Written as negations so that a NaN cell stops the walk.
    const auto stops = [&](double v) { return lessOrEqual ? !(v <= searchValue) : !(v >= searchValue); };
    const int32_t n = rows();
    if (searchUp) {
        int32_t r = 0;
        while (r < n && !stops(column[static_cast<size_t>(r)])) ++r;
        // Searching up returns the row before the first stopping row, but never below 0; e.g. with
        // lessOrEqual and cells 1, 2, 5 looking for 3, the walk stops at row 2 and returns 1.
        return std::max(r - 1, 0);
    }
    // Searching down scans from the last row to row 1 and returns the row after the last stopping
    // row; if none stops, the result is 1.
    for (int32_t r = n - 1; r >= 1; --r)
        if (stops(column[static_cast<size_t>(r)])) return r + 1;
    return 1;
}

TMPA::TRange TMPA::statRange(int32_t cl, int32_t start, int32_t count, const char* operation) const {
    checkColumn(cl, operation);
    // A negative count covers rows start..rows()-2, never fewer than none; e.g. 10 rows from start
    // 2 give count 7.
    if (count < 0) count = std::max(rows() - 1 - start, 0);
    // An empty range is not checked, so start may be anything when count is 0.
    if (count > 0 && !rangeInside(start, count, rows())) outOfBounds(operation);
    return TRange{start, count};
}

double TMPA::getMin(int32_t cl, int32_t start, int32_t count) const {
    const TRange range = statRange(cl, start, count, "getMin");
    double result = 1.0E38;
    for (int32_t r = range.first; r < range.first + range.count; ++r)
        result = std::min(result, Data[static_cast<size_t>(cl)][static_cast<size_t>(r)]);
    return result;
}

double TMPA::getMax(int32_t cl, int32_t start, int32_t count) const {
    const TRange range = statRange(cl, start, count, "getMax");
    double result = 0.0;
    for (int32_t r = range.first; r < range.first + range.count; ++r)
        result = std::max(result, Data[static_cast<size_t>(cl)][static_cast<size_t>(r)]);
    return result;
}

double TMPA::getAve(int32_t cl, int32_t start, int32_t count) const {
    const TRange range = statRange(cl, start, count, "getAve");
    // An empty range gives NaN instead of dividing by zero.
    if (range.count == 0) return std::numeric_limits<double>::quiet_NaN();
    const auto first = Data[static_cast<size_t>(cl)].begin() + range.first;
    return std::accumulate(first, first + range.count, 0.0) / range.count;
}

double TMPA::getSdv(int32_t cl, int32_t start, int32_t count) const {
    const TRange range = statRange(cl, start, count, "getSdv");
    // Fewer than two rows return -1.0, as the sample formula divides by count-1.
    if (range.count < 2) return -1.0;
    const double mean = getAve(cl, range.first, range.count);
    double squares = 0.0;
    for (int32_t r = range.first; r < range.first + range.count; ++r) {
        const double d = Data[static_cast<size_t>(cl)][static_cast<size_t>(r)] - mean;
        squares += d * d;
    }
    // Sample standard deviation; e.g. 1, 2, 3 have mean 2, squares 2, and sqrt(2/2) = 1.
    return std::sqrt(squares / (range.count - 1));
}

double TMPA::interpolatedValue(int32_t yCl, int32_t xCl, int32_t rw0, int32_t rw1, double x) const {
    // value() checks every index, so out-of-range columns or rows throw.
    const double x0 = value(xCl, rw0);
    const double x1 = value(xCl, rw1);
    const double y0 = value(yCl, rw0);
    const double y1 = value(yCl, rw1);
    // Equal x values would divide by zero, so the mean of the two y values is returned.
    if (x0 == x1) return (y0 + y1) / 2;
    // Example: x0 0, x1 10, y0 5, y1 25 at x 2.5 gives 5 + 2.5*20/10 = 10.
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// ---- tags and reasons

bool TMPA::IsValid(int32_t row) const { return tagOf(row, "IsValid")._valid; }

void TMPA::SetValid(int32_t row, bool valid) { tagOf(row, "SetValid")._valid = valid; }

void TMPA::SetAllValid(bool valid) {
    for (TTag_Record& tag : Tags) tag._valid = valid;
}

bool TMPA::IsTagged(int32_t row) const { return tagOf(row, "IsTagged")._tagged; }

void TMPA::Tag(int32_t row, uint32_t reason) { SetTag(row, true, reason); }

// Clearing a tag keeps its reason; tagging replaces the reason with the one given.
void TMPA::InvertTag(int32_t row, uint32_t reason) {
    if (IsTagged(row))
        ClearTag(row);
    else
        Tag(row, reason);
}

void TMPA::SetTag(int32_t row, bool tagged, uint32_t reason) {
    TTag_Record& tag = tagOf(row, "SetTag");
    tag._tagged = tagged;
    // Only the low 16 bits of reason are kept.
    tag._reason = static_cast<uint16_t>(reason);
}

void TMPA::ClearTag(int32_t row) { tagOf(row, "ClearTag")._tagged = false; }

void TMPA::ClearAllTags() {
    for (TTag_Record& tag : Tags) tag._tagged = false;
}

// Reasons are bit sets: this ORs bits in, and ClearReason masks them out.
void TMPA::SetReason(int32_t row, uint16_t reason) { tagOf(row, "SetReason")._reason |= reason; }

uint16_t TMPA::GetReason(int32_t row) const { return tagOf(row, "GetReason")._reason; }

void TMPA::ClearReason(int32_t row, uint16_t reason) {
    tagOf(row, "ClearReason")._reason &= static_cast<uint16_t>(~reason);
}

void TMPA::SetAllReasons(uint16_t reason) {
    for (TTag_Record& tag : Tags) tag._reason = reason;
}

// Only the low four bits of index count, so every index maps to one of 16 bits; e.g. 3 gives 8 and
// 17 gives 2.
uint16_t TMPA::IndexToInvalidConstant(uint16_t index) { return static_cast<uint16_t>(1u << (index & 15)); }

uint16_t TMPA::InvalidConstantToIndex(uint16_t mpaInvalidConstant) {
    if (mpaInvalidConstant == 0) return 0;  // no logarithm; the bit set of no reason
    // The inverse for single bits; e.g. 8 gives 3. Other values round the logarithm, so 12 gives
    // 4.
    return static_cast<uint16_t>(std::lround(std::log2(static_cast<double>(mpaInvalidConstant))));
}

// ---- text output

std::string TMPA::getColumnAsCommaText(int32_t index, bool includeColumnHeader) const {
    checkColumn(index, "getColumnAsCommaText");
    std::string text;
    // With the header, the column's first text field is its header, so the result holds one more
    // field than rows.
    if (includeColumnHeader) text = Headers[index] + ",";
    bool first = true;
    for (const double v : Data[static_cast<size_t>(index)]) {
        if (!first) text += ',';
        first = false;
        appendNumberToText(text, v);
    }
    return text;
}

std::string TMPA::getRowAsCommaText(int32_t index, bool IncludeRowNumber) const {
    checkRow(index, "getRowAsCommaText");
    std::string text;
    // The prefix is the zero-based row index.
    if (IncludeRowNumber) text = std::to_string(index) + ",";
    for (size_t c = 0; c < Data.size(); ++c) {
        if (c > 0) text += ',';
        appendNumberToText(text, Data[c][static_cast<size_t>(index)]);
    }
    return text;
}

void TMPA::pasteColumnIntoStrings(TStringList& T, int32_t index) const {
    checkColumn(index, "pasteColumnIntoStrings");
    T.clear();
    T.add(Headers[index]);
    // The first string is the header, followed by one per row.
    for (const double v : Data[static_cast<size_t>(index)]) T.add(numberToText(v));
}

void TMPA::pasteRowIntoStrings(TStringList& T, int32_t index) const {
    checkRow(index, "pasteRowIntoStrings");
    T.clear();
    // The first string is the row index, followed by one value per column.
    T.add(std::to_string(index));
    for (const TMPA_Column& column : Data) T.add(numberToText(column[static_cast<size_t>(index)]));
}

void TMPA::writeRows(TStream& out, uint16_t mpaInvalidMask) const {
    std::string text;
    for (int32_t r = 0; r < rows(); ++r) {
        // A row is left out when its reason shares any bit with the mask; a mask of 0 writes every
        // row.
        if ((Tags[static_cast<size_t>(r)]._reason & mpaInvalidMask) != 0) continue;
        text += std::to_string(r);
        for (const TMPA_Column& column : Data) {
            text += ',';
            appendNumberToText(text, column[static_cast<size_t>(r)]);
        }
        text += '\n';
        // Text is written in chunks of at least kCsvChunk bytes, so large tables need no
        // whole-file buffer.
        if (text.size() >= kCsvChunk) {
            writeBytes(out, text);
            text.clear();
        }
    }
    writeBytes(out, text);
}

void TMPA::ExportToCSV(const std::string& filename, uint16_t mpaInvalidMask) const {
    TReplacingFile file(filename);
    // One header line comes first, then one line per kept row starting with its row index.
    writeBytes(file, getHeadersAsCommaText() + "\n");
    writeRows(file, mpaInvalidMask);
    file.commit();
}

void TMPA::AppendToCSV(const std::string& filename, uint16_t mpaInvalidMask) const {
    // Appending never creates a file, and no header line is written.
    if (!fileExists(filename)) throw EQdatError("File " + filename + " does not exist");
    TFileStream file(filename, TFileMode::fmOpenReadWrite);
    // Rows go after the existing content; nothing already in the file is changed.
    file.seek(0, TSeekOrigin::soEnd);
    writeRows(file, mpaInvalidMask);
    file.close();
}

void TMPA::copyColtoClipBrd(int32_t /*cl*/) const {}

bool TMPA::pasteColFromClipBrd(int32_t /*cl*/) { return false; }

}  // namespace qdat
