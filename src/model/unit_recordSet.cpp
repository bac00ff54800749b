#include "model/unit_recordSet.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace qdat {

namespace {

// Every set alive has a number; a number freed with its set goes to the next one made. The
// numbers index chunks that never move, so that a reference is followed without a lock.
class TSetNumbers {
public:
    uint32_t add(TRecordSet* set) {
        std::lock_guard lock(mutex_);
        // Room for every number handed out, so that freeing one never fails.
        if (freed_.capacity() < next_) freed_.reserve(std::max<size_t>(2 * freed_.capacity(), 64));
        uint32_t number;
        if (!freed_.empty()) {
            number = freed_.back();
            freed_.pop_back();
        } else {
            if (next_ == cChunkCount * cChunkSize) throw std::bad_alloc();
            number = next_++;
            TRecordSet**& chunk = detail::setChunks[number / cChunkSize];
            if (chunk == nullptr) chunk = new TRecordSet* [cChunkSize] {};
        }
        detail::setChunks[number / cChunkSize][number % cChunkSize] = set;
        return number;
    }

    // Never throws: the list of freed numbers has room for every number handed out.
    void remove(uint32_t number) noexcept {
        std::lock_guard lock(mutex_);
        detail::setChunks[number / cChunkSize][number % cChunkSize] = nullptr;
        freed_.push_back(number);
    }

private:
    static constexpr uint32_t cChunkSize = detail::cSetChunkSize;
    static constexpr uint32_t cChunkCount = detail::cSetChunkCount;
    std::mutex mutex_;
    std::vector<uint32_t> freed_;
    uint32_t next_ = 1;  // 0 is no set
};

// Never destroyed: sets may still be freed while the program ends.
TSetNumbers& setNumbers() {
    static TSetNumbers* const numbers = new TSetNumbers;
    return *numbers;
}

}  // namespace

TRecordSet** detail::setChunks[detail::cSetChunkCount] = {};

namespace {

uint32_t addNumber(TRecordSet* set) { return setNumbers().add(set); }

}  // namespace

TRecordSet::TRecordSet() : referenceIndex_(addNumber(this)) { id = 0; }

TRecordSet::TRecordSet(TRecordSet* parent_) : parent(parent_), referenceIndex_(addNumber(this)) { id = 0; }

TRecordSet::~TRecordSet() { setNumbers().remove(referenceIndex_); }

TRecordSet::TRecordSet(std::string sLabel_, std::string description_, TRecordSet* parent_,
                       bool raw_, bool synchronized_, bool processed_)
    : sLabel(std::move(sLabel_)),
      description(std::move(description_)),
      parent(parent_),
      raw(raw_),
      synchronized(synchronized_),
      processed(processed_),
      referenceIndex_(addNumber(this)) {
    id = 0;
}

void TRecordSet::appendJSONString(std::string& out) const {
    out.push_back('{');
    appendIdMember(out, id);
    bool first = id < 0;
    if (parent != nullptr) {
        appendIntegerMember(out, "parent", parent->id, first);
        first = false;
    }
    appendTextMember(out, "label", sLabel, first);
    appendTextMember(out, "description", description);
    appendBooleanMember(out, "raw", raw);
    appendBooleanMember(out, "synchronized", synchronized);
    appendBooleanMember(out, "processed", processed);
    appendTextMember(out, "script", script);
    out.push_back('}');
}

bool TRecordSet::readFromJSON(const TJSONValue& jsonValue) {
    id = readInteger(jsonValue, "id", -1);
    sLabel = readString(jsonValue, "label", "");
    description = readString(jsonValue, "description", "");
    raw = readBoolean(jsonValue, "raw", true);
    synchronized = readBoolean(jsonValue, "synchronized", false);
    processed = readBoolean(jsonValue, "processed", false);
    script = readString(jsonValue, "script", "");
    return true;
}

bool TRecordSet::isIdentical(const TRecordSet& other) const {
    return sLabel == other.sLabel && description == other.description && raw == other.raw &&
           synchronized == other.synchronized && processed == other.processed;
}

std::unique_ptr<TRecordSet> TRecordSet::clone() const {
    // The same fields the JSON round trip carries, copied directly: the record's own text
    // need not parse (a raw line break in a text), and a clone must never come out blank.
    auto copy = std::make_unique<TRecordSet>(sLabel, description, nullptr, raw, synchronized, processed);
    copy->id = id >= 0 ? id : -1;
    copy->script = script;
    return copy;
}

}  // namespace qdat
