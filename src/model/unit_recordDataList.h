#pragma once
// The data records a measurement owns: a vector's ways in 16 bytes where std::vector takes
// 24, since a project holds a measurement per reading; its storage is in the record pool.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "model/Unit_recordData.h"

namespace qdat {

class TRecordDataList {
public:
    using value_type = std::unique_ptr<TRecordData>;
    using iterator = value_type*;
    using const_iterator = const value_type*;
    using size_type = std::size_t;

    TRecordDataList() noexcept = default;
    TRecordDataList(TRecordDataList&& other) noexcept;
    TRecordDataList& operator=(TRecordDataList&& other) noexcept;
    ~TRecordDataList();

    size_type size() const noexcept { return size_; }
    size_type capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    iterator begin() noexcept { return items_; }
    iterator end() noexcept { return items_ + size_; }
    const_iterator begin() const noexcept { return items_; }
    const_iterator end() const noexcept { return items_ + size_; }

    value_type& operator[](size_type index) noexcept { return items_[index]; }
    const value_type& operator[](size_type index) const noexcept { return items_[index]; }
    // Throws std::out_of_range when index >= size().
    value_type& at(size_type index);
    const value_type& at(size_type index) const;
    value_type& front() noexcept { return items_[0]; }
    const value_type& front() const noexcept { return items_[0]; }
    value_type& back() noexcept { return items_[size_ - 1]; }
    const value_type& back() const noexcept { return items_[size_ - 1]; }

    // Throws std::length_error beyond 2^32 - 1 records; nothing is changed when it throws.
    void reserve(size_type capacity) {
        if (capacity > capacity_) grow(capacity);
    }
    // A full list doubles, as a vector does; the record stays the caller's if it throws.
    void push_back(value_type&& record) {
        if (size_ == capacity_) grow();
        new (items_ + size_) value_type(std::move(record));
        ++size_;
    }
    void pop_back() noexcept;
    iterator erase(const_iterator position) noexcept;
    // Removes the records `remove` holds true for, keeping the others in order; their count.
    template <class TPredicate>
    size_type eraseIf(TPredicate remove) {
        const iterator kept = std::remove_if(begin(), end(), remove);
        const auto removed = static_cast<size_type>(end() - kept);
        while (end() != kept) pop_back();
        return removed;
    }
    void clear() noexcept;

private:
    void grow();
    void grow(size_type capacity);
    void reallocate(size_type capacity);
    value_type* items_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};

}  // namespace qdat
