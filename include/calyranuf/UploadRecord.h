// The record a host fills for UploadVideo: title, description, tags,
// category and the path of the video file. Owned by the host; the plug-in
// rewrites title, description and tags in place (a "Created with" line, tag
// clean-up), so a second upload with the same record sends the same text.
// All text is NUL-terminated UTF-16, written cut to capacity minus one.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kUploadTitleUnits = 256;
inline constexpr std::size_t kUploadDescriptionUnits = 1024;
inline constexpr std::size_t kUploadTagsUnits = 256;
// The path field ends the record; its length is the host's choice and the
// plug-in reads it up to its terminating NUL. This header gives it room for
// a Linux path (PATH_MAX bytes of UTF-8 never need more UTF-16 units).
inline constexpr std::size_t kUploadPathUnits = 4096;

struct UploadRecord {
    // Must be non-zero; hosts set sizeof(UploadRecord).
    std::uint32_t size;
    char16_t title[kUploadTitleUnits];
    char16_t description[kUploadDescriptionUnits];
    // Tags separated by commas, semicolons or spaces; a quoted phrase is one tag.
    char16_t tags[kUploadTagsUnits];
    // Id of one of the categories of the community data block.
    std::int32_t categoryId;
    // Not read by the plug-in; hosts leave it zero.
    std::uint8_t reserved[8];
    char16_t filePath[kUploadPathUnits];
};

static_assert(offsetof(UploadRecord, size) == 0);
static_assert(offsetof(UploadRecord, title) == 4);
static_assert(offsetof(UploadRecord, description) == 516);
static_assert(offsetof(UploadRecord, tags) == 2564);
static_assert(offsetof(UploadRecord, categoryId) == 3076);
static_assert(offsetof(UploadRecord, reserved) == 3080);
static_assert(offsetof(UploadRecord, filePath) == 3088);
static_assert(sizeof(UploadRecord) == 3088 + 2 * kUploadPathUnits);
