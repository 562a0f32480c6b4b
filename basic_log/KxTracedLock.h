// A scoped lock on a CKxCriticalSection that traces its own use into the log
// at level 10 (constructed, requested, locked or failed, unlocked,
// destructed), with the source position of each step, and indents what is
// logged while it lives. Used on the thread that created it.
#pragma once

#include <cstdint>

#include "basic_log/KxCriticalSection.h"

class CKxTracedLock {
public:
    CKxTracedLock(const char* sourceFile, long line, CKxCriticalSection* section, bool lockNow);
    ~CKxTracedLock();
    CKxTracedLock(const CKxTracedLock&) = delete;
    CKxTracedLock& operator=(const CKxTracedLock&) = delete;

    // True when the lock was taken within timeoutMs (KX_INFINITE waits).
    bool Lock(const char* sourceFile, long line, std::uint32_t timeoutMs = KX_INFINITE);
    void Unlock(const char* sourceFile, long line);
    bool IsLocked() const { return locked_; }

private:
    CKxCriticalSection* section_;
    bool locked_ = false;
    const char* file_;
    long line_;
};

// Locks section for the rest of the scope, traced with the caller's position.
#define KX_TRACED_LOCK(name, section) CKxTracedLock name(__FILE__, __LINE__, (section), true)
