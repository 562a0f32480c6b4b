/*
 * Converts text between UTF-8, UTF-16 and the iconv encodings, and adds printf-style formatting
 * and ASCII case folding. Utf8SequenceLength decides what counts as valid UTF-8; DecodeUtf8 relies
 * on it, and Utf8ToUtf16 and Utf16ToUtf8 are built on DecodeUtf8 and AppendUtf8. Running bytes
 * through both of these in turn is also how invalid UTF-8 gets repaired. The ANSI functions ask
 * AnsiCodePage for the current name and use iconv when it is not UTF-8. The one piece of
 * changeable shared state is the code page override, which is read and written under its mutex.
 */
#include "port/text/Text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace port {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The mutex and the override are function-local statics, so they are built on first use and work
// even when called from another file's static initialiser.
std::mutex& CodePageMutex() {
    static std::mutex m;
    return m;
}
// Empty means no override: AnsiCodePage then answers with the locale's name. Hold CodePageMutex
// while using the reference.
std::string& CodePageOverride() {
    static std::string name;
    return name;
}

std::string LocaleCodeSet() {
    // A locale object built from the environment, so the process locale
    // (which belongs to the host) is never touched.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return "UTF-8";
    // Copied into a string before freelocale, because the returned pointer may refer to storage of
    // the locale object.
    std::string name = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    // The "C" locale reports ANSI_X3.4-1968; current systems mean UTF-8.
    if (name.empty() || name == "ANSI_X3.4-1968") name = "UTF-8";
    return name;
}

// Both spellings must be caught here, since callers use this to bypass iconv and take the UTF-8
// paths of this file.
bool IsUtf8Name(const std::string& name) {
    return EqualsNoCase(name, "UTF-8") || EqualsNoCase(name, "UTF8");
}

// Converts with iconv; unconvertible or invalid input becomes '?' (or U+FFFD
// in UTF-8 output) and conversion goes on. False when iconv lacks a codec.
bool Iconv(std::string_view in, const std::string& from, const std::string& to,
           std::string& out) {
    // iconv_open takes the target first and the source second, the reverse of this function's
    // parameters. On failure out is still untouched.
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    std::vector<char> buffer(4096);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    const bool toUtf8 = IsUtf8Name(to);
    // Each pass starts with an empty buffer and appends what iconv produced, so output of any
    // length passes through the 4096 bytes. src and srcLeft are advanced by iconv itself.
    while (srcLeft > 0) {
        char* dst = buffer.data();
        std::size_t dstLeft = buffer.size();
        std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Append before looking at the error: the characters converted ahead of a bad byte must
        // land in out before its replacement mark.
        out.append(buffer.data(), buffer.size() - dstLeft);
        if (rc == static_cast<std::size_t>(-1)) {
            // A full buffer is no error in the input; the next pass goes on from where src now
            // stands.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: skip one input byte and mark the spot.
            if (toUtf8)
                AppendUtf8(out, kReplacement);
            else
                out += '?';
            ++src;
            --srcLeft;
        }
    }
    char* dst = buffer.data();
    std::size_t dstLeft = buffer.size();
    // A call without input makes iconv write whatever a stateful encoding needs to return to its
    // initial state. Without it such output could end in a shifted state.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer.data(), buffer.size() - dstLeft);
    iconv_close(cd);
    return true;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return 1;
    std::size_t length;
    char32_t cp;
    // The lead byte's high bits give the length and its low bits start the code point. E2 82 AC
    // begins with 2, and the two continuation bytes bring it to 0x20AC.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
    // inside the view.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length; a smaller value is an
    // overlong form. C0 80 decodes to 0, below the 0x80 for two bytes, and is refused.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// i moves forward even on invalid input, so a loop over the text ends. Callers keep i below
// text.size(): at the end this would still yield U+FFFD and step past it.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
        ++i;
        return kReplacement;
    }
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t cp = length == 1   ? b0
                  : length == 2 ? (b0 & 0x1F)
                  : length == 3 ? (b0 & 0x0F)
                                : (b0 & 0x07);
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void Utf8ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    // ASCII, the common case of log lines, needs no decoding.
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // Widening char by char is correct only because every byte is below 0x80; a negative char
        // would be sign-extended into a wrong unit.
        out.assign(text.begin(), text.end());
        return;
    }
    // Enough for the whole result: one to three bytes give one unit, four bytes give two, and an
    // invalid byte gives one.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into a surrogate pair: U+1F600 leaves
            // 0xF600, whose upper part 0x3D gives D83D and lower part 0x200 gives DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    Utf8ToUtf16(text, out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high unit counts as a pair only when a low unit follows; both are then consumed. A
        // surrogate standing alone falls to the next branch and becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Formats into the stack buffer first and allocates only when the result is longer than 511
