/*
 * Turns an export file name into a writer whose EQdatErrors from creating, writing or committing
 * the TReplacingFile all become the single message "Writing to file <bare name> failed.". The
 * order of calls is create(), then text gathered in buffer() or passed to write(), then close(),
 * which flushes and commits.
 */
#include "platform/platform_exportFileWriter.h"

#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_replacingFile.h"

namespace qdat {

std::string writingFailedMessage(const std::string& fileName) {
    return "Writing to file " + extractFileName(fileName) + " failed.";
}

TExportFileWriter::TExportFileWriter(std::string fileName)
    : fileName_(std::move(fileName)), failureMessage_(writingFailedMessage(fileName_)) {}

TExportFileWriter::~TExportFileWriter() = default;

// The stream's own texts name the full path; the writers report the bare name instead.
void TExportFileWriter::create() {
    try {
        file_ = std::make_unique<TReplacingFile>(fileName_);
    } catch (const EQdatError&) {
        throw EQdatError(failureMessage_);
    }
    // Room for the threshold plus 64 KiB: a buffer that has just passed the threshold need not
    // reallocate before flushIfFull() empties it.
    buffer_.reserve(flushThreshold + 64 * 1024);
}

void TExportFileWriter::writeAll(std::string_view bytes) {
    // Writing before create(), or after close() has released the file, fails with the same
    // message.
    if (!file_) throw EQdatError(failureMessage_);
    try {
        writeBytes(*file_, bytes);
    } catch (const EQdatError&) {
        throw EQdatError(failureMessage_);
    }
}

void TExportFileWriter::flush() {
    if (buffer_.empty()) return;
    writeAll(buffer_);
    // Cleared only after a successful write, so after a failure the buffer still holds the
    // unwritten text.
    buffer_.clear();
}

void TExportFileWriter::write(std::string_view bytes) {
    // The buffered text goes first so that the bytes reach the file in the order they were given.
    flush();
    writeAll(bytes);
}

void TExportFileWriter::close() {
    flush();
    if (!file_) return;
    try {
        file_->commit();
    } catch (const EQdatError&) {
        // The failed file is released before raising, so a later close() does nothing and the
        // destructor has nothing to drop.
        file_.reset();
        throw EQdatError(failureMessage_);
    }
    file_.reset();
}

}  // namespace qdat
