// The sign-in record of the user data store: user name, password and two
// further texts of one service, as the store loads and saves them. 4,104
// bytes of NUL-terminated UTF-16. The plug-in fills it from the store or from
// the host's login dialog and carries the third text through unchanged; the
// fourth text and the trailing value belong to the store and the host.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kCredentialTextUnits = 512;
inline constexpr std::uint32_t kCredentialsRecordSize = 4104;

struct CredentialsRecord {
    std::uint32_t size;  // kCredentialsRecordSize
    char16_t userName[kCredentialTextUnits];
    char16_t password[kCredentialTextUnits];
    char16_t thirdText[kCredentialTextUnits];
    char16_t fourthText[kCredentialTextUnits];
    std::uint32_t value;
};

static_assert(sizeof(CredentialsRecord) == kCredentialsRecordSize, "CredentialsRecord is 4,104 bytes");
static_assert(offsetof(CredentialsRecord, size) == 0);
static_assert(offsetof(CredentialsRecord, userName) == 4);
static_assert(offsetof(CredentialsRecord, password) == 1028);
static_assert(offsetof(CredentialsRecord, thirdText) == 2052);
static_assert(offsetof(CredentialsRecord, fourthText) == 3076);
static_assert(offsetof(CredentialsRecord, value) == 4100);
