/*
 * Escapes, unescapes, cleans and edits URLs as plain text, without checking that they are well
 * formed. Escaping and unescaping are counterparts that both depend on the length limit
 * kShortUrlValue, counted in characters. Setting a parameter takes the URL apart into a base and a
 * hash map, changes the map and appends each entry again, whereas appending and reading a
 * parameter work directly on the string. File name lookup tries a parameter first and then the
 * path.
 */
#include "nuf/KxGlobalUrl.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "nuf/KxGlobalPath.h"
#include "nuf/KxGlobalString.h"
#include "nuf/KxGlobalUtf8.h"

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, unsigned char byte, const char* digits) {
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Meant for characters below 0x80; the caller escapes the higher ones itself. "=", ":", "," and
// ";" are among those that pass unescaped here but not in a long value.
bool UnsafeInShortValue(char32_t c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case ' ':
        case '"':
        case '#':
        case '%':
        case '&':
        case '(':
        case ')':
        case '+':
        case '/':
        case '<':
        case '>':
        case '?':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            return true;
        default:
            return false;
    }
}

bool UnsafeInLongValue(char32_t c) {
    // This range test also guarantees that the cast to char below loses nothing.
    if (c < 32 || c > 126) return true;
    static constexpr std::string_view kSet = "$&+,/:;=?@ <>#%{|}\\^~[]`()";
    return kSet.find(static_cast<char>(c)) != std::string_view::npos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The parameter map of a parsed URL: 17 buckets chained, hash h * 33 + c over
// the name's characters; new entries go to the front of their chain, and
// iteration runs bucket 0 to 16, each chain front to back.
class ParameterMap {
public:
    // A known name keeps its place and only gets the new value, so of duplicates in a URL the last
    // value wins.
    void Set(const std::string& name, const std::string& value) {
        auto& head = buckets_[Hash(name) % kBuckets];
        for (Entry* e = head.get(); e != nullptr; e = e->next.get()) {
            if (e->name == name) {
                e->value = value;
                return;
            }
        }
        auto entry = std::make_unique<Entry>();
        entry->name = name;
        entry->value = value;
        // The old chain has to move into the new entry before head is overwritten, or it would be
        // destroyed with its entries.
        entry->next = std::move(head);
        head = std::move(entry);
    }

    template <class F>
    void ForEach(F f) const {
        for (const auto& head : buckets_)
            for (const Entry* e = head.get(); e != nullptr; e = e->next.get()) f(e->name, e->value);
    }

private:
    // This number and the hash fix the order of parameters in a rebuilt URL. "a" (97) and "r"
    // (114) both fall into bucket 12, and the later one goes to the front, so "?a=1&r=2" is
    // rebuilt as "?r=2&a=1".
    static constexpr std::size_t kBuckets = 17;
    struct Entry {
        std::string name;
        std::string value;
        std::unique_ptr<Entry> next;
    };

    // For "id" this is 105 * 33 + 100 = 3565, which is bucket 12. Long names wrap around, which is
    // well defined for unsigned numbers.
    static std::uint32_t Hash(const std::string& name) {
        std::uint32_t h = 0;
        for (std::size_t i = 0; i < name.size();)
            h = h * 33 + static_cast<std::uint32_t>(kxutf8::Next(name, i));
        return h;
    }

    std::array<std::unique_ptr<Entry>, kBuckets> buckets_;
};

// A URL taken apart into its base (up to the first "?") and its parameters.
class UrlObject {
public:
    UrlObject(std::string_view url, bool escape) : escape_(escape) {
        // Bracketed runs go first. The query is then cut at its raw "?" and
        // "&" before names and values are unescaped one by one, so that an
        // escaped "&" or "?" inside a value stays part of it.
        const std::string raw = CleanApiUrl(std::string(url), true);
        const auto question = raw.find('?');
        base_ = UnescapeUrl(std::string_view(raw).substr(0, question));
        if (question == std::string::npos) return;
        for (const auto& piece :
             SplitString(std::string_view(raw).substr(question + 1), true, "?&")) {
            // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c". A
            // piece without "=" is dropped and does not appear in the rebuilt URL.
            const auto eq = piece.find('=');
            if (eq == std::string::npos) continue;
            params_.Set(UnescapeUrl(piece.substr(0, eq)), UnescapeUrl(piece.substr(eq + 1)));
        }
    }

    void Set(const std::string& name, const std::string& value) { params_.Set(name, value); }

    std::string Build() const {
        std::string url = base_;
        params_.ForEach([&](const std::string& name, const std::string& value) {
            // Each call looks at the URL built so far: with a base free of "?", the first
            // parameter gets "?" and the following ones "&".
            url = AppendUrlParameter(url, name, value, escape_);
        });
        return url;
    }

private:
    bool escape_;
    std::string base_;
    ParameterMap params_;
};

}  // namespace

