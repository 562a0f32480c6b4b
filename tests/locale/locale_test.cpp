// The locale table and its look-ups: the codes, languages and regions the
// HTTP client reports for an LCID, rows that share a code, codes without a
// region, identifiers the table does not know, and the table's own shape.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "nuf/KxLocale.h"

namespace {

// The language header the HTTP client builds: "%s_%s" of the language in
// lower case and the region in upper case.
std::string LanguageHeader(std::int32_t lcid) {
    return GetLocaleLanguage(lcid, true) + "_" + GetLocaleRegion(lcid, true);
}

TEST(LocaleLookups, CodesLanguagesAndRegions) {
    struct Row {
        std::int32_t lcid;
        const char* code;
        const char* header;
    };
    const Row rows[] = {
        {3079, "de-at", "de_AT"},
        {1031, "de-de", "de_DE"},
        {1033, "en-us", "en_US"},
        {2057, "en-gb", "en_GB"},
        {2052, "zh-cn", "zh_CN"},
        {1052, "sq-al", "sq_AL"},
        // Rows sharing one code.
        {3082, "es-es", "es_ES"},
        {1034, "es-es", "es_ES"},
        {1044, "no-no", "no_NO"},
        {2068, "no-no", "no_NO"},
        {3098, "sr-sp", "sr_SP"},
        {2074, "sr-sp", "sr_SP"},
        {1068, "az-az", "az_AZ"},
        {2092, "az-az", "az_AZ"},
        {1091, "uz-uz", "uz_UZ"},
        {2115, "uz-uz", "uz_UZ"},
        // No region part: the language stands in for it.
        {1078, "af", "af_AF"},
        {1065, "fa", "fa_FA"},
        {1072, "sx", "sx_SX"},
        {1070, "sb", "sb_SB"},
        // First and last rows, and a five-digit identifier.
        {1077, "zu", "zu_ZU"},
        {20490, "es-pr", "es_PR"},
        // Not in the table: empty code, the header is the underscore alone.
        {0, "", "_"},
        {1, "", "_"},
        {-1, "", "_"},
        {0x0407 + 0x10000, "", "_"},
        {99999, "", "_"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("lcid " + std::to_string(row.lcid));
        EXPECT_EQ(GetLocaleCode(row.lcid), row.code);
        EXPECT_EQ(LanguageHeader(row.lcid), row.header);
    }
}

TEST(LocaleLookups, CaseFlagsChooseTheCase) {
    struct Row {
        std::int32_t lcid;
        bool flag;
        const char* language;
        const char* region;
    };
    const Row rows[] = {
        {3079, true, "de", "AT"},
        {3079, false, "DE", "at"},
        {1078, true, "af", "AF"},
        {1078, false, "AF", "af"},
        {4242, true, "", ""},
        {4242, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("lcid " + std::to_string(row.lcid) + (row.flag ? " flag on" : " flag off"));
        EXPECT_EQ(GetLocaleLanguage(row.lcid, row.flag), row.language);
        EXPECT_EQ(GetLocaleRegion(row.lcid, row.flag), row.region);
    }
}

TEST(LocaleTable, HasItsRowsAndEndsWithTheEmptyRow) {
    const KxLocaleEntry* table = GetLocaleTable();
    std::size_t rows = 0;
    while (table[rows].name[0] != '\0') ++rows;
    EXPECT_EQ(rows, kLocaleTableRows);
    EXPECT_EQ(table[kLocaleTableRows].code[0], '\0');
    EXPECT_EQ(table[kLocaleTableRows].lcid, 0);

    EXPECT_STREQ(table[0].name, "Afrikaans");
    EXPECT_STREQ(table[0].code, "af");
    EXPECT_EQ(table[0].lcid, 1078);
    EXPECT_STREQ(table[kLocaleTableRows - 1].name, "Zulu");
    EXPECT_STREQ(table[kLocaleTableRows - 1].code, "zu");
    EXPECT_EQ(table[kLocaleTableRows - 1].lcid, 1077);
}

TEST(LocaleTable, RowsAreWellFormedAndIdentifiersDistinct) {
    const std::regex codeForm("[a-z]{2}(-[a-z]{2})?");
    std::set<std::int32_t> seen;
    const KxLocaleEntry* table = GetLocaleTable();
    for (std::size_t i = 0; i < kLocaleTableRows; ++i) {
        const KxLocaleEntry& row = table[i];
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(std::regex_match(row.code, codeForm)) << row.code;
        EXPECT_GT(row.lcid, 0);
        EXPECT_TRUE(seen.insert(row.lcid).second) << "lcid " << row.lcid << " twice";
        // The language id is the low ten bits; its sub-language the next six.
        EXPECT_NE(row.lcid & 0x3FF, 0);
    }
}

TEST(LocaleTable, TellingRowsByName) {
    struct Row {
        const char* name;
        const char* code;
        std::int32_t lcid;
    };
    const Row rows[] = {
        {"Albanian", "sq-al", 1052},        {"Chinese-China", "zh-cn", 2052},
        {"English-United States", "en-us", 1033}, {"German-Germany", "de-de", 1031},
        {"German-Austria", "de-at", 3079},  {"Spanish-Spain", "es-es", 3082},
        {"Spanish-Traditional", "es-es", 1034}, {"Farsi", "fa", 1065},
        {"Sutu", "sx", 1072},               {"Sorbian", "sb", 1070},
    };
    const KxLocaleEntry* table = GetLocaleTable();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const KxLocaleEntry* found = nullptr;
        for (std::size_t i = 0; i < kLocaleTableRows && !found; ++i)
            if (std::strcmp(table[i].name, row.name) == 0) found = &table[i];
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->code, row.code);
        EXPECT_EQ(found->lcid, row.lcid);
    }
}

}  // namespace
