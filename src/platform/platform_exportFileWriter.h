#pragma once
// Buffered output file shared by the writers, written whole (TReplacingFile): until close()
// succeeds an earlier file of the name stays as it was. Every failure (short write, full disk,
// failed sync, close or rename) raises EQdatError with the writer's message, so a truncated
// output can never look like a finished one.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qdat {

class TReplacingFile;

class TExportFileWriter {
public:
    // Text gathered in buffer() is written once it grows past this many bytes.
    static constexpr size_t flushThreshold = 100000;

    explicit TExportFileWriter(std::string fileName);
    TExportFileWriter(const TExportFileWriter&) = delete;
    TExportFileWriter& operator=(const TExportFileWriter&) = delete;
    ~TExportFileWriter();  // without close() the new bytes are dropped and the old file kept

    // Starts the new file; raises the failure message.
    void create();

    // "Writing to file " + bare file name + " failed."
    const std::string& failureMessage() const { return failureMessage_; }

    std::string& buffer() { return buffer_; }
    void flushIfFull() {
        if (buffer_.size() > flushThreshold) flush();
    }
    void flush();
    void write(std::string_view bytes);  // the buffer first, then these bytes
    void close();                        // flushes, then puts the file in place; raises on any failure

private:
    void writeAll(std::string_view bytes);

    std::string fileName_;
    std::string failureMessage_;
    std::string buffer_;
    std::unique_ptr<TReplacingFile> file_;
};

// Message of every writer for a file it could not create or write.
std::string writingFailedMessage(const std::string& fileName);

}  // namespace qdat