// Writes one of two forms, chosen by the length in characters. A short value has its UTF-8 bytes
// escaped with upper-case digits, so "a b/é" becomes "a%20b%2F%C3%A9". A long value has the
// character code escaped with lower-case digits, so "é" becomes "%e9". UnescapeUrl understands
// both.
std::string EscapeUrlValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() * 3 / 2);
    const bool isShort = kxutf8::Count(value) <= kShortUrlValue;
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t at = i;
        const char32_t c = kxutf8::Next(value, i);
        if (isShort) {
            if (c >= 0x80) {
                // The character's UTF-8 bytes (U+FFFD for invalid input).
                std::string bytes;
                kxutf8::Append(bytes, c);
                for (const char b : bytes)
                    AppendEscape(out, static_cast<unsigned char>(b), kUpperHex);
            } else if (UnsafeInShortValue(c)) {
                AppendEscape(out, static_cast<unsigned char>(c), kUpperHex);
            } else {
                out.append(value, at, i - at);
            }
        } else if (UnsafeInLongValue(c)) {
            AppendEscape(out, static_cast<unsigned char>(c & 0xFF), kLowerHex);
        } else {
            out.append(value, at, i - at);
        }
    }
    return out;
}

std::string UnescapeUrl(std::string_view text) {
    // Both forms of EscapeUrlValue escape a "+" in the value, so this rule affects only a "+" that
    // was written raw.
    const bool plusIsSpace = kxutf8::Count(text) > kShortUrlValue;
    // First the bytes, remembering which came from an escape.
    std::string bytes;
    // Runs parallel to bytes: each byte added needs its flag, as the second pass uses one index
    // for both.
    std::vector<bool> escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An incomplete or non-hexadecimal escape stays as it is, so "100%" comes back unchanged.
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            const auto b = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // "%00" is left as its three characters, so no escape can put a zero byte into the
            // result.
            if (b != '\0') {
                bytes += b;
                escaped.push_back(true);
                i += 2;
                continue;
            }
        }
        bytes += (plusIsSpace && c == '+') ? ' ' : c;
        escaped.push_back(false);
    }
    // Then the characters: escaped bytes that form UTF-8 sequences are kept
    // together, other escaped bytes stand for the character of their code.
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (!escaped[i]) {
            out += bytes[i++];
            continue;
        }
        // "%C3%A9" is a complete sequence and is copied as the two bytes of "é". "%E9" alone is
        // not one, so it is taken as the code U+00E9 and written as the same two bytes. A sequence
        // that mixes raw and escaped bytes is not joined.
        const std::size_t length = kxutf8::SequenceLength(bytes, i);
        bool allEscaped = length > 0;
        for (std::size_t k = 0; k < length && allEscaped; ++k) allEscaped = escaped[i + k];
        if (allEscaped) {
            out.append(bytes, i, length);
            i += length;
        } else {
            kxutf8::Append(out, static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
    return out;
}

// Brackets do not nest: the first close ends the run, so "a(b(c)d)e" with an empty replacement
// gives "ad)e". A close outside a run is copied. A run that is not closed drops the rest of the
// text, and no replacement is written for it.
std::string RemoveBracketed(std::string_view text, char32_t open, char32_t close,
                            std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    bool inside = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t c = kxutf8::Next(text, i);
        if (!inside) {
            if (c == open)
                inside = true;
            else
                out.append(text, at, i - at);
        } else if (c == close) {
            inside = false;
            out.append(replacement);
        }
    }
    return out;
}

