// Node operations of the DOM layer: names, text, XML text, XPath selection,
// navigation and tree changes, shared by the document and all other nodes.
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <memory>

#include "port/xml/XmlImpl.h"

namespace port::xmlimpl {
namespace {

// Text gathered by CollectText stops here: a document whose entities would
// expand past it is not read as text (protects against expansion bombs that
// slip past the parser's own checks).
constexpr std::size_t kMaxTextBytes = 64u * 1024u * 1024u;
// References at depths 0 to 39 are expanded; a reference nested one level deeper marks the whole
// read as over the bound.
constexpr int kMaxEntityNesting = 40;

// A fixed snapshot of raw node pointers, wrapped one at a time as Item is called, so later tree
// changes do not alter its length or order. The counted owner_ reference keeps the document, and
// with it the nodes, in existence for as long as the list is.
class NodeListImpl final : public XmlNodeList {
public:
    NodeListImpl(DocumentImpl& owner, std::vector<xmlNodePtr> nodes)
        : owner_(&owner), nodes_(std::move(nodes)) {
        owner.NodeObjectMade();  // the list points into the tree, like a node
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_XmlNodeList) {
            *object = static_cast<XmlNodeList*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is copied first because refs_ no longer exists once delete has run.
        ULONG c = --refs_;
        if (c == 0) delete this;
        return c;
    }
    long Length() override { return static_cast<long>(nodes_.size()); }
    HRESULT Item(long index, ComPtr<XmlNode>& out) override {
        out.Reset();
        // Out of range is not a failure: with three nodes, indexes 0 to 2 give a node, while -1
        // and 3 give S_FALSE and an empty result.
        if (index < 0 || index >= Length()) return S_FALSE;
        out = Wrap(*owner_, nodes_[static_cast<std::size_t>(index)]);
        return out ? S_OK : S_FALSE;
    }

private:
    // The body runs before the members are destroyed, so owner_ still holds the document when the
    // count is lowered.
    ~NodeListImpl() { owner_->NodeObjectGone(); }
    // Starts at the creator's own reference, which MakeList hands to Attach without another
    // AddRef.
    ULONG refs_ = 1;
    ComPtr<DocumentImpl> owner_;
    std::vector<xmlNodePtr> nodes_;
};

ComPtr<XmlNodeList> MakeList(DocumentImpl& owner, std::vector<xmlNodePtr> nodes) {
    return ComPtr<XmlNodeList>::Attach(new NodeListImpl(owner, std::move(nodes)));
}

// The filter used by Wrap, Select and GetChildNodes. Kinds outside the list, such as entity and
// notation declarations, never become node objects through them.
bool Shown(xmlNodePtr node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE:
        case XML_DTD_NODE:
            return true;
        default:
            return false;
    }
}

// Child nodes this layer shows (declarations inside a DTD are not shown).
bool HasShownChildren(xmlNodePtr node) {
    // In libxml2 the children link of an entity reference leads to the entity's declaration, not
    // to nodes of the tree, so navigation must not follow it.
    return node->type != XML_DTD_NODE && node->type != XML_ENTITY_REF_NODE;
}

// Declared ahead because CollectInto and CollectEntity call each other: an entity's content may
// hold further references.
void CollectInto(xmlNodePtr node, std::string& out, bool& over, int entityDepth);

// Appends the replacement text of one entity reference. Going too deep sets `over`, which also
// ends every walk further up; an undeclared entity just adds nothing.
void CollectEntity(xmlNodePtr ref, std::string& out, bool& over, int entityDepth) {
    if (entityDepth >= kMaxEntityNesting) {
        over = true;
        return;
    }
    xmlEntityPtr entity = ref->doc ? xmlGetDocEntity(ref->doc, ref->name) : nullptr;
    if (!entity) return;
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY &&
        entity->etype != XML_INTERNAL_PREDEFINED_ENTITY)
        return;  // external entities are never read
    if (entity->children) {
        // CollectInto covers one node and its subtree, so each top-level node of the entity's
        // content needs its own call. The depth grows only here, which makes it count nested
        // entities and not nested elements.
        for (xmlNodePtr c = entity->children; c && !over; c = c->next)
            CollectInto(c, out, over, entityDepth + 1);
    } else if (entity->content) {
        out += reinterpret_cast<const char*>(entity->content);
    }
    // Checked after appending, so the string can pass the bound by the last piece added. Exactly
    // 67108864 bytes are still accepted.
    if (out.size() > kMaxTextBytes) over = true;
}

