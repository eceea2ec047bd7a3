// A growable array whose growth can fail and says so.
//
// Elements must be trivially copyable (plain records, numbers, pointers):
// storage moves with vokRealloc. A failed growth leaves the old contents
// intact and returns false; the caller reports it with its own error code.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "util/memory.h"

namespace vok {

template <typename T>
class Vector {
    static_assert(std::is_trivially_copyable_v<T>, "Vector holds plain records only");

public:
    Vector() = default;
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    Vector(Vector&& other) noexcept : items_(other.items_), size_(other.size_), capacity_(other.capacity_) {
        other.items_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    ~Vector() { release(); }

    [[nodiscard]] bool reserve(size_t wanted) {
        if (wanted <= capacity_) return true;
        if (wanted > SIZE_MAX / sizeof(T)) return false;
        void* grown = vokRealloc(items_, wanted * sizeof(T));
        if (grown == nullptr) return false;
        items_ = static_cast<T*>(grown);
        capacity_ = wanted;
        return true;
    }

    [[nodiscard]] bool push(const T& item) {
        if (size_ == capacity_ && !reserve(capacity_ < 8 ? 8 : capacity_ * 2)) return false;
        items_[size_++] = item;
        return true;
    }

    [[nodiscard]] bool append(const T* items, size_t count) {
        if (count == 0) return true;
        T* room = spare(count);
        if (room == nullptr) return false;
        std::memcpy(room, items, count * sizeof(T));
        size_ += count;
        return true;
    }

    // Grows to `count` elements, zero-filling the new ones.
    [[nodiscard]] bool resize(size_t count) {
        if (count > capacity_ && !reserve(count)) return false;
        if (count > size_) std::memset(static_cast<void*>(items_ + size_), 0, (count - size_) * sizeof(T));
        size_ = count;
        return true;
    }

    // Room for `count` more elements past the end, to be written in place
    // and then taken in with setSize; null only when it cannot grow (room
    // for nothing is storage too, so a vector without any gets some).
    [[nodiscard]] T* spare(size_t count) {
        if (size_ + count < size_) return nullptr;
        if (size_ + count > capacity_ || items_ == nullptr) {
            size_t wanted = capacity_ < 8 ? 8 : capacity_;
            while (wanted < size_ + count) wanted *= 2;
            if (!reserve(wanted)) return nullptr;
        }
        return items_ + size_;
    }
    // Sets the size within the capacity (elements past the old size must
    // have been written through spare).
    void setSize(size_t count) {
        if (count <= capacity_) size_ = count;
    }

    void pop() {
        if (size_ > 0) size_--;
    }
    void removeAt(size_t index) {
        if (index >= size_) return;
        std::memmove(items_ + index, items_ + index + 1, (size_ - index - 1) * sizeof(T));
        size_--;
    }
    void clear() { size_ = 0; }
    void release() {
        vokFree(items_);
        items_ = nullptr;
        size_ = capacity_ = 0;
    }

    T* data() { return items_; }
    const T* data() const { return items_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t index) { return items_[index]; }
    const T& operator[](size_t index) const { return items_[index]; }
    T& back() { return items_[size_ - 1]; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }

private:
    T* items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace vok
