// The host's language code, handed to the plug-in to pick its language
// library: "en", "de", or a language and a region such as "de-AT". Taken from
// the --language option or from the locale environment (LC_ALL, then
// LC_MESSAGES, then LANG, as the C library orders them).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// A code from the command line, written as "de", "DE", "de-at" or "de_AT":
// the language part (2 or 3 letters) in lower case, the region part (2
// letters or 3 digits) in upper case. Empty when the text is no such code.
std::optional<std::string> NormalizeLanguageCode(std::string_view text);

// A POSIX locale name ("de_AT.UTF-8@euro", "en_US", "fr") as a code
// ("de-AT", "en-US", "fr"); "C" and "POSIX" give "en", the language of the
// C locale; a name that is no locale gives no code.
std::optional<std::string> LanguageFromLocaleName(std::string_view name);

// The code of the first non-empty variable of LC_ALL, LC_MESSAGES and LANG;
// "en" when none is set or the first set one is no locale name.
std::string LanguageFromEnvironment();

}  // namespace host
