/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and replaces bad input instead of
 * refusing it. ToUtf16 loops over DecodeUtf8 and AppendUtf16; ToUtf8 joins surrogate pairs itself
 * and hands each code point to AppendUtf8. FromWide and FromField only settle where the text ends
 * before they call ToUtf8, while CopyToField converts first and then cuts to the field. The two
 * wipe functions stand apart from this path.
 */
#include "HostText.h"

#include <cstring>

namespace host {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; malformed sequences
// (overlong, surrogates, beyond U+10FFFF, truncated) give U+FFFD for their
// first byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; a lower result is overlong. C0 80 decodes to
    // 0, below 0x80, so C0 gives U+FFFD and the next call gives another for the stray 80.
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        // The remaining 20 bits are split in two halves of ten: U+1F600 leaves 0xF600, which gives
        // D83D and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no sequence gives more units than it has bytes (four bytes give
    // two units).
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) AppendUtf16(out, DecodeUtf8(text, i));
    return out;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // The reverse of AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // low half is used up here, hence the extra step of i.
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string FromWide(const char16_t* text) {
    if (!text) return {};
    return ToUtf8(std::u16string_view(text));
}

std::string FromField(const char16_t* field, std::size_t units) {
    std::size_t length = 0;
    while (length < units && field[length] != 0) ++length;
    return ToUtf8(std::u16string_view(field, length));
}

bool CopyToField(std::string_view text, char16_t* field, std::size_t units) {
    // Without room for a terminator nothing can be written, and units - 1 would wrap around below.
    if (units == 0) return text.empty();
    std::memset(field, 0, units * sizeof(char16_t));
    const std::u16string wide = ToUtf16(text);
    std::size_t count = wide.size();
    if (count > units - 1) {
        count = units - 1;
        // Never leave the first half of a surrogate pair at the end.
        if (count > 0 && IsHighSurrogate(wide[count - 1])) --count;
    }
    std::memcpy(field, wide.data(), count * sizeof(char16_t));
    return count == wide.size();
}

void WipeString(std::string& secret) {
    // Writes through a volatile pointer are kept by the compiler, which could otherwise drop
    // stores to memory that is not read again. The clear must come last, because the loop runs up
    // to size().
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

void WipeField(char16_t* field, std::size_t units) {
    volatile char16_t* p = field;
    for (std::size_t i = 0; i < units; ++i) p[i] = 0;
}

}  // namespace host
