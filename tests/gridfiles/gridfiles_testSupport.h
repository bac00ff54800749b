#pragma once
// Helpers shared by the grid-file tests: little-endian fields built byte by byte from the
// layouts (independent of the stream helpers under test) and a field-by-field grid comparison.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "gridfiles/Unit_MPA.h"

namespace gridtest {

inline std::string le(uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}
inline std::string u16(uint16_t v) { return le(v, 2); }
inline std::string i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
inline std::string f32(float v) { return le(std::bit_cast<uint32_t>(v), 4); }
inline std::string f64(double v) { return le(std::bit_cast<uint64_t>(v), 8); }
// A counted text: 32-bit byte count, then the bytes.
inline std::string counted(std::string_view text) {
    return i32(static_cast<int32_t>(text.size())) + std::string(text);
}
// One tag record as stored: valid byte, tagged byte, 16-bit reason.
inline std::string tagBytes(bool valid, bool tagged, uint16_t reason) {
    return std::string(1, valid ? '\xFF' : '\0') + std::string(1, tagged ? '\xFF' : '\0') + u16(reason);
}

// A table with these headers and rows, cell (c, r) = 10 * c + r + 0.5.
inline qdat::TMPA makeGrid(std::initializer_list<const char*> headers, int32_t rows) {
    qdat::TStringList list;
    for (const char* h : headers) list.add(h);
    qdat::TMPA grid;
    grid.Initialize(list, rows);
    for (int32_t c = 0; c < grid.cols(); ++c)
        for (int32_t r = 0; r < rows; ++r) grid.setValue(c, r, 10.0 * c + r + 0.5);
    return grid;
}

inline std::vector<std::string> headersOf(const qdat::TMPA& grid) {
    std::vector<std::string> out;
    for (int i = 0; i < grid.getHeaders().count(); ++i) out.push_back(grid.getHeaders()[i]);
    return out;
}

// Same headers, cells bit for bit (NaN included) and tag records.
inline void expectSameGrid(const qdat::TMPA& actual, const qdat::TMPA& expected) {
    EXPECT_EQ(headersOf(actual), headersOf(expected));
    ASSERT_EQ(actual.cols(), expected.cols());
    ASSERT_EQ(actual.rows(), expected.rows());
    for (int32_t c = 0; c < expected.cols(); ++c)
        for (int32_t r = 0; r < expected.rows(); ++r)
            EXPECT_EQ(std::bit_cast<uint64_t>(actual.value(c, r)), std::bit_cast<uint64_t>(expected.value(c, r)))
                << "cell " << c << "," << r;
    for (int32_t r = 0; r < expected.rows(); ++r) {
        EXPECT_EQ(actual.IsValid(r), expected.IsValid(r)) << "row " << r;
        EXPECT_EQ(actual.IsTagged(r), expected.IsTagged(r)) << "row " << r;
        EXPECT_EQ(actual.GetReason(r), expected.GetReason(r)) << "row " << r;
    }
}

}  // namespace gridtest
