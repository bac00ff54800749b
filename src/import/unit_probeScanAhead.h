#pragma once
// Reads the second part of a data file on a thread of its own while a probe reads the first:
// a probe only learns which sensors deliver data, and nearly every line is an ordinary
// measurement line of a sensor it has noted already. Such a line is kept as its signature
// (sensor id and member names, which decide all a probe takes from it) with the first line
// that has it; every other line is kept whole. The probe then takes the part line by line in
// file order, as if it read it itself.
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qdat {

class TProbeScanAhead {
public:
    // Consecutive non-empty lines of one kind that a reader of the whole file would read
    // at one position.
    struct TLines {
        uint32_t signature;  // 0: kept whole (the next `count` of wholeLine); else 1 + its signature's index
        uint32_t count;
        uint64_t position;   // what position() of a reader of the whole file gives after each
    };
    struct TSignature {
        std::string key;    // sensor id and member names
        std::string eId;
        std::string line;   // the first line that has it
    };

    // Where the second part of a file of `size` bytes starts: just after the first line feed
    // from its middle on. None when the file starts with a UTF-16 byte-order mark (its
    // encoding is then known only from its start) or no line feed follows within a few blocks.
    static std::optional<uint64_t> splitPoint(const std::string& path, uint64_t size);
    // The position() a reader of the whole file of `size` bytes gives after a line that ends
    // at byte `lineEnd`: the end of the block the line ends in.
    static uint64_t wholeFilePosition(uint64_t lineEnd, uint64_t size);

    // Starts reading the part of `path` from byte `from` (a line start) on; the reading stops
    // early when what it keeps would take more than `keepBytes`. `fixLegacyIssues`: the
    // probe's, which decides which recognised lines it may take as ordinary.
    TProbeScanAhead(const std::string& path, uint64_t from, uint64_t size, size_t keepBytes, bool fixLegacyIssues);
    TProbeScanAhead(const TProbeScanAhead&) = delete;
    TProbeScanAhead& operator=(const TProbeScanAhead&) = delete;
    ~TProbeScanAhead();  // stops the reading

    // Waits for the reading to end; false when it stopped early or could not start: the
    // caller then reads the part itself.
    bool finish();

    // After finish(): the part's non-empty lines in file order.
    const std::vector<TLines>& lines() const { return lines_; }
    const std::vector<TSignature>& signatures() const { return signatures_; }
    const std::string& wholeLine(size_t index) const { return wholeLines_[index]; }
    // What reading the file raised, after the lines above; none when it was read to its end.
    std::exception_ptr error() const { return error_; }

private:
    void run(const std::string& path);
    bool keep(const std::string& line, uint64_t position);  // false: over the budget
    bool add(uint32_t signature, uint64_t position);
    bool takeFromBudget(size_t bytes);  // false: the bytes would exceed it

    const uint64_t from_;
    const uint64_t size_;
    const size_t keepBytes_;
    const bool fixLegacyIssues_;
    size_t keptBytes_ = 0;
    bool complete_ = false;
    std::atomic<bool> stop_{false};
    std::vector<TLines> lines_;
    std::vector<TSignature> signatures_;
    std::vector<std::string> wholeLines_;
    std::exception_ptr error_;
    std::vector<std::string_view> names_;  // of the line being kept
    std::string key_;
    std::thread thread_;
};

}  // namespace qdat
