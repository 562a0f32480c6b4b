// Inside the DOM layer (not for use outside port/xml): the objects behind
// XmlDom.h on libxml2.
//
// Memory: DocumentImpl owns every libxml2 structure. The current tree is
// doc_; trees replaced by a later load are kept in retired_ while node
// objects may still point into them; subtrees taken out of a tree (or made
// and never added) are listed in detached_ and freed with the document. Node
// objects hold a counted reference to their DocumentImpl, so no xmlNode is
// freed while a node object can reach it. Tree links are made by hand
// (LinkBefore), never with libxml2's xmlAddChild family, which merges and
// frees adjacent text nodes.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "port/xml/XmlDom.h"

namespace port::xmlimpl {

class DocumentImpl;

// Reached from any node object of this layer by dynamic_cast.
class NodeAccess {
public:
    virtual xmlNodePtr Raw() = 0;
    virtual DocumentImpl& Owner() = 0;

protected:
    ~NodeAccess() = default;
};

// The XmlNode operations, shared by elements/other nodes and the document.
template <class Interface>
class NodeBase : public Interface, public NodeAccess {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

    XmlNodeType NodeType() override;
    std::string NodeName() override;
    HRESULT GetText(std::string& text) override;
    HRESULT PutText(std::string_view text) override;
    HRESULT GetTypedValueText(std::string& text) override;
    HRESULT GetXml(std::string& xml) override;
    HRESULT SelectSingleNode(std::string_view xpath, ComPtr<XmlNode>& out) override;
    HRESULT SelectNodes(std::string_view xpath, ComPtr<XmlNodeList>& out) override;
    HRESULT GetParentNode(ComPtr<XmlNode>& out) override;
    HRESULT GetFirstChild(ComPtr<XmlNode>& out) override;
    HRESULT GetLastChild(ComPtr<XmlNode>& out) override;
    HRESULT GetNextSibling(ComPtr<XmlNode>& out) override;
    HRESULT GetPreviousSibling(ComPtr<XmlNode>& out) override;
    HRESULT GetChildNodes(ComPtr<XmlNodeList>& out) override;
    HRESULT GetOwnerDocument(ComPtr<XmlDocument>& out) override;
    HRESULT AppendChild(XmlNode* child, ComPtr<XmlNode>* out) override;
    HRESULT InsertBefore(XmlNode* child, XmlNode* reference, ComPtr<XmlNode>* out) override;
    HRESULT RemoveChild(XmlNode* child) override;

protected:
    NodeBase() = default;
    virtual ~NodeBase() = default;
    // Interfaces beyond the node's own, by the concrete class.
    virtual void* QueryMore(REFIID iid) = 0;

private:
    ULONG refs_ = 1;
};

// Any node but the current document: elements answer XmlElement.
class NodeImpl final : public NodeBase<XmlElement> {
public:
    NodeImpl(DocumentImpl& owner, xmlNodePtr node);

    xmlNodePtr Raw() override { return node_; }
    DocumentImpl& Owner() override;

    HRESULT GetAttribute(std::string_view name, std::string& value) override;
    HRESULT SetAttribute(std::string_view name, std::string_view value) override;
    HRESULT RemoveAttribute(std::string_view name) override;
    HRESULT SetAttributeNode(XmlNode* attribute) override;
    HRESULT GetElementsByTagName(std::string_view name, ComPtr<XmlNodeList>& out) override;

private:
    ~NodeImpl() override;
    void* QueryMore(REFIID iid) override;

    ComPtr<DocumentImpl> owner_;
    xmlNodePtr node_;
};

class DocumentImpl final : public NodeBase<XmlDocument> {
public:
    DocumentImpl();

    xmlNodePtr Raw() override { return reinterpret_cast<xmlNodePtr>(doc_); }
    DocumentImpl& Owner() override { return *this; }
    xmlDocPtr Doc() const { return doc_; }

