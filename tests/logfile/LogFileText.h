// Reads a log file the way a person reading it would: checks the UTF-16 LE
// layout and returns its lines as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace kxtest {

struct LogFileText {
    bool exists = false;
    std::string bytes;                 // the file as it is
    bool hasMark = false;              // starts with FF FE
    bool endsAtLineEnd = false;        // empty, or the last unit pair is CR LF
    std::vector<std::string> lines;    // split at CR LF, without them
    int strayLineBreaks = 0;           // CR or LF not part of a CR LF pair
};

LogFileText ReadLogFile(const std::string& path);

// The text of a log line after its prefix (the run of tabs ends the prefix).
std::string LineText(const std::string& line);
// The 10-digit sequence number at the start of a line, or -1.
long long LineSequence(const std::string& line);

}  // namespace kxtest
