// A host console writing into a temporary file, read back by the test.
#pragma once

#include <cstdio>
#include <string>

#include "Console.h"

class CapturedConsole {
public:
    explicit CapturedConsole(bool interactive = false) : file_(std::tmpfile()), console_(file_, interactive) {}
    ~CapturedConsole() { std::fclose(file_); }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;
    host::Console& Get() { return console_; }
    // Flushes, then reads from the start. This leaves the position at the end, so later output is
    // appended and the next call returns everything again.
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[1024];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, n);
        return text;
    }

private:
    // Declared before console_, which is built with this file.
    std::FILE* file_;
    host::Console console_;
};
