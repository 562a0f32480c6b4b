// The upload's metadata document as BuildUploadDocument hands it to the
// caller: an IUnknown-based object that answers IID_IKxXmlText with the
// document's serialised text (UTF-16) and IID_XmlDocument with the DOM
// document itself (its own object, for the request that posts it).
//
// COM-style: reference count 1 after construction, deleted when Release
// brings it to 0; it holds a reference to the DOM document. One thread.
#pragma once

#include <atomic>

#include "calyranuf/XmlText.h"
#include "port/com/Unknown.h"
#include "port/xml/XmlDom.h"

class CKxUploadDocument final : public IKxXmlText {
public:
    explicit CKxUploadDocument(port::XmlDocument* document);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetXmlText(char16_t* buffer, std::uint32_t capacity, std::uint32_t* length) override;

    port::XmlDocument* Document() const { return document_.Get(); }

private:
    ~CKxUploadDocument() = default;

    std::atomic<ULONG> refCount_{1};
    port::ComPtr<port::XmlDocument> document_;
};
