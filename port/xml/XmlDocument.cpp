// The document of the DOM layer: loading with the safe parser options, the
// parse error, node creation, properties and the memory bookkeeping.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "port/xml/XmlErrors.h"
#include "port/xml/XmlImpl.h"

namespace port::xmlimpl {
namespace {

constexpr std::size_t kMaxSourceLine = 2048;  // bytes kept each side of the error

// Later calls return at once, so each DocumentImpl constructor can call this without a check of
// its own.
void InitParserOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// What the parser reported while loading: the first error counts.
struct Capture {
    // Set by OnParserError, and by Load itself for a prohibited document type declaration. Once
    // set, later parser errors are ignored.
    bool haveError = false;
    int code = 0;
    std::string message;
    long line = 0;
    long column = 0;
    long filePos = 0;
    std::string srcText;
    // Kept apart from haveError because a failing stream ends as E_FAIL, while faulty markup
    // normally ends as S_FALSE.
    bool readFailed = false;
};

// Cuts a byte range to whole UTF-8 characters.
std::string WholeUtf8(const xmlChar* begin, const xmlChar* end) {
    while (begin < end && (*begin & 0xC0) == 0x80) ++begin;
    // Looks back at most four bytes for the last lead byte and drops that character if its tail is
    // missing. With E2 82 at the end, the lead is found at back = 2 but needs 3 bytes, so the cut
    // falls before E2; C3 A9 needs 2, has 2, and stays.
    const xmlChar* cut = end;
    const xmlChar* p = end;
    int back = 0;
    while (p > begin && back < 4) {
        --p;
        ++back;
        if ((*p & 0xC0) != 0x80) {
            int need = (*p < 0x80) ? 1 : (*p >= 0xF0) ? 4 : (*p >= 0xE0) ? 3 : 2;
            if (need > back) cut = p;
            break;
        }
    }
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(cut - begin));
}

// libxml2 passes the parser context as data, and Load has put its Capture in the context's
// _private field. Warnings are skipped, and only the first error is stored, since later ones are
// often consequences of it.
void OnParserError(void* data, xmlErrorPtr error) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(data);
    auto* capture = ctxt ? static_cast<Capture*>(ctxt->_private) : nullptr;
    if (!capture || !error || error->level < XML_ERR_ERROR || capture->haveError) return;
    capture->haveError = true;
    capture->code = error->code;
    capture->message = error->message ? error->message : "";
    while (!capture->message.empty() &&
           (capture->message.back() == '\n' || capture->message.back() == '\r'))
        capture->message.pop_back();
    capture->line = error->line;
    // For parser errors libxml2 puts the column in int2.
    capture->column = error->int2;
    // The line around the parser's position, from its decoded (UTF-8) input.
    xmlParserInputPtr input = ctxt->input;
    if (input && input->base && input->cur && input->end && input->cur >= input->base &&
        input->cur <= input->end) {
        // Widens from the current position in both directions until a line break or the limit, so
        // a document written as one huge line yields at most 4096 bytes. The limit can fall inside
        // a character, which is why WholeUtf8 trims the result.
        const xmlChar* start = input->cur;
        while (start > input->base && start[-1] != '\n' && start[-1] != '\r' &&
               static_cast<std::size_t>(input->cur - start) < kMaxSourceLine)
            --start;
        const xmlChar* stop = input->cur;
        while (stop < input->end && *stop != '\n' && *stop != '\r' &&
               static_cast<std::size_t>(stop - input->cur) < kMaxSourceLine)
            ++stop;
        capture->srcText = WholeUtf8(start, stop);
        // The parser drops input it has finished with from its buffer and counts it in consumed.
        // With 4000 bytes dropped and the position 25 bytes into the buffer, the offset is 4025.
        capture->filePos = static_cast<long>(input->consumed) + static_cast<long>(input->cur - input->base);
    }
}

// External entities and DTDs are never loaded, whatever the options say.
xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void IgnoreExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// Both pointers are borrowed from Load, which stays on the stack until the parser has finished
// reading.
struct StreamContext {
    const XmlReadFunction* read;
    Capture* capture;
};

