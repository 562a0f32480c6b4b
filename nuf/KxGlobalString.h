// Text helpers shared by the whole module: replacement, splitting, character
// references and reading a reply stream as text. Text is UTF-8; where a rule
// speaks of characters it means Unicode code points. Functions that change a
// text do so in place and return the number of replacements. Re-entrant.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "port/text/Text.h"

// Replaces every non-overlapping occurrence of oldText, left to right,
// case-sensitive. An empty oldText replaces nothing.
int ReplaceAll(std::string& text, std::string_view oldText, std::string_view newText);

// Fills a fixed UTF-16 field of capacityBytes bytes: zeroed, at most
// capacityBytes/2 - 1 units copied, always terminated.
inline void CopyToFixed(std::string_view text, char16_t* buffer, std::size_t capacityBytes) {
    port::CopyToFixed(text, buffer, capacityBytes);
}

// Cuts text at every character of delimiters (runs count as one, empty
// pieces dropped); with trim, white space (space, tab, line breaks, vertical
// tab, form feed) is removed from both ends of each piece.
std::vector<std::string> SplitString(std::string_view text, bool trim, std::string_view delimiters);

// "&" "<" ">" '"' "'" become "&#38;" "&#60;" "&#62;" "&#34;" "&apos;",
// ampersands first so that the references made later stay as they are.
int EscapeXmlText(std::string& text);
// German letters and their named references become numeric references, and
// the apostrophe becomes "&#132;".
int EncodeUmlauts(std::string& text);
// "<br>", "<BR>", "<br/>" and "<BR/>" become line feeds.
int BreaksToNewlines(std::string& text);

// Reads the stream from its start (in pieces of 1024 bytes) as text in the
// ANSI code page, rewinds it, and logs the text with LOG_WRITE when logging
// is on. The pieces are converted as one text, so a character that straddles
// two pieces stays whole.
std::string StreamToText(std::istream& stream);
