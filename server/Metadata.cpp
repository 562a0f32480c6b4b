/*
 * Turns a posted XML document into an AssetMetadata, or into a refusal text for the client.
 * ParseMetadata checks in a fixed order: a byte search for a document type declaration before
 * libxml2 sees the text, then well-formedness, the root element, the title and the optional parts.
 * The first failed check ends the work, so metadata may be partly filled when the result is false.
 */
#include "server/Metadata.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace kvserver {
namespace {

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Gathers the text of the node and its descendants, so "a <b>c</b>" inside a title reads as "a c".
// libxml2 hands over an allocated copy, which has to be freed here once it is in the string.
std::string NodeText(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Looks at direct children only and returns the first match; a second title or tags element is
// ignored.
xmlNode* FirstChildElement(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST name) == 0) return child;
    return nullptr;
}

// The one place where libxml2's error report becomes text.
std::string XmlErrorText(xmlParserCtxt* ctxt) {
    const xmlError* error = xmlCtxtGetLastError(ctxt);
    if (!error || !error->message) return "parse error";
    // libxml2 ends its messages with a line break; trimming it keeps the line number in the same
    // sentence.
    std::string text = Trim(error->message);
    return text + " (line " + std::to_string(error->line) + ")";
}

// Searches the whole text, so the marker is refused inside a comment or CDATA section too.
bool HasDoctype(const std::string& document) {
    // Case matters in XML, but a declaration is refused in any spelling.
    static const std::string marker = "<!doctype";
    auto it = std::search(document.begin(), document.end(), marker.begin(), marker.end(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return it != document.end();
}

}  // namespace

void InitXmlParser() { xmlInitParser(); }

bool ParseMetadata(const std::string& document, AssetMetadata& metadata, std::string& reason) {
    metadata = AssetMetadata{};
    if (HasDoctype(document)) {
        reason = "the metadata must not contain a document type declaration";
        return false;
    }
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt) {
        reason = "the metadata could not be parsed (out of memory)";
        return false;
    }
    // The last two flags stop libxml2 from printing to stderr; the error stays in the context,
    // where XmlErrorText reads it.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlCtxtReadMemory(ctxt.get(), document.data(), static_cast<int>(document.size()), "metadata.xml", nullptr,
                          options),
        xmlFreeDoc);
    if (!doc || !ctxt->wellFormed) {
        reason = "the metadata is not well-formed XML: " + XmlErrorText(ctxt.get());
        return false;
    }
    // The parsed tree shows a declaration in whatever encoding the document uses, while the search
    // above compares single bytes.
    if (doc->intSubset || doc->extSubset) {
        reason = "the metadata must not contain a document type declaration";
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || xmlStrcmp(root->name, BAD_CAST "asset") != 0) {
        reason = "the metadata's root element must be asset";
        return false;
    }
    xmlNode* title = FirstChildElement(root, "title");
    if (!title) {
        reason = "the metadata has no title";
        return false;
    }
    metadata.title = Trim(NodeText(title));
    // Tested after trimming, so a title of blanks alone is refused as well.
    if (metadata.title.empty()) {
        reason = "the title is empty";
        return false;
    }
    // Optional, and kept with its surrounding white space, unlike the title.
    if (xmlNode* description = FirstChildElement(root, "description")) metadata.description = NodeText(description);
    if (xmlNode* categories = FirstChildElement(root, "categories")) {
        for (xmlNode* child = categories->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST "category") != 0) continue;
            xmlChar* id = xmlGetProp(child, BAD_CAST "id");
            std::string idText = id ? reinterpret_cast<const char*>(id) : "";
            xmlFree(id);
            char* end = nullptr;
            errno = 0;
            long value = std::strtol(idText.c_str(), &end, 10);
            // strtol stops at the first character it cannot use: "12" gives 12, "12a" leaves end
            // at the "a" and is refused. An empty or absent id needs its own test because end then
            // points at the terminator. errno is cleared beforehand since strtol sets it only on
            // failure.
            if (idText.empty() || *end != '\0' || errno == ERANGE) {
                reason = "category id \"" + idText + "\" is not a number";
                return false;
            }
            metadata.categories.push_back(value);
        }
    }
    if (xmlNode* tags = FirstChildElement(root, "tags")) {
        std::string text = NodeText(tags);
        size_t start = 0;
        // For "red, ,blue" the pieces are "red", " " and "blue", and the blank one is dropped. The
        // last piece takes comma as 10, the text's size, so start becomes 11 and the loop ends.
        while (start <= text.size()) {
            size_t comma = text.find(',', start);
            if (comma == std::string::npos) comma = text.size();
            std::string tag = Trim(text.substr(start, comma - start));
            if (!tag.empty()) metadata.tags.push_back(tag);
            start = comma + 1;
        }
    }
    return true;
}

}  // namespace kvserver