// Depth-first walk without recursion over the tree (trees built by code may
// be deeper than anything the parser accepts); entity content recurses with
// its own bound.
void CollectInto(xmlNodePtr root, std::string& out, bool& over, int entityDepth) {
    xmlNodePtr node = root;
    while (node && !over) {
        bool descend = false;
        switch (node->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (node->content) out += reinterpret_cast<const char*>(node->content);
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                // A comment or processing instruction counts only when it is the node asked for:
                // the text of <a>x<!--y-->z</a> is "xz", but the comment itself gives "y".
                if (node == root && node->content)
                    out += reinterpret_cast<const char*>(node->content);
                break;
            case XML_ENTITY_REF_NODE:
                CollectEntity(node, out, over, entityDepth);
                break;
            case XML_ELEMENT_NODE:
            case XML_ATTRIBUTE_NODE:
            case XML_DOCUMENT_NODE:
            case XML_HTML_DOCUMENT_NODE:
            case XML_DOCUMENT_FRAG_NODE:
                // An attribute keeps its value as child nodes, so it is walked like an element.
                descend = node->children != nullptr;
                break;
            default:
                break;
        }
        if (out.size() > kMaxTextBytes) over = true;
        if (descend) {
            node = node->children;
            continue;
        }
        while (node && node != root && !node->next) node = node->parent;
        // The climb ends at the root without looking at the root's own siblings. For
        // <a><b>1</b><c>2</c></a> the walk goes a, b, "1", climbs to b, moves to c, "2", climbs to
        // a and stops with "12".
        if (!node || node == root) break;
        node = node->next;
    }
}

// A node object's DocumentImpl and libxml2 node, checked to be this layer's.
struct Resolved {
    // Both pointers are borrowed: they hold only while the node object they came from is kept.
    DocumentImpl* owner = nullptr;
    xmlNodePtr node = nullptr;
};
// A null or foreign object gives a null owner, which callers must test before they use the node.
Resolved Resolve(XmlNode* node) {
    NodeAccess* access = AccessOf(node);
    if (!access) return {};
    return {&access->Owner(), access->Raw()};
}

bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
    for (xmlNodePtr n = node; n; n = n->parent)
        if (n == candidate) return true;
    return false;
}

