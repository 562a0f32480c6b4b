// Forwards log lines to the host's log sink (UTF-16), at the level the host
// asks for at every call: code 1 errors, 2 debug, 3 everything, anything
// else (or a failing sink) nothing. Holds a reference to the sink.
#pragma once

#include "basic_log/BasicLogOut.h"
#include "calyranuf/HostLogSink.h"
#include "port/com/Unknown.h"

class C_LogOutByCallback : public C_BasicLog_LogOut {
public:
    // Queries host (may be null) for its log sink.
    explicit C_LogOutByCallback(IUnknown* host);
    ~C_LogOutByCallback() override;
    C_LogOutByCallback(const C_LogOutByCallback&) = delete;
    C_LogOutByCallback& operator=(const C_LogOutByCallback&) = delete;

    int IsBlocked() override { return GetLevel() == 0 ? 1 : 0; }
    unsigned GetMaxDepth() override { return 50; }
    int GetLevel() override;
    void SetLevel(int) override {}
    unsigned GetFlags() override { return LOG_FLAG_LEVEL | LOG_FLAG_PROCESS; }

protected:
    void WriteLine(int level, std::string_view line) override;

private:
    IKxHostLogSink* sink_ = nullptr;
};
