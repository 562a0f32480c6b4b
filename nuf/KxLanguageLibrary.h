// Finding the language resource library that matches a language code among
// the files of the plug-in's folder.
#pragma once

#include <string>
#include <vector>

// The codes tried for a language code, in order: a 5-character code such as
// "de-AT" gives itself, its first two and its last two characters; "D" (any
// case) gives "DE"; any other code only itself.
std::vector<std::string> LanguageCodeCandidates(const std::string& code);

// The first file of dir (in name order) matching the pattern made from
// patternFormat with base (when non-empty) and a candidate code, for the
// candidates in order; ".dll" in the pattern names the ".so". Codes and names
// are compared without regard to case. Empty when none matches.
std::string FindLanguageLibrary(const std::string& dir, const std::string& patternFormat,
                                const std::string& base, const std::string& code);

// A folder path with one "/" at its end.
std::string KxWithSlash(std::string dir);
