/*
 * Wraps a DOM document in a counted object that gives out either its text or the document itself,
 * depending on the interface asked for.
 */
#include "klipvaart/KxUploadDocument.h"

#include <algorithm>

#include "port/text/Text.h"

CKxUploadDocument::CKxUploadDocument(port::XmlDocument* document) : document_(document) {}

HRESULT CKxUploadDocument::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IKxXmlText) {
        *object = static_cast<IKxXmlText*>(this);
        AddRef();
        return S_OK;
    }
    // The pointer handed out is the DOM document, so the reference is added there and not to this
    // wrapper.
    if (iid == port::IID_XmlDocument && document_) {
        document_->AddRef();
        *object = document_.Get();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CKxUploadDocument::AddRef() { return ++refCount_; }

ULONG CKxUploadDocument::Release() {
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
}

HRESULT CKxUploadDocument::GetXmlText(char16_t* buffer, std::uint32_t capacity, std::uint32_t* length) {
    if (length == nullptr) return E_POINTER;
    if (!document_) return E_FAIL;
    std::string text;
    const HRESULT hr = document_->GetXml(text);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    const std::u16string wide = port::Utf8ToUtf16(text);
    *length = static_cast<std::uint32_t>(wide.size());
    // The capacity must include the terminator: 10 units of text need 11. Otherwise S_FALSE comes
    // back with the length set and nothing copied, so a first call with a null buffer asks for the
    // size.
    if (buffer == nullptr || capacity <= wide.size()) return S_FALSE;
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = u'\0';
    return S_OK;
}
