#pragma once
// A comma-separated table as qdat_gsf writes it, read into cells for the tests (a line's last
// empty cell kept).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qdat::test {

inline std::vector<std::string> splitLine(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, ',');) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
}

struct TTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    size_t column(const std::string& name) const {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
};

inline TTable readTable(const std::string& text) {
    TTable t;
    std::stringstream s(text);
    std::string line;
    std::getline(s, line);
    t.header = splitLine(line);
    while (std::getline(s, line)) t.rows.push_back(splitLine(line));
    return t;
}

}  // namespace qdat::test
