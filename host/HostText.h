// Text helpers of the host program: UTF-8 (the terminal's and the command
// line's text) to and from the UTF-16 of the plug-in's records and strings,
// and writing into fixed-capacity record fields. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// Invalid input (bad UTF-8 bytes, unpaired surrogates) becomes U+FFFD.
std::u16string ToUtf16(std::string_view text);
std::string ToUtf8(std::u16string_view text);

// Reads a UTF-16 string the plug-in returned; null gives an empty text.
std::string FromWide(const char16_t* text);

// Reads a NUL-terminated field of at most `units` units; a field without a
// terminator ends at its capacity.
std::string FromField(const char16_t* field, std::size_t units);

// Writes text into a field of `units` units: the field is zeroed, at most
// units - 1 units are copied (never half a surrogate pair) and it stays
// terminated. Returns false when the text had to be cut.
bool CopyToField(std::string_view text, char16_t* field, std::size_t units);

template <std::size_t N>
bool CopyToField(std::string_view text, char16_t (&field)[N]) {
    return CopyToField(text, field, N);
}
template <std::size_t N>
std::string FromField(const char16_t (&field)[N]) {
    return FromField(field, N);
}

// Overwrites the memory of a secret before it is released.
void WipeString(std::string& secret);
void WipeField(char16_t* field, std::size_t units);

}  // namespace host
