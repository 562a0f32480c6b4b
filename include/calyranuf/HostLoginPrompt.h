// The host's simpler login prompt, used when the host has no login dialog:
// the plug-in passes the service's name and pages, the host returns a user
// name and a password. Records belong to the plug-in and are valid during the
// call; all text is NUL-terminated UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calyranuf/Com.h"

// {37B02B0A-2AF2-4259-80CF-CEFAE8A472E8}
inline constexpr IID IID_IKxHostLoginPrompt{0x37B02B0A, 0x2AF2, 0x4259,
                                            {0x80, 0xCF, 0xCE, 0xFA, 0xE8, 0xA4, 0x72, 0xE8}};

inline constexpr std::size_t kPromptNameUnits = 128;
inline constexpr std::size_t kPromptUrlUnits = 256;
inline constexpr std::size_t kPromptCredentialUnits = 256;
inline constexpr std::uint32_t kLoginPromptTextsSize = 1284;
inline constexpr std::uint32_t kLoginPromptResultSize = 1028;

// What the prompt shows; read-only for the host.
struct LoginPromptTexts {
    std::uint32_t size;  // kLoginPromptTextsSize
    char16_t displayName[kPromptNameUnits];
    char16_t signupUrl[kPromptUrlUnits];
    char16_t forgotPasswordUrl[kPromptUrlUnits];
};

// What the user entered; filled by the host.
struct LoginPromptResult {
    std::uint32_t size;  // kLoginPromptResultSize
    char16_t userName[kPromptCredentialUnits];
    char16_t password[kPromptCredentialUnits];
};

static_assert(sizeof(LoginPromptTexts) == kLoginPromptTextsSize);
static_assert(offsetof(LoginPromptTexts, size) == 0);
static_assert(offsetof(LoginPromptTexts, displayName) == 4);
static_assert(offsetof(LoginPromptTexts, signupUrl) == 260);
static_assert(offsetof(LoginPromptTexts, forgotPasswordUrl) == 772);

static_assert(sizeof(LoginPromptResult) == kLoginPromptResultSize);
static_assert(offsetof(LoginPromptResult, size) == 0);
static_assert(offsetof(LoginPromptResult, userName) == 4);
static_assert(offsetof(LoginPromptResult, password) == 516);

class IKxHostLoginPrompt : public IUnknown {
public:
    // Success with both result texts non-empty means the user logged in;
    // anything else means no login.
    virtual HRESULT ShowLoginPrompt(const LoginPromptTexts* texts, LoginPromptResult* result) = 0;

protected:
    ~IKxHostLoginPrompt() = default;
};
