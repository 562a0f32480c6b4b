/*
 * Writes whole strings to a descriptor and reads trimmed lines from one, for the console dialogs.
 */
#include "port/ui/ConsoleIo.h"

#include <unistd.h>

#include <cerrno>

namespace port {

void ConsoleWrite(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // Interrupted before anything was written: try the same rest again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool ConsoleReadLine(int fd, std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Input ending after some bytes still delivers them as a last line. A lone newline
            // also counts, giving true with an empty line.
            if (!any) return false;
            break;
        }
        any = true;
        if (c == '\n') break;
        line += c;
    }
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    return true;
}

}  // namespace port
