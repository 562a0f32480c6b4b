/*
 * Reduces language names from the command line and the environment to one form, such as de-AT.
 * NormalizeLanguageCode holds the rules; LanguageFromLocaleName strips the codeset and modifier
 * and passes the rest to it. LanguageFromEnvironment does this for one variable and falls back to
 * en.
 */
#include "LanguageCode.h"

#include <cctype>
#include <cstdlib>

namespace host {

namespace {

bool AllOf(std::string_view text, int (*test)(int)) {
    // The cast matters: the cctype functions are undefined for negative values other than EOF,
    // which a plain char above 0x7F can be.
    for (char c : text)
        if (!test(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string Cased(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<std::string> NormalizeLanguageCode(std::string_view text) {
    const std::size_t separator = text.find_first_of("-_");
    // Without a separator the position is npos, and substr takes the whole text.
    const std::string_view language = text.substr(0, separator);
    if (language.size() < 2 || language.size() > 3 || !AllOf(language, std::isalpha)) return std::nullopt;
    if (separator == std::string_view::npos) return Cased(language, false);
    // All that follows the first separator must be the region, so zh-Hant-TW is refused: "Hant-TW"
    // is neither two letters nor three digits.
    const std::string_view region = text.substr(separator + 1);
    const bool letters = region.size() == 2 && AllOf(region, std::isalpha);
    const bool digits = region.size() == 3 && AllOf(region, std::isdigit);
    if (!letters && !digits) return std::nullopt;
    return Cased(language, false) + "-" + Cased(region, true);
}

std::optional<std::string> LanguageFromLocaleName(std::string_view name) {
    if (name == "C" || name == "POSIX" || name.starts_with("C.")) return std::string("en");
    // language[_territory][.codeset][@modifier]
    const std::size_t end = name.find_first_of(".@");
    return NormalizeLanguageCode(name.substr(0, end));
}

std::string LanguageFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        return LanguageFromLocaleName(value).value_or("en");
    }
    return "en";
}

}  // namespace host