// Fills the parser's buffer as far as the stream allows: the parser decides
// on the encoding from what one read gives it, so a stream that hands out
// small pieces must not leave it with half a declaration.
int ReadFromStream(void* context, char* buffer, int length) {
    auto* s = static_cast<StreamContext*>(context);
    int total = 0;
    // The caller is C code in libxml2, so an exception from the read function must not leave here;
    // it is turned into a read failure.
    try {
        while (total < length) {
            const long n = (*s->read)(buffer + total, static_cast<std::size_t>(length - total));
            // A count above the space left is treated as an error too, because adding it to total
            // would move the next write past the buffer.
            if (n < 0 || n > length - total) {
                s->capture->readFailed = true;
                return -1;
            }
            if (n == 0) break;
            total += static_cast<int>(n);
        }
        return total;
    } catch (...) {
        s->capture->readFailed = true;
        return -1;
    }
}
// The stream belongs to the caller of LoadStream, so there is nothing to close.
int CloseStream(void*) { return 0; }

// The value of the encoding pseudo-attribute of a declaration at the start
// of `text`, empty when there is none.
std::string DeclaredEncoding(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.substr(0, 5) != "<?xml") return {};
    // Limits the search to the declaration, so an attribute called encoding further down is not
    // picked up. For <?xml version="1.0" encoding = 'ISO-8859-1'?> the steps below skip the blanks
    // around the equals sign and return ISO-8859-1.
    std::string_view decl = text.substr(0, text.find("?>"));
    auto at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    decl.remove_prefix(at + 8);
    auto skip = [&decl] {
        while (!decl.empty() && std::strchr(" \t\r\n", decl.front())) decl.remove_prefix(1);
    };
    skip();
    if (decl.empty() || decl.front() != '=') return {};
    decl.remove_prefix(1);
    skip();
    if (decl.empty() || (decl.front() != '"' && decl.front() != '\'')) return {};
    const char quote = decl.front();
    decl.remove_prefix(1);
    auto end = decl.find(quote);
    return end == std::string_view::npos ? std::string() : std::string(decl.substr(0, end));
}

// The declaration as a processing instruction "xml", first child of the
// document, so that it is kept and written like the rest of the tree.
void AddDeclaration(xmlDocPtr doc, const std::string& encoding) {
    // A standalone value of 1 or 0 is written as yes or no. libxml2 uses -2 for a declaration
    // without that attribute, and then neither line adds anything.
    std::string data = "version=\"" + (doc->version ? FromX(doc->version) : std::string("1.0")) + "\"";
    if (!encoding.empty()) data += " encoding=\"" + encoding + "\"";
    if (doc->standalone == 1) data += " standalone=\"yes\"";
    if (doc->standalone == 0) data += " standalone=\"no\"";
    xmlNodePtr pi = xmlNewDocPI(doc, reinterpret_cast<const xmlChar*>("xml"), X(data));
    if (!pi) return;
    LinkBefore(reinterpret_cast<xmlNodePtr>(doc), pi, doc->children);
}

// xmlValidateName needs a terminated string, hence the copy, and its 0 argument refuses
// surrounding blanks. A colon is a legal name character here, so callers that want an unprefixed
// name must test for it themselves.
bool ValidName(std::string_view name) {
    const std::string n(name);
    return !n.empty() && n.size() == name.size() && xmlValidateName(X(n), 0) == 0;
}

}  // namespace

// doc_ is non-null from here on: Adopt replaces it only with trees its callers have checked.
DocumentImpl::DocumentImpl() {
    InitParserOnce();
    doc_ = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc_) throw std::bad_alloc();
}

// Clearing the count makes FreeUnreachable run in full, so detached nodes and retired trees go
// before the current tree, whose dictionary detached nodes may still use.
DocumentImpl::~DocumentImpl() {
    liveNodes_ = 0;
    FreeUnreachable();
    xmlFreeDoc(doc_);
}

void* DocumentImpl::QueryMore(REFIID iid) {
    if (iid == IID_XmlDocument || iid == IID_XmlDocument2) return static_cast<XmlDocument*>(this);
    return nullptr;
}

// Records a node that no tree owns, whether newly created or unlinked. Without the entry nothing
// would free it if it is never inserted.
void DocumentImpl::Detached(xmlNodePtr node) { detached_.push_back(node); }

void DocumentImpl::Attached(xmlNodePtr node) {
    detached_.erase(std::remove(detached_.begin(), detached_.end(), node), detached_.end());
}

// xmlUnlinkNode only cuts the links and leaves the node allocated, so it has to be recorded in the
// same step.
void DocumentImpl::Unlink(xmlNodePtr node) {
    xmlUnlinkNode(node);
    Detached(node);
}

