/*
 * Checks the helpers that clean, escape, read and rebuild URLs held as plain strings.
 * SetUrlParameter parses the whole URL into a map and writes it out again, so parameters may
 * change places and earlier values are unescaped and escaped anew on each call. Values must
 * therefore be escaped well enough to survive the next parse. Escaping and unescaping each have
 * two forms, chosen by the length of the text.
 */
#include <gtest/gtest.h>

#include "nuf/KxGlobalUrl.h"

namespace {

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

}  // namespace

// Bracketed parts are removed before empty parameters are looked for: "username=(#USERNAME#)"
// first becomes "username=" and is then dropped. When no parameter is left the question mark goes
// too, so "x?a=" gives "x".
TEST(CleanApiUrl, DropsEmptyParametersAndPlaceholders) {
    struct Row {
        const char* url;
        // Keeps parameters without a value, but brackets are still removed: "b=(y)" becomes "b=".
        bool keepEmpty;
        const char* expected;
    } rows[] = {
        {"x?a=&b=2", false, "x?b=2"},
        {"x?a=1&b=", false, "x?a=1"},
        {"x?a=", false, "x"},
        {"http://h/api?method=version&username=&password=&session=&asset=", false,
         "http://h/api?method=version"},
        {"http://h/api?method=login&username=(#USERNAME#)&password=(#PASSWORD#)&session=&asset=",
         false, "http://h/api?method=login"},
        {"x?a=&b=&c=3", false, "x?c=3"},
        {"x?a=1&b=&c=3", false, "x?a=1&c=3"},
        {"x?a=1&b=&c=&d=4&e=", false, "x?a=1&d=4"},
        {"x?a=(v)1&b=2", false, "x?a=1&b=2"},
        {"x/(dir)/y?a=1", false, "x//y?a=1"},
        {"x?a=1(unclosed", false, "x?a=1"},
        {"x?&a=1", false, "x?a=1"},
        {"x?a=1&b=2", false, "x?a=1&b=2"},
        {"x", false, "x"},
        {"x?a=&b=(y)", true, "x?a=&b="},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(CleanApiUrl(r.url, r.keepEmpty), r.expected);
    }
}