bool IsDocumentNode(xmlNodePtr node) {
    return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

// Error sink for XPath: the expression's fault is the result, not output.
void IgnoreXPathError(void*, xmlErrorPtr) {}

// Evaluates the expression relative to `context`; only node sets succeed.
HRESULT Select(DocumentImpl& owner, xmlNodePtr context, std::string_view xpath,
               std::vector<xmlNodePtr>& nodes) {
    nodes.clear();
    // The expression is passed on as a NUL-terminated string, so an embedded NUL would silently
    // cut it short.
    if (xpath.empty() || xpath.find('\0') != std::string_view::npos) return E_INVALIDARG;
    // libxml2 document structures begin with the same link fields as nodes, which is what makes
    // this cast, and walking a document's children as a node, work.
    xmlDocPtr doc = IsDocumentNode(context) ? reinterpret_cast<xmlDocPtr>(context) : context->doc;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc),
                                                                         xmlXPathFreeContext);
    if (!ctx) return E_OUTOFMEMORY;
    ctx->error = IgnoreXPathError;
    // Relative paths start at this node; a path beginning with "/" still starts at the top of the
    // tree.
    ctx->node = context;
    // Only these prefixes are known to the expression, not those declared in the document. An
    // unprefixed name matches only elements in no namespace, so elements under a default namespace
    // need a prefix registered here.
    for (const auto& [prefix, uri] : owner.SelectionNamespaces())
        if (xmlXPathRegisterNs(ctx.get(), X(prefix), X(uri)) != 0) return E_FAIL;
    const std::string expression(xpath);
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(X(expression), ctx.get()), xmlXPathFreeObject);
    // A null result means the expression did not parse or evaluate. A valid one of another type,
    // such as count(a) giving a number, is refused too.
    if (!result || result->type != XPATH_NODESET) return E_FAIL;
    // An empty node set may come with a null nodesetval; that is success with no nodes.
    if (xmlNodeSetPtr set = result->nodesetval) {
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // Namespace results are xmlNs records behind an xmlNode pointer, so their type is
            // tested before anything else is read.
            if (n && n->type != XML_NAMESPACE_DECL && Shown(n)) nodes.push_back(n);
        }
    }
    return S_OK;
}

// Swaps all children for at most one text node. The old children are unlinked and kept by the
// document, so node objects pointing at them stay usable. The loop ends because each Unlink makes
// the next child the first. Empty text leaves no child at all.
HRESULT ReplaceChildrenWithText(DocumentImpl& owner, xmlNodePtr node, std::string_view text) {
    while (xmlNodePtr child = node->children) owner.Unlink(child);
    if (text.empty()) return S_OK;
    xmlNodePtr t = NewText(node->doc, text);
    if (!t) return E_OUTOFMEMORY;
    LinkBefore(node, t, nullptr);
    return S_OK;
}

// What may be inserted where (as the DOM allows).
HRESULT CheckInsertion(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr reference) {
    switch (child->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
            break;
        default:
            return E_INVALIDARG;  // attributes, documents, type declarations
    }
    // Having the same owner is not enough: after another load, nodes of the earlier tree still
    // belong to this DocumentImpl but carry a different xmlDoc, and must not be mixed into the
    // current tree.
    if (child->doc != parent->doc && !(IsDocumentNode(parent) &&
                                       child->doc == reinterpret_cast<xmlDocPtr>(parent)))
        return E_INVALIDARG;
    // Only a node with children can be an ancestor of the new parent: leaves
    // (the usual case when a tree is built) skip the walk up.
    if (child == parent || (child->children && IsAncestorOrSelf(child, parent))) return E_INVALIDARG;
    if (reference && reference->parent != parent) return E_INVALIDARG;
    switch (parent->type) {
        case XML_ELEMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE:
            return S_OK;
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
            if (child->type == XML_PI_NODE || child->type == XML_COMMENT_NODE) return S_OK;
            if (child->type != XML_ELEMENT_NODE) return E_FAIL;
            // The child itself is skipped so that the present root can be moved within the
            // document, for example in front of a comment.
            for (xmlNodePtr c = parent->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && c != child) return E_FAIL;  // one root
            return S_OK;
        default:
            return E_FAIL;  // text, comments, attributes hold no children here
    }
}

}  // namespace

// A cast across the object: XmlNode and NodeAccess are separate bases of NodeBase, so only the
// run-time type leads from one to the other. Another implementation of XmlNode gives null.
NodeAccess* AccessOf(XmlNode* node) { return node ? dynamic_cast<NodeAccess*>(node) : nullptr; }

// Sets links only and checks nothing. The child must already be out of any list, the reference
// must be a child of `parent`, and child->doc is left as it is. Inserting B before C in A, C sets
// B's links to A and C, then A's next and C's prev to B; parent->last changes only when appending.
void LinkBefore(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr reference) {
    child->parent = parent;
    if (reference == nullptr) {
        child->prev = parent->last;
        child->next = nullptr;
        if (parent->last)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    } else {
        child->next = reference;
        child->prev = reference->prev;
        if (reference->prev)
            reference->prev->next = child;
        else
            parent->children = child;
        reference->prev = child;
    }
}

