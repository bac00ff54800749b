/*
 * Writes an export file through a raw POSIX descriptor. create opens or truncates the file; text
 * gathered in the buffer and direct writes both pass through writeAll; close flushes, then closes.
 * Every failure throws EQdatError with the message built at construction, and the destructor
 * closes without reporting.
 */
#include "export/unit_exportFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"

namespace qdat {

std::string writingFailedMessage(const std::string& fileName) {
    return "Writing to file " + extractFileName(fileName) + " failed.";
}

TExportFileWriter::TExportFileWriter(std::string fileName)
    : fileName_(std::move(fileName)), failureMessage_(writingFailedMessage(fileName_)) {}

TExportFileWriter::~TExportFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void TExportFileWriter::fail() { throw EQdatError(failureMessage_); }

void TExportFileWriter::create() {
    // The 0666 mode is narrowed by the process umask, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail();
    // The extra room lets the buffer pass the threshold by one batch without reallocating before
    // the next flush.
    buffer_.reserve(flushThreshold + 64 * 1024);
}

void TExportFileWriter::writeAll(std::string_view bytes) {
    if (fd_ < 0) fail();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        // An interrupted write is retried; a zero-byte write counts as failure so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail();
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void TExportFileWriter::flush() {
    if (buffer_.empty()) return;
    writeAll(buffer_);
    buffer_.clear();
}

void TExportFileWriter::write(std::string_view bytes) {
    // Flushing first keeps buffered text ahead of these bytes in the file.
    flush();
    writeAll(bytes);
}

void TExportFileWriter::close() {
    flush();
    const int fd = fd_;
    // The descriptor is cleared before closing, so the destructor cannot close it a second time
    // even when fail() throws.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) fail();
}

}  // namespace qdat
