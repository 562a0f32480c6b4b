/*
 * Prints whole lines above a status text that stays on the terminal's last line, with one mutex
 * guarding the output and the stored status so that threads cannot mix their text.
 */
#include "Console.h"

#include <unistd.h>

namespace host {

Console::Console(std::FILE* out, bool interactive) : out_(out), interactive_(interactive) {}

Console& Console::Standard() {
    static Console console(stderr, isatty(STDERR_FILENO) == 1);
    return console;
}

void Console::ClearLocked() {
    // Returns to the start of the line and erases it. The caller must hold the mutex.
    if (interactive_ && !status_.empty()) std::fputs("\r\033[K", out_);
}

void Console::WriteLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    // Redraws the status that was erased to make room for the line.
    if (interactive_ && !status_.empty()) std::fputs(status_.c_str(), out_);
    std::fflush(out_);
}

void Console::SetStatus(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a terminal no status is stored or written.
    if (!interactive_) return;
    ClearLocked();
    status_.assign(text);
    std::fputs(status_.c_str(), out_);
    std::fflush(out_);
}

void Console::EndStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (interactive_ && !status_.empty()) std::fputc('\n', out_);
    status_.clear();
    std::fflush(out_);
}

void Console::ClearStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    status_.clear();
    std::fflush(out_);
}

}  // namespace host
