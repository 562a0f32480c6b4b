// The user's tasks, run on a loaded community: each prints its results on
// out (standard output), its messages on the console, and returns the
// program's exit code (0 success, 1 the plug-in reported a failure).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "Console.h"
#include "calyranuf/CalyraNuf.h"

namespace host {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitPluginFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoPlugin = 3;

// Display name, URLs, community id, enabled, protocol version, and the data
// block's name, category count and language table.
int RunInfo(IKxCommunity& community, std::FILE* out, Console& console);

// The categories of the data block, one "id<TAB>title" line each.
int RunCategories(IKxCommunity& community, std::FILE* out, Console& console);

struct UploadRequest {
    std::string filePath;  // absolute
    std::string title;
    std::string description;
    std::string tags;
    std::int32_t categoryId = 0;
};

// Fills an UploadRecord from request. False with error set when the path
// does not fit the record (a cut path would name another file); texts that
// are too long are cut and named in warning.
bool FillUploadRecord(const UploadRequest& request, UploadRecord& record, std::string& error,
                      std::string& warning);

int RunUpload(IKxCommunity& community, IUnknown* host, const UploadRequest& request, std::FILE* out,
              Console& console);

int RunOpenWebsite(IKxCommunity& community, std::FILE* out, Console& console);

}  // namespace host
