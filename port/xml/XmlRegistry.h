// Programmatic identifiers of XML parser classes: the names the settings list
// ("Msxml2.DOMDocument.6.0;Msxml2.DOMDocument.4.0") are turned into a class
// id and an instance of this layer's document, as the system creates its
// parser objects by name.
//
// Known names (compared without regard to case): "Msxml2.DOMDocument.6.0",
// "Msxml2.DOMDocument.4.0", "Msxml2.DOMDocument.3.0", "Msxml2.DOMDocument",
// "Microsoft.XMLDOM". All of them give the same class, CLSID_XmlDocument.
// An unknown name, an unknown class or an interface the object does not have
// is E_NOINTERFACE. Thread-safe (the table is constant).
#pragma once

#include <string>
#include <string_view>

#include "port/com/Unknown.h"
#include "port/xml/XmlDom.h"

namespace port {

// {7C4E2D90-31B5-4F0A-8E6D-2A9B5C1F4E77}
inline constexpr CLSID CLSID_XmlDocument{0x7C4E2D90, 0x31B5, 0x4F0A,
                                         {0x8E, 0x6D, 0x2A, 0x9B, 0x5C, 0x1F, 0x4E, 0x77}};

HRESULT XmlClassFromProgId(std::string_view progId, CLSID& clsid);
// A new object of the class answering `iid`; *object is null on failure.
HRESULT CreateXmlInstance(const CLSID& clsid, REFIID iid, void** object);
// Both steps: a new document for a programmatic identifier.
HRESULT CreateDocument(std::string_view progId, ComPtr<XmlDocument>& out);

// The parser library actually loaded, for diagnostics: "libxml2 2.9.14".
std::string XmlParserDescription();

}  // namespace port
