#include "import/unit_probeScanAhead.h"

#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string_view>

#include "import/unit_legacyFixer.h"
#include "import/unit_measurementLineScanner.h"
#include "platform/platform_textReader.h"

namespace qdat {

namespace {

constexpr size_t cMaxSignatures = 4096;
constexpr size_t cSplitSearch = size_t{64} << 10;  // bytes looked at for a line feed

}  // namespace

std::optional<uint64_t> TProbeScanAhead::splitPoint(const std::string& path, uint64_t size) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    unsigned char start[3] = {};
    if (!file.read(reinterpret_cast<char*>(start), sizeof start)) return std::nullopt;
    // UTF-8 reads byte for byte after its mark; a UTF-16 file's line feeds are not bytes.
    TTextEncoding encoding = TTextEncoding::teASCII;
    if (TTextReader::byteOrderMark(start, sizeof start, encoding) > 0 && encoding != TTextEncoding::teUTF8)
        return std::nullopt;
    // From the byte before the middle: a line feed there makes the middle a line start.
    const uint64_t middle = size / 2;
    if (middle < 1 || !file.seekg(static_cast<std::streamoff>(middle - 1))) return std::nullopt;
    std::string bytes(cSplitSearch, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    const size_t lineFeed = bytes.find('\n');
    if (lineFeed == std::string::npos || middle + lineFeed >= size) return std::nullopt;
    return middle + lineFeed;
}

uint64_t TProbeScanAhead::wholeFilePosition(uint64_t lineEnd, uint64_t size) {
    constexpr uint64_t block = TTextReader::bufferSize;
    return std::min(size, (lineEnd + block - 1) / block * block);
}

TProbeScanAhead::TProbeScanAhead(const std::string& path, uint64_t from, uint64_t size, size_t keepBytes,
                                 bool fixLegacyIssues)
    : from_(from), size_(size), keepBytes_(keepBytes), fixLegacyIssues_(fixLegacyIssues) {
    try {
        thread_ = std::thread([this, path] { run(path); });
    } catch (const std::exception&) {
        // No thread: finish() says so, and the caller reads the part itself.
    }
}

TProbeScanAhead::~TProbeScanAhead() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool TProbeScanAhead::finish() {
    if (!thread_.joinable()) return false;
    thread_.join();
    return complete_;
}

void TProbeScanAhead::run(const std::string& path) {
    pthread_setname_np(pthread_self(), "qdat-scan");  // for profilers and debuggers
    try {
        const std::unique_ptr<TTextReader> reader = TTextReader::openFileSection(path, from_);
        if (!reader) return;
        std::string line;
        for (;;) {
            if (stop_) return;
            try {
                if (!reader->readLine(line)) break;
            } catch (...) {
                error_ = std::current_exception();  // after the lines read before it, as a reader raises it
                break;
            }
            if (line.empty()) continue;
            if (!keep(line, wholeFilePosition(from_ + reader->lineEnd(), size_))) return;
        }
        complete_ = true;
    } catch (const std::exception&) {
        // Out of memory: not complete, and the caller reads the part itself.
    }
}

// Recognised lines that the probe takes the general way are kept whole like any other line
// that does.
bool TProbeScanAhead::keep(const std::string& line, uint64_t position) {
    std::string_view eId;
    if (scanOrdinaryMeasurement(line, eId, names_) && !(fixLegacyIssues_ && TLegacyFixer::rewritesId(eId))) {
        key_.assign(eId);
        for (const std::string_view name : names_) key_.append(1, '\0').append(name);
        const auto known = std::find_if(signatures_.begin(), signatures_.end(),
                                        [&](const TSignature& signature) { return signature.key == key_; });
        if (known != signatures_.end()) return add(static_cast<uint32_t>(known - signatures_.begin() + 1), position);
        if (signatures_.size() >= cMaxSignatures || !takeFromBudget(line.size())) return false;
        signatures_.push_back({key_, std::string(eId), line});
        return add(static_cast<uint32_t>(signatures_.size()), position);
    }
    if (!takeFromBudget(line.size())) return false;
    wholeLines_.push_back(line);
    return add(0, position);
}

// One more line to the last run, or a new run within the budget.
bool TProbeScanAhead::add(uint32_t signature, uint64_t position) {
    if (!lines_.empty()) {
        TLines& last = lines_.back();
        if (last.signature == signature && last.position == position && last.count < std::numeric_limits<uint32_t>::max()) {
            ++last.count;
            return true;
        }
    }
    if (!takeFromBudget(sizeof(TLines))) return false;
    lines_.push_back({signature, 1, position});
    return true;
}

bool TProbeScanAhead::takeFromBudget(size_t bytes) {
    if (keptBytes_ + bytes > keepBytes_) return false;
    keptBytes_ += bytes;
    return true;
}

}  // namespace qdat
