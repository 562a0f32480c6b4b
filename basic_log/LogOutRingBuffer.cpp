/*
 * Queues each log line as UTF-16 bytes until Dump drains them. The queue has no lock, so ringLock_
 * covers it along with level_ and scratch_. Old bytes are discarded before a line is stored, so
 * only a line larger than the whole capacity makes the queue grow.
 */
#include "basic_log/LogOutRingBuffer.h"

#include <mutex>
#include <vector>

#include "port/text/Text.h"

C_BasicLog_LogOut_RingBuffer::C_BasicLog_LogOut_RingBuffer(std::size_t bytes) { SetSize(bytes); }

int C_BasicLog_LogOut_RingBuffer::GetLevel() {
    std::lock_guard<CKxCriticalSection> guard(ringLock_);
    return level_;
}

void C_BasicLog_LogOut_RingBuffer::SetLevel(int level) {
    std::lock_guard<CKxCriticalSection> guard(ringLock_);
    level_ = level;
}

void C_BasicLog_LogOut_RingBuffer::SetSize(std::size_t bytes) {
    std::lock_guard<CKxCriticalSection> guard(ringLock_);
    queue_.Init(bytes);
}

void C_BasicLog_LogOut_RingBuffer::WriteLine(int, std::string_view line) {
    std::lock_guard<CKxCriticalSection> guard(ringLock_);
    port::Utf8ToUtf16(line, scratch_);
    scratch_ += u"\r\n";
    const std::size_t bytes = scratch_.size() * sizeof(char16_t);
    // With capacity 100 and 90 stored, a 20-byte line drops 20 and leaves 90 again.
    if (queue_.Capacity() < queue_.Count() + bytes) queue_.Skip(bytes);
    queue_.Put(scratch_.data(), bytes);
}

void C_BasicLog_LogOut_RingBuffer::Dump(DumpCallback callback, void* context) {
    if (callback == nullptr) return;
    std::lock_guard<CKxCriticalSection> guard(ringLock_);
    // The extra unit stays zero and terminates the text; it is not counted.
    std::vector<char16_t> text(queue_.Count() / sizeof(char16_t) + 1, u'\0');
    const std::size_t bytes = queue_.Count();
    if (bytes > 0) queue_.Get(text.data(), bytes);
    queue_.Reset();
    // Runs under ringLock_, so writers wait for it; an empty queue still gets a call, with 0
    // characters.
    callback(text.data(), bytes / sizeof(char16_t), context);
}

std::size_t C_BasicLog_LogOut_RingBuffer::StoredBytes() {
    std::lock_guard<CKxCriticalSection> guard(ringLock_);
    return queue_.Count();
}

std::size_t C_BasicLog_LogOut_RingBuffer::Capacity() {
    std::lock_guard<CKxCriticalSection> guard(ringLock_);
    return queue_.Capacity();
}
