// Documents as text: the parse-error report, indentation, the XML log
// entries, and the UTF-8 / ANSI code page conversions around XML transport.
#include <cstdint>
#include <string_view>
#include <vector>

#include "basic_log/BasicLog.h"
#include "nuf/KxException.h"
#include "nuf/xmlhelper.h"
#include "nuf/xmlhelperInternal.h"
#include "port/text/Text.h"

using port::ComPtr;
using port::XmlDocument;
using port::XmlElement;
using port::XmlNode;
using xmlhelper_detail::ThrowXmlError;

namespace {

// Longest log entry of one XML line, in bytes.
constexpr std::size_t kMaxXmlLogEntry = 4095;
// The indentation stops growing once it passes this many characters.
constexpr std::size_t kMaxIndent = 4000;

void InsertWhiteSpace(XmlDocument* document, XmlNode* parent, XmlNode* before,
                      const std::string& text) {
    ComPtr<XmlNode> node;
    HRESULT hr = document->CreateTextNode(text, node);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    hr = parent->InsertBefore(node.Get(), before, nullptr);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
}

// Indents an element and everything below it. Children come first, then
// the element itself (the order the white space is inserted in does not
// change the result, but this keeps every child list a snapshot taken before
// its own changes). Iterative, so documents built by code may be as deep as
// the parser allows.
void IndentElement(XmlDocument* document, XmlElement* top, const std::string& indent) {
    struct Frame {
        ComPtr<XmlElement> element;
        unsigned depth;
        ComPtr<port::XmlNodeList> children;
        long next = 0;
        bool hasElementChildren = false;
    };
    auto open = [](XmlElement* element, unsigned depth) {
        Frame frame{ComPtr<XmlElement>(element), depth, {}};
        const HRESULT hr = element->GetChildNodes(frame.children);
        if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
        return frame;
    };

    std::vector<Frame> stack;
    stack.push_back(open(top, 0));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const long count = frame.children ? frame.children->Length() : 0;
        if (frame.next < count) {
            ComPtr<XmlNode> child;
            const HRESULT hr = frame.children->Item(frame.next++, child);
            if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
            if (!child || child->NodeType() != port::XmlNodeType::Element) continue;
            ComPtr<XmlElement> childElement = child.As<XmlElement>();
            if (!childElement) ThrowXmlError(__FILE__, __LINE__, E_NOINTERFACE);
            frame.hasElementChildren = true;
            const unsigned childDepth = frame.depth + 1;
            stack.push_back(open(childElement.Get(), childDepth));  // frame is not used after this
            continue;
        }

        const std::string whiteSpace = IndentText(indent, frame.depth);
        ComPtr<XmlNode> parent;
        const HRESULT hr = frame.element->GetParentNode(parent);
        if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
        if (parent && parent->NodeType() == port::XmlNodeType::Element)
            InsertWhiteSpace(document, parent.Get(), frame.element.Get(), whiteSpace);
        if (frame.hasElementChildren)
            InsertWhiteSpace(document, frame.element.Get(), nullptr, whiteSpace);
        stack.pop_back();
    }
}

// The copy LogXml indents: the whole document, or an element as a document
// of its own. False when there is nothing that can be shown.
bool CopyInto(XmlNode* node, XmlDocument* copy) {
    if (!node) return false;
    void* asDocument = nullptr;
    if (SUCCEEDED(node->QueryInterface(port::IID_XmlDocument, &asDocument)) && asDocument) {
        ComPtr<XmlDocument> document =
            ComPtr<XmlDocument>::Attach(static_cast<XmlDocument*>(asDocument));
        if (FAILED(document->SaveToDocument(copy))) return false;
    } else {
        if (node->NodeType() != port::XmlNodeType::Element) return false;
        std::string xml;
        bool successful = false;
        if (FAILED(node->GetXml(xml)) || FAILED(copy->LoadXml(xml, successful)) || !successful)
            return false;
    }
    ComPtr<XmlElement> root;
    return SUCCEEDED(copy->GetDocumentElement(root)) && root;
}

// The length of the longest prefix of text of at most limit bytes that does
// not end inside a UTF-8 sequence.
std::size_t CutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut == 0 ? limit : cut;
}

}  // namespace

std::string GetParseErrorText(XmlDocument* document) {
    if (!document) return {};
    const port::XmlParseError error = document->ParseError();
    if (error.errorCode == 0) return {};
    return port::Format("%s\n\tCode = 0x%x\n\tSource = Line : %ld; Char : %ld\nText: \n%s",
                        error.reason.c_str(), static_cast<unsigned>(error.errorCode), error.line,
                        error.linePos, error.srcText.c_str());
}

std::string IndentText(const std::string& indent, unsigned depth) {
    std::string text = "\n";
    for (std::size_t repetitions = 0; repetitions < depth; ++repetitions) {
        if (indent.size() * repetitions > kMaxIndent) break;
        text += indent;
    }
    return text;
}

void IndentDocument(XmlDocument* document, const std::string& indent) {
    if (!document) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    ComPtr<XmlElement> root;
    const HRESULT hr = document->GetDocumentElement(root);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    if (!root) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    IndentElement(document, root.Get(), indent);
}

void LogXml(C_BasicLog_Log* log, int level, const std::string& header, XmlNode* node,
            const std::string& indent) {
    if (!log || !log->IsLevelEnabled(level)) return;

    ComPtr<XmlDocument> copy;
    const HRESULT hr = CoCreateCOMObject(copy, GetXmlParserList());
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    PrepareDocument(copy.Get(), nullptr);
    const bool copied = CopyInto(node, copy.Get());

    LogBlock block(level, log, "%s", header.c_str());
    if (!copied) {
        Printf(log, level, "%s", "NO VALID CONTENT !");
        return;
    }
    IndentDocument(copy.Get(), indent);
    std::string xml;
    if (FAILED(copy->GetXml(xml))) {
        Printf(log, level, "%s", "NO VALID CONTENT !");
        return;
    }

    std::string_view rest(xml);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        do {
            const std::size_t piece = CutAtCharacter(line, kMaxXmlLogEntry);
            Printf(log, level, "%s", std::string(line.substr(0, piece)).c_str());
            line.remove_prefix(piece);
        } while (!line.empty());
    }
}

void LogXml(const std::string& header, XmlNode* node) {
    try {
        LogXml(g_pBasicLog, LOG_DEBUG, header, node, kXmlLogIndent);
    } catch (CException* e) {
        // Already logged when it was made; a log entry is never worth more.
        e->Delete();
    }
}

std::string ToUtf8AnsiText(const std::string& text) {
    if (text.empty()) return {};
    return port::AnsiToUtf8(text);
}

std::string RedecodeUtf8Text(const std::string& text) {
    const std::string bytes = port::Utf8ToAnsi(text);
    const std::string decoded = port::Utf16ToUtf8(port::Utf8ToUtf16(bytes));
    return decoded.empty() ? text : decoded;
}
