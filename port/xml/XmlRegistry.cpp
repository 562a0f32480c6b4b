/*
 * Resolves a parser name to a class id and creates the document behind it. CreateDocument runs
 * both steps and stops at the first failure, so a caller gets either a filled pointer or an error
 * code.
 */
#include "port/xml/XmlRegistry.h"

#include <libxml/globals.h>

#include <cstdlib>

#include "port/text/Text.h"

namespace port {
namespace {

constexpr std::string_view kDocumentNames[] = {
    "Msxml2.DOMDocument.6.0", "Msxml2.DOMDocument.4.0", "Msxml2.DOMDocument.3.0",
    "Msxml2.DOMDocument", "Microsoft.XMLDOM",
};

}  // namespace

HRESULT XmlClassFromProgId(std::string_view progId, CLSID& clsid) {
    for (std::string_view name : kDocumentNames)
        if (EqualsNoCase(name, progId)) {
            clsid = CLSID_XmlDocument;
            return S_OK;
        }
    clsid = GUID_NULL;
    return E_NOINTERFACE;
}

HRESULT CreateXmlInstance(const CLSID& clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_XmlDocument)) return E_NOINTERFACE;
    // This local pointer holds its own reference only until return: QueryInterface adds one for
    // the caller, and if the interface is refused the new document is released here.
    ComPtr<XmlDocument> document = NewXmlDocument();
    if (!document) return E_OUTOFMEMORY;
    return document->QueryInterface(iid, object);
}

HRESULT CreateDocument(std::string_view progId, ComPtr<XmlDocument>& out) {
    out.Reset();
    CLSID clsid;
    HRESULT hr = XmlClassFromProgId(progId, clsid);
    if (FAILED(hr)) return hr;
    return CreateXmlInstance(clsid, IID_XmlDocument, out.PutVoid());
}

std::string XmlParserDescription() {
    // The loaded library's own number (major * 10000 + minor * 100 + patch),
    // which may differ from the headers the program was built with.
    const long number = std::strtol(xmlParserVersion, nullptr, 10);
    // The text "20914" gives 2, then 209 % 100 = 9, then 14, so "2.9.14".
    return Format("libxml2 %ld.%ld.%ld", number / 10000, number / 100 % 100, number % 100);
}

}  // namespace port
