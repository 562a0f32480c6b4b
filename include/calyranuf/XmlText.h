// Read access to a serialised XML document handed across the host contract.
// BuildUploadDocument gives the host an IUnknown-based document object; the
// host asks it for this interface to read the document's text and releases
// the object when done. Text is UTF-16, the whole document as serialised.
#pragma once

#include <cstdint>

#include "calyranuf/Com.h"

// {21203CE5-3CE2-4239-981D-F4471E3D9CB1}
inline constexpr IID IID_IKxXmlText{0x21203CE5, 0x3CE2, 0x4239,
                                    {0x98, 0x1D, 0xF4, 0x47, 0x1E, 0x3D, 0x9C, 0xB1}};

class IKxXmlText : public IUnknown {
public:
    // *length receives the text's length in UTF-16 units without the
    // terminator (length must not be null: E_POINTER). When buffer holds more
    // than that many units, the text and a NUL are written and the result is
    // S_OK; otherwise nothing is written and the result is S_FALSE (call
    // again with a buffer of *length + 1 units). A document that cannot be
    // serialised gives a failing result.
    virtual HRESULT GetXmlText(char16_t* buffer, std::uint32_t capacity, std::uint32_t* length) = 0;

protected:
    ~IKxXmlText() = default;
};
