/*
 * Sets up the Klipvaart community object and answers the host's requests for its data. The
 * constructor fills the names, URLs and language table from the settings, with the page URLs built
 * on one web host, and takes the UTF-16 copies of the texts last. When the host asks for the data
 * block, the category list is refreshed first, so that the copy made by the base class can carry
 * it.
 */
#include "klipvaart/KxKlipvaart.h"

#include "basic_log/BasicLog.h"
#include "nuf/KxApp.h"
#include "nuf/KxIniParser.h"
#include "port/text/Text.h"

namespace {

// The languages the service offers, as the community data block lists them.
constexpr struct {
    const char* name;
    std::uint32_t lcid;
} kLanguages[] = {
    {"Germany", 0x0407}, {"English", 0x0809}, {"Spanish", 0x0C0A},
    {"Japanese", 0x0411}, {"Chinese", 0x0804}, {"French", 0x040C},
};

}  // namespace

// The paths added to the result start with "/", so all final slashes go: "host//" becomes "host".
std::string CKxKlipvaart::WebHost() {
    std::string host = KxSettings().GetString("community", "klipvaart_webhost", kDefaultWebHost);
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

CKxKlipvaart::CKxKlipvaart(IUnknown* host, std::uint32_t flags) : CKxCommunityBase(host, flags) {
    InitSettings();
}

CKxKlipvaart::~CKxKlipvaart() {
    categories_.clear();
    versionCache_.clear();
}

void CKxKlipvaart::InitSettings() {
    const std::string web = WebHost();
    displayName_ = KxSettings().GetString("community", "klipvaart_name", "Klipvaart");
    // The setting replaces the whole template, not only the host, so it needs the (#...#)
    // placeholders itself.
    apiUrl_ = KxSettings().GetString("community", "klipvaart_starturl", web + kApiQuery);
    signupUrl_ = web + "/signup/user";
    forgotPasswordUrl_ = web + "/frontend/forgot_password";
    homeUrl_ = web;
    infoPageUrl_ = web + "/page_templates/show/8";
    communityCode_ = "kv";
    data_.communityId = kCommunityId;
    port::CopyToFixed(displayName_, data_.displayName, sizeof data_.displayName);
    for (std::size_t i = 0; i < kLanguageCount; ++i) {
        LanguageEntry& entry = data_.languages[i];
        if (i < std::size(kLanguages)) {
            port::CopyToFixed(kLanguages[i].name, entry.name, sizeof entry.name);
            entry.lcid = kLanguages[i].lcid;
        } else {
            port::CopyToFixed("", entry.name, sizeof entry.name);
            entry.lcid = 0;
        }
    }
    UpdateWideTexts();
}

HRESULT CKxKlipvaart::GetCommunityData(std::int32_t communityId, CommunityData* block) {
    // A call the base copy refuses refreshes nothing: no request, no dialog.
    if (block != nullptr && block->size != 0 && communityId == GetCommunityId()) FetchCategories(host_);
    return CKxCommunityBase::GetCommunityData(communityId, block);
}

void CKxKlipvaart::GetVersion(char16_t* buffer, std::uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    // The capacity counts UTF-16 units but the copy takes bytes: 8 units are passed as 16.
    port::CopyToFixed(kProtocolVersion, buffer, capacity * sizeof(char16_t));
}
