/*
 * Unit tests for the platform file-system helpers: path splitting, wildcard matching, directory
 * listing, existence checks, directory creation, environment lookup and the two clocks. The
 * PlatformFileSystemDir fixture makes a fresh temporary directory for each test and deletes it
 * afterwards, so listing tests see only the entries they create with touch. TZGuard saves TZ and
 * puts it back around tests that change the local zone, calling tzset after each change so the C
 * library reads the new value.
 */
#include "platform/platform_fileSystem.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qdat {
namespace {

namespace fs = std::filesystem;

class PlatformFileSystemDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qdat_fs_XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so the string's own buffer is passed; a null
        // result means no directory was made and the test stops here.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        // The trailing slash lets tests build paths by plain concatenation;
        // ExistenceAndDirectoryCreation also strips it to check the form without it.
        root_ = tmpl + "/";
    }
    // remove_all deletes the directory together with every file, subdirectory and symlink the test
    // created in it.
    void TearDown() override { fs::remove_all(root_); }
    // One byte is written so the file exists with content; the temporary stream closes the file at
    // the end of the statement.
    void touch(const std::string& name) { std::ofstream(root_ + name) << "x"; }
    std::string root_;
};

TEST(PlatformFileSystem, PathParts) {
    struct Case {
        std::string path, name, dir, ext;
    };
    // The extension is taken only from the name part: "dir.x/name" has none, "a.tar.gz" gives only
    // ".gz", and a leading-dot name such as ".hidden" counts as its own extension.
    const std::vector<Case> cases = {
        {"dir/sub/name.ext", "name.ext", "dir/sub/", ".ext"},
        {"name", "name", "", ""},
        {"/abs.csv", "abs.csv", "/", ".csv"},
        {"results/", "", "results/", ""},
        {"a.tar.gz", "a.tar.gz", "", ".gz"},
        {"dir.x/name", "name", "dir.x/", ""},
        {"dir/.hidden", ".hidden", "dir/", ".hidden"},
        {"OUT.CSV", "OUT.CSV", "", ".CSV"},
        {"trailing.", "trailing.", "", "."},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(extractFilePath(c.path), c.dir) << c.path;
        EXPECT_EQ(extractFileExt(c.path), c.ext) << c.path;
    }
}

