// HRESULT values (the list is part of the host contract, calyranuf/Com.h)
// and the plug-in's helpers on them. Negative values are failures.
#pragma once

#include <cstdint>
#include <string>

#include "calyranuf/Com.h"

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
