/*
 * Reads and writes UTF-8 one code point at a time through the port text functions; Decode, Encode
 * and Count loop over Next and Append.
 */
#include "nuf/KxGlobalUtf8.h"

#include "port/text/Text.h"

namespace kxutf8 {

std::size_t SequenceLength(std::string_view text, std::size_t i) { return port::Utf8SequenceLength(text, i); }

char32_t Next(std::string_view text, std::size_t& i) { return port::DecodeUtf8(text, i); }

void Append(std::string& out, char32_t cp) { port::AppendUtf8(out, cp); }

std::u32string Decode(std::string_view text) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out += Next(text, i);
    return out;
}

std::string Encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : text) Append(out, cp);
    return out;
}

std::size_t Count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) Next(text, i);
    return n;
}

}  // namespace kxutf8
