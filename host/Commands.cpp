/*
 * Runs the info, categories, upload and web site tasks against a community that is already loaded.
 * Those that need the plug-in's data block get it through FetchData, which bounds the reported
 * size, and test each field with Covers before reading it. An upload goes from the request into a
 * fixed-size record, then through an optional category look-up to the plug-in. Results go to out
 * and messages to the console, so redirected output holds results only.
 */
#include "Commands.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "HResultText.h"
#include "HostText.h"
#include "Interrupt.h"

namespace host {

namespace {

// Pads the label to 20 columns so that the values line up; an empty value prints as "(none)".
void PrintField(std::FILE* out, const char* label, const std::string& value) {
    std::fprintf(out, "%-20s %s\n", label, value.empty() ? "(none)" : value.c_str());
}

// The data block as the plug-in filled it; fields beyond the size it
// reports are treated as absent.
struct DataBlock {
    std::unique_ptr<CommunityData> data = std::make_unique<CommunityData>();
    // Counts as a failure until the plug-in's call has returned something else.
    HRESULT result = E_FAIL;

    // The whole field must fit. With a reported size of 100, a 4-byte field at offset 96 is
    // covered (100 >= 100), while one at offset 98 is not (100 < 102).
    bool Covers(std::size_t offset, std::size_t size) const { return data->size >= offset + size; }
};

DataBlock FetchData(IKxCommunity& community) {
    DataBlock block;
    // Cleared first, so whatever the plug-in does not fill reads as zero or empty text. The size
    // set next tells it how much room there is.
    std::memset(block.data.get(), 0, sizeof(CommunityData));
    block.data->size = sizeof(CommunityData);
    block.result = community.GetCommunityData(community.GetCommunityId(), block.data.get());
    // The plug-in may have changed the size. Capping it keeps Covers from admitting an offset
    // beyond the memory allocated here.
    if (block.data->size > sizeof(CommunityData)) block.data->size = sizeof(CommunityData);
    return block;
}

int CountCategories(const DataBlock& block) {
    int count = 0;
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        const std::size_t offset = offsetof(CommunityData, categories) + i * sizeof(CategoryEntry);
        // Offsets only grow with i, so no later entry can be covered either.
        if (!block.Covers(offset, sizeof(CategoryEntry))) break;
        const CategoryEntry& entry = block.data->categories[i];
        // Entries with neither title nor id are gaps and do not count. RunCategories skips by the
        // same test, so this count equals the number of lines it prints; keep the two alike.
        if (entry.title[0] != 0 || entry.id != 0) ++count;
    }
    return count;
}

void Fail(Console& console, const std::string& what, HRESULT result) {
    console.WriteLine("calyra-upload: " + what + " failed: " + DescribeResult(result));
}

}  // namespace

int RunInfo(IKxCommunity& community, std::FILE* out, Console& console) {
    // Starts out zeroed, so the version shows as "(none)" if the call writes nothing.
    char16_t version[kCommunityVersionUnits] = {};
    community.GetVersion(version, kCommunityVersionUnits);

    PrintField(out, "Display name:", FromWide(community.GetDisplayName()));
    PrintField(out, "Community id:", std::to_string(community.GetCommunityId()));
    PrintField(out, "Enabled:", community.IsEnabled() ? "yes" : "no");
    PrintField(out, "Protocol version:", FromField(version));
    PrintField(out, "API URL:", FromWide(community.GetApiUrl()));
    PrintField(out, "Home page:", FromWide(community.GetHomeUrl()));
    PrintField(out, "Sign-up page:", FromWide(community.GetSignupUrl()));
    PrintField(out, "Forgotten password:", FromWide(community.GetForgotPasswordUrl()));
    PrintField(out, "Info page:", FromWide(community.GetInfoPageUrl()));

    const DataBlock block = FetchData(community);
    if (FAILED(block.result)) {
        // out is buffered and the console writes at once; the flush keeps the fields printed so
        // far ahead of the error message.
        std::fflush(out);
        Fail(console, "reading the community data", block.result);
        return kExitPluginFailure;
    }
    const CommunityData& data = *block.data;
    PrintField(out, "Data block:", std::to_string(data.size) + " bytes");
    // A plug-in with a smaller block makes this line disappear, instead of showing an empty value
    // that it never reported.
    if (block.Covers(offsetof(CommunityData, displayName), sizeof data.displayName))
        PrintField(out, "Data display name:", FromField(data.displayName));
    if (block.Covers(offsetof(CommunityData, communityId), sizeof data.communityId))
        PrintField(out, "Data community id:", std::to_string(data.communityId));
    PrintField(out, "Categories:", std::to_string(CountCategories(block)));
    std::fprintf(out, "Languages:\n");
    int languages = 0;
    for (std::size_t i = 0; i < kLanguageCount; ++i) {
        const std::size_t offset = offsetof(CommunityData, languages) + i * sizeof(LanguageEntry);
        if (!block.Covers(offset, sizeof(LanguageEntry))) break;
        const LanguageEntry& entry = data.languages[i];
        // Unlike the categories, the language table ends at its first entry without a name.
        if (entry.name[0] == 0) break;
        // The language id is shown in hex and decimal: 1031 prints as 0x0407 (1031).
        std::fprintf(out, "  %-20s 0x%04X (%u)\n", FromField(entry.name).c_str(), entry.lcid, entry.lcid);
        ++languages;
    }
    if (languages == 0) std::fprintf(out, "  (none)\n");
    return kExitSuccess;
}

