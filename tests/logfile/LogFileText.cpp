/*
 * Turns the raw bytes of a log file into UTF-8 lines and picks a line's text and sequence number
 * out of its prefix. ReadLogFile records departures from the expected layout in flags and counters
 * instead of failing, so the tests can judge them.
 */
#include "tests/logfile/LogFileText.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "port/text/Text.h"

namespace kxtest {

LogFileText ReadLogFile(const std::string& path) {
    LogFileText out;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves exists false and the other fields at their defaults.
    if (!in) return out;
    out.exists = true;
    std::ostringstream s;
    s << in.rdbuf();
    out.bytes = s.str();
    const std::string& b = out.bytes;
    out.hasMark = b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
                  static_cast<unsigned char>(b[1]) == 0xFE;
    std::u16string units;
    // Pairs are read low byte first; an odd last byte is left out.
    for (std::size_t i = out.hasMark ? 2 : 0; i + 1 < b.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                       (static_cast<unsigned char>(b[i + 1]) << 8));
    out.endsAtLineEnd = units.empty() || (units.size() >= 2 && units.substr(units.size() - 2) == u"\r\n");
    std::size_t start = 0;
    while (start < units.size()) {
        std::size_t end = units.find(u"\r\n", start);
        if (end == std::u16string::npos) end = units.size();
        const std::u16string line = units.substr(start, end - start);
        for (char16_t c : line)
            if (c == u'\r' || c == u'\n') ++out.strayLineBreaks;
        out.lines.push_back(port::Utf16ToUtf8(line));
        // A last line without CR LF is still kept, while a closing CR LF adds no empty line.
        start = end + 2;
    }
    return out;
}

// A line without a tab is returned whole; one with nothing after its tabs gives an empty string.
std::string LineText(const std::string& line) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) return line;
    const auto text = line.find_first_not_of('\t', tab);
    return text == std::string::npos ? std::string() : line.substr(text);
}

// Needs exactly ten digits and then a space.
long long LineSequence(const std::string& line) {
    if (line.size() < 11 || line[10] != ' ') return -1;
    long long value = 0;
    for (int i = 0; i < 10; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
        value = value * 10 + (line[i] - '0');
    }
    return value;
}

}  // namespace kxtest