xmlNodePtr NewText(xmlDocPtr doc, std::string_view text) {
    // libxml2 takes the length as an int, so anything above 2147483647 bytes gives null, which
    // callers report as out of memory.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    return xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(text.data()),
                            static_cast<int>(text.size()));
}

std::string QualifiedName(xmlNodePtr node) {
    std::string name = FromX(node->name);
    // An element in a default namespace has a namespace without a prefix and keeps its bare name.
    if (node->ns && node->ns->prefix) return FromX(node->ns->prefix) + ":" + name;
    return name;
}

bool CollectText(xmlNodePtr node, std::string& out) {
    out.clear();
    bool over = false;
    CollectInto(node, out, over, 0);
    // Callers never see a partial text: past the bound the result is false and an empty string.
    if (over) out.clear();
    return !over;
}

std::string Serialize(xmlNodePtr node) {
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
    if (!buffer) return {};
    // No formatting option is set, so no indentation is added. XML syntax is forced even for a
    // tree of the HTML kind.
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (!save) return {};
    xmlSaveTree(save, node);
    // Closing flushes pending output into the buffer, so the content can be read only after this;
    // the buffer itself remains ours to free.
    xmlSaveClose(save);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
    // libxml2 writes an attribute with its separating blank, as in ` id="7"`; this leaves
    // `id="7"`.
    if (node->type == XML_ATTRIBUTE_NODE && !text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// The current document comes back as itself. Every other node gets a new object on each call, so
// two objects may stand for one node: compare Raw() pointers, not objects. The document node of a
// replaced tree differs from owner.Raw() and is wrapped like an ordinary node.
ComPtr<XmlNode> Wrap(DocumentImpl& owner, xmlNodePtr node) {
    if (!node || !Shown(node)) return {};
    if (node == owner.Raw()) return ComPtr<XmlNode>(static_cast<XmlNode*>(&owner));
    return ComPtr<XmlNode>::Attach(new NodeImpl(owner, node));
}

// ---- NodeBase ---------------------------------------------------------

template <class Interface>
HRESULT NodeBase<Interface>::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    void* found = nullptr;
    // IUnknown is answered with the same pointer as XmlNode, so repeated queries on one object
    // agree on its identity.
    if (iid == IID_IUnknown || iid == IID_XmlNode)
        found = static_cast<XmlNode*>(this);
    else
        found = QueryMore(iid);
    *object = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

template <class Interface>
ULONG NodeBase<Interface>::Release() {
    ULONG c = --refs_;
    if (c == 0) delete this;
    return c;
}

template <class Interface>
XmlNodeType NodeBase<Interface>::NodeType() {
    switch (Raw()->type) {
        case XML_ELEMENT_NODE: return XmlNodeType::Element;
        case XML_ATTRIBUTE_NODE: return XmlNodeType::Attribute;
        case XML_TEXT_NODE: return XmlNodeType::Text;
        case XML_CDATA_SECTION_NODE: return XmlNodeType::CData;
        case XML_ENTITY_REF_NODE: return XmlNodeType::EntityReference;
        case XML_ENTITY_NODE: return XmlNodeType::Entity;
        case XML_PI_NODE: return XmlNodeType::ProcessingInstruction;
        case XML_COMMENT_NODE: return XmlNodeType::Comment;
        case XML_DOCUMENT_FRAG_NODE: return XmlNodeType::DocumentFragment;
        case XML_DTD_NODE:
        case XML_DOCUMENT_TYPE_NODE: return XmlNodeType::DocumentType;
        case XML_NOTATION_NODE: return XmlNodeType::Notation;
        // Covers both document kinds and any type without a case above.
        default: return XmlNodeType::Document;
    }
}

template <class Interface>
std::string NodeBase<Interface>::NodeName() {
    xmlNodePtr node = Raw();
    switch (node->type) {
        case XML_TEXT_NODE: return "#text";
        case XML_CDATA_SECTION_NODE: return "#cdata-section";
        case XML_COMMENT_NODE: return "#comment";
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE: return "#document";
        case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
        default: return QualifiedName(node);
    }
}

template <class Interface>
HRESULT NodeBase<Interface>::GetText(std::string& text) {
    // Passing the size bound is reported as out of memory, with the text left empty.
    if (!CollectText(Raw(), text)) return E_OUTOFMEMORY;
    // Without the preserve flag, whitespace is trimmed at both ends and kept inside: "  a b\n" has
    // first = 2, is cut after index 4, then loses two characters, giving "a b". The flag is read
    // on each call, so changing it also affects nodes obtained earlier.
    if (!Owner().GetPreserveWhiteSpace()) {
        const char* ws = " \t\r\n";
        auto first = text.find_first_not_of(ws);
        if (first == std::string::npos) {
            text.clear();
        } else {
            text.erase(text.find_last_not_of(ws) + 1);
            text.erase(0, first);
        }
    }
    return S_OK;
}

template <class Interface>
HRESULT NodeBase<Interface>::GetTypedValueText(std::string& text) {
    // The same text as GetText but never trimmed, whatever the whitespace flag says.
    return CollectText(Raw(), text) ? S_OK : E_OUTOFMEMORY;
}

template <class Interface>
HRESULT NodeBase<Interface>::PutText(std::string_view text) {
    xmlNodePtr node = Raw();
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_FRAG_NODE:
            // xmlNodeSetContent is not used for these kinds: it would parse entity references in
            // the text and free the old children, which node objects may still point to.
            return ReplaceChildrenWithText(Owner(), node, text);
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE: {
            // The view need not end in NUL and xmlNodeSetContent reads up to one, hence the copy.
            // For these leaf kinds it stores the text without parsing it.
            const std::string value(text);
            xmlNodeSetContent(node, X(value));
            return S_OK;
        }
        default:
            return E_FAIL;
    }
}

template <class Interface>
HRESULT NodeBase<Interface>::GetXml(std::string& xml) {
    xml.clear();
    xmlNodePtr node = Raw();
    if (!IsDocumentNode(node)) {
        xml = Serialize(node);
        return S_OK;
    }
    // The declaration goes first, then every other top-level node.
    xmlNodePtr declaration = nullptr;
    // The declaration can sit anywhere among the top-level nodes as a processing instruction named
    // "xml". With a comment, the declaration and a root in that order, the output is declaration,
    // comment, root, each followed by a newline.
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type == XML_PI_NODE && c->name && std::strcmp(reinterpret_cast<const char*>(c->name), "xml") == 0) {
            declaration = c;
            break;
        }
    if (declaration) xml += Serialize(declaration) + "\n";
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c != declaration) xml += Serialize(c) + "\n";
    return S_OK;
}

