/*
 * Reads and writes the internet settings and builds sessions configured from them. Getters and
 * setters go through two small helpers that swallow exceptions, so a failing settings store yields
 * the built-in default or drops the write. A new session reads its connect time-out, retries and
 * receive time-out once, in its constructor, so a later change of these settings does not reach
 * it. Its status callback turns each notification into text, records completion in a state block
 * shared with the session, logs the text if wanted and pumps window messages.
 */
#include "nuf/KxInternetSession.h"

#include <mutex>

#include "basic_log/BasicLog.h"
#include "nuf/KxApp.h"
#include "nuf/KxGlobalSystem.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxIniParser.h"
#include "nuf/KxSystemInfo.h"
#include "port/ui/MessageBox.h"

namespace {

std::int32_t ReadSetting(const char* key, std::int32_t defaultValue) {
    try {
        return KxSettings().GetInt(kInternetSettingsSection, key, defaultValue, true);
    } catch (...) {
        return defaultValue;
    }
}

void WriteSetting(const char* key, std::int32_t value) {
    try {
        KxSettings().WriteProfileInt(kInternetSettingsSection, key, value);
    } catch (...) {
    }
}

// The internet layer's texts for codes the system has no text for, so that
// error entries of internet failures read as such.
std::string InternetErrorFallback(int error) {
    // This text only decides whether the internet layer knows the code; the text handed back comes
    // from GetWinInetErrorText. A code the layer has no text for gives an empty string.
    const std::string text = port::InetErrorText(static_cast<std::uint32_t>(error));
    return text.empty() ? std::string() : GetWinInetErrorText(error);
}

}  // namespace

std::int32_t GetBufferSize() { return ReadSetting("BufferSize", kDefaultBufferSize); }
std::int32_t GetRetries() { return ReadSetting("Retries", kDefaultRetries); }
std::int32_t GetTimeout() { return ReadSetting("Timeout", kDefaultTimeout); }
std::int32_t GetTimeoutReceive() { return ReadSetting("TimeoutReceive", kDefaultTimeoutReceive); }
std::int32_t GetCallbackTimeout() { return ReadSetting("CallbackTimeout", kDefaultCallbackTimeout); }
// Any non-zero stored value counts as on, a negative one too, although the setter stores only 1 or
// 0.
bool GetVerifyHttps() { return ReadSetting("VerifyHTTPS", kDefaultVerifyHttps) != 0; }
std::int32_t GetMaxReplySize() {
    const std::int32_t value = ReadSetting("MaxReplySize", kDefaultMaxReplySize);
    // A stored 0 or -5 comes back as 67108864 (64 * 1024 * 1024), while 1 is taken as it is.
    return value < 1 ? kDefaultMaxReplySize : value;
}

void SetBufferSize(std::int32_t value) { WriteSetting("BufferSize", value); }
void SetRetries(std::int32_t value) { WriteSetting("Retries", value); }
void SetTimeout(std::int32_t value) { WriteSetting("Timeout", value); }
void SetTimeoutReceive(std::int32_t value) { WriteSetting("TimeoutReceive", value); }
void SetCallbackTimeout(std::int32_t value) { WriteSetting("CallbackTimeout", value); }
void SetVerifyHttps(bool value) { WriteSetting("VerifyHTTPS", value ? 1 : 0); }
void SetMaxReplySize(std::int32_t value) { WriteSetting("MaxReplySize", value); }

