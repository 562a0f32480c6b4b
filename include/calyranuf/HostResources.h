// The host's resource service: it may name the language resource library the
// plug-in should load (a file name in the plug-in's folder). Asked of the
// host object once, when the community is created.
#pragma once

#include <cstdint>

#include "calyranuf/Com.h"

// {613418B2-6CC0-408F-A30D-F51AC2C1264D}
inline constexpr IID IID_IKxHostResources{0x613418B2, 0x6CC0, 0x408F,
                                          {0xA3, 0x0D, 0xF5, 0x1A, 0xC2, 0xC1, 0x26, 0x4D}};

// The plug-in passes a zeroed buffer of 261 units with capacity 260.
inline constexpr std::uint32_t kHostResourceNameUnits = 260;

class IKxHostResources : public IUnknown {
public:
    // Writes the file name as NUL-terminated UTF-16 into buffer (at most
    // capacity units, the terminator included). An empty name, or a failing
    // result, leaves the choice to the plug-in.
    virtual HRESULT NUF_GetResourceFileName(char16_t* buffer, std::uint32_t capacity) = 0;

protected:
    ~IKxHostResources() = default;
};
