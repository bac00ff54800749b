/*
 * Wraps std::filesystem and the POSIX clocks behind UTF-8 string paths, turning error codes into
 * false or empty results. Paths become filesystem paths through a char8_t copy, so bytes are
 * passed on as UTF-8. The name helpers split on the last "/" only. findMatchingFiles combines
 * extractFilePath, extractFileName and matchesWildcard over one directory listing. The two clock
 * pairs serve different needs: a local day number for timestamps, monotonic ticks for intervals.
 */
#include "platform/platform_fileSystem.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qdat {

namespace fs = std::filesystem;

namespace {

fs::path toPath(std::string_view utf8) {
    // Copying the bytes as char8_t makes the path treat them as UTF-8 whatever the process locale
    // is.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the UTF-8 character at name[i]; stray continuation bytes count alone.
size_t characterLength(std::string_view name, size_t i) {
    size_t n = 1;
    while (i + n < name.size() && isUtf8Continuation(name[i + n])) ++n;
    return n;
}

bool entryWanted(const fs::directory_entry& entry, bool allEntryKinds) {
    if (allEntryKinds) return true;
    std::error_code ec;
    // An entry whose type cannot be read counts as not wanted.
    return entry.is_regular_file(ec);
}

}  // namespace

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const auto st = fs::status(toPath(path), ec);
    // fs::status follows links, so a broken link gives a not-found status and reads as false, like
    // any error.
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool directoryExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_directory(toPath(path), ec);
}

bool regularFileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(toPath(path), ec);
}

bool forceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // The error is ignored and the directory is checked afterwards: a directory that already
    // exists gives true, a path that exists as a file gives false.
    fs::create_directories(toPath(path), ec);
    return directoryExists(path);
}

std::string extractFileName(std::string_view path) {
    const size_t slash = path.rfind('/');
    // A path ending in "/" gives "".
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extractFilePath(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string extractFileExt(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last "/" belongs to a directory name: "dir.d/name" gives "". "name." gives
    // "." and ".bashrc" gives ".bashrc".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string();
    return std::string(path.substr(dot));
}

bool matchesWildcard(std::string_view name, std::string_view pattern) {
    // Greedy scan remembering the last "*": on a mismatch, let that star take one more
    // character. Each star restart moves forward, so the work stays O(name * pattern).
    size_t n = 0, p = 0;
    size_t starP = std::string_view::npos, starN = 0;
    // Trace of "ab.txt" against "*.txt": the star is recorded with starN 0, "." fails against "a"
    // and then against "b", each failure moving starN one character on, and from n = 2 the rest
    // matches byte for byte.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            // "?" takes a whole UTF-8 character, while a literal pattern byte is compared with one
            // name byte.
            n += characterLength(name, n);
            ++p;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++n;
            ++p;
        } else if (starP != std::string_view::npos) {
            // Backtrack: the pattern restarts after the star, and the star takes one more
            // character of the name.
            p = starP + 1;
            starN += characterLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Only trailing stars may remain, so "abc" matches "abc*" but not "abc?". An empty name
    // matches "" or "*" only.
    return p == pattern.size();
}

std::vector<std::string> findMatchingFiles(const std::string& pattern, bool allEntryKinds) {
    std::vector<std::string> names;
    const std::string dir = extractFilePath(pattern);
    const std::string mask = extractFileName(pattern);
    // A pattern ending in "/" has no last component, so nothing is listed.
    if (mask.empty()) return names;
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : toPath(dir), ec), end;
    // The loop ends at the first iteration error; names gathered before it are still returned.
    for (; !ec && it != end; it.increment(ec)) {
        const std::u8string raw = it->path().filename().u8string();
        const std::string name(raw.begin(), raw.end());
        if (matchesWildcard(name, mask) && entryWanted(*it, allEntryKinds))
            names.push_back(name);
    }
    // std::string compares chars as unsigned values, which gives byte order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string getEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

double nowDayNumber() {
    using namespace std::chrono;
    const int64_t utcMs =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(utcMs / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    // tm_gmtoff is the local zone's offset at this moment in seconds, with daylight saving
    // included. For 1970-01-01 00:00 UTC with an offset of +3600 s, localMs is 3600000, which
    // gives 25569.041666….
    const int64_t localMs = utcMs + static_cast<int64_t>(local.tm_gmtoff) * 1000;
    constexpr double kMsPerDay = 86400000.0;
    constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 as a day number
    return static_cast<double>(localMs) / kMsPerDay + kUnixEpochDay;
}

int64_t tickMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // Nanoseconds are truncated to whole milliseconds.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t tickResolutionMilliseconds() {
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
    // Nanoseconds are rounded up, so a 4000000 ns resolution gives 4 and a 1 ns one gives 1. A
    // zero reading is raised to 1 so that callers can divide by it.
    return std::max<int64_t>(1, static_cast<int64_t>(resolution.tv_sec) * 1000 + (resolution.tv_nsec + 999999) / 1000000);
}

}  // namespace qdat
