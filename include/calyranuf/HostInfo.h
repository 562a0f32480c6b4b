// The host's information service: the plug-in asks it for lists of values of
// one kind (configuration files, the user's language) and hands it buffers to
// fill. Asked of the host object with QueryInterface when the community is
// created; released after use. Called on the host's calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calyranuf/Com.h"

// {FAE6D0B3-3D03-446F-9881-591A96B19C70}
inline constexpr IID IID_IKxHostInfo{0xFAE6D0B3, 0x3D03, 0x446F,
                                     {0x98, 0x81, 0x59, 0x1A, 0x96, 0xB1, 0x9C, 0x70}};

// Kinds of GetValues.
enum : std::int32_t {
    // One value: the user's language code as UTF-16 text ("de", "de-AT").
    KX_HOSTINFO_LANGUAGE = 2,
    // Up to ten values: paths of configuration files as UTF-16 text, the last
    // one returned searched first.
    KX_HOSTINFO_CONFIG_FILES = 3,
};

// What the plug-in passes for each kind.
inline constexpr std::uint32_t kHostLanguageBufferBytes = 260;
inline constexpr std::uint32_t kHostConfigFileBufferBytes = 520;
inline constexpr std::uint32_t kHostConfigFileBufferCount = 10;

// One buffer of GetValues: the plug-in owns the memory and zeroes it; the
// host writes at most `capacity` bytes into `data`. On 64-bit platforms the
// pointer follows four bytes of padding.
struct HostValueBuffer {
    std::uint32_t capacity;  // bytes
    void* data;
};

static_assert(offsetof(HostValueBuffer, capacity) == 0);
static_assert(offsetof(HostValueBuffer, data) == sizeof(void*), "the pointer is naturally aligned");
static_assert(sizeof(HostValueBuffer) == 2 * sizeof(void*));

class IKxHostInfo : public IUnknown {
public:
    // buffers: an array of *count pointers to buffers. On entry *count is the
    // number of buffers, on return the number the host filled (never more).
    // Text values are NUL-terminated within the buffer's capacity. A failing
    // result means no value; an unknown kind is a failure.
    virtual HRESULT GetValues(std::int32_t kind, HostValueBuffer** buffers, std::uint32_t* count) = 0;

protected:
    ~IKxHostInfo() = default;
};