template <class Interface>
HRESULT NodeBase<Interface>::SelectSingleNode(std::string_view xpath, ComPtr<XmlNode>& out) {
    out.Reset();
    std::vector<xmlNodePtr> nodes;
    HRESULT hr = Select(Owner(), Raw(), xpath, nodes);
    if (FAILED(hr)) return hr;
    // No match is S_FALSE, which FAILED does not catch; callers must test `out` or the exact
    // result.
    if (nodes.empty()) return S_FALSE;
    out = Wrap(Owner(), nodes.front());
    return S_OK;
}

template <class Interface>
HRESULT NodeBase<Interface>::SelectNodes(std::string_view xpath, ComPtr<XmlNodeList>& out) {
    out.Reset();
    std::vector<xmlNodePtr> nodes;
    HRESULT hr = Select(Owner(), Raw(), xpath, nodes);
    if (FAILED(hr)) return hr;
    // No match still gives a list, of length 0, with S_OK.
    out = MakeList(Owner(), std::move(nodes));
    return S_OK;
}

template <class Interface>
HRESULT NodeBase<Interface>::GetParentNode(ComPtr<XmlNode>& out) {
    // The parent of a top-level node of the current tree is the document, which Wrap returns as
    // the document object. A detached node has none and gives S_FALSE.
    xmlNodePtr node = Raw();
    // An attribute has no parent node in the DOM; its element is not one.
    out = node->type == XML_ATTRIBUTE_NODE ? ComPtr<XmlNode>() : Wrap(Owner(), node->parent);
    return out ? S_OK : S_FALSE;
}

