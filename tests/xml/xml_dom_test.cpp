#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "port/xml/XmlDom.h"
#include "port/xml/XmlErrors.h"
#include "port/xml/XmlRegistry.h"

using port::ComPtr;
using port::XmlDocument;
using port::XmlElement;
using port::XmlNode;
using port::XmlNodeList;
using namespace std::string_literals;

namespace {

// Loaded as the system prepares its documents: white space kept.
ComPtr<XmlDocument> Loaded(std::string_view text) {
    ComPtr<XmlDocument> doc = port::NewXmlDocument();
    EXPECT_EQ(doc->PutPreserveWhiteSpace(true), S_OK);
    bool ok = false;
    EXPECT_EQ(doc->LoadXml(text, ok), S_OK) << doc->ParseError().reason;
    EXPECT_TRUE(ok);
    return doc;
}

std::string Text(XmlNode* node) {
    std::string text;
    EXPECT_EQ(node->GetText(text), S_OK);
    return text;
}

std::string SelectText(XmlNode* context, std::string_view xpath) {
    ComPtr<XmlNode> node;
    if (context->SelectSingleNode(xpath, node) != S_OK) return "<none>";
    return Text(node.Get());
}

std::string Xml(XmlNode* node) {
    std::string xml;
    EXPECT_EQ(node->GetXml(xml), S_OK);
    return xml;
}

const char kReply[] =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<rsp stat=\"ok\">\n"
    "  <method>categories.list</method>\n"
    "  <result>12345</result>\n"
    "  <categories>\n"
    "    <category id=\"5\">Travel</category>\n"
    "    <category id=\"7\">Music &amp; Dance</category>\n"
    "    <category id=\"11\">Gr\xC3\xBC\xC3\x9F" "e</category>\n"
    "  </categories>\n"
    "</rsp>\n";

}  // namespace

TEST(XmlLoad, TextBytesAndStreamGiveTheSameTree) {
    const std::string utf8 = "<?xml version=\"1.0\"?><r a=\"\xC3\xA9\">caf\xC3\xA9 \xE2\x82\xAC</r>";
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">caf\xE9 \xA4</r>";
    const std::string cp1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"\xE9\">caf\xE9 \x80</r>";
    std::string utf16 = "\xFF\xFE";  // little-endian with its mark
    for (char c : std::string("<r a=\"\xE9\">caf\xE9 ")) {
        utf16 += c;
        utf16 += '\0';
    }
    utf16 += "\xAC\x20<\0/\0r\0>\0"s;
    struct Case {
        const char* name;
        std::string input;
        enum { Text, Bytes, Stream } how;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"utf-8 text", utf8, Case::Text, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"utf-8 bytes", utf8, Case::Bytes, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"iso-8859-1 bytes (currency sign at A4)", latin1, Case::Bytes, "caf\xC3\xA9 \xC2\xA4"},
        {"windows-1252 bytes (euro at 80)", cp1252, Case::Bytes, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"utf-16 bytes with mark", utf16, Case::Bytes, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"iso-8859-1 stream", latin1, Case::Stream, "caf\xC3\xA9 \xC2\xA4"},
        {"utf-8 stream", utf8, Case::Stream, "caf\xC3\xA9 \xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<XmlDocument> doc = port::NewXmlDocument();
        bool ok = false;
        HRESULT hr = E_FAIL;
        if (c.how == Case::Text) hr = doc->LoadXml(c.input, ok);
        if (c.how == Case::Bytes) hr = doc->LoadBytes(c.input.data(), c.input.size(), ok);
        if (c.how == Case::Stream) {
            std::size_t at = 0;
            // Three bytes per read, so characters are split across reads.
            hr = doc->LoadStream(
                [&](char* buffer, std::size_t size) -> long {
                    std::size_t n = std::min({size, std::size_t{3}, c.input.size() - at});
                    std::copy_n(c.input.data() + at, n, buffer);
                    at += n;
                    return static_cast<long>(n);
                },
                ok);
        }
        ASSERT_EQ(hr, S_OK) << doc->ParseError().reason;
        EXPECT_TRUE(ok);
        ComPtr<XmlElement> root;
        ASSERT_EQ(doc->GetDocumentElement(root), S_OK);
        EXPECT_EQ(Text(root.Get()), c.expected);
        std::string a;
        EXPECT_EQ(root->GetAttribute("a", a), S_OK);
        EXPECT_EQ(a, "\xC3\xA9");
    }
}

