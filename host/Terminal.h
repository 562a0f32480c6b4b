// Asking the user on the terminal: a prompt on standard error and a line read
// from standard input, optionally without echo (passwords). Only available
// when standard input is a terminal; the echo is restored on every way out,
// Ctrl-C included.
#pragma once

#include <memory>
#include <string>

namespace host {

class Terminal {
public:
    virtual ~Terminal() = default;
    // False at end of input or on a read error.
    virtual bool ReadLine(const std::string& prompt, std::string& line, bool echo) = 0;

    // The terminal on standard input, or null when standard input is none.
    static std::unique_ptr<Terminal> Open();
};

}  // namespace host
