// Keeps the most recent log text in memory as UTF-16 with CR LF after each
// line, so it can be saved after the fact. When full, the oldest bytes go
// (cut at a byte position). Thread-safe: its own lock, taken after the log's.
#pragma once

#include <cstddef>
#include <string>

#include "basic_log/BasicLogOut.h"
#include "basic_log/KxCriticalSection.h"
#include "basic_log/RingBufferQueue.h"

class C_BasicLog_LogOut_RingBuffer : public C_BasicLog_LogOut {
public:
    static constexpr std::size_t kDefaultSize = 3145728;

    explicit C_BasicLog_LogOut_RingBuffer(std::size_t bytes = kDefaultSize);

    int IsBlocked() override { return 0; }
    unsigned GetMaxDepth() override { return 255; }
    int GetLevel() override;
    void SetLevel(int level) override;

    // Empties the buffer and makes room for at least bytes.
    void SetSize(std::size_t bytes);
    // Takes every stored byte out and hands it to callback (characters =
    // bytes / 2). Nothing happens without a callback.
    using DumpCallback = void (*)(const char16_t* data, std::size_t characters, void* context);
    void Dump(DumpCallback callback, void* context);

    std::size_t StoredBytes();
    std::size_t Capacity();

protected:
    void WriteLine(int level, std::string_view line) override;

private:
    int level_ = LOG_DEBUG3;
    CKxCriticalSection ringLock_;
    CRingBufferQueue queue_;
    std::u16string scratch_;
};