TEST(XmlLoad, TextIgnoresTheDeclaredEncodingButKeepsTheDeclaration) {
    // The text is a UTF-8 string whatever the declaration claims.
    auto doc = Loaded("<?xml version='1.0' encoding='ISO-8859-1'?><asset>h\xC3\xA9</asset>");
    ComPtr<XmlElement> root;
    ASSERT_EQ(doc->GetDocumentElement(root), S_OK);
    EXPECT_EQ(Text(root.Get()), "h\xC3\xA9");
    EXPECT_EQ(Xml(doc.Get()), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<asset>h\xC3\xA9</asset>\n");
    // Without a declaration none is invented.
    EXPECT_EQ(Xml(Loaded("<a/>").Get()), "<a/>\n");
}

TEST(XmlLoad, StreamReadFailureIsNotAParseSuccess) {
    ComPtr<XmlDocument> doc = port::NewXmlDocument();
    bool ok = true;
    int calls = 0;
    HRESULT hr = doc->LoadStream(
        [&](char* buffer, std::size_t) -> long {
            if (calls++ == 0) {
                std::copy_n("<a>", 3, buffer);
                return 3;
            }
            return -1;
        },
        ok);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(ok);
    ComPtr<XmlElement> root;
    EXPECT_EQ(doc->GetDocumentElement(root), S_FALSE);
}

TEST(XmlSelect, FormsTheRepliesUse) {
    auto doc = Loaded(kReply);
    EXPECT_EQ(SelectText(doc.Get(), "rsp/@stat"), "ok");
    EXPECT_EQ(SelectText(doc.Get(), "rsp/result"), "12345");
    EXPECT_EQ(SelectText(doc.Get(), "rsp/method"), "categories.list");
    EXPECT_EQ(SelectText(doc.Get(), "rsp/missing"), "<none>");
    EXPECT_EQ(SelectText(doc.Get(), "rsp/@missing"), "<none>");

    ComPtr<XmlNodeList> list;
    ASSERT_EQ(doc->SelectNodes("rsp/categories/category", list), S_OK);
    ASSERT_EQ(list->Length(), 3);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"5", "Travel"}, {"7", "Music & Dance"}, {"11", "Gr\xC3\xBC\xC3\x9F" "e"}};
    for (long i = 0; i < list->Length(); ++i) {
        SCOPED_TRACE(i);
        ComPtr<XmlNode> item;
        ASSERT_EQ(list->Item(i, item), S_OK);
        EXPECT_EQ(item->NodeName(), "category");
        EXPECT_EQ(SelectText(item.Get(), "@id"), expected[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(Text(item.Get()), expected[static_cast<std::size_t>(i)].second);
    }
    ComPtr<XmlNode> past;
    EXPECT_EQ(list->Item(3, past), S_FALSE);
    EXPECT_FALSE(past);

    // Relative to an inner node, "//" still searches the whole document and
    // a relative path starts at the node.
    ComPtr<XmlNode> result;
    ASSERT_EQ(doc->SelectSingleNode("rsp/result", result), S_OK);
    EXPECT_EQ(SelectText(result.Get(), "//category"), "Travel");
    EXPECT_EQ(SelectText(result.Get(), "category"), "<none>");
    EXPECT_EQ(SelectText(result.Get(), "../categories/category[2]/@id"), "7");

    ComPtr<XmlNode> attribute;
    ASSERT_EQ(doc->SelectSingleNode("rsp/@stat", attribute), S_OK);
    EXPECT_EQ(attribute->NodeType(), port::XmlNodeType::Attribute);
    EXPECT_EQ(attribute->NodeName(), "stat");
    EXPECT_EQ(Xml(attribute.Get()), "stat=\"ok\"");
}

TEST(XmlSelect, BadExpressionsFailAndEmptySelectionsAreEmpty) {
    auto doc = Loaded(kReply);
    struct Case {
        const char* xpath;
        bool fails;
    };
    for (const Case& c : std::vector<Case>{{"rsp/[", true},
                                           {"count(//category)", true},  // not a node set
                                           {"", true},
                                           {"rsp/nothing/here", false},
                                           {"//category[@id='99']", false}}) {
        SCOPED_TRACE(c.xpath);
        ComPtr<XmlNode> node;
        HRESULT single = doc->SelectSingleNode(c.xpath, node);
        ComPtr<XmlNodeList> list;
        HRESULT many = doc->SelectNodes(c.xpath, list);
        EXPECT_FALSE(node);
        if (c.fails) {
            EXPECT_TRUE(FAILED(single));
            EXPECT_TRUE(FAILED(many));
        } else {
            EXPECT_EQ(single, S_FALSE);
            ASSERT_EQ(many, S_OK);
            EXPECT_EQ(list->Length(), 0);
        }
    }
}

TEST(XmlSelect, SelectionNamespacesNamePrefixes) {
    auto doc = Loaded("<r xmlns='urn:one' xmlns:b='urn:two'><x>1</x><b:y>2</b:y></r>");
    EXPECT_EQ(SelectText(doc.Get(), "r/x"), "<none>");  // the default namespace is not empty
    ASSERT_EQ(doc->SetTextProperty("SelectionNamespaces", "xmlns:o='urn:one'  xmlns:t=\"urn:two\""), S_OK);
    EXPECT_EQ(SelectText(doc.Get(), "o:r/o:x"), "1");
    EXPECT_EQ(SelectText(doc.Get(), "o:r/t:y"), "2");
    ComPtr<XmlNode> y;
    ASSERT_EQ(doc->SelectSingleNode("o:r/t:y", y), S_OK);
    EXPECT_EQ(y->NodeName(), "b:y");
    for (const char* bad : {"xmlns:='x'", "prefix='x'", "xmlns:a=x", "xmlns:a='x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(doc->SetTextProperty("SelectionNamespaces", bad), E_INVALIDARG);
    }
    std::string value;
    ASSERT_EQ(doc->GetTextProperty("SelectionNamespaces", value), S_OK);
    EXPECT_EQ(value, "xmlns:o='urn:one'  xmlns:t=\"urn:two\"");
}

TEST(XmlBuild, MetadataDocumentAndItsText) {
    auto doc = Loaded("<?xml version='1.0' encoding='UTF-8'?><asset/>");
    ComPtr<XmlElement> root;
    ASSERT_EQ(doc->GetDocumentElement(root), S_OK);
    auto addChild = [&](XmlNode* parent, const char* name, const char* separator) {
        ComPtr<XmlNode> sep;
        EXPECT_EQ(doc->CreateTextNode(separator, sep), S_OK);
        EXPECT_EQ(parent->AppendChild(sep.Get(), nullptr), S_OK);
        ComPtr<XmlElement> element;
        EXPECT_EQ(doc->CreateElement(name, element), S_OK);
        EXPECT_EQ(parent->AppendChild(element.Get(), nullptr), S_OK);
        return element;
    };
    auto title = addChild(root.Get(), "title", "\n\t");
    ASSERT_EQ(title->PutText("A &#38; B <x>"), S_OK);
    auto description = addChild(root.Get(), "description", "\n\t");
    ASSERT_EQ(description->PutText("Fun\r\nCreated with Editor 3"), S_OK);
    auto categories = addChild(root.Get(), "categories", "\n\t");
    auto category = addChild(categories.Get(), "category", "\n\t\t");
    ASSERT_EQ(category->SetAttribute("id", "5"), S_OK);
    ComPtr<XmlNode> tail;
    ASSERT_EQ(doc->CreateTextNode("\n\t", tail), S_OK);
    ASSERT_EQ(categories->AppendChild(tail.Get(), nullptr), S_OK);
    auto tags = addChild(root.Get(), "tags", "\n\t");
    ASSERT_EQ(tags->PutText("beach,sea,Editor,3,"), S_OK);
    ComPtr<XmlNode> last;
    ASSERT_EQ(doc->CreateTextNode("\n", last), S_OK);
    ASSERT_EQ(root->AppendChild(last.Get(), nullptr), S_OK);

    EXPECT_EQ(Xml(doc.Get()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<asset>\n"
              "\t<title>A &amp;#38; B &lt;x&gt;</title>\n"
              "\t<description>Fun&#13;\nCreated with Editor 3</description>\n"
              "\t<categories>\n"
              "\t\t<category id=\"5\"/>\n"
              "\t</categories>\n"
              "\t<tags>beach,sea,Editor,3,</tags>\n"
              "</asset>\n");
    // The text reads back unescaped, and the document parses back to the same.
    EXPECT_EQ(SelectText(doc.Get(), "asset/title"), "A &#38; B <x>");
    auto again = Loaded(Xml(doc.Get()));
    EXPECT_EQ(Xml(again.Get()), Xml(doc.Get()));
    EXPECT_EQ(SelectText(again.Get(), "asset/description"), "Fun\r\nCreated with Editor 3");
}

TEST(XmlBuild, DeclarationAsProcessingInstructionIsWrittenFirst) {
    ComPtr<XmlDocument> doc = port::NewXmlDocument();
    ComPtr<XmlElement> root;
    ASSERT_EQ(doc->CreateElement("asset", root), S_OK);
    ASSERT_EQ(doc->AppendChild(root.Get(), nullptr), S_OK);
    ComPtr<XmlNode> declaration;
    ASSERT_EQ(doc->CreateProcessingInstruction("xml", "version='1.0' encoding='UTF-8'", declaration), S_OK);
    ASSERT_EQ(doc->AppendChild(declaration.Get(), nullptr), S_OK);
    EXPECT_EQ(Xml(doc.Get()), "<?xml version='1.0' encoding='UTF-8'?>\n<asset/>\n");
    // One root element only; attributes and text are no document children.
    ComPtr<XmlElement> second;
    ComPtr<XmlNode> text, attribute;
    ASSERT_EQ(doc->CreateElement("other", second), S_OK);
    ASSERT_EQ(doc->CreateTextNode("x", text), S_OK);
    ASSERT_EQ(doc->CreateAttribute("id", attribute), S_OK);
    EXPECT_TRUE(FAILED(doc->AppendChild(second.Get(), nullptr)));
    EXPECT_TRUE(FAILED(doc->AppendChild(text.Get(), nullptr)));
    EXPECT_TRUE(FAILED(root->AppendChild(attribute.Get(), nullptr)));
    // Invalid names are refused.
    for (const char* bad : {"", "1abc", "a b", "<x>"}) {
        SCOPED_TRACE(bad);
        ComPtr<XmlElement> e;
        EXPECT_EQ(doc->CreateElement(bad, e), E_INVALIDARG);
        EXPECT_EQ(root->SetAttribute(bad, "v"), E_INVALIDARG);
    }
}

TEST(XmlBuild, InsertBeforeMovesAndNeverMergesTextNodes) {
    auto doc = Loaded("<r><a/><b/></r>");
    ComPtr<XmlNode> a, b;
    ComPtr<XmlElement> root;
    ASSERT_EQ(doc->GetDocumentElement(root), S_OK);
    ASSERT_EQ(doc->SelectSingleNode("r/a", a), S_OK);
    ASSERT_EQ(doc->SelectSingleNode("r/b", b), S_OK);
    // Indentation as the log output builds it: text before an element.
    for (int i = 0; i < 2; ++i) {
        ComPtr<XmlNode> ws;
        ASSERT_EQ(doc->CreateTextNode("\n  ", ws), S_OK);
        ASSERT_EQ(root->InsertBefore(ws.Get(), b.Get(), nullptr), S_OK);
    }
    ComPtr<XmlNodeList> children;
    ASSERT_EQ(root->GetChildNodes(children), S_OK);
    EXPECT_EQ(children->Length(), 4);  // a, text, text, b
    EXPECT_EQ(Xml(root.Get()), "<r><a/>\n  \n  <b/></r>");
    // Moving an element that is already in the tree.
    ASSERT_EQ(root->InsertBefore(b.Get(), a.Get(), nullptr), S_OK);
    EXPECT_EQ(Xml(root.Get()), "<r><b/><a/>\n  \n  </r>");
    // A node cannot go into itself or its own descendant, nor before a
    // node of another parent.
    EXPECT_EQ(a->AppendChild(root.Get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(a->AppendChild(a.Get(), nullptr), E_INVALIDARG);
    ComPtr<XmlElement> c;
    ASSERT_EQ(doc->CreateElement("c", c), S_OK);
    EXPECT_EQ(a->InsertBefore(c.Get(), b.Get(), nullptr), E_INVALIDARG);
    // Nodes of another document are refused.
    auto other = Loaded("<o/>");
    ComPtr<XmlElement> foreign;
    ASSERT_EQ(other->GetDocumentElement(foreign), S_OK);
    EXPECT_EQ(root->AppendChild(foreign.Get(), nullptr), E_INVALIDARG);
}

TEST(XmlNodes, NodesOutliveTreeChangesReloadsAndTheirDocument) {
    ComPtr<XmlNode> oldChild, removed, attribute;
    ComPtr<XmlNodeList> list;
    {
        auto doc = Loaded("<r x='1'><a>old</a><b>gone</b></r>");
        ComPtr<XmlElement> root;
        ASSERT_EQ(doc->GetDocumentElement(root), S_OK);
        ASSERT_EQ(doc->SelectSingleNode("r/a/text()", oldChild), S_OK);
        ASSERT_EQ(doc->SelectSingleNode("r/@x", attribute), S_OK);
        ASSERT_EQ(doc->SelectNodes("r/*", list), S_OK);
        ComPtr<XmlNode> a;
        ASSERT_EQ(doc->SelectSingleNode("r/a", a), S_OK);
        ASSERT_EQ(a->PutText("new"), S_OK);  // replaces the held text node
        ASSERT_EQ(doc->SelectSingleNode("r/b", removed), S_OK);
        ASSERT_EQ(root->RemoveChild(removed.Get()), S_OK);
        ASSERT_EQ(root->SetAttribute("x", "2"), S_OK);  // replaces the value
        EXPECT_EQ(Xml(doc.Get()), "<r x=\"2\"><a>new</a></r>\n");
        bool ok = false;
        ASSERT_EQ(doc->LoadXml("<other/>", ok), S_OK);  // the old tree is replaced
    }
    // The document is released by its user but still held by the nodes.
    EXPECT_EQ(Text(oldChild.Get()), "old");
    EXPECT_EQ(Xml(removed.Get()), "<b>gone</b>");
    EXPECT_EQ(Text(attribute.Get()), "2");
    EXPECT_EQ(list->Length(), 2);
    ComPtr<XmlNode> first;
    ASSERT_EQ(list->Item(0, first), S_OK);
    EXPECT_EQ(Xml(first.Get()), "<a>new</a>");
    ComPtr<XmlDocument> owner;
    ASSERT_EQ(removed->GetOwnerDocument(owner), S_OK);
    ComPtr<XmlElement> root;
    ASSERT_EQ(owner->GetDocumentElement(root), S_OK);
    EXPECT_EQ(root->NodeName(), "other");
    // A node of a replaced tree cannot be put into the new one.
    EXPECT_EQ(root->AppendChild(removed.Get(), nullptr), E_INVALIDARG);
}

TEST(XmlNodes, RemovedNodesCanBeInsertedAgain) {
    auto doc = Loaded("<r><a/><b/></r>");
    ComPtr<XmlElement> root;
    ASSERT_EQ(doc->GetDocumentElement(root), S_OK);
    ComPtr<XmlNode> a;
    ASSERT_EQ(doc->SelectSingleNode("r/a", a), S_OK);
    ASSERT_EQ(root->RemoveChild(a.Get()), S_OK);
    EXPECT_EQ(root->RemoveChild(a.Get()), E_INVALIDARG);  // not a child any more
    ComPtr<XmlNode> parent;
    EXPECT_EQ(a->GetParentNode(parent), S_FALSE);
    ASSERT_EQ(root->AppendChild(a.Get(), nullptr), S_OK);
    EXPECT_EQ(Xml(root.Get()), "<r><b/><a/></r>");
    // An attribute node replaces one of the same name; the old one stays usable.
    ComPtr<XmlNode> attr;
    ASSERT_EQ(doc->CreateAttribute("id", attr), S_OK);
    ASSERT_EQ(attr->PutText("1"), S_OK);
    ASSERT_EQ(root->SetAttributeNode(attr.Get()), S_OK);
    ComPtr<XmlNode> replacement;
    ASSERT_EQ(doc->CreateAttribute("id", replacement), S_OK);
    ASSERT_EQ(replacement->PutText("2"), S_OK);
    ASSERT_EQ(root->SetAttributeNode(replacement.Get()), S_OK);
    EXPECT_EQ(Xml(root.Get()), "<r id=\"2\"><b/><a/></r>");
    EXPECT_EQ(Text(attr.Get()), "1");
    EXPECT_EQ(root->RemoveAttribute("id"), S_OK);
    EXPECT_EQ(root->RemoveAttribute("id"), S_FALSE);
    std::string value = "x";
    EXPECT_EQ(root->GetAttribute("id", value), S_FALSE);
    EXPECT_EQ(value, "");
}

TEST(XmlNodes, NamesTypesAndNavigation) {
    auto doc = Loaded("<?xml version='1.0'?><!--c--><r><![CDATA[<raw>]]>t<e/><?pi data?></r>");
    struct Case {
        const char* xpath;
        port::XmlNodeType type;
        const char* name;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {"/comment()", port::XmlNodeType::Comment, "#comment", "c"},
             {"r", port::XmlNodeType::Element, "r", "<raw>t"},
             {"r/text()[1]", port::XmlNodeType::CData, "#cdata-section", "<raw>"},
             {"r/text()[2]", port::XmlNodeType::Text, "#text", "t"},
             {"r/processing-instruction()", port::XmlNodeType::ProcessingInstruction, "pi", "data"},
             {"/processing-instruction('xml')", port::XmlNodeType::ProcessingInstruction, "xml",
              "version=\"1.0\""},
         }) {
        SCOPED_TRACE(c.xpath);
        ComPtr<XmlNode> node;
        ASSERT_EQ(doc->SelectSingleNode(c.xpath, node), S_OK);
        EXPECT_EQ(node->NodeType(), c.type);
        EXPECT_EQ(node->NodeName(), c.name);
        EXPECT_EQ(Text(node.Get()), c.text);
    }
    EXPECT_EQ(doc->NodeType(), port::XmlNodeType::Document);
    EXPECT_EQ(doc->NodeName(), "#document");
    ComPtr<XmlNode> first, next, parent;
    ASSERT_EQ(doc->GetFirstChild(first), S_OK);
    EXPECT_EQ(first->NodeName(), "xml");
    ASSERT_EQ(first->GetNextSibling(next), S_OK);
    EXPECT_EQ(next->NodeName(), "#comment");
    ASSERT_EQ(next->GetParentNode(parent), S_OK);
    EXPECT_EQ(parent.Get(), static_cast<XmlNode*>(doc.Get()));  // the same document object
    ComPtr<XmlElement> element = first.As<XmlElement>();
    EXPECT_FALSE(element);  // only elements answer the element interface
}

TEST(XmlProperties, DefaultsWhiteSpaceAndRefusedSwitches) {
    ComPtr<XmlDocument> doc = port::NewXmlDocument();
    EXPECT_FALSE(doc->GetAsync());
    EXPECT_FALSE(doc->GetValidateOnParse());
    EXPECT_FALSE(doc->GetResolveExternals());
    EXPECT_FALSE(doc->GetPreserveWhiteSpace());
    EXPECT_EQ(doc->PutValidateOnParse(true), E_NOTIMPL);
    EXPECT_EQ(doc->PutResolveExternals(true), E_NOTIMPL);
    EXPECT_EQ(doc->PutAsync(false), S_OK);
    EXPECT_EQ(doc->SetFlagProperty("NewParser", true), S_OK);
    EXPECT_EQ(doc->SetFlagProperty("ProhibitDTD", false), S_OK);
    EXPECT_EQ(doc->SetTextProperty("SelectionLanguage", "XPath"), S_OK);
    EXPECT_EQ(doc->SetTextProperty("SelectionLanguage", "XSLPattern"), E_INVALIDARG);
    EXPECT_EQ(doc->SetFlagProperty("NoSuchProperty", true), E_INVALIDARG);

    const char* text = "<r>\n  <a>  x  </a>\n</r>";
    bool ok = false;
    ASSERT_EQ(doc->LoadXml(text, ok), S_OK);
    ComPtr<XmlNodeList> children;
    ComPtr<XmlElement> root;
    ASSERT_EQ(doc->GetDocumentElement(root), S_OK);
    ASSERT_EQ(root->GetChildNodes(children), S_OK);
    EXPECT_EQ(children->Length(), 1);
    EXPECT_EQ(SelectText(doc.Get(), "r/a"), "x");
    std::string typed;
    ComPtr<XmlNode> a;
    ASSERT_EQ(doc->SelectSingleNode("r/a", a), S_OK);
    ASSERT_EQ(a->GetTypedValueText(typed), S_OK);
    EXPECT_EQ(typed, "  x  ");

    ASSERT_EQ(doc->PutPreserveWhiteSpace(true), S_OK);
    ASSERT_EQ(doc->LoadXml(text, ok), S_OK);
    ASSERT_EQ(doc->GetDocumentElement(root), S_OK);
    ASSERT_EQ(root->GetChildNodes(children), S_OK);
    EXPECT_EQ(children->Length(), 3);
    EXPECT_EQ(SelectText(doc.Get(), "r/a"), "  x  ");
    EXPECT_EQ(Xml(doc.Get()), std::string(text) + "\n");

    ASSERT_EQ(doc->SetFlagProperty("ProhibitDTD", true), S_OK);
    EXPECT_EQ(doc->LoadXml("<!DOCTYPE r><r/>", ok), S_FALSE);
    EXPECT_FALSE(ok);
}

TEST(XmlProperties, SaveToDocumentMakesAnIndependentCopy) {
    auto source = Loaded("<?xml version='1.0'?><r><a>1</a></r>");
    ComPtr<XmlDocument> copy = port::NewXmlDocument();
    ASSERT_EQ(source->SaveToDocument(copy.Get()), S_OK);
    ComPtr<XmlNode> a;
    ASSERT_EQ(copy->SelectSingleNode("r/a", a), S_OK);
    ASSERT_EQ(a->PutText("changed"), S_OK);
    EXPECT_EQ(SelectText(source.Get(), "r/a"), "1");
    EXPECT_EQ(Xml(copy.Get()), "<?xml version=\"1.0\"?>\n<r><a>changed</a></r>\n");
}

TEST(XmlRegistryNames, KnownNamesGiveDocumentsOthersFail) {
    struct Case {
        const char* progId;
        HRESULT expected;
    };
    for (const Case& c : std::vector<Case>{{"Msxml2.DOMDocument.6.0", S_OK},
                                           {"Msxml2.DOMDocument.4.0", S_OK},
                                           {"msxml2.domdocument.6.0", S_OK},
                                           {"Msxml2.DOMDocument", S_OK},
                                           {"Microsoft.XMLDOM", S_OK},
                                           {"Msxml2.DOMDocument.5.0", E_NOINTERFACE},
                                           {"Msxml2.DOMDocument.6.0 ", E_NOINTERFACE},
                                           {"", E_NOINTERFACE},
                                           {"Shell.Application", E_NOINTERFACE}}) {
        SCOPED_TRACE(c.progId);
        ComPtr<XmlDocument> doc;
        EXPECT_EQ(port::CreateDocument(c.progId, doc), c.expected);
        EXPECT_EQ(static_cast<bool>(doc), c.expected == S_OK);
        if (!doc) continue;
        bool ok = false;
        EXPECT_EQ(doc->LoadXml("<a/>", ok), S_OK);
    }
    CLSID clsid;
    ASSERT_EQ(port::XmlClassFromProgId("Microsoft.XMLDOM", clsid), S_OK);
    void* object = nullptr;
    ASSERT_EQ(port::CreateXmlInstance(clsid, port::IID_XmlDocument2, &object), S_OK);
    ComPtr<XmlDocument> doc2 = ComPtr<XmlDocument>::Attach(static_cast<XmlDocument*>(object));
    EXPECT_EQ(doc2->SetTextProperty("SelectionLanguage", "XPath"), S_OK);
    EXPECT_EQ(port::CreateXmlInstance(GUID_NULL, port::IID_XmlDocument, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(port::CreateXmlInstance(clsid, port::IID_XmlElement, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The description names the library and a dotted version of it.
    const std::string description = port::XmlParserDescription();
    EXPECT_EQ(description.rfind("libxml2 2.", 0), 0u) << description;
    EXPECT_EQ(std::count(description.begin(), description.end(), '.'), 2);
}
