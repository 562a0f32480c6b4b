// Text conversions and formatting for the whole system.
// Inside the system text is UTF-8 in std::string; UTF-16 (std::u16string)
// only at fixed contracts. Conversions never throw: invalid input is replaced
// by U+FFFD. All functions are thread-safe.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#define KX_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

namespace port {

std::u16string Utf8ToUtf16(std::string_view text);
// The same into a buffer the caller reuses (its capacity is kept).
void Utf8ToUtf16(std::string_view text, std::u16string& out);
std::string Utf16ToUtf8(std::u16string_view text);

// One code point at a time. Utf8SequenceLength: length of the valid sequence
// at text[i] (1 to 4), 0 for invalid bytes (bad lead or continuation byte,
// overlong form, surrogate, above U+10FFFF, cut off). DecodeUtf8: the code
// point at text[i], advancing i (by one byte, giving U+FFFD, when invalid).
// AppendUtf8: writes a code point (U+FFFD for a surrogate or out of range).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
char32_t DecodeUtf8(std::string_view text, std::size_t& i);
void AppendUtf8(std::string& out, char32_t cp);

// Formats like printf into a std::string.
std::string Format(const char* format, ...) KX_PRINTF(1, 2);
std::string FormatV(const char* format, va_list args) KX_PRINTF(1, 0);

// The process-wide "ANSI code page": the locale's character set by default
// (read with nl_langinfo on a locale object, never with setlocale), changed by
// SetAnsiCodePage for servers that expect a single-byte code page.
std::string AnsiCodePage();
// Sets the code page by iconv name ("windows-1252", "UTF-8"); an empty name
// returns to the locale's. Returns false (and changes nothing) for a name
// iconv does not know.
bool SetAnsiCodePage(const std::string& name);
// Bytes in the ANSI code page to UTF-8 and back. Characters the code page
// cannot hold become '?'.
std::string AnsiToUtf8(std::string_view bytes);
std::string Utf8ToAnsi(std::string_view text);
// Any iconv encoding to UTF-8 (for replies that declare their own charset);
// returns false for an unknown encoding.
bool ConvertToUtf8(std::string_view bytes, const std::string& encoding, std::string& out);

// Writes text into a fixed UTF-16 field of `capacityBytes` bytes: the field is
// zeroed, at most capacityBytes/2 - 1 units are copied and it stays
// terminated. A surrogate pair that would not fit whole is left out.
void CopyToFixed(std::string_view text, char16_t* field, std::size_t capacityBytes);
// Reads a NUL-terminated UTF-16 field of at most `capacityUnits` units.
std::string FromFixed(const char16_t* field, std::size_t capacityUnits);

// ASCII case folding, for names compared "without regard to case".
std::string AsciiLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace port