// Brackets do not nest: in "a(b(c)d)e" the run ends at the first ")", leaving "ad)e". An opening
// bracket that is never closed takes the rest of the text with it, and no replacement is written
// for it.
TEST(RemoveBracketed, ReplacesClosedRunsAndDropsAnOpenOne) {
    struct Row {
        const char* text;
        // Code points, not bytes: 0xAB matches the two bytes C2 AB in the UTF-8 text.
        char32_t open, close;
        const char* replacement;
        const char* expected;
    } rows[] = {
        {"a(b)c(d)e", '(', ')', "-", "a-c-e"},
        {"a(b", '(', ')', "-", "a"},
        {"a(b(c)d)e", '(', ')', "", "ad)e"},
        {"a)b", '(', ')', "", "a)b"},
        {"x\xC2\xABinner\xC2\xBBy", 0xAB, 0xBB, "_", "x_y"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(RemoveBracketed(r.text, r.open, r.close, r.replacement), r.expected);
    }
}

// Short values are escaped byte by byte from their UTF-8 form with capital hex digits, so the euro
// sign becomes %E2%82%AC. Parentheses must be escaped because parsing a URL drops bracketed parts;
// "=" may stay.
TEST(EscapeUrlValue, ShortValues) {
    struct Row {
        const char* value;
        const char* expected;
    } rows[] = {
        {"a b", "a%20b"},
        {"a&b=c", "a%26b=c"},
        {"100%", "100%25"},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"a+b", "a%2Bb"},
        {"<\"{|}\\^[]`>", "%3C%22%7B%7C%7D%5C%5E%5B%5D%60%3E"},
        {"AZaz09-._~!*'$,;:@=", "AZaz09-._~!*'$,;:@="},
        {"a(b)c", "a%28b%29c"},
        {"\xC3\xA9", "%C3%A9"},
        {"\xE2\x82\xAC", "%E2%82%AC"},
        {"\x01\x7F", "%01%7F"},
        {"", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(EscapeUrlValue(r.value), r.expected);
    }
}

TEST(EscapeUrlValue, LongValuesGoByTheLowByte) {
    const std::string padding(2075, 'a');
    // 10 characters + 2075 = 2085 characters: the long form.
    const std::string value = "\xC3\xA9 &~+x\xE2\x82\xAC/()" + padding;
    ASSERT_EQ(value.size(), 2075u + 13u);
    // The long form writes one escape per character, from the low byte of its code point and in
    // small hex digits: é (U+00E9) gives %e9 and the euro sign (U+20AC) only %ac, so its high byte
    // is lost. "~" is escaped here but not in the short form.
    EXPECT_EQ(EscapeUrlValue(value), "%e9%20%26%7e%2bx%ac%2f%28%29" + padding);
    // Exactly kShortUrlValue characters (é counts once) still take the short form.
    const std::string atLimit = "\xC3\xA9" + std::string(kShortUrlValue - 1, 'a');
    EXPECT_EQ(EscapeUrlValue(atLimit), "%C3%A9" + std::string(kShortUrlValue - 1, 'a'));
    // One character more than the limit is enough to switch to the long form.
    const std::string overLimit = "\xC3\xA9" + std::string(kShortUrlValue, 'a');
    EXPECT_EQ(EscapeUrlValue(overLimit), "%e9" + std::string(kShortUrlValue, 'a'));
}

// Escapes that form valid UTF-8 are decoded together; a byte that does not fit is taken as a
// character of its own, so %C3%A9%E9 gives é twice. Decoding is a single pass: "%2541" becomes
// "%41" and not "A". Only in long texts does a plus sign mean a space.
TEST(UnescapeUrl, ShortAndLongForms) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    } rows[] = {
        {"space and plus", "a%20b+c", "a b+c"},
        {"utf-8 run", "%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        {"single byte", "caf%e9", "caf\xC3\xA9"},
        {"mixed run", "%C3%A9%E9", "\xC3\xA9\xC3\xA9"},
        {"bad escapes stay", "%zz%4%", "%zz%4%"},
        {"nul stays escaped", "a%00b", "a%00b"},
        {"escape of the escape", "%2541", "%41"},
        {"long: plus is a space", "a+b%41%e9" + std::string(2080, 'z'),
         "a bA\xC3\xA9" + std::string(2080, 'z')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(UnescapeUrl(r.text), r.expected);
    }
    // What the escaper writes comes back, in both forms.
    for (const std::string& value :
         {std::string("p@ss w+rd&\xC3\xA9\xE2\x82\xAC%"), "\xC3\xA9 x" + Repeat("y", 2100)}) {
        SCOPED_TRACE(value.substr(0, 20));
        // The long value has no character above U+00FF, since the long form could not bring one
        // back. A real plus sign is written as an escape in both forms, so it is not mistaken for
        // a space.
        EXPECT_EQ(UnescapeUrl(EscapeUrlValue(value)), value);
    }
}

TEST(UrlParameters, AppendAndSet) {
    EXPECT_EQ(AppendUrlParameter("u", "a", "b", false), "u?a=b");
    EXPECT_EQ(AppendUrlParameter("u?x=1", "a b", "c&d", true), "u?x=1&a%20b=c%26d");
    // The separator depends only on whether a "?" is already there, so "u?" gets an "&" even
    // though no parameter precedes it.
    EXPECT_EQ(AppendUrlParameter("u?", "a", "", false), "u?&a=");

    // The website login: the map's order is login, commit, password.
    std::string url = "http://klipvaart.example/users/login";
    // Each call works on the result of the one before. The login is parsed and written again by
    // both later calls and must not end up escaped twice.
    url = SetUrlParameter(url, "login", "jan de vries", true);
    url = SetUrlParameter(url, "password", "p&ss+w=rd", true);
    url = SetUrlParameter(url, "commit", "Inloggen", true);
    EXPECT_EQ(url,
              "http://klipvaart.example/users/"
              "login?login=jan%20de%20vries&commit=Inloggen&password=p%26ss%2Bw=rd");

    // Setting an existing name keeps its place and takes the new value.
    EXPECT_EQ(
        SetUrlParameter(url, "login", "piet", true),
        "http://klipvaart.example/users/login?login=piet&commit=Inloggen&password=p%26ss%2Bw=rd");
}

TEST(UrlParameters, EscapedValuesSurviveLaterParsing) {
    struct Row {
        const char* name;
        const char* password;
        const char* expected;
    } rows[] = {
        {"ampersand", "a&b", "a%26b"},           {"question mark", "a?b=c", "a%3Fb=c"},
        {"parentheses", "pa(ss)", "pa%28ss%29"}, {"percent", "100%", "100%25"},
        {"blank at the end", "pw ", "pw%20"},    {"umlaut", "gr\xC3\xBCn", "gr%C3%BCn"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The password is set first, so it goes through two more rounds of parsing. An unescaped
        // "&" or "?" in it would be taken for the start of another parameter.
        std::string url = SetUrlParameter("http://h/users/login", "password", r.password, true);
        url = SetUrlParameter(url, "commit", "Inloggen", true);
        url = SetUrlParameter(url, "login", "jan", true);
        EXPECT_EQ(url, std::string("http://h/users/login?login=jan&commit=Inloggen&password=") +
                           r.expected);
        EXPECT_EQ(UnescapeUrl(GetUrlParameterValue(url, "password=")), r.password);
    }
}

// Output runs through the buckets in rising order, here 0, 5, 12 and 16, and backwards within a
// bucket: password, a and id were entered in that order and come out as id, a, password. Expected
// URLs in the other SetUrlParameter tests rest on this order too.
TEST(UrlParameters, MapOrderIsByBucketThenNewestFirst) {
    // "password", "a" and "id" share bucket 12, "f" is in bucket 0, "k" in 5
    // and "v" in 16; parsing enters them in the URL's order.
    EXPECT_EQ(SetUrlParameter("x?v=1&password=2&a=3&id=4&f=5", "k", "6", false),
              "x?f=5&k=6&id=4&a=3&password=2&v=1");
}

// A second "?" separates parameters just as "&" does, so z=2 stands alone. "flag" has no "=" and
// is lost, and "(p)1" is reduced to "1". Without escaping, the decoded blanks are written as they
// are.
TEST(UrlParameters, ParsingUnescapesAndDropsBracketsAndPiecesWithoutValue) {
    EXPECT_EQ(SetUrlParameter("x%20y?name=a%20b&flag&k=(p)1?z=2", "q", "3", false),
              "x y?z=2&k=1&q=3&name=a b");
    EXPECT_EQ(SetUrlParameter("x?name=a%20b", "q", "c d", true), "x?q=c%20d&name=a%20b");
}

// The name is searched for as plain text after the first "?", and the last match wins. It has to
// include the "=": with "a" alone the value is "=1". "a=" is also found inside "ba=1".
TEST(UrlParameters, GetValueAndFileName) {
    struct Row {
        const char* url;
        const char* name;
        const char* expected;
    } rows[] = {
        {"x?a=1&b=2", "b=", "2"}, {"x?a=1&b=2", "c=", ""},  {"", "a=", ""},
        {"x?a=1", "", ""},        {"x?a=1&a=2", "a=", "2"}, {"x?a=1?b=2", "b=", "2"},
        {"x?ba=1", "a=", "1"},    {"x/b=2", "b=", ""},      {"x?a=1", "a", "=1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.url) + " / " + r.name);
        EXPECT_EQ(GetUrlParameterValue(r.url, r.name), r.expected);
    }
    struct FileRow {
        const char* url;
        const char* parameter;
        const char* expected;
    } files[] = {
        {"http://h/dir/clip.mp4?x=1", "", "clip.mp4"},
        {"http://h/get?file=movie.avi&x=1", "file=", "movie.avi"},
        {"http://h/dir/clip.mp4?x=1", "file=", "clip.mp4"},
        {"http://h", "", ""},
        {"http://h/?a=b/c", "", ""},
        {"http://h/a/b/", "", ""},
        {"/local/path/v.mp4", "", "v.mp4"},
    };
    // When the parameter is absent or not asked for, the name is what follows the last slash of
    // the path. A slash in the query does not count, and a host alone gives an empty name.
    for (const auto& r : files) {
        SCOPED_TRACE(std::string(r.url) + " / " + r.parameter);
        EXPECT_EQ(FileNameFromUrl(r.url, r.parameter), r.expected);
    }
}
