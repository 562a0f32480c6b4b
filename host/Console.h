// The host's terminal output on standard error: message lines, and one
// status line (the progress bar) that stays at the bottom while messages
// scroll above it. On a terminal the status line is redrawn in place; in a
// pipe or file only lines are written. Thread-safe: the plug-in may log from
// any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace host {

class Console {
public:
    // out is not owned. interactive: redraw the status line in place.
    Console(std::FILE* out, bool interactive);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A console on stderr, interactive when stderr is a terminal.
    static Console& Standard();

    bool Interactive() const { return interactive_; }

    // Writes one line (a trailing line break is added, CR/LF at the end of
    // text are dropped) above the status line.
    void WriteLine(std::string_view text);
    // Replaces the status line. Non-interactive consoles ignore it.
    void SetStatus(std::string_view text);
    // Ends the status line: it stays on screen and later output starts on a
    // new line.
    void EndStatus();
    // Clears the status line (before asking the user something).
    void ClearStatus();

private:
    void ClearLocked();

    std::FILE* out_;
    bool interactive_;
    std::mutex mutex_;
    std::string status_;
};

}  // namespace host
