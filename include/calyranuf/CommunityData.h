// The community data block that host and plug-in exchange byte for byte with
// GetCommunityData and SetCommunityData: the service's display name, its id,
// its categories and the languages it offers. All text is NUL-terminated
// UTF-16, written cut to the field's capacity minus one. The block belongs to
// the caller; the plug-in copies into or out of it and keeps no pointer.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kCategoryTitleUnits = 256;
inline constexpr std::size_t kCategoryCount = 100;
inline constexpr std::size_t kLanguageNameUnits = 128;
inline constexpr std::size_t kLanguageCount = 10;
inline constexpr std::size_t kCommunityNameUnits = 128;
// The value of CommunityData::size when the plug-in fills the block.
inline constexpr std::uint32_t kCommunityDataSize = 54464;

// One category of the service; unused entries are all zero.
struct CategoryEntry {
    char16_t title[kCategoryTitleUnits];
    std::int32_t id;
};

// One language the service offers: its name and its Windows language id
// (LCID). The first entry with an empty name ends the list.
struct LanguageEntry {
    char16_t name[kLanguageNameUnits];
    std::uint32_t lcid;
};

struct CommunityData {
    // Bytes of the block that are valid; copies take min(caller's, plug-in's).
    std::uint32_t size;
    char16_t displayName[kCommunityNameUnits];
    std::int32_t communityId;
    CategoryEntry categories[kCategoryCount];
    LanguageEntry languages[kLanguageCount];
};

static_assert(sizeof(CategoryEntry) == 516, "CategoryEntry is 516 bytes");
static_assert(offsetof(CategoryEntry, title) == 0);
static_assert(offsetof(CategoryEntry, id) == 512);

static_assert(sizeof(LanguageEntry) == 260, "LanguageEntry is 260 bytes");
static_assert(offsetof(LanguageEntry, name) == 0);
static_assert(offsetof(LanguageEntry, lcid) == 256);

static_assert(sizeof(CommunityData) == kCommunityDataSize, "CommunityData is 54,464 bytes");
static_assert(offsetof(CommunityData, size) == 0);
static_assert(offsetof(CommunityData, displayName) == 4);
static_assert(offsetof(CommunityData, communityId) == 260);
static_assert(offsetof(CommunityData, categories) == 264);
static_assert(sizeof(CommunityData::categories) == 51600);
static_assert(offsetof(CommunityData, languages) == 51864);
static_assert(sizeof(CommunityData::languages) == 2600);
