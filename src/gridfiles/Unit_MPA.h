#pragma once
// A table of doubles stored column by column, one text header per column and one tag record
// per row, with its binary stream (the first section of every GSF stream), the older
// line-oriented version-1 stream and comma-separated text output.
//
// Invariants: one header per column, every column of the same length, one tag record per row.
// rows() is the length of the columns, so a table without columns has no rows: operations that
// add rows add none to it.
//
// Indexes outside the table raise "Index out of bounds in TMPA.<operation>." before anything
// changes. Ranges (index, count) must lie inside the table as a whole.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_stream.h"
#include "platform/platform_stringList.h"

namespace qdat {

using TMPA_Column = std::vector<double>;
using TMPA_Grid = std::vector<TMPA_Column>;
using TMPA_Row = std::vector<double>;

struct TTag_Record {
    bool _valid = false;
    bool _tagged = false;
    uint16_t _reason = 0;
    bool operator==(const TTag_Record&) const = default;
};
using TTag_Column = std::vector<TTag_Record>;

class TMPA {
public:
    static constexpr uint16_t objectVersion = 4098;
    static constexpr uint16_t singlesVersion = 4097;  // cells stored as singles

    TMPA() = default;
    TMPA(const TMPA&) = default;
    TMPA& operator=(const TMPA&) = default;
    virtual ~TMPA() = default;

    std::string Filename;

    // ---- streams and files; the virtual operations come first, in the order subclasses
    // rely on.

    // Writes version 4098. Line ends inside a header are written as spaces, so that the
    // header text splits back into exactly one header per column.
    virtual void serializeToStream(TStream& stream) const;
    // Reads every version: 1 through readVersion1MPAfile (in memory; the stream is never
    // rewritten), 4097 with single cells, any other with double cells. The headers read are
    // padded with empty headers or cut to the column count. A tag section that ends early
    // gives every row valid, untagged, reason 0. Counts are checked before anything is
    // allocated: a grid beyond maxGridBytes() (or a negative count) cannot be sized and raises
    // "Memory overflow in TMPA.serializeFromStream"; one that could be sized but whose cells
    // the bytes left cannot hold (or, without rows, whose columns have no header line each)
    // raises "Stream read error", as do texts that run past the end. On an error the table is
    // unchanged.
    virtual void serializeFromStream(TStream& stream);
    // Creates Filename (truncating it) and writes the stream.
    virtual void Save();
    // Appends a column of -1.0; raises "A column with name <header> already exists" when a
    // header equal to it, ignoring case, exists.
    virtual int32_t addCol(const std::string& header);
    // Inserts a row of 0.0 with a cleared tag record at index (0 to rows) and returns index;
    // -1 on a table without columns, which holds no rows.
    virtual int32_t InsertRow(int32_t index);
    // Appends a row: the first min(size, cols) values of aRow, the rest 0.0, a cleared tag.
    virtual void appendRow(const TMPA_Row& aRow);
    // Overwrites the values of row index the same way; its tag record stays.
    virtual void pasteRow(int32_t index, const TMPA_Row& aRow);
    virtual void addRow();
    virtual void addRows(int32_t count);
    // removeRow(index, 1), through the virtual slot.
    virtual void DeleteRow(int32_t index);
    virtual void removeRow(int32_t index, int32_t count);
    // Clears Filename and takes a copy of headers; the grid becomes headers.count() columns by
    // rowCount rows, keeping the cells and tag records that existed, new ones 0.0 / cleared.
    virtual void Initialize(const TStringList& headers, int32_t rowCount);
    // False and no change when the column counts differ; otherwise appends merger's rows
    // (with cleared tag records) and returns true. Headers are not compared.
    virtual bool MergeMPA(const TMPA& merger);
    // Removes count columns at index with their headers; removing the last column leaves a
    // table without rows.
    virtual void removeCol(int32_t index, int32_t count);

    // Initialize, MergeMPA and removeCol change the row count too, so they are virtual as well:
    // a subclass that keeps data per row overrides every operation above that changes rows.

    // Reads a version-1 stream from its start (position 0). Counts as serializeFromStream, with
    // "Memory overflow in TMPA.readVersion1MPAfile"; fewer lines than the bytes left can hold
    // are a short read. On an error the table is unchanged. Virtual as it replaces the rows.
    virtual void readVersion1MPAfile(TStream& stream);
    // Sets Filename and reads the file, opened read-only.
    void LoadFromFile(const std::string& filename);
    void SaveAs(const std::string& newFileName);
    // The most bytes of cells (8 each) and tag records (4 per row) a grid read from a stream
    // may need: the machine's memory and swap, or the process's address-space or data limit
    // when lower.
    static int64_t maxGridBytes();

    // ---- shape and headers

    int32_t cols() const { return static_cast<int32_t>(Data.size()); }
    int32_t rows() const { return Data.empty() ? 0 : static_cast<int32_t>(Data[0].size()); }

