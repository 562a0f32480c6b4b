// Installs a log object as the module's log (g_pBasicLog) for a scope and
// keeps every line it writes, without prefix: Texts() gives each line with
// its leading tabs removed. The previous log comes back at the end.
#pragma once

#include <string>
#include <vector>

#include "basic_log/BasicLog.h"
#include "tests/basic_log/CaptureOut.h"

namespace kxtest {

class ScopedLog {
public:
    explicit ScopedLog(int level = LOG_DEBUG)
        : out_(level, 0), log_(&out_), previous_(g_pBasicLog) {
        g_pBasicLog = &log_;
    }
    ~ScopedLog() { g_pBasicLog = previous_; }
    ScopedLog(const ScopedLog&) = delete;
    ScopedLog& operator=(const ScopedLog&) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& line : out_.lines)
            texts.push_back(line.substr(line.find_first_not_of('\t') == std::string::npos
                                            ? line.size()
                                            : line.find_first_not_of('\t')));
        return texts;
    }
    const std::vector<int>& Levels() const { return out_.levels; }
    // How many lines contain needle.
    int Count(const std::string& needle) const {
        int n = 0;
        for (const auto& t : Texts()) n += t.find(needle) != std::string::npos;
        return n;
    }

private:
    CaptureOut out_;
    C_BasicLog_Log log_;
    C_BasicLog_Log* previous_;
};

}  // namespace kxtest