TEST(PlatformFileSystem, WildcardMatching) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // The expected results require case-sensitive matching with only * and ?, brackets and
    // backslashes compared literally, and ? taking one whole UTF-8 character rather than one byte.
    const std::vector<Case> cases = {
        {"abc", "a*c", true},          {"abc", "a?c", true},
        {"ac", "a?c", false},          {"ac", "a*c", true},
        {"", "*", true},               {"", "", true},
        {"", "?", false},              {"abc", "*", true},
        {"ABC", "abc", false},         {"x.json", "*.JSON", false},
        {"data_01.json", "data_??.json", true},
        {"data_1.json", "data_??.json", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppx", false},
        {"abc", "abc?", false},        {"ab", "a*b*", true},
        {"[a]", "[a]", true},          {"a", "[a]", false},  // no character classes
        {"\\", "\\", true},            {"a", "\\a", false},  // no escapes
        {"\xC3\xA9.json", "?.json", true},                   // one UTF-8 character
        {"\xC3\xA9\xC3\xA9x", "*?x", true},
        {"\xC3\xA9", "??", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(PlatformFileSystem, WildcardMatchingStaysPolynomial) {
    // 20000 'a's against forty "*a" groups and a final "*b" give a backtracking matcher a huge
    // number of splits to try before failing; the test only completes if the matcher does not
    // backtrack exponentially.
    const std::string name(20000, 'a');
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "*a";
    pattern += "*b";
    EXPECT_FALSE(matchesWildcard(name, pattern));  // exponential backtracking would hang here
    EXPECT_TRUE(matchesWildcard(name + "b", pattern));
}

TEST_F(PlatformFileSystemDir, FindMatchingFilesSortsAndFiltersKinds) {
    for (const char* n : {"b.json", "a.json", ".hidden.json", "c.txt", "x[1].json", "B.json"})
        touch(n);
    fs::create_directory(root_ + "sub.json");
    fs::create_symlink(root_ + "a.json", root_ + "link.json");
    fs::create_symlink(root_ + "missing", root_ + "dangling.json");

    using V = std::vector<std::string>;
    // Without the second argument, hidden files and links to regular files are listed, but
    // directories and dangling links are not; results are bare names in byte order, so '.' sorts
    // before 'B' and 'B' before 'a'.
    EXPECT_EQ(findMatchingFiles(root_ + "*.json"),
              (V{".hidden.json", "B.json", "a.json", "b.json", "link.json", "x[1].json"}));
    // Passing true also lists the directory and the dangling link.
    EXPECT_EQ(findMatchingFiles(root_ + "*.json", true),
              (V{".hidden.json", "B.json", "a.json", "b.json", "dangling.json", "link.json",
                 "sub.json", "x[1].json"}));
    EXPECT_EQ(findMatchingFiles(root_ + "?.json"), (V{"B.json", "a.json", "b.json"}));
    EXPECT_EQ(findMatchingFiles(root_ + "c.txt"), (V{"c.txt"}));
    EXPECT_EQ(findMatchingFiles(root_ + "x[1].json"), (V{"x[1].json"}));
    EXPECT_TRUE(findMatchingFiles(root_ + "nothing*").empty());
    // A pattern that is only a directory with a trailing slash matches nothing.
    EXPECT_TRUE(findMatchingFiles(root_).empty());
    EXPECT_TRUE(findMatchingFiles(root_ + "missing/*.json").empty());
    // Nine entries: the six touched files, the directory and both symlinks.
    EXPECT_TRUE(findMatchingFiles(root_ + "*", true).size() == 9u);  // "." and ".." never
}

TEST_F(PlatformFileSystemDir, FindMatchingFilesWithoutDirectoryUsesCurrentOne) {
    touch("one.json");
    const fs::path before = fs::current_path();
    // The working directory is restored straight after the listing so TearDown and later tests do
    // not run inside the directory being removed.
    fs::current_path(root_);
    const auto found = findMatchingFiles("*.json");
    fs::current_path(before);
    EXPECT_EQ(found, std::vector<std::string>{"one.json"});
}

TEST_F(PlatformFileSystemDir, ExistenceAndDirectoryCreation) {
    touch("file");
    EXPECT_TRUE(fileExists(root_ + "file"));
    EXPECT_FALSE(directoryExists(root_ + "file"));
    EXPECT_FALSE(fileExists(root_));
    EXPECT_TRUE(directoryExists(root_));
    EXPECT_TRUE(directoryExists(root_.substr(0, root_.size() - 1)));
    EXPECT_FALSE(fileExists(root_ + "none"));
    EXPECT_FALSE(directoryExists(root_ + "none"));
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(directoryExists(""));

    EXPECT_TRUE(forceDirectories(root_ + "a/b/c"));
    EXPECT_TRUE(directoryExists(root_ + "a/b/c"));
    // A trailing slash on a path that already exists still counts as success.
    EXPECT_TRUE(forceDirectories(root_ + "a/b/c/"));  // already there
    EXPECT_FALSE(forceDirectories(root_ + "file/sub"));  // a file blocks the way
    EXPECT_FALSE(forceDirectories(""));
}

TEST(PlatformFileSystem, EnvironmentVariable) {
    // The value with a backslash and a colon must come back unchanged; after unsetenv the lookup
    // gives an empty string.
    setenv("QDAT_TEST_ENV_VALUE", "C:\\Data", 1);
    EXPECT_EQ(getEnvironmentVariable("QDAT_TEST_ENV_VALUE"), "C:\\Data");
    unsetenv("QDAT_TEST_ENV_VALUE");
    EXPECT_EQ(getEnvironmentVariable("QDAT_TEST_ENV_VALUE"), "");
}

// Records whether TZ was set and its value; the destructor restores that value or unsets TZ, then
// calls tzset.
class TZGuard {
public:
    TZGuard() {
        const char* tz = getenv("TZ");
        had_ = tz != nullptr;
        if (had_) old_ = tz;
    }
    ~TZGuard() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    void set(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(PlatformFileSystem, NowDayNumberIsLocalTimeInMilliseconds) {
    TZGuard tz;
    tz.set("UTC0");
    // Seconds since the epoch divided by 86400 plus the offset 25569 give a fractional day count;
    // the result must lie within two seconds of it.
    const double before = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
    const double utc = nowDayNumber();
    EXPECT_NEAR(utc, before, 2.0 / 86400.0);
    const double ms = utc * 86400000.0;
    // Scaling the day number to milliseconds must land on a whole number.
    EXPECT_NEAR(ms, std::round(ms), 0.01);  // whole milliseconds

    // In POSIX TZ syntax a negative offset means east of UTC, so the day numbers differ by 2/24 of
    // a day.
    tz.set("EAST-02");  // two hours ahead of UTC
    const double east = nowDayNumber();
    EXPECT_NEAR((east - utc) * 24.0, 2.0, 0.01);
}

TEST(PlatformFileSystem, TickIsMonotonic) {
    const int64_t resolution = tickResolutionMilliseconds();
    EXPECT_LE(resolution, 20);  // far below a throttle's 100 ms
    const int64_t t0 = tickMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t t1 = tickMilliseconds();
    // With resolution 16, for example, at least 34 ms must have passed across the 50 ms sleep.
    EXPECT_GE(t1 - t0, 50 - resolution);
}

}  // namespace
}  // namespace qdat
