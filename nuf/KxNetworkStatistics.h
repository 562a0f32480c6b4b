// Transfer rate and remaining time of an upload, and the throttle of its
// progress notifications (at most one per "CallbackTimeout" milliseconds of
// section "Internet_Settings"). Used by one transfer on the calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "nuf/KxGlobalSystem.h"

class CKxNetworkStatistics {
public:
    CKxNetworkStatistics();
    virtual ~CKxNetworkStatistics() = default;

    // All counters 0; the notification timer restarts with the configured interval.
    void Reset();
    // Reset, then remember the total and the start time.
    void Start(std::int64_t bytesExpected);
    // New byte count: rate (bytes per second since the start, whole seconds)
    // and remaining seconds.
    void Update(std::int64_t bytesDone);
    // True (and restarted) when more than the interval has passed.
    bool TimerElapsed() { return timer_.Elapsed(); }

    // "%02d:%02d:%02d" of the remaining seconds.
    std::string RemainingTimeText() const;
    // FormatByteSize of the rate followed by "/s"; empty at rate 0.
    std::string RateText() const;

    std::int64_t Rate() const { return rate_; }

    // For tests: the calendar clock in seconds.
    using Clock = std::int64_t (*)();
    void SetClock(Clock clock) { clock_ = clock; }

    static std::string FormatRemaining(std::int64_t seconds);

private:
    Clock clock_;
    std::int64_t startTime_ = 0;
    std::int64_t currentTime_ = 0;
    std::int64_t remaining_ = 0;
    std::int64_t bytesExpected_ = 0;
    std::int64_t bytesDone_ = 0;
    std::int64_t rate_ = 0;
    std::int64_t rateSum_ = 0;
    std::int64_t samples_ = 0;
    IntervalTimer timer_;
};