// Frees the detached subtrees and the replaced trees once no node object
// can reach them (detached nodes first: they use their tree's dictionary).
void DocumentImpl::FreeUnreachable() {
    if (liveNodes_ != 0) return;
    // A node that has a parent is left to whoever frees that parent; freeing it here as well would
    // free it twice.
    for (xmlNodePtr node : detached_)
        if (!node->parent) xmlFreeNode(node);
    detached_.clear();
    for (xmlDocPtr doc : retired_) xmlFreeDoc(doc);
    retired_.clear();
}

// Takes ownership of doc. The old tree is retired rather than freed because node objects may still
// point into it; when none are alive, FreeUnreachable releases it at once.
void DocumentImpl::Adopt(xmlDocPtr doc) {
    retired_.push_back(doc_);
    doc_ = doc;
    FreeUnreachable();
}

HRESULT DocumentImpl::LoadXml(std::string_view text, bool& successful) {
    return Load(Source::Text, text.data(), text.size(), nullptr, successful);
}

HRESULT DocumentImpl::LoadBytes(const void* data, std::size_t size, bool& successful) {
    successful = false;
    // A null pointer is accepted only with size 0, which Load then parses as empty input.
    if (!data && size) return E_POINTER;
    return Load(Source::Bytes, static_cast<const char*>(data), size, nullptr, successful);
}

HRESULT DocumentImpl::LoadStream(const XmlReadFunction& read, bool& successful) {
    successful = false;
    if (!read) return E_POINTER;
    return Load(Source::Stream, nullptr, 0, &read, successful);
}

// All three sources meet here. The input is parsed into a separate tree, and only at the end is
// either that tree or a fresh empty one adopted. The returns before Adopt therefore leave the
// current content in place, though parseError_ has already been reset.
HRESULT DocumentImpl::Load(Source source, const char* data, std::size_t size,
                           const XmlReadFunction* read, bool& successful) {
    successful = false;
    parseError_ = {};
    // libxml2 takes lengths as int, so this check is what makes the casts below lossless.
    if (size > static_cast<std::size_t>(INT_MAX)) return E_OUTOFMEMORY;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return E_OUTOFMEMORY;
    Capture capture;
    ctxt->_private = &capture;
    ctxt->sax->serror = OnParserError;
    ctxt->sax->resolveEntity = RefuseEntity;
    ctxt->sax->externalSubset = IgnoreExternalSubset;

    // Never XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDVALID or
    // XML_PARSE_HUGE: entities stay references, nothing outside the input is
    // read, the parser's depth and size limits stay on.
    int options = XML_PARSE_NONET | XML_PARSE_NOWARNING;
    // Blank nodes are dropped during the parse, so changing preserveWhiteSpace_ afterwards does
    // not bring them back.
    if (!preserveWhiteSpace_) options |= XML_PARSE_NOBLANKS;
    xmlDocPtr doc = nullptr;
    switch (source) {
        case Source::Text:
            // The text is already UTF-8. If a declaration naming ISO-8859-1 were obeyed, each
            // non-ASCII character would be decoded wrongly.
            options |= XML_PARSE_IGNORE_ENC;
            doc = xmlCtxtReadMemory(ctxt, data ? data : "", static_cast<int>(size), nullptr, "UTF-8",
                                    options);
            break;
        case Source::Bytes:
            doc = xmlCtxtReadMemory(ctxt, data ? data : "", static_cast<int>(size), nullptr, nullptr,
                                    options);
            break;
        case Source::Stream: {
            StreamContext stream{read, &capture};
            doc = xmlCtxtReadIO(ctxt, ReadFromStream, CloseStream, &stream, nullptr, nullptr, options);
            break;
        }
    }
    // Must be read before the context is freed. The tree itself outlives the context and is now
    // owned by this function.
    const bool wellFormed = ctxt->wellFormed != 0;
    xmlFreeParserCtxt(ctxt);

    // Checked after the parse and only if nothing else went wrong, so a syntax error takes
    // precedence. The line is reported as 1 wherever the declaration stands.
    if (doc && wellFormed && !capture.haveError && prohibitDtd_ && (doc->intSubset || doc->extSubset)) {
        capture.haveError = true;
        capture.code = XML_ERR_DOCTYPE_NOT_FINISHED;
        capture.message = "A document type declaration is not allowed in this document";
        capture.line = 1;
    }
    if (!doc || !wellFormed || capture.haveError || capture.readFailed) {
        if (doc) xmlFreeDoc(doc);
        xmlDocPtr empty = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
        if (!empty) return E_OUTOFMEMORY;
        Adopt(empty);
        // The parser can fail without having reported an error, for instance when the stream could
        // not be read; a generic code stands in then.
        const XmlErrorTranslation t =
            TranslateXmlError(capture.haveError ? capture.code : XML_ERR_INTERNAL_ERROR);
        parseError_.errorCode = t.errorCode;
        parseError_.reason = capture.haveError ? capture.message : "The document could not be read";
        parseError_.line = capture.line;
        parseError_.linePos = capture.column;
        parseError_.filePos = capture.filePos;
        parseError_.srcText = capture.srcText;
        // A read failure decides the result even if the parser also reported an error, but
        // parseError_ is filled in either case.
        if (capture.readFailed) return E_FAIL;
        // S_OK in the translation marks an ordinary parse error. It becomes S_FALSE, so a failed
        // load never returns S_OK.
        return t.loadResult == S_OK ? S_FALSE : t.loadResult;
    }

    // doc->standalone is -1 exactly when the input had no declaration.
    if (doc->standalone != -1) {
        // For text the parser was told to ignore the declared encoding, so the name is read from
        // the source again to keep the declaration as written.
        std::string encoding =
            source == Source::Text ? DeclaredEncoding(std::string_view(data ? data : "", size))
                                   : FromX(doc->encoding);
        AddDeclaration(doc, encoding);
    }
    Adopt(doc);
    successful = true;
    return S_OK;
}

