/*
 * Parses the page into a tree, finds the first title element in it and copies that element's text
 * out with its white space collapsed. Smart pointers hold the parser context and the tree, so each
 * return path frees both, and the node found is used only while the tree is alive.
 */
#include "port/xml/HtmlTitle.h"

#include <libxml/HTMLparser.h>

#include <climits>
#include <cstring>
#include <memory>

#include "port/xml/XmlImpl.h"

namespace port {
namespace {

void IgnoreHtmlError(void*, xmlErrorPtr) {}

// Walks depth first in document order with parent and sibling links instead of recursion, so deep
// nesting costs no stack. The root passed in is the document, not an element, hence the extra test
// that lets the walk enter it.
xmlNodePtr FindTitle(xmlNodePtr root) {
    xmlNodePtr node = root;
    while (node) {
        if (node->type == XML_ELEMENT_NODE && node->name &&
            strcasecmp(reinterpret_cast<const char*>(node->name), "title") == 0)
            return node;
        if (node->children && (node == root || node->type == XML_ELEMENT_NODE)) {
            node = node->children;
            continue;
        }
        while (node && node != root && !node->next) node = node->parent;
        if (!node || node == root) break;
        node = node->next;
    }
    return nullptr;
}

}  // namespace

bool ReadHtmlTitle(std::string_view html, std::string& title, const std::string& encoding) {
    title.clear();
    if (html.size() > static_cast<std::size_t>(INT_MAX)) return false;
    std::unique_ptr<htmlParserCtxt, decltype(&htmlFreeParserCtxt)> ctxt(htmlNewParserCtxt(),
                                                                        htmlFreeParserCtxt);
    if (!ctxt) return false;
    ctxt->sax->serror = IgnoreHtmlError;
    const int options =
        HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlCtxtReadMemory(ctxt.get(), html.empty() ? "" : html.data(), static_cast<int>(html.size()),
                           nullptr, encoding.empty() ? nullptr : encoding.c_str(), options),
        xmlFreeDoc);
    if (!doc) return false;
    xmlNodePtr node = FindTitle(reinterpret_cast<xmlNodePtr>(doc.get()));
    if (!node) return false;
    std::string raw;
    xmlimpl::CollectText(node, raw);
    bool space = false;
    for (char c : raw) {
        if (std::strchr(" \t\r\n\f\v", c)) {
            space = true;
            continue;
        }
        // A space is written only once a further character follows, so "\n A \t B " becomes "A B"
        // with nothing at either end.
        if (space && !title.empty()) title += ' ';
        space = false;
        title += c;
    }
    return true;
}

}  // namespace port
