/*
 * Exercises the XML helpers from creating a parser to reading, changing, indenting and logging
 * documents, and converting text between code pages. The document tests build their input with
 * NewDocument or Parse, call a helper, and compare the text it returns or the whole serialised XML
 * from XmlOf. Helpers that fail by throwing run through ThrownCode, which turns the exception into
 * a result code a table can list. XmlHelperTest replaces settings, message boxes and URL opening,
 * so a test can read back what the user would have been shown. XmlLogTest adds a captured log to
 * that fixture.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "basic_log/BasicLog.h"
#include "nuf/KxApp.h"
#include "nuf/KxException.h"
#include "nuf/KxIniParser.h"
#include "nuf/xmlhelper.h"
#include "port/module/Resources.h"
#include "port/shell/UrlOpener.h"
#include "port/text/Text.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "resources/ResourceIds.h"
#include "support/ScopedLanguageLibrary.h"
#include "support/ScopedLog.h"
#include "support/TempHome.h"
#include "tests/basic_log/CaptureOut.h"

using port::ComPtr;
using port::XmlDocument;
using port::XmlElement;
using port::XmlNode;

namespace {

// The error code of the CKxNUFException a helper threw (its message in
// *message), or S_OK when it threw nothing.
HRESULT ThrownCode(const std::function<void()>& call, std::string* message = nullptr) {
    // The exception arrives as a pointer, so the handler owns it: code and message are copied out
    // before Delete, and neither may be read from e afterwards.
    try {
        call();
    } catch (CException* e) {
        auto* nuf = dynamic_cast<CKxNUFException*>(e);
        // A CException of another class gives E_FAIL - 1, a code no caller here expects, so it
        // cannot pass for S_OK or for a real E_FAIL.
        const HRESULT code = nuf ? static_cast<HRESULT>(nuf->Code()) : E_FAIL - 1;
        if (nuf && message) *message = nuf->Message();
        e->Delete();
        return code;
    }
    return S_OK;
}

// EXPECT_EQ is used because the ASSERT macros return without a value and need a void function.
// After a failed creation the test therefore goes on with whatever pointer it got.
ComPtr<XmlDocument> NewDocument() {
    ComPtr<XmlDocument> document;
    EXPECT_EQ(CoCreateCOMObject(document, kXmlParserDefault), S_OK);
    return document;
}

// PrepareDocument has to run before the load so that its settings apply to the parsed text; null
// means no selection namespaces. Text that is not well-formed makes LoadXmlFromBytes throw, and
// the document is then lost to the caller, so tests of broken input create their own.
ComPtr<XmlDocument> Parse(const std::string& text) {
    ComPtr<XmlDocument> document = NewDocument();
    PrepareDocument(document.Get(), nullptr);
    LoadXmlFromBytes(document.Get(), text.data(), text.size());
    return document;
}

std::string XmlOf(XmlNode* node) {
    std::string xml;
    EXPECT_EQ(node->GetXml(xml), S_OK);
    return xml;
}

ComPtr<XmlElement> Root(XmlDocument* document) {
    ComPtr<XmlElement> root;
    EXPECT_EQ(document->GetDocumentElement(root), S_OK);
    return root;
}

// Every helper runs in a temporary HOME (its settings profile), with the
// English texts, a scripted message box and a URL opener that only records.
class XmlHelperTest : public ::testing::Test {
protected:
    // Members are built top to bottom and destroyed in reverse. Each backend must stand before the
    // scoped object that takes it by reference, so that the scope ends while its backend still
    // exists.
    kxtest::TempHome home;
    kxtest::ScopedLanguageLibrary language{"en"};
    port::ScriptedMessageBoxBackend boxes;
    port::ScopedMessageBoxBackend scopedBoxes{boxes};
    port::RecordingUrlOpener opener;
    port::ScopedUrlOpener scopedOpener{opener};
};

// Checks the two ways a list can fail. A list without any name gives E_FAIL and tries nothing,
// while names that all fail give E_NOINTERFACE after one try each. Both show one message box and
// open one page.
TEST_F(XmlHelperTest, ParserListTriesEntriesInOrderAndReportsWhenNoneCanBeCreated) {
    struct Row {
        const char* name;
        const char* list;
        const char* downloadSetting;  // null: the default page
        HRESULT result;
        int tries;
    };
    // Empty entries are skipped and not counted: ";;Msxml2.DOMDocument.6.0;;" logs one try. The
    // second list logs two, the unknown name and then the one that works.
    const Row rows[] = {
        {"default list", kXmlParserDefault, nullptr, S_OK, 1},
        {"empty entries around one name", ";;Msxml2.DOMDocument.6.0;;", nullptr, S_OK, 1},
        {"unknown first name falls back", "Bogus.Parser.1;Msxml2.DOMDocument.4.0", nullptr, S_OK,
         2},
        {"empty list", "", nullptr, E_FAIL, 0},
        {"only separators", ";;;", nullptr, E_FAIL, 0},
        {"no name can be created", "Bogus.One;Bogus.Two", "http://127.0.0.1:9/parser",
         E_NOINTERFACE, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.Clear();
        opener.calls.clear();
        // The setting stays in the profile for the rest of the test. Rows that expect the default
        // page must therefore come before the row that writes one.
        if (row.downloadSetting)
            KxSettings().WriteProfileString(kXmlParserSection, kXmlParserDownloadKey,
                                            row.downloadSetting);
        // A new log for each row keeps the counts below from including entries of earlier rows.
        kxtest::ScopedLog log;

        ComPtr<XmlDocument> document;
        EXPECT_EQ(CoCreateCOMObject(document, row.list), row.result);
        EXPECT_EQ(static_cast<bool>(document), row.result == S_OK);
        EXPECT_EQ(log.Count("Trying '"), row.tries);
        EXPECT_EQ(
            log.Count("CoCreateCOMObject type='port::ComPtr<port::XmlDocument>' objNameList='" +
                      std::string(row.list) + "'"),
            1);
        // The result is logged once per call on success and on failure, however many names were
        // tried.
        EXPECT_EQ(log.Count("HRES=0x"), 1);
        if (row.result == S_OK) {
            EXPECT_TRUE(boxes.Boxes().empty());
            EXPECT_TRUE(opener.calls.empty());
            continue;
        }
        // ASSERT stops the test here, because the lines below index the first element and would
        // read past an empty list.
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, port::LoadMessage(IDS_XML_PARSER_MISSING));
        EXPECT_FALSE(boxes.Boxes()[0].text.empty());
        // The mask leaves only the button set, so an icon or other flags in type do not matter.
        EXPECT_EQ(boxes.Boxes()[0].type & MB_TYPEMASK, MB_OK);
        ASSERT_EQ(opener.calls.size(), 1u);
        EXPECT_EQ(opener.calls[0].url,
                  row.downloadSetting ? row.downloadSetting : kXmlParserDownloadDefault);
    }
}

TEST_F(XmlHelperTest, ParserListComesFromTheSetting) {
    EXPECT_EQ(GetXmlParserList(), kXmlParserDefault);
    KxSettings().WriteProfileString(kXmlParserSection, kXmlParserKey, "Microsoft.XMLDOM");
    EXPECT_EQ(GetXmlParserList(), "Microsoft.XMLDOM");

    // LogXml creates its copy from that list: with nothing creatable the
    // user hears of it once and the macro form throws nothing at its caller.
    KxSettings().WriteProfileString(kXmlParserSection, kXmlParserKey, "Bogus.Parser");
    // Parse passes kXmlParserDefault itself and ignores the setting, so the document can still be
    // made while LogXml, which reads the setting, finds no parser.
    ComPtr<XmlDocument> document = Parse("<r/>");
    kxtest::ScopedLog log;
    LOG_WRITE_XML(document);
    // Counted before LogXml is called directly below, so the single box belongs to the macro
    // alone.
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(log.Count("<r/>"), 0);
    // The function form lets the exception through to its caller; only the macro form swallows it.
    EXPECT_EQ(ThrownCode([&] { LogXml(g_pBasicLog, LOG_DEBUG, "h", document.Get(), "  "); }),
              E_NOINTERFACE);
}

// Fixes when the default applies: only when no node is found, the XPath is bad or the node is
// null. A node that exists but is blank or empty gives empty text, not the default.
TEST_F(XmlHelperTest, NodeTextReadersTrimDefaultAndSelectAsDocumented) {
    ComPtr<XmlDocument> document =
        Parse("<r><a>  hello  </a><blank>   </blank><empty/><n><v> 1 </v><v>2</v></n></r>");
    ComPtr<XmlNode> a;
    ASSERT_EQ(document->SelectSingleNode("/r/a", a), S_OK);

    struct Row {
        const char* name;
        std::function<std::string()> read;
        const char* expected;
    };
    // The relative row starts at a: ".." climbs to r, "//v" then finds both v elements, and the
    // first, " 1 ", is trimmed to "1". GetNodeValueText is the one reader here that keeps the
    // blanks around "hello".
    const Row rows[] = {
        {"OrDefault: missing child gives the default",
         [&] { return GetNodeTextOrDefault(document.Get(), "/r/missing", "dflt"); }, "dflt"},
        {"OrDefault: blank child gives empty text",
         [&] { return GetNodeTextOrDefault(document.Get(), "/r/blank", "dflt"); }, ""},
        {"OrDefault: empty element gives empty text",
         [&] { return GetNodeTextOrDefault(document.Get(), "/r/empty", "dflt"); }, ""},
        {"OrDefault: trims", [&] { return GetNodeTextOrDefault(document.Get(), "/r/a", "d"); },
         "hello"},
        {"OrDefault: relative to an element",
         [&] { return GetNodeTextOrDefault(a.Get(), "..//v", "d"); }, "1"},
        {"OrDefault: bad XPath gives the default",
         [&] { return GetNodeTextOrDefault(document.Get(), "/r/[[", "d"); }, "d"},
        {"OrDefault: null node gives the default",
         [&] { return GetNodeTextOrDefault(nullptr, "/r", "d"); }, "d"},
        {"Select: trims", [&] { return SelectNodeText(document.Get(), "/r/a", "d"); }, "hello"},
        {"Select: first of several", [&] { return SelectNodeText(document.Get(), "//v", "d"); },
         "1"},
        {"Select: nothing found", [&] { return SelectNodeText(document.Get(), "//nothing", "d"); },
         "d"},
        {"Select: bad XPath", [&] { return SelectNodeText(document.Get(), "//[", "d"); }, "d"},
        {"Value: not trimmed", [&] { return GetNodeValueText(a.Get(), "d"); }, "  hello  "},
        {"Value: null node", [&] { return GetNodeValueText(nullptr, "d"); }, "d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.read(), row.expected);
    }

    // The preset value shows that a null node and a missing node leave the output string
    // untouched.
    std::string text = "unchanged";
    EXPECT_EQ(GetNodeTextByXPath(nullptr, "/r", text), E_POINTER);
    EXPECT_EQ(GetNodeTextByXPath(document.Get(), "/r/missing", text), E_FAIL);
    EXPECT_EQ(text, "unchanged");
    // Only failure as such is required for a malformed XPath, not a particular code.
    EXPECT_TRUE(FAILED(GetNodeTextByXPath(document.Get(), "/r/[[", text)));
}

// An XPath name without prefix matches only elements in no namespace. The default namespace of the
// document therefore hides r and a from "/r/a", while the prefix k, bound to the same URI, reaches
// them.
TEST_F(XmlHelperTest, SelectionNamespacesOfPrepareDocumentReachTheXPath) {
    ComPtr<XmlDocument> document = NewDocument();
    PrepareDocument(document.Get(), "xmlns:k='urn:kv'");
    const std::string text = "<r xmlns='urn:kv'><a>  1 </a></r>";
    LoadXmlFromBytes(document.Get(), text.data(), text.size());
    // White space is kept by the parser, so the "1" read from "  1 " below is trimmed by the
    // reader, not lost during the load.
    EXPECT_TRUE(document->GetPreserveWhiteSpace());
    EXPECT_EQ(GetNodeTextOrDefault(document.Get(), "/k:r/k:a", "none"), "1");
    // Without the namespace the element is not found.
    EXPECT_EQ(GetNodeTextOrDefault(document.Get(), "/r/a", "none"), "none");
}

// The search covers all levels below the given element, not just its direct children. A caller
// that wants a new element although one of that name exists deeper down has to pass alwaysAdd.
TEST_F(XmlHelperTest, GetOrAddChildElementFindsAnyDescendantOrAppendsAfterTheSeparator) {
    ComPtr<XmlDocument> document = NewDocument();
    ComPtr<XmlElement> root;
    InitDocument(document.Get(), "asset", &root);
    ASSERT_TRUE(root);

    ComPtr<XmlElement> meta, title, again, deep, extra;
    GetOrAddChildElement(root.Get(), "meta", meta, false, "\n\t");
    GetOrAddChildElement(meta.Get(), "title", title, false, "\n\t\t");
    SetNodeText(title.Get(), "A & B");
    // title lies below meta, not directly below the root: still found.
    GetOrAddChildElement(root.Get(), "title", again, false, "\n\t");
    EXPECT_EQ(XmlOf(again.Get()), XmlOf(title.Get()));
    // Comparing the whole document shows that a lookup which finds its element adds neither an
    // element nor a separator.
    const std::string before = XmlOf(document.Get());
    GetOrAddChildElement(root.Get(), "meta", deep, false);
    EXPECT_EQ(XmlOf(document.Get()), before);
    // alwaysAdd makes a second one, preceded by a plain line feed.
    GetOrAddChildElement(root.Get(), "meta", extra, true);
    SetElementAttribute(extra.Get(), "kind", "x\"y");

    // A separator is written before the new child and nothing after it, which is why
    // </title></meta> and the closing </asset> follow without a break. The ampersand and the quote
    // were passed in raw and come out escaped.
    EXPECT_EQ(XmlOf(document.Get()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<asset>\n\t<meta>\n\t\t<title>A &amp; B</title></meta>\n<meta "
              "kind=\"x&quot;y\"/></asset>\n");
}

TEST_F(XmlHelperTest, InitDocumentWritesTheDeclarationWithTheEncoding) {
    // The root output may be null when the caller does not need it. The encoding argument replaces
    // the UTF-8 that the previous test gets without one.
    ComPtr<XmlDocument> document = NewDocument();
    InitDocument(document.Get(), "rsp", nullptr, "ISO-8859-1");
    EXPECT_EQ(XmlOf(document.Get()), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<rsp/>\n");
}

// The code tells the failures apart, while the message is the same general XML error for each row.
TEST_F(XmlHelperTest, FailuresThrowTheXmlErrorWithTheirCode) {
    ComPtr<XmlDocument> document = Parse("<r><a/></r>");
    ComPtr<XmlElement> root = Root(document.Get());
    ComPtr<XmlElement> out;
    const std::string bad = "<r><a></r>";
    struct Row {
        const char* name;
        std::function<void()> call;
        HRESULT code;
    };
    // Documents made inside a lambda are temporaries that live until the end of the full
    // expression, long enough for the call. A document without content gives IndentDocument the
    // same E_POINTER as a null one.
    const Row rows[] = {
        {"PrepareDocument null", [] { PrepareDocument(nullptr, nullptr); }, E_POINTER},
        {"InitDocument null", [] { InitDocument(nullptr, "r"); }, E_POINTER},
        {"InitDocument bad root name", [&] { InitDocument(NewDocument().Get(), "1 2"); }, E_FAIL},
        {"FindFirstElement null", [&] { FindFirstElement(nullptr, "a", out); }, E_POINTER},
        {"GetOrAddChildElement null", [&] { GetOrAddChildElement(nullptr, "a", out, true); },
         E_POINTER},
        {"GetOrAddChildElement bad name", [&] { GetOrAddChildElement(root.Get(), "<", out, true); },
         E_INVALIDARG},
        {"AppendTextNode null parent", [&] { AppendTextNode(document.Get(), "t", nullptr); },
         E_POINTER},
        {"SetElementAttribute null", [] { SetElementAttribute(nullptr, "a", "b"); }, E_POINTER},
        {"SetNodeText null", [] { SetNodeText(nullptr, "t"); }, E_POINTER},
        {"LoadXmlFromBytes not well-formed",
         [&] { LoadXmlFromBytes(NewDocument().Get(), bad.data(), bad.size()); }, E_FAIL},
        {"IndentDocument null", [] { IndentDocument(nullptr, "  "); }, E_POINTER},
        {"IndentDocument empty document", [&] { IndentDocument(NewDocument().Get(), "  "); },
         E_POINTER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string message;
        // If the call throws nothing, the code is S_OK and the message stays empty, so both checks
        // fail.
        EXPECT_EQ(ThrownCode(row.call, &message), row.code);
        EXPECT_EQ(message, port::LoadMessage(IDS_XML_ERROR));
    }
    // Guards the comparison in the loop: with a missing resource text, two empty strings would
    // match and prove nothing.
    EXPECT_FALSE(port::LoadMessage(IDS_XML_ERROR).empty());
}

TEST_F(XmlHelperTest, LoadXmlFromBytesHonoursTheDeclaredEncodingAndReportsParseErrors) {
    // In ISO-8859-1 the single byte E9 is U+00E9, which the reader returns as the UTF-8 pair C3
    // A9. Bytes taken as UTF-8 despite the declaration would not give this.
    ComPtr<XmlDocument> latin = Parse("<?xml version='1.0' encoding='ISO-8859-1'?><r>caf\xE9</r>");
    EXPECT_EQ(GetNodeTextOrDefault(latin.Get(), "/r", ""), "caf\xC3\xA9");
    EXPECT_EQ(GetParseErrorText(latin.Get()), "");
    EXPECT_EQ(GetParseErrorText(nullptr), "");

    // Created here and not through Parse, because the document must outlive the failed load: its
    // parse error is read from it afterwards.
    ComPtr<XmlDocument> broken = NewDocument();
    const std::string text = "<r>\n  <a></b>\n</r>";
    EXPECT_EQ(ThrownCode([&] { LoadXmlFromBytes(broken.Get(), text.data(), text.size()); }),
              E_FAIL);
    const port::XmlParseError error = broken->ParseError();
    const std::string report = GetParseErrorText(broken.Get());
    // The line number is fixed at 2, where </b> meets the open <a>. Reason, code, column and
    // source text are taken from the parser's own error, so the test pins the layout of the report
    // and not the parser's wording.
    EXPECT_EQ(report, error.reason +
                          port::Format("\n\tCode = 0x%x", static_cast<unsigned>(error.errorCode)) +
                          "\n\tSource = Line : 2; Char : " + std::to_string(error.linePos) +
                          "\nText: \n" + error.srcText);
    EXPECT_FALSE(error.reason.empty());
    // Only the leading digits are checked, so the test does not depend on which exact error the
    // parser picks.
    EXPECT_NE(report.find("Code = 0xc00ce"), std::string::npos);
}

// The indent is repeated up to depth times but stops once the length has passed 4000, which bounds
// the text for very deep trees.
TEST(XmlIndentText, LineFeedAndBoundedRepetitions) {
    struct Row {
        const char* name;
        std::string indent;
        unsigned depth;
        std::size_t expectedLength;  // without the line feed
    };
    // The limit is tested after a repetition, and 4000 itself does not count as passed. Four
    // repetitions of 1000 blanks make exactly 4000, so a fifth is added and the result is 5000,
    // not 10000.
    const Row rows[] = {
        {"four spaces at depth 3", "    ", 3, 12},
        {"depth 0", "    ", 0, 0},
        {"empty indent", "", 50, 0},
        {"tab at depth 2", "\t", 2, 2},
        // 4 x 1001 passes 4000: no further repetition after the 1001st.
        {"four spaces very deep", "    ", 5000, 4004},
        {"long indent", std::string(1000, ' '), 10, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = IndentText(row.indent, row.depth);
        // Needed before text[0] and before size() - 1, which would wrap around for an empty
        // string.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0], '\n');
        EXPECT_EQ(text.size() - 1, row.expectedLength);
        EXPECT_EQ(text.find_first_not_of(row.indent.empty() ? std::string("\n") : row.indent, 1),
                  std::string::npos);
    }
    EXPECT_EQ(IndentText("    ", 3), "\n" + std::string(12, ' '));
}

TEST_F(XmlHelperTest, IndentDocumentPutsEveryElementOnItsOwnLine) {
    ComPtr<XmlDocument> document =
        Parse("<?xml version=\"1.0\"?><r><a><b>t</b><c/></a><d>x</d></r>");
    // An element with only text stays on one line, as <b>t</b> does, since a break inside would
    // change its content. The depth sets the indent: a at depth 1 gets two blanks, b at depth 2
    // gets four.
    IndentDocument(document.Get(), "  ");
    EXPECT_EQ(XmlOf(document.Get()),
              "<?xml version=\"1.0\"?>\n"
              "<r>\n"
              "  <a>\n"
              "    <b>t</b>\n"
              "    <c/>\n"
              "  </a>\n"
              "  <d>x</d>\n"
              "</r>\n");
}

// Runs call on a thread with a small stack (256 KiB), where a walk that
// recursed once per level of a deep tree would run out of stack.
void OnSmallStack(void (*call)(void*), void* argument) {
    // The job lives on the caller's stack and the thread gets only its address. The join below
    // keeps it valid until the call has finished.
    struct Job {
        void (*call)(void*);
        void* argument;
    } job{call, argument};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // pthread_create returns 0 on success. ASSERT leaves only this function, not the test that
    // called it.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* p) -> void* {
                      auto* j = static_cast<Job*>(p);
                      j->call(j->argument);
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST_F(XmlHelperTest, IndentDocumentCopesWithTreesBuiltDeepByCode) {
    ComPtr<XmlDocument> document = NewDocument();
    ComPtr<XmlElement> root;
    InitDocument(document.Get(), "a", &root);
    // parent moves down one level per pass, so after the loop it is the deepest of 5001 nested
    // elements while root still holds the top.
    ComPtr<XmlElement> parent = root;
    for (int i = 0; i < 5000; ++i) {
        ComPtr<XmlElement> child;
        ASSERT_EQ(document->CreateElement("a", child), S_OK);
        ASSERT_EQ(parent->AppendChild(child.Get(), nullptr), S_OK);
        parent = child;
    }
    // The lambda may capture nothing, because it has to convert to a plain function pointer; the
    // document travels as the void pointer. The empty indent makes each added text a bare line
    // feed, so the 5000 levels add little text.
    OnSmallStack([](void* d) { IndentDocument(static_cast<XmlDocument*>(d), ""); }, document.Get());
    // The deepest element got its line break, and so did the root's end tag.
    ComPtr<XmlNode> before, last;
    ASSERT_EQ(parent->GetPreviousSibling(before), S_OK);
    EXPECT_EQ(GetNodeValueText(before.Get(), "none"), "\n");
    ASSERT_EQ(root->GetLastChild(last), S_OK);
    EXPECT_EQ(last->NodeType(), port::XmlNodeType::Text);
    EXPECT_EQ(GetNodeValueText(last.Get(), "none"), "\n");
}

class XmlLogTest : public XmlHelperTest {
protected:
    // out must be declared before log, which keeps its address: it is built first and destroyed
    // last.
    CaptureOut out{LOG_DEBUG, 0};
    C_BasicLog_Log log{&out};

    std::vector<std::string> Lines() const { return out.lines; }
};

TEST_F(XmlLogTest, LogXmlWritesTheIndentedCopyLineByLineInsideTheBlock) {
    ComPtr<XmlDocument> document = Parse(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rsp status=\"ok\"><method>version</method>"
        "<result><v>2</v></result></rsp>");
    const std::string before = XmlOf(document.Get());

    // The source text has no line breaks of its own, so each line expected below comes from the
    // indentation LogXml applies to its copy. The header stands one tab deep and the content two.
    LogXml(&log, LOG_DEBUG, "reply", document.Get(), kXmlLogIndent);
    const std::vector<std::string> expected = {
        "\treply",
        "\t\t<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "\t\t<rsp status=\"ok\">",
        "\t\t    <method>version</method>",
        "\t\t    <result>",
        "\t\t        <v>2</v>",
        "\t\t    </result>",
        "\t\t</rsp>",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(XmlOf(document.Get()), before) << "the logged document itself must not change";
    // Depth 0 shows that the block LogXml opened has been closed again.
    EXPECT_EQ(log.Depth(), 0u);

    // An element is logged as a document of its own.
    out.lines.clear();
    ComPtr<XmlNode> result;
    ASSERT_EQ(document->SelectSingleNode("/rsp/result", result), S_OK);
    // The copy of an element has no XML declaration, and its indentation starts again at zero.
    LogXml(&log, LOG_DEBUG, "part", result.Get(), kXmlLogIndent);
    const std::vector<std::string> part = {"\tpart", "\t\t<result>", "\t\t    <v>2</v>",
                                           "\t\t</result>"};
    EXPECT_EQ(Lines(), part);
}

TEST_F(XmlLogTest, LongLinesAreCutIntoEntriesOf4095Bytes) {
    // 9000 characters of text, with a two-byte character across the first cut.
    std::string text(4091, 'x');
    text += "\xC3\xA9";  // bytes 4094 and 4095 of the line "<a>..."
    text += std::string(9000 - text.size(), 'y');
    ComPtr<XmlDocument> document = Parse("<a>" + text + "</a>");
    LogXml(&log, LOG_DEBUG, "long", document.Get(), kXmlLogIndent);

    std::string joined;
    ASSERT_GE(out.lines.size(), 4u);
    // Entry 0 is the header. substr(2) removes the two tabs of the block depth, which do not count
    // towards the 4095 bytes.
    for (std::size_t i = 1; i < out.lines.size(); ++i) {
        const std::string entry = out.lines[i].substr(2);
        EXPECT_LE(entry.size(), 4095u);
        // Half a character does not survive the way to UTF-16 and back, so an entry that changes
        // was cut in the wrong place.
        EXPECT_EQ(port::Utf16ToUtf8(port::Utf8ToUtf16(entry)), entry)
            << "entry " << i << " splits a character";
        joined += entry;
    }
    EXPECT_EQ(joined, "<a>" + text + "</a>");
    // The line has 3 + 9000 + 4 = 9007 bytes: 4094, 4095 and 818 make three entries after the
    // header.
    EXPECT_EQ(out.lines.size(), 1u + 3u);
}

TEST_F(XmlLogTest, NodesThatCannotBeCopiedWriteNoValidContent) {
    ComPtr<XmlDocument> empty = NewDocument();
    ComPtr<XmlDocument> document = Parse("<r>t</r>");
    ComPtr<XmlNode> text;
    ASSERT_EQ(document->SelectSingleNode("/r/text()", text), S_OK);
    struct Row {
        const char* name;
        XmlNode* node;
    };
    // The rows hold plain pointers, so the smart pointers above must stay alive through the loop.
    const Row rows[] = {
        {"null", nullptr}, {"never loaded", empty.Get()}, {"a text node", text.Get()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        out.lines.clear();
        LogXml(&log, LOG_DEBUG, "hdr", row.node, "  ");
        // The outer parentheses are needed: the preprocessor would otherwise split the macro
        // argument at the commas inside the braces.
        EXPECT_EQ(Lines(), (std::vector<std::string>{"\thdr", "\t\tNO VALID CONTENT !"}));
    }
}

TEST_F(XmlHelperTest, LogWriteXmlUsesTheModuleLogAtTheDebugLevel) {
    ComPtr<XmlDocument> document = Parse("<r><a/></r>");
    {
        kxtest::ScopedLog debug(LOG_DEBUG);
        LOG_WRITE_XML(document);
        // The parser's creation is logged first, then the block.
        const std::vector<std::string> texts = debug.Texts();
        std::size_t header = 0;
        while (header < texts.size() && texts[header].rfind("LOG_WRITE_XML[File: ", 0) != 0)
            ++header;
        // The header must be followed by at least three entries, one for each line of the indented
        // document, before the lines below index from the end.
        ASSERT_LT(header + 3, texts.size());
        EXPECT_NE(texts[header].find("xmlhelper_test.cpp Line: "), std::string::npos);
        EXPECT_EQ(texts[texts.size() - 3], "<r>");
        EXPECT_EQ(debug.Count("<r>"), 1);
        EXPECT_EQ(debug.Count("    <a/>"), 1);
        EXPECT_EQ(debug.Count("</r>"), 1);
    }
    {
        // Below the debug level nothing is written, not even the header.
        kxtest::ScopedLog info(LOG_INFO);
        LOG_WRITE_XML(document);
        EXPECT_TRUE(info.Texts().empty());
    }
}

class AnsiCodePageScope {
public:
    // A constructor cannot use ASSERT, so the result is kept in ok for the test to check. The
    // destructor does not bring back the page set before, so these scopes must not be nested.
    explicit AnsiCodePageScope(const std::string& name) { ok = port::SetAnsiCodePage(name); }
    ~AnsiCodePageScope() { port::SetAnsiCodePage(""); }
    bool ok = false;
};

TEST(XmlTextConversion, Utf8AnsiTextAndBack) {
    struct Row {
        const char* name;
        const char* codePage;
        std::string text;
        std::string ansiText;  // ToUtf8AnsiText(text)
    };
    // The umlaut literal is split before "e" because a hex escape takes in all hex digits that
    // follow, and "e" is one.
    const Row rows[] = {
        {"empty, UTF-8", "UTF-8", "", ""},
        {"ASCII, UTF-8", "UTF-8", "abc", "abc"},
        {"umlaut, UTF-8 code page is the identity", "UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"empty, windows-1252", "windows-1252", "", ""},
        {"ASCII, windows-1252", "windows-1252", "abc", "abc"},
        // U+00E9 is C3 A9: two characters, "Ã" and "©".
        {"e acute, windows-1252", "windows-1252", "\xC3\xA9", "\xC3\x83\xC2\xA9"},
        // U+20AC is E2 82 AC: "â", "‚" and "¬".
        {"euro, windows-1252", "windows-1252", "\xE2\x82\xAC", "\xC3\xA2\xE2\x80\x9A\xC2\xAC"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AnsiCodePageScope codePage(row.codePage);
        ASSERT_TRUE(codePage.ok);
        // Each UTF-8 byte is read as one character of the code page and encoded again. In the euro
        // row, byte 82 becomes U+201A and then E2 80 9A, which needs the windows-1252 table and
        // not a plain copy of the byte value.
        EXPECT_EQ(ToUtf8AnsiText(row.text), row.ansiText);
        EXPECT_EQ(RedecodeUtf8Text(row.ansiText), row.text);
    }
    // Text that is no UTF-8 once turned into bytes is repaired, not dropped.
    AnsiCodePageScope codePage("windows-1252");
    // The text is U+00E9, which becomes the single byte E9. That byte starts a longer sequence
    // that never comes, so the result is U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(RedecodeUtf8Text("\xC3\xA9"), "\xEF\xBF\xBD");
}

}  // namespace