HRESULT DocumentImpl::SaveToDocument(XmlDocument* target) {
    if (!target) return E_POINTER;
    auto* other = dynamic_cast<DocumentImpl*>(target);
    if (!other) return E_INVALIDARG;
    if (other == this) return S_OK;
    xmlDocPtr copy = xmlCopyDoc(doc_, 1);
    if (!copy) return E_OUTOFMEMORY;
    // Only the content and the parse error of the target change; its properties, such as selection
    // namespaces and white space handling, stay as they were.
    other->parseError_ = {};
    other->Adopt(copy);
    return S_OK;
}

HRESULT DocumentImpl::GetDocumentElement(ComPtr<XmlElement>& out) {
    out.Reset();
    xmlNodePtr root = xmlDocGetRootElement(doc_);
    // Happens for a new document, and also for one that holds only comments or processing
    // instructions.
    if (!root) return S_FALSE;
    out = ComPtr<XmlElement>::Attach(new NodeImpl(*this, root));
    return S_OK;
}

HRESULT DocumentImpl::CreateElement(std::string_view name, ComPtr<XmlElement>& out) {
    out.Reset();
    if (!ValidName(name)) return E_INVALIDARG;
    const std::string n(name);
    // No namespace is looked up: a name such as a:b is stored whole as the element's name.
    xmlNodePtr node = xmlNewDocNode(doc_, nullptr, X(n), nullptr);
    if (!node) return E_OUTOFMEMORY;
    // Recorded before the node object is made, so the document already owns the node if that
    // allocation throws. The other create methods keep the same order.
    Detached(node);
    out = ComPtr<XmlElement>::Attach(new NodeImpl(*this, node));
    return S_OK;
}

HRESULT DocumentImpl::CreateTextNode(std::string_view text, ComPtr<XmlNode>& out) {
    out.Reset();
    xmlNodePtr node = NewText(doc_, text);
    if (!node) return E_OUTOFMEMORY;
    Detached(node);
    out = ComPtr<XmlNode>::Attach(new NodeImpl(*this, node));
    return S_OK;
}

HRESULT DocumentImpl::CreateComment(std::string_view text, ComPtr<XmlNode>& out) {
    out.Reset();
    const std::string t(text);
    xmlNodePtr node = xmlNewDocComment(doc_, X(t));
    if (!node) return E_OUTOFMEMORY;
    Detached(node);
    out = ComPtr<XmlNode>::Attach(new NodeImpl(*this, node));
    return S_OK;
}

HRESULT DocumentImpl::CreateAttribute(std::string_view name, ComPtr<XmlNode>& out) {
    out.Reset();
    if (!ValidName(name)) return E_INVALIDARG;
    const std::string n(name);
    xmlAttrPtr attr = xmlNewDocProp(doc_, X(n), nullptr);
    if (!attr) return E_OUTOFMEMORY;
    // libxml2's attribute and node structures begin with the same fields, and xmlFreeNode
    // recognises attributes by type, so both kinds can share the detached list.
    Detached(reinterpret_cast<xmlNodePtr>(attr));
    out = ComPtr<XmlNode>::Attach(new NodeImpl(*this, reinterpret_cast<xmlNodePtr>(attr)));
    return S_OK;
}

