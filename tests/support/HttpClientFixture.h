// The set-up of tests of the request operations of CKxHttpFile: a temporary
// HOME (so the internet settings land in a throw-away registry profile),
// short time-outs, no proxy from the machine's environment, the offline
// check in its state at load, a log that keeps every line, and one client
// object.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "nuf/KxHttpFile.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxInternetSession.h"
#include "nuf/KxOffline.h"
#include "support/ProxyEnvironment.h"
#include "support/ScopedLog.h"
#include "support/TempHome.h"

namespace kxtest {

class HttpClientFixture : public ::testing::Test {
protected:
    HttpClientFixture() {
        SetTimeout(2000);
        SetRetries(1);
        SetTimeoutReceive(5000);
        ResetOfflineCheck();
        previousHooks_ = SetBrowserDialogHooks({});
    }
    ~HttpClientFixture() override {
        SetBrowserDialogHooks(previousHooks_);
        ResetOfflineCheck();
        if (file_ != nullptr) file_->Release();
    }

    CKxHttpFile& File() {
        if (file_ == nullptr) file_ = new CKxHttpFile();
        return *file_;
    }
    // Whether some log line contains needle.
    bool Logged(const std::string& needle) const { return log.Count(needle) > 0; }
    std::string AllLog() const {
        std::string all;
        for (const auto& t : log.Texts()) all += t + "\n";
        return all;
    }

    TempHome home;
    ProxyEnvironment noProxy;
    ScopedLog log;

private:
    CKxHttpFile* file_ = nullptr;
    KxBrowserDialogHooks previousHooks_;
};

// Milliseconds a call takes.
template <class Call>
long long MillisecondsOf(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace kxtest
