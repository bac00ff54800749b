#pragma once
// A file opened for reading at any offset, shared by those that read it (pread: no position of
// its own, so readers on several threads need no lock). For data left in a file and read again
// each time it is used, into a buffer of the reader's that stays warm.
#include <cstdint>
#include <memory>
#include <string>

namespace qdat {

class TRandomAccessFile {
public:
    // Raises "Cannot open file \"<path>\": <reason>" as TFileStream does; a directory is never
    // opened.
    static std::shared_ptr<const TRandomAccessFile> open(const std::string& path);

    TRandomAccessFile(const TRandomAccessFile&) = delete;
    TRandomAccessFile& operator=(const TRandomAccessFile&) = delete;
    ~TRandomAccessFile();

    // Up to count bytes from offset on; fewer only at the end of the file. Raises
    // "Cannot read file \"<path>\": <reason>" when the system refuses.
    size_t readAt(int64_t offset, void* buffer, size_t count) const;
    const std::string& path() const { return path_; }

private:
    TRandomAccessFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::string path_;
};

}  // namespace qdat
