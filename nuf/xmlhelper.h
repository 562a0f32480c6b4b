// Helpers on the DOM parser (port/xml) that every XML user of the framework
// goes through: creating and preparing documents, reading and writing nodes,
// turning documents into text (parse-error report, indented log output), and
// the text conversions around XML transport.
//
// Text is UTF-8 throughout. Documents and nodes are counted COM-style
// objects; the helpers never take over a caller's reference, and out
// parameters receive their own reference.
//
// Errors: operations that return nothing report a failure by throwing a
// CKxNUFException (thrown with new, caught as CException*, freed with
// Delete()) that carries the source position, the failing HRESULT and
// message IDS_XML_ERROR; a null document or element is E_POINTER.
// Operations that return an HRESULT or a text never throw for parser
// failures. Everything runs on the calling (UI) thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "port/com/Unknown.h"
#include "port/xml/XmlDom.h"

class C_BasicLog_Log;

// The setting that lists the parser's programmatic identifiers.
inline constexpr const char* kXmlParserSection = "main";
inline constexpr const char* kXmlParserKey = "xmlname_domdoc";
inline constexpr const char* kXmlParserDefault = "Msxml2.DOMDocument.6.0;Msxml2.DOMDocument.4.0";
// The page that offers the XML parser for download, opened when no parser
// could be created: the package page of the system's libxml2.
inline constexpr const char* kXmlParserDownloadKey = "xmlparser_download_url";
inline constexpr const char* kXmlParserDownloadDefault =
    "https://packages.debian.org/stable/libxml2";
// Indentation of the XML log entries.
inline constexpr const char* kXmlLogIndent = "    ";

// The parser list of the settings (section "main", key "xmlname_domdoc").
std::string GetXmlParserList();

// Creates a parser document from the first programmatic identifier of the
// ";"-separated list that can be created (empty entries are skipped). On
// failure (also for a list without entries: E_FAIL) the user is told with
// message IDS_XML_PARSER_MISSING and the parser's download page is opened.
// Returns the last HRESULT; `out` is empty unless it is S_OK.
HRESULT CoCreateCOMObject(port::ComPtr<port::XmlDocument>& out, const std::string& progIdList);

// Parser properties for the system's documents: new parser, document type
// declarations allowed, synchronous, no validation, no external resources,
// white space preserved; with namespaces (may be null) XPath selection with
// those namespace declarations.
void PrepareDocument(port::XmlDocument* document, const char* namespaces);

// Loads "<?xml version='1.0' encoding='<encoding>'?><<rootName>/>" (encoding
// "UTF-8" when null); the root element goes to *root when root is given.
void InitDocument(port::XmlDocument* document, const std::string& rootName,
                  port::ComPtr<port::XmlElement>* root = nullptr, const char* encoding = nullptr);

// The first element with that tag name among all descendants of element, in
// document order; `out` empty when there is none.
void FindFirstElement(port::XmlElement* element, const std::string& tagName,
                      port::ComPtr<port::XmlElement>& out);

// Unless alwaysAdd: the first descendant called name (FindFirstElement).
// Otherwise, or when there is none, a new element called name appended as
// the last child of parent, preceded by a text node with separator ("\n"
// when null).
void GetOrAddChildElement(port::XmlElement* parent, const std::string& name,
                          port::ComPtr<port::XmlElement>& out, bool alwaysAdd,
                          const char* separator = nullptr);

// A new text node with text, appended as the last child of parent.
void AppendTextNode(port::XmlDocument* document, const std::string& text, port::XmlNode* parent);
void SetElementAttribute(port::XmlElement* element, const std::string& name,
                         const std::string& value);
// Replaces the node's text (for an element: all its children).
void SetNodeText(port::XmlNode* node, const std::string& text);

// The typed value, as text and trimmed, of the single node the XPath selects
// relative to node. E_POINTER for a null node, E_FAIL when nothing is
// selected, else the parser's failure; S_OK with the text.
HRESULT GetNodeTextByXPath(port::XmlNode* node, const std::string& xpath, std::string& out);
// GetNodeTextByXPath, or the default on failure.
std::string GetNodeTextOrDefault(port::XmlNode* node, const std::string& xpath,
                                 const std::string& defaultValue);
// The first node the XPath selects: its typed value, trimmed; the default
// when the selection fails or finds nothing.
std::string SelectNodeText(port::XmlNode* node, const std::string& xpath,
                           const std::string& defaultValue);
// The node's typed value as it is (not trimmed); the default for a null node
// or a value that cannot be read.
std::string GetNodeValueText(port::XmlNode* node, const std::string& defaultValue);

// Loads the document from bytes; the parser honours the encoding declared in
// them. A text that is not well-formed throws E_FAIL.
void LoadXmlFromBytes(port::XmlDocument* document, const void* bytes, std::size_t count);

// "<reason>\n\tCode = 0x<code>\n\tSource = Line : <line>; Char : <pos>\nText: \n<source>"
// for the last load's parse error; empty for a null document or one without
// a parse error.
std::string GetParseErrorText(port::XmlDocument* document);

// Inserts line breaks and indentation (indent repeated once per level) as
// text nodes, so that every element starts on a line of its own and the
// closing tag of an element with element children stands on its own line.
void IndentDocument(port::XmlDocument* document, const std::string& indent);
// The white-space text of depth: a line feed and indent repeated depth times,
// no more than the repetitions that stay within 4000 characters plus one.
std::string IndentText(const std::string& indent, unsigned depth);

// Writes a copy of node (a document or an element; the node itself is not
// changed), indented, into log at level, one entry per line of at most 4095
// bytes, inside a block titled header. "NO VALID CONTENT !" when the node
// cannot be copied. Nothing when log is null or level is not enabled.
// Throws when no parser document can be created.
void LogXml(C_BasicLog_Log* log, int level, const std::string& header, port::XmlNode* node,
            const std::string& indent);
// The form LOG_WRITE_XML uses: the module's log, level LOG_DEBUG, four
// spaces of indentation.
void LogXml(const std::string& header, port::XmlNode* node);
template <class T>
void LogXml(const std::string& header, const port::ComPtr<T>& node) {
    LogXml(header, static_cast<port::XmlNode*>(node.Get()));
}

// The text's UTF-8 bytes read in the ANSI code page: each character of the
// result stands for one UTF-8 byte (the identity when the code page is UTF-8).
std::string ToUtf8AnsiText(const std::string& text);
// The reverse: the text's bytes in the ANSI code page, decoded as UTF-8; the
// input unchanged when that gives nothing.
std::string RedecodeUtf8Text(const std::string& text);
