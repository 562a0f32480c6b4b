/*
 * Exercises the text helpers: replacing, splitting, character references, and turning a stream
 * into UTF-8 text. The replacing functions edit the string they are given and return how many
 * replacements they made, so tables check both the text and the count. The stream tests pick the
 * ANSI code page that StreamToText converts from and set it back at the end.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "nuf/KxGlobalString.h"
#include "support/ScopedLog.h"

// A match is consumed before the search goes on: in "aaa" the first two letters become "b" and the
// single "a" left over cannot match "aa", giving "ba" and a count of 1. An empty search text
// matches nothing and returns 0.
TEST(ReplaceAll, NonOverlappingLeftToRight) {
    struct Row {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
        int count;
    } rows[] = {
        {"aaa", "aa", "b", "ba", 1},
        {"abcabc", "abc", "", "", 2},
        {"Abc", "a", "x", "Abc", 0},
        {"aa", "a", "aa", "aaaa", 2},  // the new text is not searched again
        {"abc", "", "x", "abc", 0},
        {"", "a", "b", "", 0},
        {"\xC3\xA4 und \xC3\xA4", "\xC3\xA4", "ae", "ae und ae", 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        std::string text = r.text;
        EXPECT_EQ(ReplaceAll(text, r.from, r.to), r.count);
        EXPECT_EQ(text, r.expected);
    }
}

TEST(SplitString, CutsAtAnyDelimiterAndDropsEmptyPieces) {
    using V = std::vector<std::string>;
    struct Row {
        const char* name;
        const char* text;
        bool trim;
        // Each character here is a cut point of its own, not part of one long separator. The two
        // bytes C2 B7 count as one character.
        const char* delimiters;
        V expected;
    } rows[] = {
        {"trimmed around double comma", " a ,, b ", true, ",", {"a", "b"}},
        {"untrimmed keeps blanks", " a ,, b ", false, ",", {" a ", " b "}},
        {"tag separators",
         "video, holiday;beach  sun",
         true,
         ",; ",
         {"video", "holiday", "beach", "sun"}},
        {"only delimiters", ",;,", true, ",;", {}},
        {"a piece of blanks only vanishes with trim", "a, \t,b", true, ",", {"a", "b"}},
        {"empty text", "", true, ",", {}},
        {"no delimiter in text", "abc", true, ",", {"abc"}},
        {"locale code", "de-AT", true, "-", {"de", "AT"}},
        {"non-ASCII delimiter",
         "a\xC2\xB7"
         "b\xC2\xB7\xC2\xB7"
         "c",
         false,
         "\xC2\xB7",
         {"a", "b", "c"}},
        {"non-ASCII text with ASCII delimiter",
         "\xC3\xA9t\xC3\xA9,\xC3\xBC",
         true,
         ",",
         {"\xC3\xA9t\xC3\xA9", "\xC3\xBC"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(SplitString(r.text, r.trim, r.delimiters), r.expected);
    }
}

TEST(CharacterReferences, EscapeEncodeAndBreaks) {
    struct Row {
        const char* name;
        // All three functions share this signature, so one table can drive them.
        int (*function)(std::string&);
        const char* text;
        const char* expected;
        // Counts replacements made, so "<Br>", which is neither all lower nor all upper case,
        // stays in the text and adds nothing to the 4.
        int count;
    } rows[] = {
        {"xml: ampersand first", EscapeXmlText, "a<b&c", "a&#60;b&#38;c", 2},
        {"xml: all five", EscapeXmlText, "&<>\"'", "&#38;&#60;&#62;&#34;&apos;", 5},
        {"xml: an existing reference is escaped again", EscapeXmlText, "&#38;", "&#38;#38;", 1},
        {"umlauts: letters", EncodeUmlauts,
         "Gr\xC3\xBC\xC3\x9F"
         "e \xC3\x84pfel \xC3\x96l",
         "Gr&#252;&#223;e &#196;pfel &#214;l", 4},
        {"umlauts: named references", EncodeUmlauts, "&auml;&Uuml;&szlig;", "&#228;&#220;&#223;",
         3},
        {"umlauts: apostrophe", EncodeUmlauts, "it's", "it&#132;s", 1},
        {"umlauts: other letters stay", EncodeUmlauts, "\xC3\xA9", "\xC3\xA9", 0},
        {"breaks", BreaksToNewlines, "a<br>b<BR/>c<br/>d<BR>e<Br>f", "a\nb\nc\nd\ne<Br>f", 4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = r.text;
        EXPECT_EQ(r.function(text), r.count);
        EXPECT_EQ(text, r.expected);
    }
}

TEST(StreamToText, ReadsFromTheStartAndRewinds) {
    std::string bytes(1023, 'a');
    bytes += "\xC3\xA9";  // a two-byte character across the 1024-byte boundary
    bytes += std::string(2000, 'b');
    std::istringstream stream(bytes);
    // Moves away from the start to show that the position on entry does not matter; the text must
    // still begin at byte 0.
    stream.seekg(500);
    ASSERT_TRUE(port::SetAnsiCodePage("UTF-8"));
    EXPECT_EQ(StreamToText(stream), bytes);
    // tellg gives -1 on a stream that has failed, so 0 also shows that the end-of-file state was
    // cleared.
    EXPECT_EQ(stream.tellg(), 0);
    // Read again after a read to the end: the same text.
    EXPECT_EQ(StreamToText(stream), bytes);
    // The checks before this are EXPECTs, which do not leave the test, so the code page is set
    // back even when one of them fails.
    ASSERT_TRUE(port::SetAnsiCodePage(""));
}

TEST(StreamToText, ConvertsFromTheAnsiCodePage) {
    ASSERT_TRUE(port::SetAnsiCodePage("windows-1252"));
    // In windows-1252 the byte FC is ü, DF is ß and 80 is the euro sign, so 7 bytes grow to 11 in
    // UTF-8.
    std::istringstream stream(
        "Gr\xFC\xDF"
        "e \x80");
    EXPECT_EQ(StreamToText(stream),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC");
    ASSERT_TRUE(port::SetAnsiCodePage(""));
    std::istringstream empty("");
    EXPECT_EQ(StreamToText(empty), "");
}

TEST(StreamToText, LogsTheTextInPieces) {
    kxtest::ScopedLog log;
    const std::string text = std::string(6000, 'x') + "\nsecond line";
    std::istringstream stream(text);
    EXPECT_EQ(StreamToText(stream), text);
    const auto texts = log.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].rfind("LOG_WRITE[File: ", 0), 0u) << texts[0];
    std::string joined;
    // Starts at 1 because entry 0 is the header with the file name, where an "x" would spoil the
    // count below.
    for (std::size_t i = 1; i < texts.size(); ++i) joined += texts[i];
    // The 6000 x's arrive in two pieces (5120 characters a piece, the header
    // counting in the first), then the second line.
    EXPECT_EQ(std::count(joined.begin(), joined.end(), 'x'), 6000);
    EXPECT_NE(joined.find("second line"), std::string::npos);
    // The header, two pieces of x's and the second line make at least four entries.
    EXPECT_GE(texts.size(), 4u);
    for (const int level : log.Levels()) EXPECT_EQ(level, LOG_DEBUG);
}