    HRESULT LoadXml(std::string_view text, bool& successful) override;
    HRESULT LoadBytes(const void* data, std::size_t size, bool& successful) override;
    HRESULT LoadStream(const XmlReadFunction& read, bool& successful) override;
    HRESULT SaveToDocument(XmlDocument* target) override;
    XmlParseError ParseError() override { return parseError_; }
    HRESULT GetDocumentElement(ComPtr<XmlElement>& out) override;
    HRESULT CreateElement(std::string_view name, ComPtr<XmlElement>& out) override;
    HRESULT CreateTextNode(std::string_view text, ComPtr<XmlNode>& out) override;
    HRESULT CreateComment(std::string_view text, ComPtr<XmlNode>& out) override;
    HRESULT CreateAttribute(std::string_view name, ComPtr<XmlNode>& out) override;
    HRESULT CreateProcessingInstruction(std::string_view target, std::string_view data,
                                        ComPtr<XmlNode>& out) override;
    HRESULT PutAsync(bool on) override;
    bool GetAsync() override { return false; }
    HRESULT PutValidateOnParse(bool on) override;
    bool GetValidateOnParse() override { return false; }
    HRESULT PutResolveExternals(bool on) override;
    bool GetResolveExternals() override { return false; }
    HRESULT PutPreserveWhiteSpace(bool on) override;
    bool GetPreserveWhiteSpace() override { return preserveWhiteSpace_; }
    HRESULT SetFlagProperty(std::string_view name, bool value) override;
    HRESULT GetFlagProperty(std::string_view name, bool& value) override;
    HRESULT SetTextProperty(std::string_view name, std::string_view value) override;
    HRESULT GetTextProperty(std::string_view name, std::string& value) override;

    // Bookkeeping for the node objects and tree changes.
    void NodeObjectMade() { ++liveNodes_; }
    void NodeObjectGone() { --liveNodes_; }
    // A node with no parent (new, or unlinked here) that the document frees.
    void Detached(xmlNodePtr node);
    // The node was linked into a tree: no longer freed on its own.
    void Attached(xmlNodePtr node);
    // Unlinks a node from its parent and keeps it as a detached subtree.
    void Unlink(xmlNodePtr node);
    // Replaces the tree by `doc` (which this document now owns).
    void Adopt(xmlDocPtr doc);

    // Prefix/URI pairs of the "SelectionNamespaces" property.
    const std::vector<std::pair<std::string, std::string>>& SelectionNamespaces() const {
        return namespaces_;
    }

private:
    ~DocumentImpl() override;
    void* QueryMore(REFIID iid) override;
    enum class Source { Text, Bytes, Stream };
    HRESULT Load(Source source, const char* data, std::size_t size, const XmlReadFunction* read,
                 bool& successful);
    void FreeUnreachable();

    xmlDocPtr doc_ = nullptr;
    std::vector<xmlDocPtr> retired_;
    std::vector<xmlNodePtr> detached_;
    long liveNodes_ = 0;
    bool preserveWhiteSpace_ = false;
    bool prohibitDtd_ = false;
    std::string namespacesText_;
    std::vector<std::pair<std::string, std::string>> namespaces_;
    XmlParseError parseError_;
};

// A node object for `node` of `owner` (the document itself for its own
// document node); empty for kinds this layer does not show.
ComPtr<XmlNode> Wrap(DocumentImpl& owner, xmlNodePtr node);
// The libxml2 node behind a node object of this layer, or null for a
// foreign object.
NodeAccess* AccessOf(XmlNode* node);
// Links `child` (unlinked) into `parent` before `reference` (null: last).
void LinkBefore(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr reference);
// Inserts a new text child holding `text` (stored as it is).
xmlNodePtr NewText(xmlDocPtr doc, std::string_view text);
// Names as libxml2 strings (NUL-terminated copies).
inline std::string Str(std::string_view text) { return std::string(text); }
inline const xmlChar* X(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}
inline std::string FromX(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}
// "prefix:name" of an element or attribute.
std::string QualifiedName(xmlNodePtr node);
// The text of a node and its descendants, entity references expanded up to
// a bound; false when the bound was passed.
bool CollectText(xmlNodePtr node, std::string& out);
// The XML text of one node (attributes without the leading space).
std::string Serialize(xmlNodePtr node);

}  // namespace port::xmlimpl
