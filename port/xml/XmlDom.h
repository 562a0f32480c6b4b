// The DOM parser the system works with: documents, nodes, node lists, XPath
// selection, parse errors and the XML text of a node, on libxml2.
//
// Objects are COM-style (IUnknown, counted with AddRef/Release, held in
// port::ComPtr). Ownership: a document owns all the parser's memory of its
// tree; every node or node list handed out holds a reference to its document,
// so a node stays valid (and keeps the document alive) for as long as it is
// held, even after it was removed from the tree or the document was loaded
// anew. Nodes are never freed before their document is.
//
// Text is UTF-8 in std::string everywhere (names, values, XPath, XML text);
// the XML text of a node is a string, so it is UTF-8 whatever encoding the
// declaration names.
//
// Errors: operations return HRESULTs. S_FALSE means "nothing" (no node found,
// no attribute, load not successful), E_INVALIDARG a node of another document
// or a bad argument, E_FAIL an XPath that is not valid or selects no nodes,
// E_POINTER a null argument where an object is needed.
//
// Parsing never reaches the network, never reads external entities or DTDs,
// refuses entity loops and excessive nesting (parse error), and never
// switches off the parser's size limits.
//
// Threads: a document and its nodes are used by one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "port/com/Unknown.h"

namespace port {

class XmlDocument;
class XmlElement;
class XmlNodeList;

// Node types, numbered as DOM level 1 numbers them.
enum class XmlNodeType {
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

// The outcome of the last load. errorCode 0 means the load succeeded (the
// other fields are then empty or 0).
struct XmlParseError {
    long errorCode = 0;      // see XmlErrorCode in XmlErrors.h
    std::string reason;      // the parser's message, without a trailing line feed
    long line = 0;           // 1-based line of the error
    long linePos = 0;        // 1-based character position in that line
    long filePos = 0;        // byte offset in the (decoded) input, where known
    std::string srcText;     // the text of the line (UTF-8, cut to a bounded length)
};

class XmlNode : public IUnknown {
public:
    virtual XmlNodeType NodeType() = 0;
    // "#document", "#text", "#comment", "#cdata-section", the element or
    // attribute name, the processing instruction's target.
    virtual std::string NodeName() = 0;

    // The text of the node and all its descendants (entity references
    // expanded within a bounded size: past it E_OUTOFMEMORY). Without
    // preserveWhiteSpace on the document, leading and trailing white space is
    // trimmed.
    virtual HRESULT GetText(std::string& text) = 0;
    // Replaces all children by one text node with the text (element,
    // document fragment), or sets the value (attribute, text, comment,
    // processing instruction). The text is stored as it is; it is escaped
    // when the XML text is written.
    virtual HRESULT PutText(std::string_view text) = 0;
    // The typed value as text. Without schema types every value is text, so
    // this is GetText without any trimming.
    virtual HRESULT GetTypedValueText(std::string& text) = 0;
    // The node as XML text (for a document: every top-level node, the
    // declaration first, each followed by a line feed).
    virtual HRESULT GetXml(std::string& xml) = 0;

    // XPath selection relative to this node, with the document's selection
    // namespaces. SelectSingleNode gives the first node in document order and
    // S_FALSE (out empty) when none matches.
    virtual HRESULT SelectSingleNode(std::string_view xpath, ComPtr<XmlNode>& out) = 0;
    virtual HRESULT SelectNodes(std::string_view xpath, ComPtr<XmlNodeList>& out) = 0;

    // S_FALSE with an empty out when there is none.
    virtual HRESULT GetParentNode(ComPtr<XmlNode>& out) = 0;
    virtual HRESULT GetFirstChild(ComPtr<XmlNode>& out) = 0;
    virtual HRESULT GetLastChild(ComPtr<XmlNode>& out) = 0;
    virtual HRESULT GetNextSibling(ComPtr<XmlNode>& out) = 0;
    virtual HRESULT GetPreviousSibling(ComPtr<XmlNode>& out) = 0;
    virtual HRESULT GetChildNodes(ComPtr<XmlNodeList>& out) = 0;
    // The document this node belongs to (the document itself gives S_FALSE).
    virtual HRESULT GetOwnerDocument(ComPtr<XmlDocument>& out) = 0;

    // Tree changes. The child must belong to the same document; a child that
    // is elsewhere in the tree is moved. Adjacent text nodes are never merged.
    // `out` (may be null) receives the inserted node.
    virtual HRESULT AppendChild(XmlNode* child, ComPtr<XmlNode>* out) = 0;
    // Inserts before `reference`, a child of this node; null appends.
    virtual HRESULT InsertBefore(XmlNode* child, XmlNode* reference, ComPtr<XmlNode>* out) = 0;
    // Detaches the child; it stays usable and may be inserted again.
    virtual HRESULT RemoveChild(XmlNode* child) = 0;

protected:
    ~XmlNode() = default;
};

class XmlElement : public XmlNode {
public:
    // S_FALSE and an empty value when the attribute is missing.
    virtual HRESULT GetAttribute(std::string_view name, std::string& value) = 0;
    virtual HRESULT SetAttribute(std::string_view name, std::string_view value) = 0;
    // S_FALSE when there was no such attribute.
    virtual HRESULT RemoveAttribute(std::string_view name) = 0;
    // Attaches an attribute node made by XmlDocument::CreateAttribute; one of
    // the same name is replaced (and stays usable).
    virtual HRESULT SetAttributeNode(XmlNode* attribute) = 0;
    // All descendant elements with the name ("*": all), in document order.
    virtual HRESULT GetElementsByTagName(std::string_view name, ComPtr<XmlNodeList>& out) = 0;

protected:
    ~XmlElement() = default;
};

// A fixed list of nodes (taken when it was made).
class XmlNodeList : public IUnknown {
public:
    virtual long Length() = 0;
    // S_FALSE with an empty out past the end.
    virtual HRESULT Item(long index, ComPtr<XmlNode>& out) = 0;

protected:
    ~XmlNodeList() = default;
};

// Reads up to `size` bytes into `buffer`; returns the count, 0 at the end,
// a negative value on error.
using XmlReadFunction = std::function<long(char* buffer, std::size_t size)>;

class XmlDocument : public XmlNode {
public:
    // Loading replaces the whole content. S_OK when the text was parsed,
    // S_FALSE when it was not (the document is then empty and ParseError
    // tells why), another failure for a problem that is not the text's.
    // `successful` is set in every case.
    //
    // From UTF-8 text: any encoding named in the declaration is ignored.
    virtual HRESULT LoadXml(std::string_view text, bool& successful) = 0;
    // From bytes: the byte-order mark or the declared encoding decides.
    virtual HRESULT LoadBytes(const void* data, std::size_t size, bool& successful) = 0;
    // From a stream read piece by piece; encoding as for bytes.
    virtual HRESULT LoadStream(const XmlReadFunction& read, bool& successful) = 0;
    // A deep copy of this document into `target` (as if loaded from it).
    virtual HRESULT SaveToDocument(XmlDocument* target) = 0;