// characters. A null format or a formatting error gives an empty string.
std::string FormatV(const char* format, va_list args) {
    if (format == nullptr) return {};
    char stackBuffer[512];
    va_list copy;
    // The first vsnprintf uses up its argument list, so it gets a copy and args stays fresh for
    // the second one.
    va_copy(copy, args);
    int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (needed < 0) return {};
    if (static_cast<std::size_t>(needed) < sizeof stackBuffer)
        return std::string(stackBuffer, static_cast<std::size_t>(needed));
    std::string out(static_cast<std::size_t>(needed), '\0');
    // The size includes the terminator, which lands on the string's own closing NUL.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

// Returns a copy, so the caller's name stays valid when another thread changes the override. The
// locale is read once, at the first call without an override; later changes to the environment
// have no effect.
std::string AnsiCodePage() {
    std::lock_guard<std::mutex> lock(CodePageMutex());
    if (!CodePageOverride().empty()) return CodePageOverride();
    static const std::string fromLocale = LocaleCodeSet();
    return fromLocale;
}

bool SetAnsiCodePage(const std::string& name) {
    if (!name.empty()) {
        // A trial open tells whether iconv knows the name, before the lock is taken and before
        // anything is changed.
        iconv_t cd = iconv_open("UTF-8", name.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        iconv_close(cd);
    }
    std::lock_guard<std::mutex> lock(CodePageMutex());
    CodePageOverride() = name;
    return true;
}

std::string AnsiToUtf8(std::string_view bytes) {
    const std::string cp = AnsiCodePage();
    std::string out;
    // Iconv runs only for a page other than UTF-8; when it has no codec for the page, the bytes
    // are treated as UTF-8 as well.
    if (IsUtf8Name(cp) || !Iconv(bytes, cp, "UTF-8", out)) {
        // Already UTF-8: pass through, repairing invalid sequences.
        return Utf16ToUtf8(Utf8ToUtf16(bytes));
    }
    return out;
}

// With a UTF-8 page the text goes out unchanged, without the repair that AnsiToUtf8 makes.
std::string Utf8ToAnsi(std::string_view text) {
    const std::string cp = AnsiCodePage();
    std::string out;
    if (IsUtf8Name(cp) || !Iconv(text, "UTF-8", cp, out)) return std::string(text);
    return out;
}

// UTF-8 input cannot fail here, it is repaired instead. When false is returned, out keeps its old
// content.
bool ConvertToUtf8(std::string_view bytes, const std::string& encoding, std::string& out) {
    if (IsUtf8Name(encoding)) {
        out = Utf16ToUtf8(Utf8ToUtf16(bytes));
        return true;
    }
    return Iconv(bytes, encoding, "UTF-8", out);
}

void CopyToFixed(std::string_view text, char16_t* field, std::size_t capacityBytes) {
    if (field == nullptr || capacityBytes < sizeof(char16_t)) return;
    // Whole units only: with an odd capacity the last byte is neither zeroed nor written.
    const std::size_t units = capacityBytes / sizeof(char16_t);
    std::memset(static_cast<void*>(field), 0, units * sizeof(char16_t));
    const std::u16string wide = Utf8ToUtf16(text);
    // One unit stays reserved for the terminator. With 8 bytes there are 4 units, so 3 may be
    // copied; if the third is a high surrogate whose partner was cut off, the count drops to 2.
    std::size_t count = std::min(wide.size(), units - 1);
    // Never leave the high half of a surrogate pair without its low half.
    if (count > 0 && count < wide.size() && wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF)
        --count;
    std::memcpy(static_cast<void*>(field), wide.data(), count * sizeof(char16_t));
}

// Stops at the first NUL or at the capacity, so a completely filled field without a terminator is
// read correctly too.
std::string FromFixed(const char16_t* field, std::size_t capacityUnits) {
    if (field == nullptr) return {};
    std::size_t n = 0;
    while (n < capacityUnits && field[n] != 0) ++n;
    return Utf16ToUtf8(std::u16string_view(field, n));
}

// Touches A to Z only, independent of the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace port
