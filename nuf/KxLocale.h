// The locale table: Windows locale identifiers (LCIDs) with their English
// description and their short code (a lower-case language, optionally "-"
// and a lower-case region: "de-at", "fa"), and the look-ups that turn an LCID
// into the language and region parts the HTTP client reports to the service
// ("de_AT"). The table is constant; every function is thread-safe and never
// fails: an unknown identifier gives empty texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct KxLocaleEntry {
    char name[40];  // English description, e.g. "German-Austria"
    char code[6];   // e.g. "de-at"
    std::int32_t lcid;
};

// Rows of the table before the row with the empty name that ends it.
inline constexpr std::size_t kLocaleTableRows = 134;

// The table, kLocaleTableRows rows and then the end row (empty name, lcid 0).
const KxLocaleEntry* GetLocaleTable();

// The code of the first row with this identifier, or an empty text.
std::string GetLocaleCode(std::int32_t lcid);

// The region part of the code (the language part when the code has no
// region), in upper case when upper is true, else in lower case.
std::string GetLocaleRegion(std::int32_t lcid, bool upper);

// The language part of the code, in lower case when lower is true, else in
// upper case.
std::string GetLocaleLanguage(std::int32_t lcid, bool lower);
