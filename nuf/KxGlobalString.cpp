/*
 * Edits, splits and reads UTF-8 text. Replacement is the base: the escaping and line break
 * functions are series of replacements on the same string, each working on what the one before
 * left and adding to a common count. Splitting walks by code point, and stream reading collects
 * the raw bytes before it converts them.
 */
#include "nuf/KxGlobalString.h"

#include <utility>

#include "basic_log/BasicLog.h"
#include "nuf/KxGlobalUtf8.h"

int ReplaceAll(std::string& text, std::string_view oldText, std::string_view newText) {
    // An empty pattern would match at the same place again and again, and the loop would not end.
    if (oldText.empty()) return 0;
    int count = 0;
    std::string result;
    std::size_t from = 0;
    // The search goes on behind the match, so inserted text is not searched again: replacing "aa"
    // by "b" in "aaa" gives "ba" and a count of 1.
    for (std::size_t at; (at = text.find(oldText, from)) != std::string::npos;
         from = at + oldText.size()) {
        result.append(text, from, at - from);
        result.append(newText);
        ++count;
    }
    if (count == 0) return 0;
    result.append(text, from, std::string::npos);
    text = std::move(result);
    return count;
}

std::vector<std::string> SplitString(std::string_view text, bool trim,
                                     std::string_view delimiters) {
    const std::u32string cuts = kxutf8::Decode(delimiters);
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::vector<std::string> pieces;
    auto add = [&](std::string_view piece) {
        if (trim) {
            while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
            while (!piece.empty() && isBlank(piece.back())) piece.remove_suffix(1);
        }
        // Trimming comes before this test, so cutting "a, ,b" at "," gives two pieces with trim
        // and three without.
        if (!piece.empty()) pieces.emplace_back(piece);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t cp = kxutf8::Next(text, i);
        if (cuts.find(cp) != std::u32string::npos) {
            add(text.substr(start, at - start));
            start = i;
        }
    }
    add(text.substr(start));
    return pieces;
}

// Apply it once per text: a second run turns the "&#60;" made from "<" into "&#38;#60;".
int EscapeXmlText(std::string& text) {
    int count = ReplaceAll(text, "&", "&#38;");
    count += ReplaceAll(text, "<", "&#60;");
    count += ReplaceAll(text, ">", "&#62;");
    count += ReplaceAll(text, "\"", "&#34;");
    count += ReplaceAll(text, "'", "&apos;");
    return count;
}

int EncodeUmlauts(std::string& text) {
    static constexpr std::pair<const char*, const char*> kTable[] = {
        {"&auml;", "&#228;"}, {"&Auml;", "&#196;"},  {"&Uuml;", "&#220;"}, {"&uuml;", "&#252;"},
        {"&ouml;", "&#246;"}, {"&Ouml;", "&#214;"},  {"\u00E4", "&#228;"}, {"\u00C4", "&#196;"},
        {"\u00DC", "&#220;"}, {"\u00FC", "&#252;"},  {"\u00F6", "&#246;"}, {"\u00D6", "&#214;"},
        {"\u00DF", "&#223;"}, {"&szlig;", "&#223;"}, {"'", "&#132;"},
    };
    int count = 0;
    for (const auto& [from, to] : kTable) count += ReplaceAll(text, from, to);
    return count;
}

int BreaksToNewlines(std::string& text) {
    int count = 0;
    for (const char* tag : {"<br>", "<BR>", "<br/>", "<BR/>"}) count += ReplaceAll(text, tag, "\n");
    return count;
}

std::string StreamToText(std::istream& stream) {
    // A stream still in a failed state would refuse the seek.
    stream.clear();
    stream.seekg(0, std::ios::beg);
    std::string bytes;
    char piece[1024];
    // A short last read fails but still delivers bytes, hence the second condition: 1500 bytes
    // arrive as 1024, then 476, then 0, which ends the loop.
    while (stream.read(piece, sizeof piece) || stream.gcount() > 0)
        bytes.append(piece, static_cast<std::size_t>(stream.gcount()));
    stream.clear();
    stream.seekg(0, std::ios::beg);
    std::string text = port::AnsiToUtf8(bytes);
    LOG_WRITE(text);
    return text;
}
