/*
 * Table-driven checks of the text helpers that pick values out of raw response headers and hide
 * secrets before text is shown or stored. SplitHeaderLines makes the kind of line list that
 * FindHeaderValue searches, while the two masking functions take whole strings and return them
 * with secret parts replaced. The helpers are called directly, with no server or fixture, so a
 * failing case points at string handling alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuf/KxHttpHeaders.h"
#include "nuf/KxHttpRequest.h"

namespace {

// Line order matters here: the plain Location line comes before the doubled and the indented one,
// so a lookup that kept the last match would return the wrong text.
const std::vector<std::string> kRedirectLines = {
    "HTTP/1.1 302 Found",
    "Location: http://example.test:8080/next?a=1",
    "Content-Location: /other",
    "Location:: doubled",
    " location: indented",
};

// The name ends at the first colon, then leading colons and outer white space are dropped from the
// value: "Location:: /twice" splits into "Location" and ": /twice", which gives "/twice". An
// absent header and an empty value both give "", so callers cannot tell them apart by the result.
TEST(FindHeaderValueTest, NameAndValueRules) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* wanted;
        const char* expected;
    } cases[] = {
        {"only the first colon separates: the URL keeps its scheme", kRedirectLines, "location",
         "http://example.test:8080/next?a=1"},
        {"letter case and trailing colons of the asked name", kRedirectLines, "LOCATION::",
         "http://example.test:8080/next?a=1"},
        {"white space around the asked name", kRedirectLines, "  Location ",
         "http://example.test:8080/next?a=1"},
        {"content-location", kRedirectLines, "content-location", "/other"},
        {"leading colons of the value are removed", {"HTTP/1.1 302 Found", "Location:: /twice"},
         "location", "/twice"},
        {"a line starting with a space does not match",
         {"HTTP/1.1 302 Found", " Location: /indented"}, "location", ""},
        {"lines without a colon are skipped", {"HTTP/1.1 200 OK", "garbage", "X-A:  v  "}, "x-a", "v"},
        {"absent header", kRedirectLines, "etag", ""},
        {"first match wins", {"X-B: 1", "X-B: 2"}, "x-b", "1"},
        {"empty value", {"X-C:   "}, "x-c", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindHeaderValue(c.lines, c.wanted), c.expected);
    }
}

TEST(SplitHeaderLinesTest, SplitsAtEveryLineBreakAndDropsEmptyPieces) {
    // In "\n\r" the first character ends "B:  2 " and the second only ends an empty piece, which
    // is dropped. The trailing space stays, because trimming is left to FindHeaderValue.
    EXPECT_EQ(SplitHeaderLines("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nB:  2 \n\rC\r\n"),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "A: 1", "B:  2 ", "C"}));
    EXPECT_TRUE(SplitHeaderLines("\r\n\r\n").empty());
}

// The mask is eight asterisks whatever the length of the value, even for an empty one. It ends at
// the next "&" or at "#", and the parameter name must match as a whole: "password2" is left alone.
TEST(MaskUrlPasswordTest, PasswordValuesNeverSurvive) {
    struct Case {
        const char* name;
        const char* url;
        const char* expected;
    } cases[] = {
        {"login URL", "http://h/api?method=login&username=ann&password=Canary7&x=1",
         "http://h/api?method=login&username=ann&password=********&x=1"},
        {"name in other letter case, last parameter", "http://h/api?PassWord=a%20b",
         "http://h/api?PassWord=********"},
        {"empty value", "http://h/api?password=&a=b", "http://h/api?password=********&a=b"},
        {"fragment kept", "http://h/p?password=x#top", "http://h/p?password=********#top"},
        {"other names untouched", "http://h/p?mypassword=x&password2=y",
         "http://h/p?mypassword=x&password2=y"},
        {"password in the user part", "https://ann:Canary7@h:8443/p?q=1",
         "https://ann:********@h:8443/p?q=1"},
        {"user without password", "https://ann@h/p", "https://ann@h/p"},
        {"no query", "http://h/p", "http://h/p"},
        {"several password parameters", "http://h/?password=a&password=b",
         "http://h/?password=********&password=********"},
        {"session id", "http://h/api?method=upload&session=5f3e9a&asset=12",
         "http://h/api?method=upload&session=********&asset=12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaskUrlPassword(c.url), c.expected);
    }
}

// Cookie and authorization lines lose their whole value, attributes such as "path=/" included, but
// keep the spelling of their name and their line breaks.
TEST(MaskHeaderSecretsTest, CookiesAndAuthorizationAreMasked) {
    EXPECT_EQ(MaskHeaderSecrets("HTTP/1.1 200 OK\r\nSet-Cookie: sid=Canary7; path=/\r\n"
                                "proxy-authorization: Basic abc\r\nContent-Type: text/xml\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nSet-Cookie: ********\r\nproxy-authorization: ********\r\n"
              "Content-Type: text/xml\r\n\r\n");
    // Redirect targets stay readable for diagnosis: only the password parameter inside the URL is
    // replaced.
    EXPECT_EQ(MaskHeaderSecrets("Location: http://h/api?method=login&password=Canary7\r\n"
                                "content-location: /api?PASSWORD=Canary7\r\n"),
              "Location: http://h/api?method=login&password=********\r\n"
              "content-location: /api?PASSWORD=********\r\n");
}

}  // namespace