int RunCategories(IKxCommunity& community, std::FILE* out, Console& console) {
    const DataBlock block = FetchData(community);
    if (FAILED(block.result)) {
        Fail(console, "reading the categories", block.result);
        return kExitPluginFailure;
    }
    // An empty list is not a failure: out stays empty, the console says why, and the exit code is
    // success.
    if (CountCategories(block) == 0) {
        console.WriteLine("calyra-upload: the service listed no categories");
        return kExitSuccess;
    }
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        const std::size_t offset = offsetof(CommunityData, categories) + i * sizeof(CategoryEntry);
        if (!block.Covers(offset, sizeof(CategoryEntry))) break;
        const CategoryEntry& entry = block.data->categories[i];
        // Skips the gap and goes on, since filled entries may follow it.
        if (entry.title[0] == 0 && entry.id == 0) continue;
        std::fprintf(out, "%d\t%s\n", entry.id, FromField(entry.title).c_str());
    }
    return kExitSuccess;
}

bool FillUploadRecord(const UploadRequest& request, UploadRecord& record, std::string& error,
                      std::string& warning) {
    // Clears what the record held before, so members not set below are zero.
    std::memset(&record, 0, sizeof record);
    record.size = sizeof record;
    if (!CopyToField(request.filePath, record.filePath)) {
        error = "the path " + request.filePath + " is too long for the plug-in";
        return false;
    }
    // Collects the names of the shortened fields, each with a leading blank. If title and tags are
    // cut, the warning ends in "record: title tags".
    std::string cut;
    if (!CopyToField(request.title, record.title)) cut += " title";
    if (!CopyToField(request.description, record.description)) cut += " description";
    if (!CopyToField(request.tags, record.tags)) cut += " tags";
    if (!cut.empty()) warning = "shortened to fit the upload record:" + cut;
    record.categoryId = request.categoryId;
    return true;
}

int RunUpload(IKxCommunity& community, IUnknown* host, const UploadRequest& request, std::FILE* out,
              Console& console) {
    auto record = std::make_unique<UploadRecord>();
    std::string error;
    std::string warning;
    if (!FillUploadRecord(request, *record, error, warning)) {
        console.WriteLine("calyra-upload: " + error);
        // The plug-in has not been called yet, so this is reported as a usage error.
        return kExitUsage;
    }
    if (!warning.empty()) console.WriteLine("calyra-upload: " + warning);

    // Category 0 means none was asked for, which saves the fetch.
    if (request.categoryId != 0) {
        // As a video editor does before it offers an upload: read the
        // community's block with the service's categories. The plug-in sends
        // a category only when it knows it from that list.
        const DataBlock block = FetchData(community);
        bool known = false;
        // After a failed fetch the loop does not run and known stays false. That leads to a
        // message, but the upload still goes ahead.
        for (std::size_t i = 0; i < kCategoryCount && SUCCEEDED(block.result); ++i) {
            const std::size_t offset = offsetof(CommunityData, categories) + i * sizeof(CategoryEntry);
            if (!block.Covers(offset, sizeof(CategoryEntry))) break;
            const CategoryEntry& entry = block.data->categories[i];
            // A title is required too, so this is stricter than the count above: an entry with
            // only an id does not make the category known.
            if (entry.id == request.categoryId && entry.title[0] != 0) known = true;
        }
        if (!known)
            console.WriteLine("calyra-upload: category " + std::to_string(request.categoryId) +
                              " is not in the service's list; the video goes without a category");
    }

    HRESULT result;
    {
        // Its scope is the upload call alone, so it is gone before the result is reported.
        CancelOnInterrupt cancelOnCtrlC;
        result = community.UploadVideo(host, community.GetCommunityId(), record.get());
    }
    if (FAILED(result)) {
        Fail(console, "the upload of " + request.filePath, result);
        return kExitPluginFailure;
    }
    std::fprintf(out, "Uploaded %s\n", request.filePath.c_str());
    // Read back from the record rather than the request, so a shortened title or tag list shows as
    // it was handed over.
    PrintField(out, "Title:", FromField(record->title));
    PrintField(out, "Tags:", FromField(record->tags));
    return kExitSuccess;
}

int RunOpenWebsite(IKxCommunity& community, std::FILE* out, Console& console) {
    const HRESULT result = community.OpenWebsite();
    if (FAILED(result)) {
        Fail(console, "opening the web site", result);
        return kExitPluginFailure;
    }
    std::fprintf(out, "Opened the web site of %s\n", FromWide(community.GetDisplayName()).c_str());
    return kExitSuccess;
}

}  // namespace host
