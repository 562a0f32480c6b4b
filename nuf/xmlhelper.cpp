// Creating, preparing and reading documents. The text side (parse errors,
// indentation, the log output and the text conversions) is in
// xmlhelperText.cpp.
#include "nuf/xmlhelper.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "basic_log/BasicLog.h"
#include "nuf/KxApp.h"
#include "nuf/KxException.h"
#include "nuf/KxGlobalString.h"
#include "nuf/KxGlobalSystem.h"
#include "nuf/KxIniParser.h"
#include "nuf/xmlhelperInternal.h"
#include "port/module/Resources.h"
#include "port/ui/MessageBox.h"
#include "port/xml/XmlRegistry.h"
#include "resources/ResourceIds.h"

using port::ComPtr;
using port::XmlDocument;
using port::XmlElement;
using port::XmlNode;

namespace xmlhelper_detail {

// The position comes in as parameters so that the exception names the check that failed, not this
// helper.
void ThrowXmlError(const char* file, int line, HRESULT hr) {
    throw new CKxNUFException(file, line, static_cast<std::uint32_t>(hr), IDS_XML_ERROR);
}

// Only ASCII white space is cut, so a multi-byte UTF-8 character is never split. For "\t a b \n"
// first is 2 and last is 4, which gives the three characters "a b"; inner spaces stay.
std::string TrimWhiteSpace(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace xmlhelper_detail

using xmlhelper_detail::ThrowXmlError;
using xmlhelper_detail::TrimWhiteSpace;

std::string GetXmlParserList() {
    return KxSettings().GetString(kXmlParserSection, kXmlParserKey, kXmlParserDefault);
}

// Tries the identifiers from left to right and stops at the first that yields an object. With
// "A;;B" where A fails and B works, the empty entry is skipped, B's document goes to out and the
// user sees no message.
HRESULT CoCreateCOMObject(ComPtr<XmlDocument>& out, const std::string& progIdList) {
    LogBlock block(LOG_DEBUG, g_pBasicLog, "CoCreateCOMObject type='%s' objNameList='%s'",
                   "port::ComPtr<port::XmlDocument>", progIdList.c_str());
    out.Reset();

    // This value survives when the list has no usable entry, so such a list also ends in the
    // failure branch below.
    HRESULT hr = E_FAIL;
    for (const std::string& progId : SplitString(progIdList, false, ";")) {
        if (progId.empty()) continue;
        CLSID clsid{};
        hr = port::XmlClassFromProgId(progId, clsid);
        if (FAILED(hr)) {
            Printf(g_pBasicLog, LOG_DEBUG, "Trying '%s' -> obj=0x%08lx hres=0x%08lx",
                   progId.c_str(), 0ul, static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
            continue;
        }
        void* object = nullptr;
        hr = port::CreateXmlInstance(clsid, port::IID_XmlDocument, &object);
        auto* document = static_cast<XmlDocument*>(object);
        Printf(g_pBasicLog, LOG_DEBUG, "Trying '%s' -> obj=0x%08lx hres=0x%08lx", progId.c_str(),
               static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(document)),
               static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
        if (SUCCEEDED(hr) && document) {
            // Attach takes over the reference that the creation returned, without adding another.
            out = ComPtr<XmlDocument>::Attach(document);
            break;
        }
        if (document) document->Release();
        // Success without an object counts as a failure, which keeps the result and out in step:
        // hr is a success code after the loop exactly when out holds a document.
        if (SUCCEEDED(hr)) hr = E_FAIL;
    }
    Printf(g_pBasicLog, LOG_DEBUG, "HRES=0x%08lx -> Obj=0x%08lx",
           static_cast<unsigned long>(static_cast<std::uint32_t>(hr)),
           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(out.Get())));

    if (FAILED(hr)) {
        port::AppMessageBox(port::LoadMessage(IDS_XML_PARSER_MISSING), MB_OK);
        OpenUrlInBrowser(KxSettings().GetString(kXmlParserSection, kXmlParserDownloadKey,
                                                kXmlParserDownloadDefault));
    }
    return hr;
}

// The settings govern parsing, so a document is prepared before it is loaded. They are applied one
// by one, and a failure throws with the earlier ones already in force.
void PrepareDocument(XmlDocument* document, const char* namespaces) {
    if (!document) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    // The property interface is the same object; a document of another
    // parser that lacks it is left as it is.
    void* properties = nullptr;
    if (FAILED(document->QueryInterface(port::IID_XmlDocument2, &properties)) || !properties)
        return;
    // QueryInterface has added a reference; attaching it here releases it on every way out,
    // including a throw from check.
    ComPtr<XmlDocument> document2 =
        ComPtr<XmlDocument>::Attach(static_cast<XmlDocument*>(properties));

    // The line is a parameter because __LINE__ inside the lambda would be the same for all calls;
    // this way the exception tells which property was refused.
    auto check = [](HRESULT hr, int line) {
        if (FAILED(hr)) ThrowXmlError(__FILE__, line, hr);
    };
    check(document2->SetFlagProperty("NewParser", true), __LINE__);
    check(document2->SetFlagProperty("ProhibitDTD", false), __LINE__);
    check(document2->PutAsync(false), __LINE__);
    check(document2->PutValidateOnParse(false), __LINE__);
    check(document2->PutResolveExternals(false), __LINE__);
    check(document2->PutPreserveWhiteSpace(true), __LINE__);
    // Null leaves both selection properties as they are. A text such as "xmlns:s='urn:x'" lets
    // later XPath expressions use the prefix s.
    if (namespaces) {
        check(document2->SetTextProperty("SelectionLanguage", "XPath"), __LINE__);
        check(document2->SetTextProperty("SelectionNamespaces", namespaces), __LINE__);
    }
}

void InitDocument(XmlDocument* document, const std::string& rootName, ComPtr<XmlElement>* root,
                  const char* encoding) {
    if (!document) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    // Both texts are inserted without escaping, so rootName must be a valid XML name and encoding
    // one the parser knows. Root "a" with a null encoding gives <?xml version='1.0'
    // encoding='UTF-8'?><a/>.
    const std::string text = port::Format("<?xml version='1.0' encoding='%s'?><%s/>",
                                          encoding ? encoding : "UTF-8", rootName.c_str());
    bool successful = false;
    const HRESULT hr = document->LoadXml(text, successful);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    // A call can succeed while the text was not accepted; that outcome arrives only in the flag,
    // so both are checked.
    if (!successful) ThrowXmlError(__FILE__, __LINE__, E_FAIL);
    if (root) {
        const HRESULT rootResult = document->GetDocumentElement(*root);
        if (FAILED(rootResult)) ThrowXmlError(__FILE__, __LINE__, rootResult);
    }
}

void FindFirstElement(XmlElement* element, const std::string& tagName, ComPtr<XmlElement>& out) {
    // Clearing comes before element is used, so out must not be the pointer that holds the only
    // reference to element.
    out.Reset();
    if (!element) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    ComPtr<port::XmlNodeList> list;
    HRESULT hr = element->GetElementsByTagName(tagName, list);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    // Finding nothing is a normal result, not an error: out stays empty and the caller tests it.
    if (!list || list->Length() == 0) return;
    ComPtr<XmlNode> first;
    hr = list->Item(0, first);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    out = first.As<XmlElement>();
}

void GetOrAddChildElement(XmlElement* parent, const std::string& name, ComPtr<XmlElement>& out,
                          bool alwaysAdd, const char* separator) {
    out.Reset();
    if (!parent) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    if (!alwaysAdd) {
        // The search covers all levels: for parent <a><b><c/></b></a> and name "c" the nested c is
        // returned and nothing is added directly under a.
        FindFirstElement(parent, name, out);
        if (out) return;
    }
    // New nodes have to come from the document that owns parent, so it is fetched from parent
    // instead of being asked of the caller.
    ComPtr<XmlDocument> document;
    HRESULT hr = parent->GetOwnerDocument(document);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    if (!document) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    // Appended before the element, since both go to the end of parent and the separator has to
    // stand in front.
    AppendTextNode(document.Get(), separator ? separator : "\n", parent);

    ComPtr<XmlElement> element;
    hr = document->CreateElement(name, element);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    hr = parent->AppendChild(element.Get(), nullptr);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    // Set last, so out is still empty if any step above throws.
    out = element;
}

void AppendTextNode(XmlDocument* document, const std::string& text, XmlNode* parent) {
    if (!document || !parent) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    ComPtr<XmlNode> node;
    HRESULT hr = document->CreateTextNode(text, node);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    // The null argument declines the returned node. The tree holds its own reference after this,
    // so the local one may go at the end of the function.
    hr = parent->AppendChild(node.Get(), nullptr);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
}

void SetElementAttribute(XmlElement* element, const std::string& name, const std::string& value) {
    if (!element) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    const HRESULT hr = element->SetAttribute(name, value);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
}

void SetNodeText(XmlNode* node, const std::string& text) {
    if (!node) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    const HRESULT hr = node->PutText(text);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
}

// Works in three steps: switch a document to XPath, select one node, read its typed value. The
// output is written only after all have succeeded, so on failure out keeps what the caller had in
// it.
HRESULT GetNodeTextByXPath(XmlNode* node, const std::string& xpath, std::string& out) {
    if (!node) return E_POINTER;
    void* properties = nullptr;
    // A node that does not offer the document interface skips this step, and its path is evaluated
    // in the selection language already set. For a document the switch to XPath remains in force
    // after the call.
    if (SUCCEEDED(node->QueryInterface(port::IID_XmlDocument2, &properties)) && properties) {
        ComPtr<XmlDocument> document =
            ComPtr<XmlDocument>::Attach(static_cast<XmlDocument*>(properties));
        const HRESULT hr = document->SetTextProperty("SelectionLanguage", "XPath");
        if (FAILED(hr)) return hr;
    }
    ComPtr<XmlNode> found;
    HRESULT hr = node->SelectSingleNode(xpath, found);
    if (FAILED(hr)) return hr;
    // Selecting nothing is reported by the parser as success with no node; it becomes a failure
    // here so that callers can tell it from an empty text.
    if (!found) return E_FAIL;
    std::string value;
    hr = found->GetTypedValueText(value);
    if (FAILED(hr)) return hr;
    out = TrimWhiteSpace(value);
    return S_OK;
}

std::string GetNodeTextOrDefault(XmlNode* node, const std::string& xpath,
                                 const std::string& defaultValue) {
    std::string text;
    // The default stands in for failures only: a node that exists but is empty or blank gives an
    // empty text, not the default.
    if (FAILED(GetNodeTextByXPath(node, xpath, text))) return defaultValue;
    return text;
}

// Unlike GetNodeTextByXPath this does not set the selection language, so the path is read in
// whatever language the document has, for instance the one PrepareDocument set along with
// namespaces.
std::string SelectNodeText(XmlNode* node, const std::string& xpath,
                           const std::string& defaultValue) {
    if (!node) return defaultValue;
    ComPtr<port::XmlNodeList> list;
    if (FAILED(node->SelectNodes(xpath, list)) || !list || list->Length() == 0) return defaultValue;
    ComPtr<XmlNode> first;
    if (FAILED(list->Item(0, first)) || !first) return defaultValue;
    std::string value;
    if (FAILED(first->GetTypedValueText(value))) return defaultValue;
    return TrimWhiteSpace(value);
}

std::string GetNodeValueText(XmlNode* node, const std::string& defaultValue) {
    if (!node) return defaultValue;
    std::string value;
    if (FAILED(node->GetTypedValueText(value))) return defaultValue;
    return value;
}

void LoadXmlFromBytes(XmlDocument* document, const void* bytes, std::size_t count) {
    if (!document) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    // Null is accepted together with a count of 0; the parser then gets an empty stream and
    // decides on the outcome.
    if (!bytes && count != 0) ThrowXmlError(__FILE__, __LINE__, E_POINTER);
    // The bytes are handed to the parser as a stream, so the declared
    // encoding (or a byte-order mark) decides how they are read.
    std::size_t offset = 0;
    const char* data = static_cast<const char*>(bytes);
    // Hands out the bytes in pieces of the size asked for: 10 bytes read with a buffer of 4 return
    // 4, 4, 2 and then 0, which marks the end. It refers to locals and to the caller's bytes, so
    // it is usable only while this call runs.
    const port::XmlReadFunction read = [&](char* buffer, std::size_t size) -> long {
        // Since n is at most what is left, offset never passes count and the subtraction cannot
        // wrap.
        const std::size_t n = std::min(size, count - offset);
        // With n at 0 the copy is skipped, as data may be null then.
        if (n) std::memcpy(buffer, data + offset, n);
        offset += n;
        return static_cast<long>(n);
    };
    bool successful = false;
    const HRESULT hr = document->LoadStream(read, successful);
    if (FAILED(hr)) ThrowXmlError(__FILE__, __LINE__, hr);
    // Reached when the stream was read but its content was not accepted, as in InitDocument.
    if (!successful) ThrowXmlError(__FILE__, __LINE__, E_FAIL);
}
