#include "import/unit_probeScanAhead.h"

#include <pthread.h>

#include <algorithm>
#include <fstream>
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
    const bool byteOrderMark = (start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF) ||
                               (start[0] == 0xFF && start[1] == 0xFE) || (start[0] == 0xFE && start[1] == 0xFF);
    if (byteOrderMark) return std::nullopt;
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

TProbeScanAhead::TProbeScanAhead(const std::string& path, uint64_t from, size_t keepBytes)
    : from_(from), keepBytes_(keepBytes) {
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
            if (!keep(line)) return;
            lines_.back().position = from_ + reader->position();
        }
        complete_ = true;
    } catch (const std::exception&) {
        // Out of memory: not complete, and the caller reads the part itself.
    }
}

// Ordinary lines of the ids the legacy fixer rewrites, and of markers, go the general way
// in an import; they are kept whole like any other line that does.
bool TProbeScanAhead::keep(const std::string& line) {
    std::string_view eId;
    if (scanOrdinaryMeasurement(line, eId, names_) && eId != "MARKER" && !TLegacyFixer::rewritesId(eId)) {
        std::string& key = key_;
        key.assign(eId);
        for (const std::string_view name : names_) key.append(1, '\0').append(name);
        const auto known = std::find_if(signatures_.begin(), signatures_.end(),
                                        [&](const TSignature& signature) { return signature.key == key; });
        if (known != signatures_.end()) {
            lines_.push_back({static_cast<uint32_t>(known - signatures_.begin() + 1), 0});
            return true;
        }
        if (signatures_.size() >= cMaxSignatures || keptBytes_ + line.size() > keepBytes_) return false;
        keptBytes_ += line.size();
        signatures_.push_back({key, std::string(eId), line});
        lines_.push_back({static_cast<uint32_t>(signatures_.size()), 0});
        return true;
    }
    if (keptBytes_ + line.size() > keepBytes_) return false;
    keptBytes_ += line.size();
    wholeLines_.push_back(line);
    lines_.push_back({0, 0});
    return true;
}

}  // namespace qdat
