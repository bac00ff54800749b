#pragma once
// Names in a folder, for tests that a writer left no temporary behind.
#include <filesystem>
#include <set>
#include <string>

namespace qdat::test {

inline std::set<std::string> folderEntries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace qdat::test
