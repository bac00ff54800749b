#pragma once
// Buffered output file shared by the writers. Every failure after the file was created
// (short write, full disk, failed close) raises EQdatError with the writer's message, so a
// truncated output can never look like a finished one.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qdat {

class TFileStream;

class TExportFileWriter {
public:
    // Text gathered in buffer() is written once it grows past this many bytes.
    static constexpr size_t flushThreshold = 100000;

    explicit TExportFileWriter(std::string fileName);
    TExportFileWriter(const TExportFileWriter&) = delete;
    TExportFileWriter& operator=(const TExportFileWriter&) = delete;
    ~TExportFileWriter();  // closes without reporting; call close() to learn of failures

    // Creates the file, or truncates an existing one; raises the failure message.
    void create();

    // "Writing to file " + bare file name + " failed."
    const std::string& failureMessage() const { return failureMessage_; }

    std::string& buffer() { return buffer_; }
    void flushIfFull() {
        if (buffer_.size() > flushThreshold) flush();
    }
    void flush();
    void write(std::string_view bytes);  // the buffer first, then these bytes
    void close();                        // flushes, then closes; raises on any failure

private:
    void writeAll(std::string_view bytes);

    std::string fileName_;
    std::string failureMessage_;
    std::string buffer_;
    std::unique_ptr<TFileStream> file_;
};

// Message of every writer for a file it could not create or write.
std::string writingFailedMessage(const std::string& fileName);

// writeTo fills fileName + ".part", which is then renamed over fileName: a failure leaves an
// earlier file whole. On any failure the temporary is removed and the failure raised again; a
// failed rename raises writingFailedMessage(fileName).
void replaceThroughTemporary(const std::string& fileName,
                             const std::function<void(const std::string& temporary)>& writeTo);

}  // namespace qdat
