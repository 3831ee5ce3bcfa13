/*
 * Keeps a logical length beside a vector whose size is the capacity. Indexing is limited by the
 * length, while the byte copies are limited by the capacity, so they can reach elements past the
 * length. Copies never change the length: a caller filling the array calls Resize first and
 * CopyFrom or data() afterwards. There is no locking.
 */
#pragma once
// BigArray<T>: a resizable array whose storage never shrinks (Resize beyond the capacity grows
// it to twice the new length), with raw block copies whose offsets and counts are in bytes, not
// elements: a caller copying n floats passes 4 n. Every copy checks both ranges and throws
// IndexOutOfRangeError naming the offending argument; nothing is copied then.

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "voice/VoiceErrors.h"

namespace Brindlecove::VoIP {

template <class T>
class BigArray {
public:
    // The storage takes the larger of the two numbers, so the length always fits: (2, 5) gives a
    // capacity and a length of 5. Negative values count as 0, and new elements are
    // value-initialised.
    BigArray(int capacity, int length)
        : items_(static_cast<std::size_t>(std::max(capacity, length) < 0 ? 0 : std::max(capacity, length))),
          count_(length < 0 ? 0 : length) {}

    T& operator[](int index) {
        // Checked against the length, not the capacity: in an array made with (4, 2), index 3
        // throws although storage for it exists.
        if (index < 0 || index >= count_) throw IndexOutOfRangeError("index");
        return items_[static_cast<std::size_t>(index)];
    }
    const T& operator[](int index) const {
        if (index < 0 || index >= count_) throw IndexOutOfRangeError("index");
        return items_[static_cast<std::size_t>(index)];
    }
    int Length() const { return count_; }
    int Capacity() const { return static_cast<int>(items_.size()); }
    // This is the whole storage, including elements past Length(). Changing the vector's size
    // changes the capacity without touching the length.
    std::vector<T>& Items() { return items_; }
    const std::vector<T>& Items() const { return items_; }
    // The pointer becomes invalid when Resize has to grow the storage.
    T* data() { return items_.data(); }
    const T* data() const { return items_.data(); }

    void Resize(int newSize) {
        if (newSize < 0) throw ArgumentOutOfRangeError("newSize");
        // Resize(640) on a capacity of 320 grows it to 1280, and a later Resize(1000) only sets
        // the length. The cast comes before the doubling so that the product is not computed in
        // int. Old elements are not cleared, so growing the length again within the capacity
        // brings their former values back.
        if (Capacity() < newSize) items_.resize(static_cast<std::size_t>(newSize) * 2);
        count_ = newSize;
    }

    // Byte-wise copies (offsets and counts in bytes).
    void CopyTo(int startIndex, BigArray& destination, int destIndex, int count) const {
        CopyBytes(startIndex, count, destination.data(), destination.ByteCapacity(), destIndex);
    }
    void CopyTo(int startIndex, T* destination, std::size_t destLength, int destIndex, int count) const {
        CopyBytes(startIndex, count, destination, destLength * sizeof(T), destIndex);
    }
    void CopyTo(int startIndex, std::vector<T>& destination, int destIndex, int count) const {
        CopyTo(startIndex, destination.data(), destination.size(), destIndex, count);
    }
    void CopyFrom(const T* source, std::size_t sourceLength, int sourceIndex, int destIndex, int count) {
        static_assert(std::is_trivially_copyable_v<T>, "byte copies need a primitive element type");
        if (source == nullptr) throw ArgumentNullError("source");
        if (count < 0) throw ArgumentOutOfRangeError("count");
        // The sign is tested first because a negative offset would turn into a huge unsigned
        // number. A source of 10 floats has 40 bytes: offset 8 with count 32 just fits, count 36
        // throws.
        if (sourceIndex < 0 || static_cast<std::size_t>(sourceIndex) + static_cast<std::size_t>(count) > sourceLength * sizeof(T))
            throw IndexOutOfRangeError("sourceIndex");
        if (destIndex < 0 || static_cast<std::size_t>(destIndex) + static_cast<std::size_t>(count) > ByteCapacity())
            throw IndexOutOfRangeError("destIndex");
        // Comes after the checks, so a bad offset throws even for an empty copy.
        if (count == 0) return;
        // memcpy requires that source and destination do not overlap, so the source must not be
        // the stretch of this array being written.
        std::memcpy(reinterpret_cast<unsigned char*>(items_.data()) + destIndex,
                    reinterpret_cast<const unsigned char*>(source) + sourceIndex, static_cast<std::size_t>(count));
    }
    void CopyFrom(const std::vector<T>& source, int sourceIndex, int destIndex, int count) {
        CopyFrom(source.data(), source.size(), sourceIndex, destIndex, count);
    }

private:
    // Measured from the capacity: 320 floats of 4 bytes give 1280.
    std::size_t ByteCapacity() const { return items_.size() * sizeof(T); }
    void CopyBytes(int startIndex, int count, T* destination, std::size_t destBytes, int destIndex) const {
        static_assert(std::is_trivially_copyable_v<T>, "byte copies need a primitive element type");
        if (count < 0) throw ArgumentOutOfRangeError("count");
        if (startIndex < 0 || static_cast<std::size_t>(startIndex) + static_cast<std::size_t>(count) > ByteCapacity())
            throw IndexOutOfRangeError("startIndex");
        if (destination == nullptr) throw ArgumentNullError("destination");
        if (destIndex < 0 || static_cast<std::size_t>(destIndex) + static_cast<std::size_t>(count) > destBytes)
            throw IndexOutOfRangeError("destIndex");
        if (count == 0) return;
        // memmove allows overlapping ranges, so an array can shift data within itself through
        // CopyTo.
        std::memmove(reinterpret_cast<unsigned char*>(destination) + destIndex,
                     reinterpret_cast<const unsigned char*>(items_.data()) + startIndex, static_cast<std::size_t>(count));
    }

    std::vector<T> items_;
    // Never negative and never above items_.size() as long as the vector is not shrunk through
    // Items().
    int count_;
};

}  // namespace Brindlecove::VoIP