    virtual XmlParseError ParseError() = 0;

    // S_FALSE with an empty out for an empty document.
    virtual HRESULT GetDocumentElement(ComPtr<XmlElement>& out) = 0;

    // New nodes belong to this document and are not in the tree until added.
    virtual HRESULT CreateElement(std::string_view name, ComPtr<XmlElement>& out) = 0;
    virtual HRESULT CreateTextNode(std::string_view text, ComPtr<XmlNode>& out) = 0;
    virtual HRESULT CreateComment(std::string_view text, ComPtr<XmlNode>& out) = 0;
    virtual HRESULT CreateAttribute(std::string_view name, ComPtr<XmlNode>& out) = 0;
    // target "xml" makes the declaration (data such as
    // "version='1.0' encoding='UTF-8'"); it is written first by GetXml.
    virtual HRESULT CreateProcessingInstruction(std::string_view target, std::string_view data,
                                                ComPtr<XmlNode>& out) = 0;

    // Loading properties. Defaults: async off, validateOnParse off,
    // resolveExternals off, preserveWhiteSpace off. Loading is always
    // synchronous; validation and resolving externals cannot be switched on
    // (E_NOTIMPL), so documents never read anything but their own input.
    virtual HRESULT PutAsync(bool on) = 0;
    virtual bool GetAsync() = 0;
    virtual HRESULT PutValidateOnParse(bool on) = 0;
    virtual bool GetValidateOnParse() = 0;
    virtual HRESULT PutResolveExternals(bool on) = 0;
    virtual bool GetResolveExternals() = 0;
    // On: white-space-only text is kept at load and text is read as it is.
    virtual HRESULT PutPreserveWhiteSpace(bool on) = 0;
    virtual bool GetPreserveWhiteSpace() = 0;

    // Named properties. Flags: "NewParser" (accepted, no effect),
    // "ProhibitDTD" (default false; true makes a document type declaration a
    // parse error). Texts: "SelectionLanguage" (only "XPath"),
    // "SelectionNamespaces" ("xmlns:a='uri' xmlns:b='uri2'", used by the
    // XPath selections). An unknown name or a wrong value: E_INVALIDARG.
    virtual HRESULT SetFlagProperty(std::string_view name, bool value) = 0;
    virtual HRESULT GetFlagProperty(std::string_view name, bool& value) = 0;
    virtual HRESULT SetTextProperty(std::string_view name, std::string_view value) = 0;
    virtual HRESULT GetTextProperty(std::string_view name, std::string& value) = 0;

protected:
    ~XmlDocument() = default;
};

// The document answers both document ids (the second names the property
// interface of the same object), an element answers the element id, every
// node the node id.
// {2933BF81-7B36-11D2-B20E-00C04F983E60}
inline constexpr IID IID_XmlDocument{0x2933BF81, 0x7B36, 0x11D2,
                                     {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF95-7B36-11D2-B20E-00C04F983E60}
inline constexpr IID IID_XmlDocument2{0x2933BF95, 0x7B36, 0x11D2,
                                      {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF86-7B36-11D2-B20E-00C04F983E60}
inline constexpr IID IID_XmlElement{0x2933BF86, 0x7B36, 0x11D2,
                                    {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {5B0F3C1E-8A2D-4E67-9C41-7D2E1A6B9F03}
inline constexpr IID IID_XmlNode{0x5B0F3C1E, 0x8A2D, 0x4E67,
                                 {0x9C, 0x41, 0x7D, 0x2E, 0x1A, 0x6B, 0x9F, 0x03}};
// {5B0F3C1F-8A2D-4E67-9C41-7D2E1A6B9F03}
inline constexpr IID IID_XmlNodeList{0x5B0F3C1F, 0x8A2D, 0x4E67,
                                     {0x9C, 0x41, 0x7D, 0x2E, 0x1A, 0x6B, 0x9F, 0x03}};

// A new, empty document of this layer (what the registry's names create);
// empty when memory runs out.
ComPtr<XmlDocument> NewXmlDocument();

}  // namespace port

KX_DECLARE_IID(port::XmlNode, port::IID_XmlNode);
KX_DECLARE_IID(port::XmlElement, port::IID_XmlElement);
KX_DECLARE_IID(port::XmlDocument, port::IID_XmlDocument);
KX_DECLARE_IID(port::XmlNodeList, port::IID_XmlNodeList);
