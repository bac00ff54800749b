#pragma once
// File-system, environment and clock services. Paths are UTF-8 byte strings with "/" as the
// only separator. No function here throws; failures read as false or empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdat {

// True for an existing entry that is not a directory (symbolic links are followed).
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// True for a regular file (symbolic links are followed): the only kind an input may be, since
// opening a FIFO or a device for reading can wait for ever.
bool regularFileExists(const std::string& path);
// Creates the directory and any missing parents; true if it exists as a directory afterwards.
bool forceDirectories(const std::string& path);

// "dir/sub/name.ext" -> "name.ext"; the last path component, the whole text without "/".
std::string extractFileName(std::string_view path);
// "dir/sub/name.ext" -> "dir/sub/"; everything up to and including the last "/", else "".
std::string extractFilePath(std::string_view path);
// "dir/name.tar.gz" -> ".gz": from the last "." after the last "/", dot included, else "".
std::string extractFileExt(std::string_view path);

// "*" matches any run of characters (also none), "?" exactly one UTF-8 character; every other
// character matches itself, case-sensitively. Linear in practice, never exponential.
bool matchesWildcard(std::string_view name, std::string_view pattern);

// Entries of the pattern's directory part (the current directory if it has none) whose
// names match the pattern's last component. Wildcards are honoured in the last component
// only; nothing goes through a shell. Returns bare names (prefix them with
// extractFilePath(pattern)), sorted by byte value, "." and ".." never included, hidden
// entries included. Only regular files (links followed) unless allEntryKinds is set, which
// adds directories and every other kind of entry. A missing or unreadable directory gives
// an empty list.
std::vector<std::string> findMatchingFiles(const std::string& pattern, bool allEntryKinds = false);

// Value of an environment variable; empty if it is not set.
std::string getEnvironmentVariable(const char* name);

// Local wall-clock time as a day number (days since 1899-12-30 00:00 local time), with
// millisecond resolution.
double nowDayNumber();
// Monotonic milliseconds from an arbitrary origin, for throttling; never goes back. The coarse
// clock: its resolution of a few milliseconds is nothing against a throttle's interval, and
// readers ask it after every line, where the precise one cost 7 % of a probe.
int64_t tickMilliseconds();
// The resolution of that clock in milliseconds (at least 1).
int64_t tickResolutionMilliseconds();

}  // namespace qdat
