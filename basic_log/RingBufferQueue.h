// A byte queue on one heap block that wraps around. Put grows the block
// (doubling) when the bytes do not fit; the capacity never shrinks. Not
// thread-safe: callers lock around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CRingBufferQueue {
public:
    // Sizes the queue (0 fails). Empties it; grows to bytes when smaller.
    bool Init(std::size_t bytes);
    // Appends n bytes (fails for null data, n = 0, or when it cannot grow).
    bool Put(const void* data, std::size_t n);
    // Takes up to n bytes, oldest first (fails for null destination or n = 0).
    bool Get(void* destination, std::size_t n);
    // Drops up to n of the oldest bytes.
    void Skip(std::size_t n);
    void Reset();

    std::size_t Capacity() const { return capacity_; }
    std::size_t Count() const { return count_; }

private:
    bool Grow(std::size_t needed);

    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t readPos_ = 0;
    std::size_t writePos_ = 0;
};
