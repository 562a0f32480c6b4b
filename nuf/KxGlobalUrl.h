// URL helpers: escaping of query values, unescaping, removal of bracketed
// placeholders, the clean-up of the service's API URLs, and query parameters.
// Text is UTF-8; "characters" are Unicode code points. Re-entrant.
#pragma once

#include <string>
#include <string_view>

// Values up to kShortUrlValue characters are escaped in the URL way: control
// characters, space, '"' '#' '%' '&' '(' ')' '+' '/' '<' '>' '?' '[' '\' ']'
// '^' '`' '{' '|' '}' and every non-ASCII character (as its UTF-8 bytes)
// become "%XX". Longer values go character by character: below 32, above 126
// or one of "$&+,/:;=?@ <>#%{|}\^~[]`()" becomes "%" and two lower-case hex
// digits of the character's low byte. Parentheses are escaped so that a value
// survives CleanApiUrl, which removes every "(...)" run, and "+" so that
// servers do not read it as a space.
inline constexpr std::size_t kShortUrlValue = 2084;
std::string EscapeUrlValue(std::string_view value);

// "%XX" becomes the byte XX; runs of such bytes that form UTF-8 give their
// characters, any other byte stands for the character of that code (so both
// "%C3%A9" and "%E9" give U+00E9). Texts longer than kShortUrlValue
// characters also turn "+" into a space. "%00" and a "%" without two hex
// digits stay as they are.
std::string UnescapeUrl(std::string_view text);

// Copies text; each run from open up to and including the next close becomes
// replacement; a run still open at the end is dropped.
std::string RemoveBracketed(std::string_view text, char32_t open, char32_t close,
                            std::string_view replacement);

// Removes every "(...)" run; unless keepEmptyParameters, also drops every
// query parameter whose value is empty and turns "?&" into "?".
std::string CleanApiUrl(std::string url, bool keepEmptyParameters);

// url + ("&" when url has a "?", else "?") + name + "=" + value; with escape,
// name and value pass EscapeUrlValue first.
std::string AppendUrlParameter(std::string_view url, std::string_view name, std::string_view value,
                               bool escape);

// Parses url into its base and parameter map, sets name to value and builds
// the URL again (parameters in the map's order; escaped when escape is set).
// The map has 17 buckets (hash h * 33 + character); iteration runs bucket 0
// to 16, each chain newest entry first, entries parsed in URL order.
std::string SetUrlParameter(std::string_view url, std::string_view name, std::string_view value,
                            bool escape);

// The text after the first occurrence of name in the last query piece (cut
// at "&" and "?") that contains it; empty when url or name is empty or no
// piece has it. Pass "name=" to get a parameter's value.
std::string GetUrlParameterValue(std::string_view url, std::string_view name);

// The value of parameterName when given and non-empty there; else the last
// component of the URL's path (before any "?").
std::string FileNameFromUrl(std::string_view url, std::string_view parameterName = {});
