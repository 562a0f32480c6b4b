// The host's progress display, held by the plug-in while an upload runs:
// BeginProgress once, then SetProgress and SetProgressText as bytes go out,
// EndProgress on every way out of the upload. A negative result of
// SetProgress asks the plug-in to cancel the transfer. Called on the host's
// calling thread.
#pragma once

#include <cstdint>

#include "calyranuf/Com.h"

// {0E5A67F6-A6B1-47CC-82F9-549482675D90}
inline constexpr IID IID_IKxHostProgress{0x0E5A67F6, 0xA6B1, 0x47CC,
                                         {0x82, 0xF9, 0x54, 0x94, 0x82, 0x67, 0x5D, 0x90}};

class IKxHostProgress : public IUnknown {
public:
    // The first operation of the interface is not used by the plug-in; it
    // holds its place in the table.
    virtual HRESULT Reserved1() { return E_NOTIMPL; }
    // range: the value that means done (the plug-in passes 100).
    virtual HRESULT BeginProgress(std::int32_t range) = 0;
    // percent: 0 to range. A negative result cancels the transfer.
    virtual HRESULT SetProgress(std::int32_t percent) = 0;
    virtual HRESULT EndProgress() = 0;
    // text: NUL-terminated UTF-16, valid during the call.
    virtual HRESULT SetProgressText(const char16_t* text) = 0;

protected:
    ~IKxHostProgress() = default;
};
