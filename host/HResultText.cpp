/*
 * Turns a result code into text through a table of known codes, else by its distance from
 * KX_E_INET_BASE; a code that fits neither stays plain hex.
 */
#include "HResultText.h"

#include <cstdint>
#include <cstdio>

namespace host {

namespace {

struct KnownResult {
    HRESULT code;
    const char* name;
    const char* text;
};

// Each KX_HRESULT line of the included list becomes one entry.
constexpr KnownResult kKnownResults[] = {
#define KX_HRESULT(name, value, text) {name, #name, text},
#include "calyranuf/HResultList.h"
#undef KX_HRESULT
};

}  // namespace

std::string DescribeResult(HRESULT result) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<std::uint32_t>(result));
    for (const KnownResult& known : kKnownResults)
        if (known.code == result) return std::string(hex) + " " + known.name + ": " + known.text;
    const auto value = static_cast<std::uint32_t>(result);
    // KX_E_INET_BASE + 12 gives "internet error 12"; the base itself does not count as one.
    const auto base = static_cast<std::uint32_t>(KX_E_INET_BASE);
    if (value > base && value < base + 0x10000)
        return std::string(hex) + ": internet error " + std::to_string(value - base);
    return hex;
}

}  // namespace host
