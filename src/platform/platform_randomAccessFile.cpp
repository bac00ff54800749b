/*
 * Opens a path read-only, refusing directories, and reads at any offset with pread, repeating
 * until count bytes arrive or the file ends.
 */
#include "platform/platform_randomAccessFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform_error.h"

namespace qdat {

std::shared_ptr<const TRandomAccessFile> TRandomAccessFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EQdatError("Cannot open file \"" + path + "\": " + std::strerror(errno));
    struct stat st {};
    // No object owns the descriptor yet, so it is closed here before raising.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw EQdatError("Cannot open file \"" + path + "\": " + std::strerror(EISDIR));
    }
    return std::shared_ptr<const TRandomAccessFile>(new TRandomAccessFile(fd, path));
}

TRandomAccessFile::~TRandomAccessFile() { ::close(fd_); }

size_t TRandomAccessFile::readAt(int64_t offset, void* buffer, size_t count) const {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        // After a short read, the next read continues from offset + done into the rest of the
        // buffer.
        const ssize_t n = pread(fd_, out + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        // Zero means end of file, and the bytes read so far are returned.
        if (n == 0) break;
        if (n < 0) {
            // A read interrupted by a signal is tried again.
            if (errno == EINTR) continue;
            throw EQdatError("Cannot read file \"" + path_ + "\": " + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace qdat
