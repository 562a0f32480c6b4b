/*
 * Builds HRESULTs from errno values and looks up names and texts through switches generated from
 * one list.
 */
#include "port/com/HResult.h"

#include <cstdio>

HRESULT HResultFromErrno(int error) {
    if (error == 0) return S_OK;
    // Keeps the low 16 bits: errno 2 gives 0x80070002, negative as an HRESULT and so a failure.
    return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

namespace port {

std::string HResultName(HRESULT hr) {
    switch (static_cast<std::uint32_t>(hr)) {
// Each list entry becomes a case, so two entries with equal values would not compile.
#define KX_HRESULT(name, value, text) \
    case value:                       \
        return #name;
#include "calyranuf/HResultList.h"
#undef KX_HRESULT
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(hr));
    return buffer;
}

std::string HResultText(HRESULT hr) {
    switch (static_cast<std::uint32_t>(hr)) {
#define KX_HRESULT(name, value, text) \
    case value:                       \
        return text;
#include "calyranuf/HResultList.h"
#undef KX_HRESULT
    }
    return {};
}

}  // namespace port
