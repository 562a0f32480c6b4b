/*
 * Checks conversions between UTF-8, UTF-16 and ANSI code pages, as well as formatting and copying
 * into fixed-size fields. Malformed input must turn into replacement characters.
 */
#include <gtest/gtest.h>

#include "port/text/Text.h"

TEST(Text, Utf8Utf16RoundTrip) {
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } rows[] = {
        {"ascii", "abc", u"abc"},
        {"umlaut", "\xC3\xA4", u"\u00E4"},
        {"euro", "\xE2\x82\xAC", u"\u20AC"},
        {"emoji", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"empty", "", u""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(port::Utf8ToUtf16(r.utf8), r.utf16);
        EXPECT_EQ(port::Utf16ToUtf8(r.utf16), r.utf8);
    }
}

TEST(Text, InvalidInputBecomesReplacement) {
    // The literal is split because b is a hexadecimal digit and would otherwise join the \xFF
    // escape.
    EXPECT_EQ(port::Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(port::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(port::Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");  // truncated
    const char16_t lone[] = {0xD800, u'x', 0};
    EXPECT_EQ(port::Utf16ToUtf8(lone), "\xEF\xBF\xBDx");
}

TEST(Text, FormatGrowsPastStackBuffer) {
    // Long enough that a short fixed buffer cannot hold the result.
    std::string big(5000, 'x');
    EXPECT_EQ(port::Format("%s|%d", big.c_str(), 42), big + "|42");
    EXPECT_EQ(port::Format("%010ld ", 42L), "0000000042 ");
}

TEST(Text, CopyToFixedCutsAndNeverSplitsPairs) {
    char16_t field[4];
    // The size is given in bytes: 8 bytes are four units, three for text and one for the
    // terminator.
    port::CopyToFixed("abcdef", field, sizeof field);
    EXPECT_EQ(std::u16string(field), u"abc");
    // Two units left for text: "a" plus the high half would split the pair.
    char16_t small[3];
    port::CopyToFixed("a\xF0\x9F\x98\x80", small, sizeof small);
    EXPECT_EQ(std::u16string(small), u"a");
    EXPECT_EQ(port::FromFixed(field, 4), "abc");
}

TEST(Text, AnsiCodePageConversions) {
    ASSERT_TRUE(port::SetAnsiCodePage("windows-1252"));
    EXPECT_EQ(port::AnsiToUtf8("\xE4\x80"), "\xC3\xA4\xE2\x82\xAC");
    EXPECT_EQ(port::Utf8ToAnsi("\xC3\xA4"), "\xE4");
    // A rejected name leaves the earlier code page in force.
    EXPECT_FALSE(port::SetAnsiCodePage("no-such-charset"));
    EXPECT_EQ(port::AnsiCodePage(), "windows-1252");
    // Drops the windows-1252 setting, so it does not carry over into later tests.
    ASSERT_TRUE(port::SetAnsiCodePage(""));
    std::string out;
    EXPECT_TRUE(port::ConvertToUtf8("\xE4", "ISO-8859-1", out));
    EXPECT_EQ(out, "\xC3\xA4");
}
