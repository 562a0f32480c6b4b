// The Klipvaart community: the service's names, URLs and languages from the
// settings, and the last three slots of the host's table. The service's API
// protocol (version, login, categories, asset creation, upload) is not built
// yet: UploadVideo and OpenWebsite answer E_NOTIMPL and BuildUploadDocument
// false, and GetCommunityData hands out the block without refreshing the
// category list.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "klipvaart/KxCommunityBase.h"

class CKxKlipvaart : public CKxCommunityBase {
public:
    // Default web host of the service; setting community/klipvaart_webhost
    // replaces it (a local service for tests and the demo).
    static constexpr const char* kDefaultWebHost = "http://www.klipvaart.example";
    static constexpr const char* kApiQuery =
        "/api/endpoint?method=(#ACTION_ID#)&username=(#USERNAME#)&password=(#PASSWORD#)"
        "&session=(#SESSIONID#)&asset=(#ASSET#)";
    static constexpr std::int32_t kCommunityId = 3;
    static constexpr const char* kProtocolVersion = "0.3";

    CKxKlipvaart(IUnknown* host, std::uint32_t flags);
    ~CKxKlipvaart() override;

    HRESULT GetCommunityData(std::int32_t communityId, CommunityData* block) override;
    HRESULT UploadVideo(IUnknown* host, std::int32_t communityId, UploadRecord* record) override;
    HRESULT OpenWebsite() override;

    virtual bool BuildUploadDocument(UploadRecord* record, IUnknown** document);
    virtual void InitSettings();
    virtual void GetVersion(char16_t* buffer, std::uint32_t capacity);

    // The web host in use: the setting or the default, without a final "/".
    static std::string WebHost();

private:
    std::string versionCache_;
    std::unordered_map<std::uint32_t, std::string> categories_;
};