template <class Interface>
HRESULT NodeBase<Interface>::GetFirstChild(ComPtr<XmlNode>& out) {
    xmlNodePtr node = Raw();
    out = HasShownChildren(node) ? Wrap(Owner(), node->children) : ComPtr<XmlNode>();
    return out ? S_OK : S_FALSE;
}

template <class Interface>
HRESULT NodeBase<Interface>::GetLastChild(ComPtr<XmlNode>& out) {
    xmlNodePtr node = Raw();
    out = HasShownChildren(node) ? Wrap(Owner(), node->last) : ComPtr<XmlNode>();
    return out ? S_OK : S_FALSE;
}

template <class Interface>
HRESULT NodeBase<Interface>::GetNextSibling(ComPtr<XmlNode>& out) {
    xmlNodePtr node = Raw();
    // libxml2 chains an element's attributes through next and prev, so without this test an
    // attribute would show the other attributes as siblings.
    out = node->type == XML_ATTRIBUTE_NODE ? ComPtr<XmlNode>() : Wrap(Owner(), node->next);
    return out ? S_OK : S_FALSE;
}

template <class Interface>
HRESULT NodeBase<Interface>::GetPreviousSibling(ComPtr<XmlNode>& out) {
    xmlNodePtr node = Raw();
    out = node->type == XML_ATTRIBUTE_NODE ? ComPtr<XmlNode>() : Wrap(Owner(), node->prev);
    return out ? S_OK : S_FALSE;
}

template <class Interface>
HRESULT NodeBase<Interface>::GetChildNodes(ComPtr<XmlNodeList>& out) {
    std::vector<xmlNodePtr> nodes;
    xmlNodePtr node = Raw();
    if (HasShownChildren(node))
        for (xmlNodePtr c = node->children; c; c = c->next)
            if (Shown(c)) nodes.push_back(c);
    out = MakeList(Owner(), std::move(nodes));
    return S_OK;
}

template <class Interface>
HRESULT NodeBase<Interface>::GetOwnerDocument(ComPtr<XmlDocument>& out) {
    out.Reset();
    DocumentImpl& owner = Owner();
    // Both sides are converted to XmlNode so that the addresses can be compared. The document has
    // no owner document.
    if (static_cast<XmlNode*>(&owner) == static_cast<XmlNode*>(this)) return S_FALSE;
    out = ComPtr<XmlDocument>(static_cast<XmlDocument*>(&owner));
    return S_OK;
}

template <class Interface>
HRESULT NodeBase<Interface>::AppendChild(XmlNode* child, ComPtr<XmlNode>* out) {
    return InsertBefore(child, nullptr, out);
}

