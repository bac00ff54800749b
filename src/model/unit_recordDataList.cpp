/*
 * Manages a pool-allocated array of owning record pointers with 32-bit size and capacity. Growth
 * goes through reallocate, which moves each pointer into a new block and frees the old one.
 * Removal destroys the pointers and so deletes their records, while clear keeps the block for
 * reuse.
 */
#include "model/unit_recordDataList.h"

#include <limits>
#include <stdexcept>

#include "platform/platform_memory.h"

namespace qdat {

namespace {

constexpr std::size_t cItemBytes = sizeof(TRecordDataList::value_type);
static_assert(alignof(TRecordDataList::value_type) <= cRecordAlignment);

}  // namespace

TRecordDataList::TRecordDataList(TRecordDataList&& other) noexcept
    : items_(std::exchange(other.items_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TRecordDataList& TRecordDataList::operator=(TRecordDataList&& other) noexcept {
    if (&other != this) {
        clear();
        // Own records and block are released before taking over the other's, which is left empty
        // with no storage.
        freeRecord(items_, capacity_ * cItemBytes);
        items_ = std::exchange(other.items_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

TRecordDataList::~TRecordDataList() {
    clear();
    freeRecord(items_, capacity_ * cItemBytes);
}

TRecordDataList::value_type& TRecordDataList::at(size_type index) {
    if (index >= size_) throw std::out_of_range("TRecordDataList::at");
    return items_[index];
}

const TRecordDataList::value_type& TRecordDataList::at(size_type index) const {
    if (index >= size_) throw std::out_of_range("TRecordDataList::at");
    return items_[index];
}

void TRecordDataList::reallocate(size_type capacity) {
    auto* moved = static_cast<value_type*>(allocateRecord(capacity * cItemBytes));
    for (uint32_t i = 0; i < size_; ++i) {
        // The pointer is moved into raw pool memory; the old slot is then null, so its destructor
        // deletes nothing.
        new (moved + i) value_type(std::move(items_[i]));
        items_[i].~value_type();
    }
    freeRecord(items_, capacity_ * cItemBytes);
    items_ = moved;
    capacity_ = static_cast<uint32_t>(capacity);
}

void TRecordDataList::grow(size_type capacity) {
    // Checked before allocating, so a throw leaves the list unchanged.
    if (capacity > std::numeric_limits<uint32_t>::max()) throw std::length_error("TRecordDataList::reserve");
    reallocate(capacity);
}

void TRecordDataList::grow() {
    if (capacity_ == std::numeric_limits<uint32_t>::max()) throw std::length_error("TRecordDataList::push_back");
    // Capacity 0 becomes 1 through the lower bound, then 2, 4, 8; beyond 2^31 it is clamped to
    // 2^32 - 1.
    reallocate(std::clamp<size_type>(size_type{capacity_} * 2, 1, std::numeric_limits<uint32_t>::max()));
}

void TRecordDataList::pop_back() noexcept {
    --size_;
    items_[size_].~value_type();
}

TRecordDataList::iterator TRecordDataList::erase(const_iterator position) noexcept {
    const auto at = const_cast<iterator>(position);
    // Move-assigning onto the erased slot deletes its record; the last slot ends up null and
    // pop_back destroys it.
    std::move(at + 1, end(), at);
    pop_back();
    return at;
}

void TRecordDataList::clear() noexcept {
    std::destroy(items_, items_ + size_);
    size_ = 0;
}

}  // namespace qdat
