/*
 * Stores bytes in a circular block, where count_ tells full from empty because readPos_ equals
 * writePos_ in both cases. Put copies in at writePos_ and calls Grow when short of room; Get and
 * Skip advance readPos_. A copy that reaches the end of the block continues at offset 0.
 */
#include "basic_log/RingBufferQueue.h"

#include <cstring>
#include <new>

bool CRingBufferQueue::Init(std::size_t bytes) {
    if (bytes == 0) return false;
    if (!storage_) {
        storage_.reset(new (std::nothrow) std::uint8_t[bytes]);
        if (!storage_) return false;
        capacity_ = bytes;
        Reset();
        return true;
    }
    // Emptied before the allocation, so a failure below leaves an empty queue with its old block
    // and capacity.
    Reset();
    if (capacity_ < bytes) {
        std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[bytes]);
        if (!bigger) return false;
        storage_ = std::move(bigger);
        capacity_ = bytes;
    }
    return true;
}

void CRingBufferQueue::Reset() {
    count_ = 0;
    readPos_ = 0;
    writePos_ = 0;
}

bool CRingBufferQueue::Grow(std::size_t needed) {
    std::size_t capacity = capacity_ == 0 ? 1 : capacity_;
    // Doubling from 8 for 15 needed bytes gives 16; the check stops before the product could
    // overflow.
    while (capacity < needed) {
        if (capacity > SIZE_MAX / 2) return false;
        capacity *= 2;
    }
    std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[capacity]);
    if (!bigger) return false;
    // Keep the stored bytes in order, now starting at 0.
    const std::size_t stored = count_;
    if (stored > 0) {
        // The stored bytes may wrap: with capacity 8, readPos_ 6 and 5 stored, 2 come from the end
        // and 3 from the start.
        const std::size_t first = std::min(stored, capacity_ - readPos_);
        std::memcpy(bigger.get(), storage_.get() + readPos_, first);
        std::memcpy(bigger.get() + first, storage_.get(), stored - first);
    }
    storage_ = std::move(bigger);
    capacity_ = capacity;
    readPos_ = 0;
    writePos_ = stored == capacity ? 0 : stored;
    return true;
}

bool CRingBufferQueue::Put(const void* data, std::size_t n) {
    if (data == nullptr || n == 0) return false;
    if (capacity_ - count_ < n && !Grow(count_ + n)) return false;
    const auto* src = static_cast<const std::uint8_t*>(data);
    const std::size_t first = std::min(n, capacity_ - writePos_);
    std::memcpy(storage_.get() + writePos_, src, first);
    std::memcpy(storage_.get(), src + first, n - first);
    writePos_ = (writePos_ + n) % capacity_;
    count_ += n;
    return true;
}

bool CRingBufferQueue::Get(void* destination, std::size_t n) {
    if (destination == nullptr || n == 0) return false;
    // An empty queue gives n = 0 and still returns true, so callers need Count() to know how much
    // they get. The n > 0 test below also avoids a modulo by a zero capacity_.
    n = std::min(n, count_);
    auto* dst = static_cast<std::uint8_t*>(destination);
    const std::size_t first = std::min(n, capacity_ - readPos_);
    if (n > 0) {
        std::memcpy(dst, storage_.get() + readPos_, first);
        std::memcpy(dst + first, storage_.get(), n - first);
        readPos_ = (readPos_ + n) % capacity_;
    }
    count_ -= n;
    return true;
}

void CRingBufferQueue::Skip(std::size_t n) {
    n = std::min(n, count_);
    if (n == 0) return;
    readPos_ = (readPos_ + n) % capacity_;
    count_ -= n;
}
