/*
 * Tests TMPA, a table of double cells with named columns and a tag, valid flag and reason per row.
 * Covered are column and row editing, index errors that leave the table untouched, column
 * statistics and lookups, comma text and CSV output, the binary stream layouts and the version-1
 * layout, and file round trips. Grids come from makeGrid, and expected bytes from i32, u16, f64,
 * f32, counted and tagBytes in the shared test support. expectSameGrid compares whole tables. The
 * asserted values show that a makeGrid cell at column c, row r holds 10c + r + 0.5.
 */
#include "gridfiles/Unit_MPA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "export/export_testSupport.h"
#include "gridfiles/gridfiles_testSupport.h"
#include "model/model_testSupport.h"
#include "platform/platform_error.h"

namespace qdat {
namespace {

using namespace gridtest;
using V = std::vector<std::string>;
using Row = std::vector<double>;

// NaN and infinity check that streams keep non-finite cells and that a NaN stops a lookup walk.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Shorthand that returns column c as a vector for comparison.
Row columnOf(const TMPA& g, int32_t c) { return g.getColumn(c); }

// ---- shape and headers

TEST(MPA, NewColumnsHoldMinusOneNewRowsZero) {
    TMPA g = makeGrid({"a", "b"}, 2);
    // A new column holds -1 in every existing row. Rows added later hold 0 in every column and are
    // neither valid nor tagged.
    EXPECT_EQ(g.addCol("c"), 2);
    EXPECT_EQ(columnOf(g, 2), (Row{-1.0, -1.0}));
    EXPECT_EQ(g.InsertCol(0, "first"), 0);
    EXPECT_EQ(headersOf(g), (V{"first", "a", "b", "c"}));
    EXPECT_EQ(columnOf(g, 0), (Row{-1.0, -1.0}));
    EXPECT_EQ(columnOf(g, 1), (Row{0.5, 1.5}));  // "a" moved right with its cells
    g.addRow();
    g.addRows(2);
    EXPECT_EQ(g.rows(), 5);
    EXPECT_EQ(g.getRow(4), (Row{0, 0, 0, 0}));
    EXPECT_FALSE(g.IsValid(4));
    EXPECT_FALSE(g.IsTagged(4));
}

TEST(MPA, DuplicateColumnNamesIgnoreCase) {
    TMPA g = makeGrid({"Temperature"}, 1);
    // Header comparison ignores case, and a refused add leaves columns and headers as they were.
    MODEL_EXPECT_THROW_MSG(g.addCol("TEMPERATURE"), "A column with name TEMPERATURE already exists");
    MODEL_EXPECT_THROW_MSG(g.InsertCol(0, "temperature"), "A column with name temperature already exists");
    EXPECT_EQ(g.cols(), 1);
    EXPECT_EQ(g.getHeaders().count(), 1);
}

TEST(MPA, AddColsAddsOnlyMissingEntries) {
    TMPA g = makeGrid({"a", "b"}, 2);
    TStringList wanted;
    for (const char* h : {"B", "x", "y"}) wanted.add(h);
    // B matches the existing b regardless of case, so only x and y are added, filled with 7.0,
    // while b keeps its cells. An empty list adds nothing and returns -1.
    EXPECT_EQ(g.addCols(wanted, 7.0), 1);  // the first entry was present already
    EXPECT_EQ(headersOf(g), (V{"a", "b", "x", "y"}));
    EXPECT_EQ(columnOf(g, 1), (Row{10.5, 11.5}));
    EXPECT_EQ(columnOf(g, 2), (Row{7.0, 7.0}));
    EXPECT_EQ(columnOf(g, 3), (Row{7.0, 7.0}));
    EXPECT_EQ(g.addCols(TStringList(), 1.0), -1);
}

TEST(MPA, RemoveColMovesLaterColumnsWithTheirHeaders) {
    TMPA g = makeGrid({"a", "b", "c", "d", "e"}, 2);
    // Removes b and c. Column d, formerly index 3, now sits at 1 with its own cells.
    g.removeCol(1, 2);
    EXPECT_EQ(headersOf(g), (V{"a", "d", "e"}));
    EXPECT_EQ(columnOf(g, 1), (Row{30.5, 31.5}));
    g.removeCol(0, 3);  // no columns: no rows either
    EXPECT_EQ(g.rows(), 0);
    // A table without rows gains none when a column is added.
    g.addCol("z");
    EXPECT_EQ(g.rows(), 0);
}

TEST(MPA, HeaderLookupsAndTexts) {
    TMPA g = makeGrid({"Time", "Temperature", "K40 (Bq/kg)", "say \"hi\"", "a,b"}, 1);
    // Lookup takes a header that contains the text, ignoring case: "temp" finds Temperature and
    // "BQ/KG" finds "K40 (Bq/kg)". Anything else gives -1.
    EXPECT_EQ(g.HeaderToColumnIndex("temp"), 1);
    EXPECT_EQ(g.HeaderToColumnIndex("BQ/KG"), 2);
    EXPECT_EQ(g.HeaderToColumnIndex("pressure"), -1);
    // The plain names stay bare. The others are wrapped in quotes, with inner quotes doubled.
    EXPECT_EQ(g.getHeadersAsCommaText(), "Time,Temperature,\"K40 (Bq/kg)\",\"say \"\"hi\"\"\",\"a,b\"");
    g.setHeaderText(0, "Date");
    // An index past the last column is ignored and does not raise.
    g.setHeaderText(5, "ignored");
    EXPECT_EQ(g.getHeaders()[0], "Date");
    EXPECT_EQ(g.getHeaders().count(), 5);
}

TEST(MPA, InitializeKeepsExistingCellsAndClearsFilename) {
    TMPA g = makeGrid({"a", "b"}, 2);
    g.Filename = "x.mpa";
    g.Tag(1, 3);
    TStringList three;
    for (const char* h : {"p", "q", "r"}) three.add(h);
    // Cells inside the old shape survive and new cells are 0. Tags and reasons stay with their
    // rows, and Filename is cleared.
    g.Initialize(three, 3);
    EXPECT_EQ(g.Filename, "");
    EXPECT_EQ(headersOf(g), (V{"p", "q", "r"}));
    EXPECT_EQ(columnOf(g, 1), (Row{10.5, 11.5, 0.0}));
    EXPECT_EQ(columnOf(g, 2), (Row{0.0, 0.0, 0.0}));
    EXPECT_TRUE(g.IsTagged(1));
    EXPECT_EQ(g.GetReason(1), 3);
    EXPECT_FALSE(g.IsTagged(2));

    // The table's own header list is passed in, although Initialize replaces that list.
    g.Initialize(g.getHeaders(), 1);  // its own header list
    EXPECT_EQ(headersOf(g), (V{"p", "q", "r"}));
    EXPECT_EQ(g.rows(), 1);
    g.Initialize(TStringList(), 4);  // no columns can hold rows
    EXPECT_EQ(g.cols(), 0);
    EXPECT_EQ(g.rows(), 0);
}

// ---- rows

TEST(MPA, InsertRowMovesRowsAndTagsDown) {
    TMPA g = makeGrid({"a", "b"}, 3);
    g.Tag(1, 8);
    // The new row gets index 1, zeros and no tag. Row 1's tag with reason 8 moves down with it to
    // row 2.
    EXPECT_EQ(g.InsertRow(1), 1);
    EXPECT_EQ(columnOf(g, 0), (Row{0.5, 0.0, 1.5, 2.5}));
    EXPECT_FALSE(g.IsTagged(1));
    EXPECT_EQ(g.GetReason(1), 0);
    EXPECT_TRUE(g.IsTagged(2));
    EXPECT_EQ(g.GetReason(2), 8);
    EXPECT_EQ(g.InsertRow(4), 4);  // at the end
    EXPECT_EQ(g.rows(), 5);
    TMPA empty;
    // With no columns there is nowhere to put a row, so -1 is returned.
    EXPECT_EQ(empty.InsertRow(0), -1);
    EXPECT_EQ(empty.rows(), 0);
}

TEST(MPA, AppendAndPasteRowTakeWhatFits) {
    TMPA g = makeGrid({"a", "b", "c"}, 1);
    // Short rows are padded with zeros and long rows are cut to the column count.
    g.appendRow({1, 2});
    g.appendRow({4, 5, 6, 7});
    EXPECT_EQ(g.getRow(1), (Row{1, 2, 0}));
    EXPECT_EQ(g.getRow(2), (Row{4, 5, 6}));
    g.Tag(2, 1);
    g.pasteRow(2, {9});
    EXPECT_EQ(g.getRow(2), (Row{9, 0, 0}));
    EXPECT_TRUE(g.IsTagged(2));  // pasting changes values only
    TMPA empty;
    empty.appendRow({1, 2});
    // Without columns, neither appending nor adding rows creates any.
    empty.addRows(3);
    EXPECT_EQ(empty.rows(), 0);
}

TEST(MPA, RemoveRowMovesLaterRowsAndTagsUp) {
    TMPA g = makeGrid({"a"}, 5);
    g.Tag(4, 2);
    // Rows 3 and 4 move up to 1 and 2, and row 4's tag goes with them.
    g.removeRow(1, 2);
    EXPECT_EQ(columnOf(g, 0), (Row{0.5, 3.5, 4.5}));
    EXPECT_TRUE(g.IsTagged(2));
    g.DeleteRow(0);
    EXPECT_EQ(columnOf(g, 0), (Row{3.5, 4.5}));
}

TEST(MPA, MergeAppendsRowsOfEqualColumnCount) {
    TMPA g = makeGrid({"a", "b"}, 2);
    g.Tag(0, 1);
    TMPA other = makeGrid({"x", "y"}, 1);
    other.Tag(0, 5);
    // A table with another column count is refused and nothing is appended.
    EXPECT_FALSE(g.MergeMPA(makeGrid({"a"}, 1)));
    EXPECT_EQ(g.rows(), 2);
    // The other table's rows are appended under this table's headers. They arrive untagged with
    // reason 0, while existing rows keep their tags.
    EXPECT_TRUE(g.MergeMPA(other));
    EXPECT_EQ(headersOf(g), (V{"a", "b"}));
    EXPECT_EQ(columnOf(g, 1), (Row{10.5, 11.5, 10.5}));
    EXPECT_FALSE(g.IsTagged(2));
    EXPECT_EQ(g.GetReason(2), 0);
    EXPECT_TRUE(g.IsTagged(0));
    // The three rows as they stood before the call are appended, giving six.
    EXPECT_TRUE(g.MergeMPA(g));  // with itself
    EXPECT_EQ(columnOf(g, 0), (Row{0.5, 1.5, 0.5, 0.5, 1.5, 0.5}));
}

// Records the calls that must go through the virtual slots.
class TCountingMPA : public TMPA {
public:
    // mutable because serializeToStream is const and still has to count.
    mutable int writes = 0;
    int removes = 0, added = 0;
    void serializeToStream(TStream& stream) const override {
        ++writes;
        TMPA::serializeToStream(stream);
    }
    void removeRow(int32_t index, int32_t count) override {
        ++removes;
        TMPA::removeRow(index, count);
    }
    int32_t addCol(const std::string& header) override {
        ++added;
        return TMPA::addCol(header);
    }
};

TEST(MPA, DependentOperationsCallTheOverrides) {
    exporttest::TScratchDir dir;
    TCountingMPA g;
    TStringList h;
    h.add("a");
    g.addCols(h, 1.0);
    g.addRows(2);
    g.DeleteRow(0);
    g.SaveAs(dir.file("g.mpa"));
    // One call each: addCols with one header reaches addCol once, DeleteRow reaches removeRow, and
    // SaveAs reaches serializeToStream.
    EXPECT_EQ(g.added, 1);
    EXPECT_EQ(g.removes, 1);
    EXPECT_EQ(g.writes, 1);
}

TEST(MPA, IndexesOutsideTheTableRaiseAndChangeNothing) {
    TMPA g = makeGrid({"a", "b"}, 3);
    TStringList list;
    list.add("kept");
    // Every call passes an index or count outside the 2 × 3 table. For example, value(2, 0) names
    // a third column, and removeRow(1, 3) runs past row 2. Each error names its operation, and Tag
    // reports itself as SetTag.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { g.value(2, 0); }, "value"},
        {[&] { g.value(0, 3); }, "value"},
        {[&] { g.setValue(-1, 0, 1); }, "setValue"},
        {[&] { g.getColumn(2); }, "getColumn"},
        {[&] { g.getRow(-1); }, "getRow"},
        {[&] { g.getRowsAsAverage(2, 2); }, "getRowsAsAverage"},
        {[&] { g.InsertRow(4); }, "InsertRow"},
        {[&] { g.InsertCol(3, "x"); }, "InsertCol"},
        {[&] { g.pasteRow(3, {}); }, "pasteRow"},
        {[&] { g.removeRow(1, 3); }, "removeRow"},
        {[&] { g.removeRow(0, -1); }, "removeRow"},
        {[&] { g.removeCol(1, 2); }, "removeCol"},
        {[&] { g.addRows(-1); }, "addRows"},
        {[&] { g.getMin(0, 1, 3); }, "getMin"},
        {[&] { g.getSdv(5, 0, 1); }, "getSdv"},
        {[&] { g.findRowSorted(1, 0, 0, 3); }, "findRowSorted"},
        {[&] { g.lookupValue(2, 0, true, true); }, "lookupValue"},
        {[&] { g.Tag(3, 1); }, "SetTag"},
        {[&] { g.IsValid(-1); }, "IsValid"},
        {[&] { g.GetReason(3); }, "GetReason"},
        {[&] { g.pasteColumnIntoStrings(list, 2); }, "pasteColumnIntoStrings"},
        {[&] { g.getRowAsCommaText(3, true); }, "getRowAsCommaText"},
        {[&] { g.Initialize(g.getHeaders(), -1); }, "Initialize"},
    };
    // A snapshot taken before the calls. Every failed call must leave the grid equal to it.
    const TMPA before = g;
    for (const auto& [call, operation] : cases) {
        MODEL_EXPECT_THROW_MSG(call(), "Index out of bounds in TMPA." + operation + ".");
        expectSameGrid(g, before);
    }
    // Even when the column is bad, the list is left untouched.
    EXPECT_EQ(list.count(), 1);
}

// ---- cells and statistics

TEST(MPA, Statistics) {
    TMPA g;
    TStringList h;
    h.add("v");
    h.add("neg");
    g.Initialize(h, 8);
    const Row v = {2, 4, 4, 4, 5, 5, 7, 9};
    for (int32_t r = 0; r < 8; ++r) {
        g.setValue(0, r, v[static_cast<size_t>(r)]);
        g.setValue(1, r, -1.0 - r);
    }
    struct Case {
        int32_t cl, start, count;
        double min, max, ave, sdv;
    };
    // The standard deviation divides by count − 1: squared deviations from 5 sum to 32, giving
    // sqrt(32/7). A count of -1 runs to the row before the last. Fewer than two values give -1. An
    // empty range gives min 1.0E38, max 0 and a NaN mean. In the negative column, deviations from
    // -4.5 square and sum to 42.
    const std::vector<Case> cases = {
        {0, 0, 8, 2, 9, 5, std::sqrt(32.0 / 7.0)},
        {0, 0, -1, 2, 7, 31.0 / 7.0, std::sqrt(16.0 / 7.0)},  // negative count: the last row is left out
        {0, 6, -1, 7, 7, 7, -1},
        {0, 3, 1, 4, 4, 4, -1},
        {0, 2, 0, 1.0E38, 0, kNaN, -1},
        {0, 8, -1, 1.0E38, 0, kNaN, -1},  // negative count beyond the rows: empty
        {1, 0, 8, -8, 0, -4.5, std::sqrt(42.0 / 7.0)},  // getMax starts from 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cl << "," << c.start << "," << c.count);
        EXPECT_EQ(g.getMin(c.cl, c.start, c.count), c.min);
        EXPECT_EQ(g.getMax(c.cl, c.start, c.count), c.max);
        if (std::isnan(c.ave)) {
            EXPECT_TRUE(std::isnan(g.getAve(c.cl, c.start, c.count)));
        } else {
            EXPECT_DOUBLE_EQ(g.getAve(c.cl, c.start, c.count), c.ave);
        }
        EXPECT_DOUBLE_EQ(g.getSdv(c.cl, c.start, c.count), c.sdv);
    }
}

TEST(MPA, RowsAsAverageNeverAveragesTheFirstColumn) {
    TMPA g = makeGrid({"id", "a", "b"}, 8);
    // Averaging one row returns it as it is.
    EXPECT_EQ(g.getRowsAsAverage(5, 1), g.getRow(5));
    // Columns a and b average rows 2 to 4. Column 0 keeps the first row's 2.5 rather than its mean
    // of 3.5.
    EXPECT_EQ(g.getRowsAsAverage(2, 3), (Row{2.5, 13.5, 23.5}));
    EXPECT_EQ(g.getRowsAsAverage(7, 1), g.getRow(7));
    // With no rows averaged, only column 0 keeps its value and the others are 0.
    EXPECT_EQ(g.getRowsAsAverage(4, 0), (Row{4.5, 0, 0}));
}

TEST(MPA, FindRowSortedIsExactOnAscendingColumns) {
    TMPA g;
    TStringList h;
    h.add("x");
    g.Initialize(h, 6);
    const Row x = {1, 2, 2.5, 4, 8, 0.1};
    for (int32_t r = 0; r < 6; ++r) g.setValue(0, r, x[static_cast<size_t>(r)]);
    // Each tuple is value, first, last, expected row, with first and last inclusive. Only an exact
    // match in range counts: 3 lies between cells, 1 sits before first 1, and first 3 after last 2
    // gives -1.
    const std::vector<std::tuple<float, int32_t, int32_t, int32_t>> cases = {
        {1, 0, 4, 0}, {8, 0, 4, 4}, {2.5f, 0, 4, 2}, {4, 1, 3, 3}, {3, 0, 4, -1},
        {1, 1, 4, -1}, {8, 0, 3, -1}, {2, 3, 2, -1},
        {0.1f, 5, 5, -1},  // the single 0.1 widened is not the double 0.1
    };
    for (const auto& [val, first, last, found] : cases)
        EXPECT_EQ(g.findRowSorted(val, 0, first, last), found) << val << " " << first << ".." << last;
}

TEST(MPA, LookupValueWalksUpOrDown) {
    TMPA g;
    TStringList h;
    h.add("x");
    h.add("withNaN");
    g.Initialize(h, 5);
    const Row x = {1, 2, 3, 4, 5};
    const Row n = {1, 2, kNaN, 4, 5};
    for (int32_t r = 0; r < 5; ++r) {
        g.setValue(0, r, x[static_cast<size_t>(r)]);
        g.setValue(1, r, n[static_cast<size_t>(r)]);
    }
    struct Case {
        int32_t col;
        double value;
        bool lessOrEqual, searchUp;
        int32_t result;
    };
    // Searching up, the result is one row above the row that stops the walk, clamped at 0, or rows
    // − 1 if nothing stops it. Searching down, it is one row below the stopping row, at most rows,
    // or 1 if nothing stops. lessOrEqual decides whether a larger or a smaller value stops the
    // walk, and a NaN stops it either way.
    const std::vector<Case> cases = {
        {0, 3, true, true, 2},     // stops at 4 (row 3)
        {0, 3.5, true, true, 2},
        {0, 9, true, true, 4},     // nothing stops: rows - 1
        {0, 0, true, true, 0},     // stops at row 0: never below 0
        {0, 3, false, true, 0},    // 1 < 3 stops at once
        {0, 0, false, true, 4},
        {0, 3, false, false, 2},   // walking down, 2 < 3 at row 1
        {0, 9, true, false, 1},    // nothing stops
        {0, 0, true, false, 5},    // 5 > 0 at the last row: at most rows
        {1, 9, true, true, 1},     // NaN in row 2 stops the walk
        {1, 0, false, false, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.lookupValue(c.col, c.value, c.lessOrEqual, c.searchUp), c.result)
            << c.col << " " << c.value << " " << c.lessOrEqual << c.searchUp;
}

TEST(MPA, InterpolatedValueOnTheLineThroughTwoRows) {
    TMPA g;
    TStringList h;
    h.add("x");
    h.add("y");
    g.Initialize(h, 3);
    const Row x = {1, 3, 3};
    const Row y = {10, 20, 40};
    for (int32_t r = 0; r < 3; ++r) {
        g.setValue(0, r, x[static_cast<size_t>(r)]);
        g.setValue(1, r, y[static_cast<size_t>(r)]);
    }
    // Read as value column, x column, two rows and x: the line through (1, 10) and (3, 20) gives
    // 15 at x = 2, and 30 beyond the second point.
    EXPECT_DOUBLE_EQ(g.interpolatedValue(1, 0, 0, 1, 2), 15);
    EXPECT_DOUBLE_EQ(g.interpolatedValue(1, 0, 0, 1, 5), 30);   // beyond: extrapolated
    EXPECT_DOUBLE_EQ(g.interpolatedValue(1, 0, 1, 0, 0), 5);
    EXPECT_DOUBLE_EQ(g.interpolatedValue(1, 0, 1, 2, 7), 30);   // equal x: the mean
    // Row 3 does not exist, and the error raised is the one value gives.
    MODEL_EXPECT_THROW_MSG(g.interpolatedValue(1, 0, 0, 3, 1), "Index out of bounds in TMPA.value.");
}

// ---- tags

TEST(MPA, TagsAndReasons) {
    TMPA g = makeGrid({"a"}, 3);
    g.SetAllValid(true);
    g.SetValid(1, false);
    EXPECT_TRUE(g.IsValid(0));
    EXPECT_FALSE(g.IsValid(1));

    g.Tag(0, 0x10005);  // the reason is 16 bits wide
    EXPECT_TRUE(g.IsTagged(0));
    EXPECT_EQ(g.GetReason(0), 5);
    // SetReason sets bits and ClearReason clears them: 5 | 8 = 13, and clearing bit 1 leaves 12.
    g.SetReason(0, 8);
    g.ClearReason(0, 1);
    EXPECT_EQ(g.GetReason(0), 12);
    g.ClearTag(0);
    EXPECT_FALSE(g.IsTagged(0));
    EXPECT_EQ(g.GetReason(0), 12);  // clearing the tag keeps the reason
    // On an untagged row, InvertTag tags it with the new reason. On a tagged row it only clears
    // the tag.
    g.InvertTag(0, 2);
    EXPECT_TRUE(g.IsTagged(0));
    EXPECT_EQ(g.GetReason(0), 2);  // Tag replaces it
    g.InvertTag(0, 7);
    EXPECT_FALSE(g.IsTagged(0));
    EXPECT_EQ(g.GetReason(0), 2);
    g.SetTag(2, true, 9);
    // SetAllReasons overwrites every row's reason, and ClearAllTags leaves reasons alone.
    g.SetAllReasons(4);
    g.ClearAllTags();
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_FALSE(g.IsTagged(r));
        EXPECT_EQ(g.GetReason(r), 4);
    }
}

TEST(MPA, InvalidConstantsAndIndexes) {
    for (uint16_t i = 0; i < 16; ++i) {
        // Each index maps to the single bit 1 << i and back.
        EXPECT_EQ(TMPA::IndexToInvalidConstant(i), 1u << i);
        EXPECT_EQ(TMPA::InvalidConstantToIndex(TMPA::IndexToInvalidConstant(i)), i);
    }
    EXPECT_EQ(TMPA::IndexToInvalidConstant(17), 2);  // index and 15
    // Values that are not a single bit match log2 rounded to nearest: log2 6 ≈ 2.58 gives 3, log2
    // 11 ≈ 3.46 gives 3, and 0 gives 0.
    const std::vector<std::pair<uint16_t, uint16_t>> rounded = {
        {0, 0}, {3, 2}, {5, 2}, {6, 3}, {11, 3}, {12, 4}, {65535, 16}};
    for (const auto& [constant, index] : rounded) EXPECT_EQ(TMPA::InvalidConstantToIndex(constant), index) << constant;
}

// ---- text output

TEST(MPA, CommaTextsAndStringLists) {
    TMPA g = makeGrid({"a", "b c"}, 2);
    g.setValue(1, 1, 1.0 / 3.0);
    g.setValue(0, 1, 1e-7);
    // Values print with up to 15 significant digits, small ones in E notation. A true flag puts
    // the header first.
    EXPECT_EQ(g.getColumnAsCommaText(1, true), "b c,10.5,0.333333333333333");
    EXPECT_EQ(g.getColumnAsCommaText(0, false), "0.5,1E-7");
    // For rows, a true flag puts the row index first.
    EXPECT_EQ(g.getRowAsCommaText(1, true), "1,1E-7,0.333333333333333");
    EXPECT_EQ(g.getRowAsCommaText(0, false), "0.5,10.5");
    TStringList t;
    t.add("old");
    // Pasting replaces the list's contents, one entry per line.
    g.pasteColumnIntoStrings(t, 1);
    EXPECT_EQ(t.text(), "b c\n10.5\n0.333333333333333\n");
    g.pasteRowIntoStrings(t, 1);
    EXPECT_EQ(t.text(), "1\n1E-7\n0.333333333333333\n");
    // The clipboard paste reports failure here and leaves the cell unchanged.
    EXPECT_FALSE(g.pasteColFromClipBrd(0));
    EXPECT_EQ(g.value(0, 0), 0.5);
}

// A CSV reader that honours double quotes (doubled quotes inside, separators and line ends
// inside quotes); one vector of fields per line.
std::vector<V> readCsv(const std::string& text) {
    std::vector<V> lines;
    V fields;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote. A single quote ends the quoted
            // part, but the field goes on.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c == '\n') {
            fields.push_back(field);
            lines.push_back(fields);
            fields.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    // Every line must end in a line feed, so anything left over means the last line had none.
    EXPECT_TRUE(field.empty() && fields.empty()) << "last line without line feed";
    return lines;
}

TEST(MPA, ExportedCsvReadsBackToTheSameHeadersAndValues) {
    exporttest::TScratchDir dir;
    const std::string path = dir.file("grid.csv");
    TMPA g = makeGrid({"Time", "K40 (Bq/kg)", "say \"hi\", twice", "line\nend"}, 4);
    const Row values = {0.1, -2.5, 1e-7, 12345.678, 3e20, -0.0625, 7, 1e300};
    for (int32_t c = 0; c < 4; ++c)
        for (int32_t r = 0; r < 4; ++r) g.setValue(c, r, values[static_cast<size_t>((4 * c + r) % 8)]);
    g.SetReason(2, TMPA::IndexToInvalidConstant(3));
    g.SetReason(1, TMPA::IndexToInvalidConstant(4));
    // Row 2 carries reason bit 3 and row 1 bit 4. Exporting with bit 3 leaves out only row 2.
    g.ExportToCSV(path, TMPA::IndexToInvalidConstant(3));

    const std::vector<V> lines = readCsv(exporttest::readFile(path));
    ASSERT_EQ(lines.size(), 4u);  // header and rows 0, 1, 3
    EXPECT_EQ(lines[0], headersOf(g));
    const std::vector<int32_t> rowsWritten = {0, 1, 3};
    for (size_t i = 0; i < rowsWritten.size(); ++i) {
        const V& line = lines[i + 1];
        ASSERT_EQ(line.size(), 5u);  // one field more than the header line
        EXPECT_EQ(line[0], std::to_string(rowsWritten[i]));
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_EQ(std::strtod(line[static_cast<size_t>(c) + 1].c_str(), nullptr), g.value(c, rowsWritten[i]));
    }

    // Appending adds all four rows without another header line: 4 + 4 = 8 lines.
    g.AppendToCSV(path, 0);  // every row this time
    EXPECT_EQ(readCsv(exporttest::readFile(path)).size(), 8u);
}

TEST(MPA, AppendToCsvNeedsAnExistingFile) {
    exporttest::TScratchDir dir;
    const std::string missing = dir.file("missing.csv");
    const TMPA g = makeGrid({"a"}, 2);
    // A missing file raises an error, and the call must not create it.
    MODEL_EXPECT_THROW_MSG(g.AppendToCSV(missing, 0), "File " + missing + " does not exist");
    EXPECT_FALSE(std::filesystem::exists(missing));

    const std::string existing = dir.file("existing.csv");
    TMPA().ExportToCSV(existing, 0);
    // A table with no columns exports one empty header line.
    EXPECT_EQ(exporttest::readFile(existing), "\n");
    TMPA().AppendToCSV(existing, 0);  // a table without columns has no rows to append
    EXPECT_EQ(exporttest::readFile(existing), "\n");
    g.AppendToCSV(existing, 0);
    // Appended rows start with their row index, followed by the cells.
    EXPECT_EQ(exporttest::readFile(existing), "\n0,0.5\n1,1.5\n");
}

// ---- streams

std::string streamOf(const TMPA& g) {
    TMemoryStream m;
    g.serializeToStream(m);
    return m.bytes();
}

// When given, positionAfter receives where reading stopped, so tests can check that every byte was
// consumed.
TMPA readBack(const std::string& bytes, int64_t* positionAfter = nullptr) {
    TMemoryStream m(bytes);
    TMPA g;
    g.serializeFromStream(m);
    if (positionAfter != nullptr) *positionAfter = m.position();
    return g;
}

TEST(MPA, StreamLayout) {
    TMPA g = makeGrid({"a", "b", "c"}, 2);
    g.SetValid(0, true);
    g.Tag(1, 0x0102);
    // The current layout is a 16-bit version 4098, then the header names as length-prefixed
    // newline-terminated text, then column and row counts. Cells follow column by column as
    // doubles, then one tag record per row.
    const std::string expected = u16(4098) + i32(6) + "a\nb\nc\n" + i32(3) + i32(2) + f64(0.5) + f64(1.5) +
                                 f64(10.5) + f64(11.5) + f64(20.5) + f64(21.5) + tagBytes(true, false, 0) +
                                 tagBytes(false, true, 0x0102);
    EXPECT_EQ(streamOf(g), expected);
    // The literal bytes confirm that version and length are little-endian.
    EXPECT_EQ(streamOf(g).substr(0, 12), std::string("\x02\x10\x06\x00\x00\x00" "a\nb\nc\n", 12));
}

TEST(MPA, StreamRoundTripKeepsEveryField) {
    TMPA g = makeGrid({"Time", "K40 (Bq/kg)", "na\xC3\xAFve, \"q\"", ""}, 5);
    // NaN, infinity, negative zero, the smallest subnormal and 1e308 must all survive writing and
    // reading.
    const Row special = {kNaN, kInf, -0.0, std::numeric_limits<double>::denorm_min(), 1e308};
    for (int32_t r = 0; r < 5; ++r) g.setValue(3, r, special[static_cast<size_t>(r)]);
    g.SetAllValid(true);
    g.SetValid(2, false);
    g.Tag(1, 4);
    g.SetReason(3, 0x8001);
    const TMPA back = readBack(streamOf(g));
    expectSameGrid(back, g);
    EXPECT_EQ(streamOf(back), streamOf(g));
    // An empty table round-trips as well.
    expectSameGrid(readBack(streamOf(TMPA())), TMPA());
}

TEST(MPA, LineEndsInHeadersCannotChangeTheColumnCount) {
    TMPA g = makeGrid({"two\r\nlines", "cr\ronly", "lf\n"}, 1);
    const TMPA back = readBack(streamOf(g));
    // Each CR or LF comes back as a space, one per character, so the header text still splits into
    // three names.
    EXPECT_EQ(headersOf(back), (V{"two  lines", "cr only", "lf "}));
    EXPECT_EQ(back.cols(), 3);

    // Streams made elsewhere: too few header lines are padded, too many are cut.
    const std::string cells = f64(1) + f64(2) + tagBytes(true, false, 0);
    EXPECT_EQ(headersOf(readBack(u16(4098) + counted("only\r\n") + i32(2) + i32(1) + cells)), (V{"only", ""}));
    EXPECT_EQ(headersOf(readBack(u16(4098) + counted("a\nb\nc\nd") + i32(2) + i32(1) + cells)), (V{"a", "b"}));
}

TEST(MPA, SingleCellsOfVersion4097AreWidened) {
    // Version 4097 stores cells as 32-bit floats, here 6 × 4 = 24 bytes, each widened on reading.
    // 0.1f therefore stays the float value rather than becoming the double 0.1.
    const std::string bytes = u16(4097) + counted("x\ny\n") + i32(2) + i32(3) + f32(0.1f) + f32(-2) + f32(3e38f) +
                              f32(4) + f32(5.5f) + f32(6) + tagBytes(true, true, 7) + tagBytes(true, false, 0) +
                              tagBytes(false, false, 0);
    ASSERT_EQ(bytes.size(), 2u + 8 + 8 + 24 + 12);
    int64_t after = 0;
    const TMPA g = readBack(bytes, &after);
    EXPECT_EQ(after, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(columnOf(g, 0), (Row{0.1f, -2.0, 3e38f}));
    EXPECT_EQ(columnOf(g, 1), (Row{4, 5.5, 6}));
    EXPECT_TRUE(g.IsTagged(0));
    EXPECT_EQ(g.GetReason(0), 7);
    EXPECT_FALSE(g.IsValid(2));
}

TEST(MPA, ShortTagSectionIsRepaired) {
    const std::string head = u16(4098) + counted("x\n") + i32(1) + i32(3) + f64(1) + f64(2) + f64(3);
    // Three tag sections that end early: none, one record, and one record plus two stray bytes.
    // Every byte is consumed, and all rows become valid, untagged and reason 0, even the row whose
    // record said tagged with reason 9.
    for (const std::string& tags : {std::string(), tagBytes(false, true, 9), tagBytes(false, true, 9) + "\xFF\xFF"}) {
        int64_t after = 0;
        const TMPA g = readBack(head + tags, &after);
        EXPECT_EQ(after, static_cast<int64_t>(head.size() + tags.size()));
        EXPECT_EQ(columnOf(g, 0), (Row{1, 2, 3}));
        for (int32_t r = 0; r < 3; ++r) {
            EXPECT_TRUE(g.IsValid(r));
            EXPECT_FALSE(g.IsTagged(r));
            EXPECT_EQ(g.GetReason(r), 0);
        }
    }
}

// Cells that run past the end are a short read wherever the grid could have been sized; only a
// grid that no memory holds (or a negative count) gives the memory message.
TEST(MPA, ImpossibleCountsAreRefusedBeforeAllocating) {
    const std::string memory = "Memory overflow in TMPA.serializeFromStream";
    const std::string shortRead = "Stream read error";
    const std::string cells = f64(1) + f64(2);
    // Negative counts, or a size beyond what could be allocated, give the memory message. Sizes
    // that could fit but whose bytes are missing give the short-read message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {u16(4098) + i32(-1) + i32(1) + i32(2) + cells, shortRead},                 // negative text length
        {u16(4098) + i32(1000) + "x\n", shortRead},                                   // text beyond the end
        {u16(4098) + counted("x\n") + i32(-1) + i32(2) + cells, memory},             // negative columns
        {u16(4098) + counted("x\n") + i32(1) + i32(-2) + cells, memory},             // negative rows
        {u16(4098) + counted("x\n") + i32(1) + i32(3) + cells, shortRead},           // one cell missing
        {u16(4097) + counted("x\n") + i32(1) + i32(5) + cells, shortRead},           // as singles: 4 of 5
        {u16(4098) + counted("x\n") + i32(1000) + i32(1000) + cells, shortRead},     // 8 MB, 16 bytes there
        {u16(4098) + counted("x\n") + i32(0x7FFFFFFF) + i32(0x7FFFFFFF) + cells, memory},
        {u16(4098) + counted("x\n") + i32(1 << 20) + i32(1 << 20) + cells, memory},  // 8 TiB; 0 in 32 bits
        {u16(4098) + counted("x\ny\n") + i32(5) + i32(0), shortRead},                // no rows: 5 columns, 4 bytes
        {u16(4098) + counted("x\n") + i32(0x7FFFFFFF) + i32(0), shortRead},
        {u16(4098) + counted("x\n") + i32(1), shortRead},                            // no row count
        {std::string("\x02"), "cannot read objectversion of MPA file: grid.mpa"},
    };
    for (const auto& [bytes, message] : cases) {
        TMPA g = makeGrid({"kept"}, 1);
        g.Filename = "grid.mpa";
        const TMPA before = g;
        TMemoryStream m(bytes);
        MODEL_EXPECT_THROW_MSG(g.serializeFromStream(m), message);
        // The grid, Filename included, must be unchanged after a failure, so a failed read applies
        // nothing.
        expectSameGrid(g, before);
    }
    // Columns without rows, and rows without columns (whose records are passed over).
    EXPECT_EQ(readBack(u16(4098) + counted("a\nb\n") + i32(2) + i32(0)).cols(), 2);
    EXPECT_EQ(headersOf(readBack(u16(4098) + counted("ab\n") + i32(3) + i32(0))), (V{"ab", "", ""}));
    int64_t after = 0;
    const TMPA noColumns = readBack(u16(4098) + counted("") + i32(0) + i32(2) + tagBytes(true, true, 1) + tagBytes(true, true, 1), &after);
    EXPECT_EQ(noColumns.rows(), 0);
    // The two 4-byte tag records are read past, so reading ends after version, text length, both
    // counts and 8 tag bytes.
    EXPECT_EQ(after, 2 + 4 + 4 + 4 + 8);
    // A huge row count without columns reads successfully and yields no rows.
    EXPECT_EQ(readBack(u16(4098) + counted("") + i32(0) + i32(0x7FFFFFFF)).rows(), 0);  // nothing allocated for them
}

// ---- version 1

struct TV1Line {
    uint8_t flag;
    std::string text;
};

// The fixed header of a version-1 stream: seven 32-bit fields.
std::string v1Header(int32_t marker, std::array<int32_t, 4> skips, int32_t lines, int32_t fields) {
    // On the wire: marker, three skip lengths, line count, field count, fourth skip length.
    return i32(marker) + i32(skips[0]) + i32(skips[1]) + i32(skips[2]) + i32(lines) + i32(fields) + i32(skips[3]);
}

std::string v1Lines(const std::vector<TV1Line>& lines) {
    std::string out;
    // Each line is a 32-bit text length, the flag byte, then the text, and the length excludes the
    // flag.
    for (const TV1Line& l : lines) out += i32(static_cast<int32_t>(l.text.size())) + static_cast<char>(l.flag) + l.text;
    return out;
}

// A whole version-1 stream; the marker's high bits carry no meaning.
std::string version1(int32_t fields, const std::vector<TV1Line>& lines, std::array<int32_t, 4> skips = {}) {
    std::string out = v1Header(0x7A000001, skips, static_cast<int32_t>(lines.size()), fields);
    // The skipped blocks follow the header in order, filled with bytes the reader must step over.
    for (const int32_t s : skips) out += std::string(static_cast<size_t>(s), '\x55');
    return out + v1Lines(lines);
}

// The first line holds the headers, and its first field names the row-number column, which is
// dropped. Each later line is a row number followed by values, and a nonzero flag tags that row.
const std::vector<TV1Line> kV1Lines = {
    {9, "No\r\nK40\nU238\n"},
    {1, "1\n0.1\n-2.5e3"},
    {0, "2\n abc\n"},          // U238 missing, K40 does not parse
    {0, "3\n+7.25 \n1e999"},   // out of range: does not parse
};

TEST(MPA, Version1StreamIsReadAndRoundedToSingles) {
    const std::string bytes = version1(3, kV1Lines, {3, 0, 5, 2});
    TMemoryStream m(bytes);
    TMPA g = makeGrid({"old"}, 1);
    g.readVersion1MPAfile(m);
    EXPECT_EQ(m.position(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(headersOf(g), (V{"K40", "U238"}));
    // Missing or unparsable values become 1.0E38 rounded to single precision. Parsed values are
    // rounded to singles too, so 0.1 compares as 0.1f.
    const double noValue = static_cast<float>(1.0E38);
    EXPECT_EQ(columnOf(g, 0), (Row{0.1f, noValue, 7.25}));
    EXPECT_EQ(columnOf(g, 1), (Row{-2500, noValue, noValue}));
    EXPECT_TRUE(g.IsTagged(0));
    EXPECT_FALSE(g.IsTagged(1));
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_TRUE(g.IsValid(r));
        EXPECT_EQ(g.GetReason(r), 0);
    }
    // Through serializeFromStream the same table results and the stream keeps its bytes.
    TMemoryStream again(bytes);
    TMPA h;
    h.serializeFromStream(again);
    expectSameGrid(h, g);
    EXPECT_EQ(again.bytes(), bytes);
    EXPECT_EQ(again.position(), static_cast<int64_t>(bytes.size()));
}

TEST(MPA, Version1SectionIsReadWhereItStarts) {
    const std::string prefix = "some earlier section";
    TMemoryStream m(prefix + version1(3, kV1Lines));
    // Reading starts at the current position, so the version-1 marker is recognised in mid-stream.
    m.setPosition(static_cast<int64_t>(prefix.size()));
    TMPA g;
    g.serializeFromStream(m);
    EXPECT_EQ(g.rows(), 3);
    EXPECT_EQ(headersOf(g), (V{"K40", "U238"}));
}

TEST(MPA, Version1ChecksItsMarkerAndCounts) {
    const std::string memory = "Memory overflow in TMPA.readVersion1MPAfile";
    const std::string shortRead = "Stream read error";
    const std::string two = v1Lines({{0, "No\nalpha"}, {0, "1\n2"}});
    // Counts no table could have, such as no lines, no fields or huge products, give the memory
    // message. Counts that are plausible but not backed by bytes, negative or oversized skips and
    // bad line lengths give the short-read message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {v1Header(0x00010002, {}, 2, 2) + two, "This is not a version 1 MPA file"},
        {v1Header(1, {}, 0, 2) + two, memory},                   // not even the header line
        {v1Header(1, {}, 2, 0) + two, memory},                   // no first field
        {v1Header(1, {}, 2, -3) + two, memory},
        {v1Header(1, {}, 0x7FFFFFFF, 100000) + two, memory},     // far beyond any memory
        {v1Header(1, {}, 1000, 2) + two, shortRead},             // far more lines than bytes
        {v1Header(1, {}, 2, 100000) + two, shortRead},           // fields that cannot be there
        {v1Header(1, {0, -4, 0, 0}, 2, 2) + two, shortRead},
        {v1Header(1, {0, 0, 0, 0x7FFFFFFF}, 2, 2) + two, shortRead},  // skipped block beyond the end
        {v1Header(1, {}, 3, 2) + two, shortRead},                // a line missing at the end
        {v1Header(1, {}, 3, 2) + v1Lines({{0, "No\nalpha"}}) + i32(-1) + std::string(20, 'x'), shortRead},
        {v1Header(1, {}, 1, 2) + i32(1000) + std::string(20, 'x'), shortRead},
        {std::string("\x01\x00\x00", 3), shortRead},
    };
    for (const auto& [bytes, message] : cases) {
        TMPA g = makeGrid({"kept"}, 1);
        const TMPA before = g;
        TMemoryStream m(bytes);
        MODEL_EXPECT_THROW_MSG(g.readVersion1MPAfile(m), message);
        // The one-column grid must survive every failed read unchanged.
        expectSameGrid(g, before);
    }
}

// The line between the two messages, for both readers: a grid of just maxGridBytes() could
// be sized, one row of cells more could not. Neither stream holds its cells.
TEST(MPA, MemoryMessageOnlyBeyondWhatCouldBeSized) {
    const int64_t limit = TMPA::maxGridBytes();
    constexpr int32_t kRows = 1 << 24;
    const int64_t perColumn = int64_t{kRows} * 8;
    // Each row costs 8 bytes per column plus 4, so the widest table that fits has (limit − 4 ×
    // rows) / (8 × rows) columns.
    const int64_t largest = (limit - int64_t{kRows} * 4) / perColumn;  // columns that fit
    ASSERT_GT(largest, 0);
    ASSERT_LT(largest, 0x7FFFFFFE);
    for (const auto& [columns, message] :
         {std::pair{largest, std::string("Stream read error")},
          std::pair{largest + 1, std::string("Memory overflow in TMPA.serializeFromStream")}}) {
        TMPA g = makeGrid({"kept"}, 1);
        // Only one cell follows. At the largest width the size check passes and reading runs
        // short, while one column more fails the size check itself.
        TMemoryStream m(u16(4098) + counted("x\n") + i32(static_cast<int32_t>(columns)) + i32(kRows) + f64(1));
        MODEL_EXPECT_THROW_MSG(g.serializeFromStream(m), message);
        EXPECT_EQ(g.cols(), 1);
    }
    // Version 1: lines count the header line, fields the row number.
    const std::string line = i32(3) + std::string("\0x\ny", 4);
    for (const auto& [columns, message] :
         {std::pair{largest, std::string("Stream read error")},
          std::pair{largest + 1, std::string("Memory overflow in TMPA.readVersion1MPAfile")}}) {
        TMPA g = makeGrid({"kept"}, 1);
        // kRows + 1 lines and columns + 1 fields mean kRows data rows of columns values each, the
        // same sizes as above.
        TMemoryStream m(v1Header(1, {}, kRows + 1, static_cast<int32_t>(columns + 1)) + line);
        MODEL_EXPECT_THROW_MSG(g.readVersion1MPAfile(m), message);
        EXPECT_EQ(g.cols(), 1);
    }
}

// ---- files

TEST(MPA, FilesRoundTripAndLoadingLeavesThemUnchanged) {
    exporttest::TScratchDir dir;
    TMPA g = makeGrid({"a", "b"}, 3);
    g.Tag(2, 6);
    g.SaveAs(dir.file("grid.mpa"));
    // The saved file is exactly the stream layout.
    EXPECT_EQ(exporttest::readFile(dir.file("grid.mpa")), streamOf(g));

    const std::string v1 = version1(3, kV1Lines);
    {
        TFileStream f(dir.file("old.mpa"), TFileMode::fmCreate);
        writeBytes(f, v1);
        // Closed before loading, so the whole file is on disk.
        f.close();
    }
    for (const char* name : {"grid.mpa", "old.mpa"}) {
        const std::string path = dir.file(name);
        const std::string before = exporttest::readFile(path);
        // Loading must only read: content and modification time stay the same for both layouts.
        const auto stamp = std::filesystem::last_write_time(path);
        TMPA loaded;
        loaded.LoadFromFile(path);
        EXPECT_EQ(loaded.Filename, path);
        EXPECT_EQ(exporttest::readFile(path), before) << name;
        EXPECT_EQ(std::filesystem::last_write_time(path), stamp) << name;
        if (std::string(name) == "grid.mpa") {
            expectSameGrid(loaded, g);
        } else {
            EXPECT_EQ(loaded.rows(), 3);
        }
    }
    TMPA missing;
    // A missing file raises EQdatError.
    EXPECT_THROW(missing.LoadFromFile(dir.file("none.mpa")), EQdatError);
}

}  // namespace
}  // namespace qdat
