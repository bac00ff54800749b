/*
 * Checks positional reads of a file opened through TRandomAccessFile::open. Reads take an offset
 * and keep no position between calls, and they return fewer bytes only at the end. Open errors
 * carry the system's reason. An open file stays readable after another file is renamed over its
 * path. TTempFolder makes a fresh folder under /tmp for each test and removes it with its
 * contents.
 */
#include "platform/platform_randomAccessFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/model_testSupport.h"
#include "platform/platform_error.h"

namespace qdat {
namespace {

namespace fs = std::filesystem;

struct TTempFolder {
    TTempFolder() {
        char name[] = "/tmp/qdat_random_access_XXXXXX";
        // mkdtemp replaces the trailing Xs in place, so the name must be a writable array.
        path = mkdtemp(name);
    }
    ~TTempFolder() { fs::remove_all(path); }
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string p = (path / name).string();
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }
    fs::path path;
};

std::string readAt(const TRandomAccessFile& file, int64_t offset, size_t count) {
    std::string out(count, '\0');
    // The buffer shrinks to the count read, so a short read shows as a shorter string.
    out.resize(file.readAt(offset, out.data(), count));
    return out;
}

TEST(RandomAccessFile, ReadsAtAnyOffsetAndFewerBytesOnlyAtTheEnd) {
    const TTempFolder dir;
    std::string bytes;
    // Adding i/256 makes each 256-byte block differ, so a read at a wrong offset cannot match.
    for (int i = 0; i < 10000; ++i) bytes += static_cast<char>(i * 31 + i / 256);
    const auto file = TRandomAccessFile::open(dir.file("a.bin", bytes));
    EXPECT_EQ(readAt(*file, 9000, 500), bytes.substr(9000, 500));
    EXPECT_EQ(readAt(*file, 3, 7), bytes.substr(3, 7)) << "back again: no position of its own";
    EXPECT_EQ(readAt(*file, 9990, 100), bytes.substr(9990));
    // An offset past the end reads nothing.
    EXPECT_EQ(readAt(*file, 20000, 10), "");
}

TEST(RandomAccessFile, OpenRefusesWhatTheFileStreamRefuses) {
    const TTempFolder dir;
    const std::string missing = (dir.path / "missing").string();
    MODEL_EXPECT_THROW_MSG(TRandomAccessFile::open(missing),
                           "Cannot open file \"" + missing + "\": No such file or directory");
    MODEL_EXPECT_THROW_MSG(TRandomAccessFile::open(dir.path.string()),
                           "Cannot open file \"" + dir.path.string() + "\": Is a directory");
}

TEST(RandomAccessFile, KeepsTheFileItOpenedWhenAnotherIsRenamedOverIt) {
    const TTempFolder dir;
    const std::string path = dir.file("a.bin", std::string(5000, 'a'));
    const auto file = TRandomAccessFile::open(path);
    // Replaced as this program's writers do it: a new file renamed over the old one.
    fs::rename(dir.file("b.bin", "b"), path);
    // The open handle still refers to the first file's 5000 bytes, so reading at 4990 gets 10 of
    // them.
    EXPECT_EQ(readAt(*file, 4990, 20), std::string(10, 'a'));
}

}  // namespace
}  // namespace qdat