template <class Interface>
HRESULT NodeBase<Interface>::InsertBefore(XmlNode* child, XmlNode* reference, ComPtr<XmlNode>* out) {
    if (out) out->Reset();
    if (!child) return E_POINTER;
    Resolved c = Resolve(child);
    // Nodes are not imported: a child from another document, or from another implementation, is
    // refused.
    if (!c.owner || c.owner != &Owner()) return E_INVALIDARG;
    xmlNodePtr referenceNode = nullptr;
    if (reference) {
        Resolved r = Resolve(reference);
        if (!r.owner || r.owner != &Owner()) return E_INVALIDARG;
        referenceNode = r.node;
    }
    xmlNodePtr parent = Raw();
    // Compares the libxml2 nodes because two different objects may stand for the same one.
    if (c.node == referenceNode) return E_INVALIDARG;
    // Every check comes before the first change, so a refused insertion leaves the tree as it was.
    HRESULT hr = CheckInsertion(parent, c.node, referenceNode);
    if (FAILED(hr)) return hr;
    // A child in a tree is moved: it must leave its old place before LinkBefore reads the
    // reference's links, which may still name it. A child without a parent is on the document's
    // detached list and must come off it, or it would be freed both there and with the tree.
    if (c.node->parent)
        xmlUnlinkNode(c.node);
    else
        Owner().Attached(c.node);
    LinkBefore(parent, c.node, referenceNode);
    if (out) *out = ComPtr<XmlNode>(child);
    return S_OK;
}

template <class Interface>
HRESULT NodeBase<Interface>::RemoveChild(XmlNode* child) {
    if (!child) return E_POINTER;
    Resolved c = Resolve(child);
    // Type declarations stay: entity references of the tree point into them.
    if (!c.owner || c.owner != &Owner() || c.node->parent != Raw() ||
        c.node->type == XML_ATTRIBUTE_NODE || c.node->type == XML_DTD_NODE)
        return E_INVALIDARG;
    Owner().Unlink(c.node);
    return S_OK;
}

// The template bodies exist only in this file, so both forms are instantiated here for other files
// to link against.
template class NodeBase<XmlElement>;
template class NodeBase<XmlDocument>;

// ---- NodeImpl ---------------------------------------------------------

namespace {
// Matches the written name, prefix included, and not the namespace URI: "p:id" and "id" are
// different attributes.
xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view name) {
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name) return a;
    return nullptr;
}
}  // namespace

NodeImpl::NodeImpl(DocumentImpl& owner, xmlNodePtr node) : owner_(&owner), node_(node) {
    // This count is separate from the owner_ reference: that one keeps the document alive, this
    // one tells it that objects may still point into its trees.
    owner.NodeObjectMade();
}

NodeImpl::~NodeImpl() { owner_->NodeObjectGone(); }

DocumentImpl& NodeImpl::Owner() { return *owner_; }

void* NodeImpl::QueryMore(REFIID iid) {
    // Every NodeImpl has the XmlElement methods, but only element nodes answer for the interface.
    if (iid == IID_XmlElement && node_->type == XML_ELEMENT_NODE) return static_cast<XmlElement*>(this);
    return nullptr;
}

HRESULT NodeImpl::GetAttribute(std::string_view name, std::string& value) {
    value.clear();
    if (node_->type != XML_ELEMENT_NODE) return E_FAIL;
    xmlAttrPtr a = FindAttribute(node_, name);
    // Tells a missing attribute (S_FALSE) from an empty one (S_OK); the value is empty in both
    // cases.
    if (!a) return S_FALSE;
    return CollectText(reinterpret_cast<xmlNodePtr>(a), value) ? S_OK : E_OUTOFMEMORY;
}

