/*
 * Turns byte counts and a whole-second clock into a transfer rate and a remaining time: Start sets
 * the baseline, Update recomputes both, and the text methods format what the last Update left.
 */
#include "nuf/KxNetworkStatistics.h"

#include <ctime>

#include "nuf/KxApp.h"
#include "nuf/KxIniParser.h"
#include "port/text/Text.h"

namespace {

std::int64_t CalendarSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::uint32_t CallbackTimeout() {
    const std::int32_t ms = KxSettings().GetInt("Internet_Settings", "CallbackTimeout", 250, true);
    // A negative setting becomes 0; a plain cast of -1 would give 4294967295 ms.
    return ms < 0 ? 0u : static_cast<std::uint32_t>(ms);
}

}  // namespace

CKxNetworkStatistics::CKxNetworkStatistics() : clock_(&CalendarSeconds), timer_(CallbackTimeout()) {}

void CKxNetworkStatistics::Reset() {
    startTime_ = currentTime_ = remaining_ = bytesExpected_ = bytesDone_ = 0;
    rate_ = rateSum_ = samples_ = 0;
    timer_ = IntervalTimer(CallbackTimeout());
}

void CKxNetworkStatistics::Start(std::int64_t bytesExpected) {
    Reset();
    bytesExpected_ = bytesExpected;
    startTime_ = clock_();
}

void CKxNetworkStatistics::Update(std::int64_t bytesDone) {
    currentTime_ = clock_();
    bytesDone_ = bytesDone;
    remaining_ = 0;
    // Within the same clock second there is nothing to divide by. Later, 250000 of 1000000 bytes
    // after 5 seconds give rate 50000 and 750000 / 50000 = 15 seconds remaining.
    if (currentTime_ != startTime_) {
        rate_ = bytesDone_ / (currentTime_ - startTime_);
        if (rate_ != 0) {
            rateSum_ += rate_;
            ++samples_;
            remaining_ = (bytesExpected_ - bytesDone_) / rate_;
        }
    }
}

std::string CKxNetworkStatistics::FormatRemaining(std::int64_t seconds) {
    // 3725 seconds give 1 hour, 62 - 60 = 2 minutes and 5 seconds: 01:02:05.
    return port::Format("%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                        static_cast<int>(seconds / 60 - (seconds / 3600) * 60),
                        static_cast<int>(seconds % 60));
}

std::string CKxNetworkStatistics::RemainingTimeText() const { return FormatRemaining(remaining_); }

std::string CKxNetworkStatistics::RateText() const {
    if (rate_ == 0) return {};
    return FormatByteSize(rate_) + "/s";
}
