// Plain terminal input and output for the console backends: whole writes and
// one line at a time, retried on EINTR. Line reading takes a byte at a time
// so nothing after the line is consumed.
#pragma once

#include <string>

namespace port {

// Writes all of text to fd (stops quietly when fd fails).
void ConsoleWrite(int fd, const std::string& text);
// One line without its end, blanks (space, tab, CR) around it removed; false
// when input ended before any byte of the line.
bool ConsoleReadLine(int fd, std::string& line);

}  // namespace port
