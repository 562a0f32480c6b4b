// HRESULT values and the tests on them, as the rest of the system speaks them.
// A negative value is a failure; 0 and other non-negative values succeed.
#pragma once

#include <cstdint>
#include <string>

using HRESULT = std::int32_t;

#define KX_HRESULT(name, value, text) \
    inline constexpr HRESULT name = static_cast<HRESULT>(static_cast<std::uint32_t>(value));
#include "port/com/HResultList.h"
#undef KX_HRESULT

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// An HRESULT for an internet error number, as uploads report them.
constexpr HRESULT HResultFromInetError(std::uint32_t error) {
    return static_cast<HRESULT>(0x800C0000u + (error & 0xFFFFu));
}

// An HRESULT for a system error number (errno), facility Win32 style.
HRESULT HResultFromErrno(int error);

namespace port {

// The symbolic name of a known code ("E_FAIL"), or "0x%08x" for others.
std::string HResultName(HRESULT hr);
// A short English text for a known code, empty for others.
std::string HResultText(HRESULT hr);

}  // namespace port
