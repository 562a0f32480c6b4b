// The host's login dialog: the plug-in asks it for the user's name and
// password when it has none stored, with the texts (service name, sign-up and
// forgotten-password pages, a note) the dialog shows. The records belong to
// the plug-in and are valid during the call; all text is NUL-terminated
// UTF-16, at most 511 characters per field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calyranuf/Com.h"

// {1BC4B43F-D272-48ED-A5EA-419A0DBB624F}
inline constexpr IID IID_IKxHostLoginDialog{0x1BC4B43F, 0xD272, 0x48ED,
                                            {0xA5, 0xEA, 0x41, 0x9A, 0x0D, 0xBB, 0x62, 0x4F}};

inline constexpr std::size_t kLoginTextUnits = 512;
inline constexpr std::uint32_t kLoginDialogCredentialsSize = 4100;
inline constexpr std::uint32_t kLoginTextsSize = 6148;

// In: the values the plug-in holds (possibly empty); out: what the user
// entered. The host fills user name and password and may change the third
// text; the fourth text is the host's.
struct LoginDialogCredentials {
    std::uint32_t size;  // kLoginDialogCredentialsSize
    char16_t userName[kLoginTextUnits];
    char16_t password[kLoginTextUnits];
    char16_t thirdText[kLoginTextUnits];
    char16_t fourthText[kLoginTextUnits];
};

// What the dialog shows; read-only for the host.
struct LoginTexts {
    std::uint32_t size;  // kLoginTextsSize
    char16_t signupUrl[kLoginTextUnits];
    char16_t forgotPasswordUrl[kLoginTextUnits];
    char16_t homeUrl[kLoginTextUnits];
    char16_t displayName[kLoginTextUnits];
    char16_t unused[kLoginTextUnits];  // empty
    char16_t loginNote[kLoginTextUnits];
};

static_assert(sizeof(LoginDialogCredentials) == kLoginDialogCredentialsSize);
static_assert(offsetof(LoginDialogCredentials, size) == 0);
static_assert(offsetof(LoginDialogCredentials, userName) == 4);
static_assert(offsetof(LoginDialogCredentials, password) == 1028);
static_assert(offsetof(LoginDialogCredentials, thirdText) == 2052);
static_assert(offsetof(LoginDialogCredentials, fourthText) == 3076);

static_assert(sizeof(LoginTexts) == kLoginTextsSize);
static_assert(offsetof(LoginTexts, size) == 0);
static_assert(offsetof(LoginTexts, signupUrl) == 4);
static_assert(offsetof(LoginTexts, forgotPasswordUrl) == 1028);
static_assert(offsetof(LoginTexts, homeUrl) == 2052);
static_assert(offsetof(LoginTexts, displayName) == 3076);
static_assert(offsetof(LoginTexts, unused) == 4100);
static_assert(offsetof(LoginTexts, loginNote) == 5124);

class IKxHostLoginDialog : public IUnknown {
public:
    // Shows the dialog. Success with a non-empty user name and password in
    // credentials means the user logged in; a failing result (or an empty
    // field) means the user cancelled. reserved is 0 and not read back.
    virtual HRESULT ShowLoginDialog(LoginDialogCredentials* credentials, std::int32_t reserved,
                                    const LoginTexts* texts) = 0;

protected:
    ~IKxHostLoginDialog() = default;
};
