// The internet session every request operation opens, and the internet
// settings (section "Internet_Settings") that shape its transfers.
//
// CKxInternetSession is an InetSession of port/inet configured from the
// settings (connect time-out, connect retries, receive time-out) whose status
// callback writes each notification to the module's log as
// "NotifyStatus(...)" and then dispatches the thread's pending window
// messages, so the host stays responsive while a request blocks. A session
// is a local object of one operation, used on the thread that made it.
//
// The setting accessors read through the module's settings reader with
// alwaysWriteBack (the effective value shows in the profile); the writers
// store the value in the application profile. They never fail towards the
// caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "port/inet/Inet.h"

inline constexpr const char* kInternetSettingsSection = "Internet_Settings";

// Defaults of the internet settings.
inline constexpr std::int32_t kDefaultBufferSize = 32768;
inline constexpr std::int32_t kDefaultRetries = 3;
inline constexpr std::int32_t kDefaultTimeout = 20000;
inline constexpr std::int32_t kDefaultTimeoutReceive = 60000;
inline constexpr std::int32_t kDefaultCallbackTimeout = 250;
inline constexpr std::int32_t kDefaultVerifyHttps = 0;
// The largest reply body a request reads into memory ("MaxReplySize"):
// a reply that passes it is refused instead of filling memory.
inline constexpr std::int32_t kDefaultMaxReplySize = 64 * 1024 * 1024;

// Size in bytes of the read buffer of every transfer ("BufferSize").
std::int32_t GetBufferSize();
// Connect retries ("Retries").
std::int32_t GetRetries();
// Connect time-out in ms ("Timeout").
std::int32_t GetTimeout();
// Longest wait for reply bytes in ms ("TimeoutReceive").
std::int32_t GetTimeoutReceive();
// Shortest interval in ms between two progress notifications ("CallbackTimeout").
std::int32_t GetCallbackTimeout();
// True when the one-time https check runs before the first https request to
// a host ("VerifyHTTPS" non-zero).
bool GetVerifyHttps();
// Largest reply body in bytes ("MaxReplySize"); values below 1 give the default.
std::int32_t GetMaxReplySize();

void SetBufferSize(std::int32_t value);
void SetRetries(std::int32_t value);
void SetTimeout(std::int32_t value);
void SetTimeoutReceive(std::int32_t value);
void SetCallbackTimeout(std::int32_t value);
// Stores 1 or 0.
void SetVerifyHttps(bool value);
void SetMaxReplySize(std::int32_t value);

// The text of one status notification, and whether it is logged (30, 31, 40
// and 41 are not). sessionHandle fills the texts of 60 and 70.
std::string InternetStatusText(std::uint32_t status, const port::InetStatusInfo& info,
                               std::uint32_t sessionHandle, bool& logged);

class CKxInternetSession : public port::InetSession {
public:
    // userAgent empty: the application's name. Applies "Timeout", "Retries"
    // and "TimeoutReceive" and enables the logging status callback; a failure
    // while setting them is logged and the session stays usable. Throws
    // port::InetException when the session itself cannot be made.
    explicit CKxInternetSession(const std::string& userAgent);
    ~CKxInternetSession();

    // Set once a request of the session reported that it completed.
    bool RequestComplete() const;

private:
    struct CallbackState;
    std::shared_ptr<CallbackState> state_;
};
