// A log output that keeps every line it receives, for tests.
#pragma once

#include <string>
#include <vector>

#include "basic_log/BasicLogOut.h"

// lines and levels grow together, so levels[i] belongs to lines[i]. There is no lock here:
// concurrent use relies on the log calling WriteLine() one at a time.
class CaptureOut : public C_BasicLog_LogOut {
public:
    explicit CaptureOut(int level = LOG_DEBUG, unsigned flags = LOG_FLAGS_ALL, unsigned maxDepth = 255)
        : level_(level), flags_(flags), maxDepth_(maxDepth) {}
    int IsBlocked() override { return blocked; }
    unsigned GetMaxDepth() override { return maxDepth_; }
    int GetLevel() override { return level_; }
    void SetLevel(int level) override { level_ = level; }
    unsigned GetFlags() override { return flags_; }

    std::vector<std::string> lines;
    std::vector<int> levels;
    int blocked = 0;

    // The text after the prefix (everything after the last leading tab run).
    static std::string Text(const std::string& line) {
        // Skips the first run of tabs, however deep the indent: "...]\t\tinside" gives "inside".
        // If nothing follows the tabs, the start is line.size() and the result is empty. A line
        // without a tab is returned whole.
        const auto pos = line.find('\t');
        if (pos == std::string::npos) return line;
        return line.substr(line.find_first_not_of('\t', pos) == std::string::npos
                               ? line.size()
                               : line.find_first_not_of('\t', pos));
    }

protected:
    void WriteLine(int level, std::string_view line) override {
        lines.emplace_back(line);
        levels.push_back(level);
    }

private:
    int level_;
    unsigned flags_;
    unsigned maxDepth_;
};