HRESULT DocumentImpl::CreateProcessingInstruction(std::string_view target, std::string_view data,
                                                  ComPtr<XmlNode>& out) {
    out.Reset();
    // The sequence ?> would end the instruction early: data a?>b would leave b?> behind as text
    // once written out.
    if (!ValidName(target) || data.find("?>") != std::string_view::npos) return E_INVALIDARG;
    const std::string t(target), d(data);
    xmlNodePtr node = xmlNewDocPI(doc_, X(t), d.empty() ? nullptr : X(d));
    if (!node) return E_OUTOFMEMORY;
    Detached(node);
    out = ComPtr<XmlNode>::Attach(new NodeImpl(*this, node));
    return S_OK;
}

HRESULT DocumentImpl::PutAsync(bool) { return S_OK; }  // loading is synchronous either way
// Switching off succeeds because it is already the fixed state; only switching on is refused. The
// same holds for the next method.
HRESULT DocumentImpl::PutValidateOnParse(bool on) { return on ? E_NOTIMPL : S_OK; }
HRESULT DocumentImpl::PutResolveExternals(bool on) { return on ? E_NOTIMPL : S_OK; }
HRESULT DocumentImpl::PutPreserveWhiteSpace(bool on) {
    preserveWhiteSpace_ = on;
    return S_OK;
}

HRESULT DocumentImpl::SetFlagProperty(std::string_view name, bool value) {
    if (name == "NewParser") return S_OK;
    if (name == "ProhibitDTD") {
        // Load reads this flag, so a document already loaded with a document type declaration is
        // unaffected.
        prohibitDtd_ = value;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT DocumentImpl::GetFlagProperty(std::string_view name, bool& value) {
    if (name == "NewParser") {
        // Reports true even after the flag was set to false, since setting it stores nothing.
        value = true;
        return S_OK;
    }
    if (name == "ProhibitDTD") {
        value = prohibitDtd_;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT DocumentImpl::SetTextProperty(std::string_view name, std::string_view value) {
    if (name == "SelectionLanguage") return value == "XPath" ? S_OK : E_INVALIDARG;
    if (name != "SelectionNamespaces") return E_INVALIDARG;
    // xmlns:prefix='uri' entries separated by white space.
    std::vector<std::pair<std::string, std::string>> parsed;
    std::string_view rest = value;
    auto skip = [&rest] {
        while (!rest.empty() && std::strchr(" \t\r\n", rest.front())) rest.remove_prefix(1);
    };
    // Each round consumes one entry: xmlns:a='u1' xmlns:b="u2" gives the pairs (a, u1) and (b,
    // u2). An empty value runs no round and so clears the list.
    for (skip(); !rest.empty(); skip()) {
        if (rest.substr(0, 6) != "xmlns:") return E_INVALIDARG;
        rest.remove_prefix(6);
        auto eq = rest.find('=');
        if (eq == std::string_view::npos || eq == 0) return E_INVALIDARG;
        std::string prefix(rest.substr(0, eq));
        rest.remove_prefix(eq + 1);
        if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) return E_INVALIDARG;
        const char quote = rest.front();
        rest.remove_prefix(1);
        auto end = rest.find(quote);
        if (end == std::string_view::npos) return E_INVALIDARG;
        // ValidName lets colons through, so they are refused separately. It also rejects a blank
        // before the equals sign, which would be part of the prefix at this point.
        if (!ValidName(prefix) || prefix.find(':') != std::string::npos) return E_INVALIDARG;
        parsed.emplace_back(std::move(prefix), std::string(rest.substr(0, end)));
        rest.remove_prefix(end + 1);
    }
    namespaces_ = std::move(parsed);
    // The original text is kept so that GetTextProperty returns it exactly as given, quotes and
    // spacing included.
    namespacesText_ = std::string(value);
    return S_OK;
}

HRESULT DocumentImpl::GetTextProperty(std::string_view name, std::string& value) {
    if (name == "SelectionLanguage") {
        value = "XPath";
        return S_OK;
    }
    if (name == "SelectionNamespaces") {
        value = namespacesText_;
        return S_OK;
    }
    return E_INVALIDARG;
}

}  // namespace port::xmlimpl

namespace port {

ComPtr<XmlDocument> NewXmlDocument() {
    try {
        return ComPtr<XmlDocument>::Attach(new xmlimpl::DocumentImpl());
    } catch (const std::bad_alloc&) {
        // Covers both the allocation of the object and the bad_alloc its constructor throws when
        // libxml2 cannot make the tree.
        return {};
    }
}

}  // namespace port
