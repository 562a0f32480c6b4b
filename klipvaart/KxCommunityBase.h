// What every community plug-in shares: the host object and its services, the
// community data block exchanged with the host, the service's names and
// URLs, the remembered credentials, and the forwarding of transfer progress
// to the host's progress display. The virtual functions below continue the
// client object's table in the order the host contract (calyranuf/Community.h)
// fixes; the host reaches the object only through that table.
//
// COM-style: reference count 0 when created; Release from 1 to 0 destroys it.
// Used on the host's calling thread; no locks (reference counting is atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "calyranuf/Community.h"
#include "calyranuf/CommunityData.h"
#include "calyranuf/HostProgress.h"
#include "calyranuf/UploadRecord.h"
#include "basic_log/BasicLogOut.h"
#include "nuf/KxHttpFile.h"

class CKxCommunityBase : public CKxHttpFile {
public:
    CKxCommunityBase(IUnknown* host, std::uint32_t flags);
    ~CKxCommunityBase() override;

    // Slots 0..6: the community's own count; notifications go to the host.
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT NotifyDownloadStatus(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t total) override;
    HRESULT NotifyUploadStatus(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t total) override;

    // Slots 7..: UTF-16 copies owned by the object, valid until InitSettings
    // runs again or the object goes.
    virtual const char16_t* GetApiUrl();
    virtual const char16_t* GetSignupUrl();
    virtual const char16_t* GetForgotPasswordUrl();
    virtual const char16_t* GetHomeUrl();
    virtual const char16_t* GetDisplayName();
    virtual const char16_t* GetInfoPageUrl();
    virtual bool IsEnabled();
    virtual bool SupportsFeature(std::int32_t code);
    virtual std::int32_t GetCommunityId();
    virtual HRESULT GetCommunityData(std::int32_t communityId, CommunityData* block);
    virtual HRESULT SetCommunityData(const CommunityData* block);
    virtual HRESULT UploadVideo(IUnknown* host, std::int32_t communityId, UploadRecord* record) = 0;
    virtual HRESULT OpenWebsite() = 0;
    virtual HRESULT GetUserDataId(std::int32_t communityId, std::int32_t* userDataId);


    std::int32_t RefCount() const { return refCount_; }
    const CommunityData& Data() const { return data_; }
    IUnknown* Host() const { return host_; }

protected:
    // Loads the language resource library that matches the host's language
    // (or the one the host or the settings name) from the plug-in's folder.
    void LoadLanguageResources(IUnknown* hostInfoOwner);
    // Keeps the UTF-16 copies of the names and URLs in step with the texts.
    void UpdateWideTexts();

    std::atomic<std::int32_t> refCount_{0};
    IUnknown* host_ = nullptr;
    IKxHostProgress* progress_ = nullptr;
    CommunityData data_;
    std::string password_;
    std::string userName_;
    std::string infoPageUrl_;
    std::string signupUrl_;
    std::string apiUrl_;
    std::string homeUrl_;
    std::string displayName_;
    std::string forgotPasswordUrl_;
    std::string loginNote_;
    std::uint32_t flags_ = 0;
    std::string communityCode_;
    std::int32_t enabled_ = 1;

private:
    void ResetData();

    std::u16string wideApiUrl_, wideSignupUrl_, wideForgotPasswordUrl_, wideHomeUrl_,
        wideDisplayName_, wideInfoPageUrl_;
};
