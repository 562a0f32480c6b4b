// A recursive lock with an optional time-out, as the log core and its users
// need it: the owning thread may take it again; Lock with a time-out reports
// whether it got the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

inline constexpr std::uint32_t KX_INFINITE = 0xFFFFFFFFu;

class CKxCriticalSection {
public:
    void Lock() { mutex_.lock(); }
    bool Lock(std::uint32_t timeoutMs) {
        if (timeoutMs == KX_INFINITE) {
            mutex_.lock();
            return true;
        }
        return mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
    }
    void Unlock() { mutex_.unlock(); }
    // For std::lock_guard.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_timed_mutex mutex_;
};