HRESULT NodeImpl::SetAttribute(std::string_view name, std::string_view value) {
    if (node_->type != XML_ELEMENT_NODE) return E_FAIL;
    const std::string n(name);
    // xmlValidateName returns 0 for a valid name, and its second argument of 0 refuses surrounding
    // blanks.
    if (n.empty() || n.size() != name.size() || xmlValidateName(X(n), 0) != 0) return E_INVALIDARG;
    // An existing attribute keeps its node and its place in the order; only its value is replaced,
    // so objects for it stay valid.
    if (xmlAttrPtr a = FindAttribute(node_, name))
        return ReplaceChildrenWithText(*owner_, reinterpret_cast<xmlNodePtr>(a), value);
    // Created without a value, which is added below as plain text so that an "&" in it is not read
    // as a reference. A name with a prefix is stored whole, and QualifiedName gives it back
    // unchanged.
    xmlAttrPtr a = xmlNewDocProp(node_->doc, X(n), nullptr);
    if (!a) return E_OUTOFMEMORY;
    xmlNodePtr attr = reinterpret_cast<xmlNodePtr>(a);
    if (!value.empty()) {
        xmlNodePtr t = NewText(node_->doc, value);
        if (!t) {
            // Not linked anywhere yet, so nothing else would free it.
            xmlFreeProp(a);
            return E_OUTOFMEMORY;
        }
        LinkBefore(attr, t, nullptr);
    }
    // Attributes are kept in their own list, in the order they were set.
    attr->parent = node_;
    if (!node_->properties) {
        node_->properties = a;
    } else {
        xmlAttrPtr last = node_->properties;
        while (last->next) last = last->next;
        last->next = a;
        a->prev = last;
    }
    return S_OK;
}

HRESULT NodeImpl::RemoveAttribute(std::string_view name) {
    if (node_->type != XML_ELEMENT_NODE) return E_FAIL;
    xmlAttrPtr a = FindAttribute(node_, name);
    if (!a) return S_FALSE;
    // The attribute is kept as a detached node, so an object for it can be passed to
    // SetAttributeNode later.
    owner_->Unlink(reinterpret_cast<xmlNodePtr>(a));
    return S_OK;
}

HRESULT NodeImpl::SetAttributeNode(XmlNode* attribute) {
    if (node_->type != XML_ELEMENT_NODE) return E_FAIL;
    if (!attribute) return E_POINTER;
    Resolved r = Resolve(attribute);
    if (!r.owner || r.owner != owner_.Get() || r.node->type != XML_ATTRIBUTE_NODE ||
        r.node->doc != node_->doc)
        return E_INVALIDARG;
    if (r.node->parent == node_) return S_OK;
    if (r.node->parent) return E_FAIL;  // in use by another element
    xmlAttrPtr a = reinterpret_cast<xmlAttrPtr>(r.node);
    // An attribute of the same name is taken off first, and the new one goes to the end: setting a
    // new id on id, class gives class, id. The removal must precede the append below because the
    // old one may be the head or the tail of the list.
    if (xmlAttrPtr old = FindAttribute(node_, QualifiedName(r.node)))
        owner_->Unlink(reinterpret_cast<xmlNodePtr>(old));
    // From here the element's tree owns the attribute, so it must leave the detached list or it
    // would be freed twice.
    owner_->Attached(r.node);
    r.node->parent = node_;
    a->next = nullptr;
    a->prev = nullptr;
    if (!node_->properties) {
        node_->properties = a;
    } else {
        xmlAttrPtr last = node_->properties;
        while (last->next) last = last->next;
        last->next = a;
        a->prev = last;
    }
    return S_OK;
}

HRESULT NodeImpl::GetElementsByTagName(std::string_view name, ComPtr<XmlNodeList>& out) {
    std::vector<xmlNodePtr> nodes;
    const bool all = name == "*";
    xmlNodePtr n = node_->children;
    while (n) {
        if (n->type == XML_ELEMENT_NODE && (all || QualifiedName(n) == name)) nodes.push_back(n);
        // Only elements are entered, which keeps the walk out of the declarations behind entity
        // references.
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && n != node_ && !n->next) n = n->parent;
        // Reaching the starting element ends the walk, so neither it nor its siblings are listed.
        // For "a" in <r><a/><b><a/></b></r> it takes the first a, enters b, takes the second,
        // climbs through b to r and stops with two nodes in document order.
        if (!n || n == node_) break;
        n = n->next;
    }
    out = MakeList(*owner_, std::move(nodes));
    return S_OK;
}

}  // namespace port::xmlimpl