// Drops parenthesised runs and, unless told to keep them, the parameters with empty values. The
// loop handles those that end at an "&"; the last parameter has none behind it and is treated
// after the loop. While start is 0, no "&" has been passed as the end of a filled parameter.
std::string CleanApiUrl(std::string url, bool keepEmptyParameters) {
    url = RemoveBracketed(url, '(', ')', "");
    if (keepEmptyParameters) return url;

    std::size_t start = 0;
    std::size_t from = 0;
    for (std::size_t p; (p = url.find('&', from)) != std::string::npos;) {
        // The first test protects the access to the character before p. Otherwise this "&" ends a
        // parameter that stays, and the next one starts behind it.
        if (p == 0 || url[p - 1] != '=') {
            start = p + 1;
            from = p + 1;
            continue;
        }
        // A parameter with an empty value ends just before this "&".
        if (start == 0) {
            const auto question = url.find('?');
            const std::size_t cut = question == std::string::npos ? 0 : question + 1;
            if (cut > p) {  // the "?" lies behind this "&": nothing to cut here
                from = p + 1;
                continue;
            }
            // Takes the "&" along but leaves the "?": "x?a=&b=1" becomes "x?b=1". The search
            // resumes at the cut, where the next parameter now begins.
            url.erase(cut, p + 1 - cut);
            from = cut;
        } else if (url[start - 1] == '&') {
            // Here the "&" in front goes and the one behind stays: "x?a=1&b=&c=2" becomes
            // "x?a=1&c=2". The search resumes at the remaining "&", which then ends the filled
            // "a=1" and sets start anew.
            url.erase(start - 1, p - (start - 1));
            from = start - 1;
        } else if (url[start - 1] == '?') {
            url.erase(start, p - start);
            from = start;
        } else {
            from = p + 1;
        }
    }
    // "x?a=1&b=" loses "&b=", and "x?a=" loses its "?" as well, leaving "x". With neither
    // separator present the URL stays as it is.
    if (!url.empty() && url.back() == '=') {
        const auto amp = url.rfind('&');
        if (amp != std::string::npos) {
            url.erase(amp);
        } else {
            const auto question = url.rfind('?');
            if (question != std::string::npos) url.erase(question);
        }
    }
    ReplaceAll(url, "?&", "?");
    return url;
}

// Does not look whether the name is already there, so a repeated call adds a second parameter;
// SetUrlParameter replaces the value instead.
std::string AppendUrlParameter(std::string_view url, std::string_view name, std::string_view value,
                               bool escape) {
    std::string out(url);
    out += url.find('?') != std::string_view::npos ? '&' : '?';
    if (escape) {
        out += EscapeUrlValue(name);
        out += '=';
        out += EscapeUrlValue(value);
    } else {
        out.append(name);
        out += '=';
        out.append(value);
    }
    return out;
}

// The whole URL passes through UrlObject, so parenthesised runs disappear and the parameters may
// change their order, even those not named here.
std::string SetUrlParameter(std::string_view url, std::string_view name, std::string_view value,
                            bool escape) {
    UrlObject object(url, escape);
    object.Set(std::string(name), std::string(value));
    return object.Build();
}

// Returns what follows the name inside a piece, so the name should bring its "=": "id=" in
// "x?id=7" gives "7", while "id" gives "=7". The last piece that contains the name wins. The value
// is returned still escaped.
std::string GetUrlParameterValue(std::string_view url, std::string_view name) {
    if (url.empty() || name.empty()) return {};
    const auto question = url.find('?');
    if (question == std::string_view::npos) return {};
    std::string value;
    for (const auto& piece : SplitString(url.substr(question + 1), false, "&?")) {
        const auto at = piece.find(name);
        if (at != std::string::npos) value = piece.substr(at + name.size());
    }
    return value;
}

std::string FileNameFromUrl(std::string_view url, std::string_view parameterName) {
    if (!parameterName.empty()) {
        std::string value = GetUrlParameterValue(url, parameterName);
        if (!value.empty()) return value;
    }
    std::string_view path = url;
    const auto scheme = path.find("://");
    if (scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        // Skips the host so that it is not mistaken for a file name; a URL that ends after its
        // host gives an empty result.
        const auto slash = path.find_first_of("/?");
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    // The query has to go before the last "/" is searched, since a parameter value may contain
    // one.
    path = path.substr(0, path.find('?'));
    return PathFileName(path, true);
}