    // Adds each entry not yet present through addCol, filled with value; returns the column
    // index of the first entry (present before or not), -1 when headers is empty.
    int32_t addCols(const TStringList& headers, double value);
    // The duplicate error of addCol; otherwise inserts a column of -1.0 at index (0 to cols).
    int32_t InsertCol(int32_t index, const std::string& header);
    // Nothing when col is not below cols.
    void setHeaderText(uint16_t col, const std::string& headertext);
    // First column whose header contains headerText, both with a to z in upper case; -1 if none.
    int32_t HeaderToColumnIndex(std::string_view headerText) const;
    const TStringList& getHeaders() const { return Headers; }
    std::string getHeadersAsCommaText() const { return Headers.commaText(); }

    // ---- cells and statistics

    double value(int32_t cl, int32_t rw) const;
    void setValue(int32_t cl, int32_t rw, double value);
    TMPA_Column getColumn(int32_t index) const;
    TMPA_Row getRow(int32_t index) const;
    // Element 0: column 0 at row index; element c: the mean of column c over rows index to
    // index + count - 1 (the sum itself when count is below 2). The rows must exist.
    TMPA_Row getRowsAsAverage(int32_t index, int32_t count) const;
    // Binary search for searchVal (widened to double) in a column sorted ascending, rows firstRw
    // to lastRw inclusive; -1 if not found or the range is empty.
    int32_t findRowSorted(float searchVal, int32_t searchCol, int32_t firstRw, int32_t lastRw) const;
    int32_t lookupValue(int32_t searchCol, double searchValue, bool lessOrEqual, bool searchUp) const;
    // Over rows start to start + count - 1; a negative count means rows start to rows - 2.
    // getMin of an empty range is 1.0E38, getMax never below 0, getAve of an empty range NaN,
    // getSdv -1 below two rows.
    double getMin(int32_t cl, int32_t start, int32_t count) const;
    double getMax(int32_t cl, int32_t start, int32_t count) const;
    double getAve(int32_t cl, int32_t start, int32_t count) const;
    double getSdv(int32_t cl, int32_t start, int32_t count) const;
    // y (column yCl) at x on the straight line through rows rw0 and rw1 of (column xCl,
    // column yCl), extrapolated outside them; the mean of the two y when their x are equal.
    double interpolatedValue(int32_t yCl, int32_t xCl, int32_t rw0, int32_t rw1, double x) const;

    // ---- tags and reasons

    bool IsValid(int32_t row) const;
    void SetValid(int32_t row, bool valid);
    void SetAllValid(bool valid);
    bool IsTagged(int32_t row) const;
    // Tagged, and the reason replaced by the low 16 bits of reason.
    void Tag(int32_t row, uint32_t reason);
    void InvertTag(int32_t row, uint32_t reason);
    void SetTag(int32_t row, bool tagged, uint32_t reason);
    // Untagged; the reason is kept.
    void ClearTag(int32_t row);
    void ClearAllTags();
    // Adds / removes the bits of reason.
    void SetReason(int32_t row, uint16_t reason);
    uint16_t GetReason(int32_t row) const;
    void ClearReason(int32_t row, uint16_t reason);
    void SetAllReasons(uint16_t reason);
    static uint16_t IndexToInvalidConstant(uint16_t index);
    // Nearest integer to the base-2 logarithm; 0 for 0.
    static uint16_t InvalidConstantToIndex(uint16_t mpaInvalidConstant);

    // ---- text output (values as numberToText, row numbers as decimal integers)

    std::string getColumnAsCommaText(int32_t index, bool includeColumnHeader) const;
    std::string getRowAsCommaText(int32_t index, bool IncludeRowNumber) const;
    void pasteColumnIntoStrings(TStringList& T, int32_t index) const;
    void pasteRowIntoStrings(TStringList& T, int32_t index) const;
    // Creates the file: the comma-text header line, then the rows as AppendToCSV writes them.
    void ExportToCSV(const std::string& filename, uint16_t mpaInvalidMask) const;
    // Raises "File <filename> does not exist" for a missing file; otherwise appends one line
    // per row whose reason has no bit of mpaInvalidMask: the row number, then its values, all
    // separated by ",", ended by LF. A table without columns has no rows and appends nothing.
    void AppendToCSV(const std::string& filename, uint16_t mpaInvalidMask) const;
    // There is no clipboard here: copying does nothing, pasting returns false.
    void copyColtoClipBrd(int32_t cl) const;
    bool pasteColFromClipBrd(int32_t cl);

protected:
    // Reads a version-1 stream whose first byte is at start.
    void readVersion1At(TStream& stream, int64_t start);
    // Adds count rows of 0.0 with cleared tags at the end; none to a table without columns.
    void appendEmptyRows(int32_t count);
    void checkColumn(int32_t cl, const char* operation) const;
    void checkRow(int32_t rw, const char* operation) const;
    TTag_Record& tagOf(int32_t row, const char* operation);
    const TTag_Record& tagOf(int32_t row, const char* operation) const;

    TStringList Headers;
    TMPA_Grid Data;
    TTag_Column Tags;

private:
    struct TRange {
        int32_t first;
        int32_t count;
    };
    TRange statRange(int32_t cl, int32_t start, int32_t count, const char* operation) const;
    void writeRows(TStream& out, uint16_t mpaInvalidMask) const;
};

}  // namespace qdat