std::string InternetStatusText(std::uint32_t status, const port::InetStatusInfo& info,
                               std::uint32_t sessionHandle, bool& logged) {
    using namespace port;
    // Set before the switch, so a case must clear it to keep its text out of the log; unknown
    // codes are therefore logged. The caller's earlier value does not matter.
    logged = true;
    switch (status) {
        case INTERNET_STATUS_RESOLVING_NAME:
            return Format("Resolving name '%s'", info.text.c_str());
        case INTERNET_STATUS_NAME_RESOLVED:
            return Format("Name resolved '%s'", info.text.c_str());
        case INTERNET_STATUS_CONNECTING_TO_SERVER:
            return Format("Connecting to socket address '%s'", info.text.c_str());
        case INTERNET_STATUS_CONNECTED_TO_SERVER:
            return "Connected to socket address";
        case INTERNET_STATUS_SENDING_REQUEST:
            logged = false;
            return "Sending request";
        case INTERNET_STATUS_REQUEST_SENT:
            logged = false;
            return Format("Request sent %d", static_cast<int>(static_cast<std::uint32_t>(info.value)));
        case INTERNET_STATUS_RECEIVING_RESPONSE:
            logged = false;
            return "Receiving response";
        case INTERNET_STATUS_RESPONSE_RECEIVED:
            logged = false;
            return "Response received";
        case INTERNET_STATUS_CLOSING_CONNECTION:
            return "Closing the connection to the server";
        case INTERNET_STATUS_CONNECTION_CLOSED:
            return "Connection to the server closed";
        case INTERNET_STATUS_HANDLE_CREATED:
            // The handle is padded to eight hex digits: 0xCC0004 reads 00CC0004.
            return Format("Handle created %8.8X", sessionHandle);
        case INTERNET_STATUS_HANDLE_CLOSING:
            return Format("Handle closed %8.8X", sessionHandle);
        case INTERNET_STATUS_DETECTING_PROXY:
            return "Proxy detected";
        case INTERNET_STATUS_REQUEST_COMPLETE:
            // The numbers are printed only when the notification carries them, so a missing result
            // is not shown as zeros.
            if (info.hasResult)
                return Format("Request complete, dwResult = %8.8X, dwError = %8.8X", info.result,
                              info.error);
            return "Request complete";
        case INTERNET_STATUS_REDIRECT:
            return "Being redirected";
        default:
            return Format("Unknown status: %d", static_cast<int>(status));
    }
}

// Kept outside the session object and held by shared_ptr from both the session and its callback,
// so the callback needs no pointer to the session and its data lives as long as either holder.
struct CKxInternetSession::CallbackState {
    std::uint32_t sessionHandle = 0;
    bool requestComplete = false;
};

CKxInternetSession::CKxInternetSession(const std::string& userAgent)
    : port::InetSession(userAgent.empty() ? port::ApplicationName() : userAgent),
      state_(std::make_shared<CallbackState>()) {
    // The fallback is a process-wide hook, so only the first session installs it, even when
    // several threads make sessions at once.
    static std::once_flag fallbackOnce;
    std::call_once(fallbackOnce, [] { kxlog::SetErrorTextFallback(&InternetErrorFallback); });

    state_->sessionHandle = Handle();
    state_->requestComplete = false;
    try {
        // In the lines below SetOption stands left of && so that it runs even after an earlier
        // option was refused; the other way round, a refused time-out would skip the retries.
        // However many options fail, one log entry is written.
        bool applied = SetOption(port::INTERNET_OPTION_CONNECT_TIMEOUT,
                                 static_cast<std::uint32_t>(GetTimeout()));
        applied = SetOption(port::INTERNET_OPTION_CONNECT_RETRIES,
                            static_cast<std::uint32_t>(GetRetries())) && applied;
        // Every request waits at most this long for reply bytes, so a server
        // that stops answering ends the request instead of blocking the host.
        applied = SetOption(port::INTERNET_OPTION_RECEIVE_TIMEOUT,
                            static_cast<std::uint32_t>(GetTimeoutReceive())) && applied;
        if (!applied) {
            LogErrorEntry(port::ERROR_INTERNET_INVALID_OPTION);
        }
        std::shared_ptr<CallbackState> state = state_;
        SetStatusCallback([state](std::uint32_t, std::uint32_t status, const port::InetStatusInfo& info) {
            bool logged = true;
            const std::string text = InternetStatusText(status, info, state->sessionHandle, logged);
            // Recorded before the logging and pumping below, so window code that runs from the
            // pump already sees the request as complete.
            if (status == port::INTERNET_STATUS_REQUEST_COMPLETE) state->requestComplete = true;
            if (logged) LOG_WRITE(port::Format("NotifyStatus(%s)\n", text.c_str()));
            PumpMessages(0, 0);
        });
        // Long waits inside a transfer keep the host's windows alive too.
        SetPumpHook([] { PumpMessages(0, 0); });
    } catch (...) {
        // Options applied before the exception stay in force. A failure of the base class
        // constructor happens before this try block and does reach the caller.
        LogErrorEntry(port::ERROR_INTERNET_INTERNAL_ERROR);
    }
}

CKxInternetSession::~CKxInternetSession() = default;

// Stays true once set: nothing resets it between requests of the same session.
bool CKxInternetSession::RequestComplete() const { return state_->requestComplete; }
