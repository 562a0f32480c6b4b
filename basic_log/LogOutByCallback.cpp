/*
 * Queries the host for the sink once, in the constructor, and releases that reference in the
 * destructor; without a sink the level is 0, which IsBlocked reports as blocked, and lines are
 * dropped.
 */
#include "basic_log/LogOutByCallback.h"

#include "port/text/Text.h"

C_LogOutByCallback::C_LogOutByCallback(IUnknown* host) {
    if (host == nullptr) return;
    void* sink = nullptr;
    if (SUCCEEDED(host->QueryInterface(IID_IKxHostLogSink, &sink)) && sink != nullptr)
        sink_ = static_cast<IKxHostLogSink*>(sink);
}

C_LogOutByCallback::~C_LogOutByCallback() {
    if (sink_ != nullptr) sink_->Release();
}

int C_LogOutByCallback::GetLevel() {
    if (sink_ == nullptr) return 0;
    std::int32_t code = 0;
    // A failed call may still have changed code, so it is reset and the level becomes 0.
    if (FAILED(sink_->GetLogLevel(&code))) code = 0;
    switch (code) {
        case KX_HOSTLOG_ERRORS:
            return LOG_ERR;
        case KX_HOSTLOG_DEBUG:
            return LOG_DEBUG;
        case KX_HOSTLOG_EVERYTHING:
            return LOG_EVERYTHING;
        default:
            return 0;
    }
}

void C_LogOutByCallback::WriteLine(int, std::string_view line) {
    if (sink_ == nullptr) return;
    const std::u16string text = port::Utf8ToUtf16(line);
    sink_->WriteLogLine(text.c_str());
}
