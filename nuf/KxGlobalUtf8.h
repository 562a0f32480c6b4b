// Code-point helpers for the text utilities: UTF-8 in std::string, read and
// written one Unicode code point at a time. Invalid bytes read as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kxutf8 {

// Length of the valid UTF-8 sequence at text[i] (1 to 4), 0 when the bytes
// there are no valid sequence (bad lead or continuation byte, overlong form,
// surrogate, above U+10FFFF, cut off).
std::size_t SequenceLength(std::string_view text, std::size_t i);
// The code point at text[i]; advances i (by one byte for invalid input).
char32_t Next(std::string_view text, std::size_t& i);
void Append(std::string& out, char32_t cp);
std::u32string Decode(std::string_view text);
std::string Encode(std::u32string_view text);
std::size_t Count(std::string_view text);

}  // namespace kxutf8
