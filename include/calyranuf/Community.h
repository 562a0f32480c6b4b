// The community object as the host sees it, and the plug-in's one export.
//
// The host loads the plug-in, looks up CreateCommunity (C linkage) and calls
// it with its host object (may be null) and a flags word. It receives the
// community with a reference count of 0: the host calls AddRef once and ends
// with Release (or deletes it through the virtual destructor). Every
// operation runs on the host's calling thread and may block it (network).
//
// The order of the virtual functions below is the binary contract: the
// plug-in's own classes produce a table with the same slots. Under the
// Itanium C++ ABI the virtual destructor takes two slots (complete and
// deleting destructor) at its position, so the table has 24 slots:
//   0 QueryInterface  1 AddRef  2 Release  3 NotifyDownloadStatus
//   4 NotifyUploadStatus  5-6 destructor  7 GetApiUrl  8 GetSignupUrl
//   9 GetForgotPasswordUrl  10 GetHomeUrl  11 GetDisplayName
//   12 GetInfoPageUrl  13 IsEnabled  14 SupportsFeature  15 GetCommunityId
//   16 GetCommunityData  17 SetCommunityData  18 UploadVideo
//   19 OpenWebsite  20 GetUserDataId  21 BuildUploadDocument
//   22 InitSettings  23 GetVersion
//
// Strings returned as const char16_t* are NUL-terminated UTF-16 owned by
// the community and valid until its next call that changes settings or until
// it is destroyed; copy them when they must live longer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calyranuf/Com.h"
#include "calyranuf/CommunityData.h"
#include "calyranuf/UploadRecord.h"

// The only interface the community answers in QueryInterface (not even
// IUnknown's id).
// {D15F028E-5229-4D61-A0E7-3FD64860C9DB}
inline constexpr IID IID_IKxCommunity{0xD15F028E, 0x5229, 0x4D61,
                                      {0xA0, 0xE7, 0x3F, 0xD6, 0x48, 0x60, 0xC9, 0xDB}};

// Bits of the flags word of CreateCommunity.
enum : std::uint32_t {
    // Never fetch the category list from the service.
    KX_COMMUNITY_NO_CATEGORIES = 2,
};

// Room for GetVersion's text, terminator included.
inline constexpr std::uint32_t kCommunityVersionUnits = 32;

class IKxCommunity : public IUnknown {
public:
    // Progress notifications of the plug-in's HTTP client, which calls them
    // on its own community during a transfer (sender: that client; percent
    // 0..100; total 100). Hosts do not call them.
    virtual HRESULT NotifyDownloadStatus(IUnknown* sender, std::uint8_t percent, std::uint8_t total) = 0;
    virtual HRESULT NotifyUploadStatus(IUnknown* sender, std::uint8_t percent, std::uint8_t total) = 0;

    // Destroys the community at once, whatever its reference count.
    virtual ~IKxCommunity() = default;

    // The service's API URL template, sign-up, forgotten-password, home,
    // display name and info page.
    virtual const char16_t* GetApiUrl() = 0;
    virtual const char16_t* GetSignupUrl() = 0;
    virtual const char16_t* GetForgotPasswordUrl() = 0;
    virtual const char16_t* GetHomeUrl() = 0;
    virtual const char16_t* GetDisplayName() = 0;
    virtual const char16_t* GetInfoPageUrl() = 0;

    // Whether the host may offer this service at all.
    virtual bool IsEnabled() = 0;
    // Capability codes; only the answer is fixed (true for code 2).
    virtual bool SupportsFeature(std::int32_t code) = 0;
    // The id held in the community data block (3 for Klipvaart).
    virtual std::int32_t GetCommunityId() = 0;

    // Copies min(block->size, plug-in's size) bytes of the community's data
    // block into block, size field included; the category list is refreshed
    // from the service first. E_INVALIDARG for another community id or a
    // size field of 0. block may be shorter than CommunityData when its size
    // field says so.
    virtual HRESULT GetCommunityData(std::int32_t communityId, CommunityData* block) = 0;
    // Copies min(block->size, plug-in's size) bytes of block over the
    // community's data block, size field included. E_INVALIDARG for size 0.
    virtual HRESULT SetCommunityData(const CommunityData* block) = 0;

    // Uploads the video record->filePath (login, metadata, file transfer,
    // progress on the host's IKxHostProgress). host replaces the host object
    // given to CreateCommunity. record is rewritten in place (see
    // UploadRecord.h). Returns S_OK or the failure's code (HResultList.h).
    virtual HRESULT UploadVideo(IUnknown* host, std::int32_t communityId, UploadRecord* record) = 0;
    // Opens the service's login page in the user's web browser; S_OK.
    virtual HRESULT OpenWebsite() = 0;
    // The slot of the remembered sign-in data for a community id;
    // E_INVALIDARG for an unknown id.
    virtual HRESULT GetUserDataId(std::int32_t communityId, std::int32_t* userDataId) = 0;

    // Builds the upload's metadata document for record. On return *document
    // is null or an IUnknown-based document the caller releases (also when
    // the result is false: a partly built document); it answers
    // IID_IKxXmlText (XmlText.h) for its text. False for a null document
    // pointer or when the document could not be built.
    virtual bool BuildUploadDocument(UploadRecord* record, IUnknown** document) = 0;
    // Reads the service's names and URLs from the settings again; called by
    // the plug-in when the community is created.
    virtual void InitSettings() = 0;
    // Writes the plug-in's protocol version ("0.3") as NUL-terminated UTF-16
    // into buffer, cut to capacity - 1 units; nothing when capacity is 0.
    virtual void GetVersion(char16_t* buffer, std::uint32_t capacity) = 0;
};

// The plug-in's export: returns the new community (reference count 0) or
// null when it could not be created. host may be null.
extern "C" {
typedef IKxCommunity* CreateCommunityFunction(IUnknown* host, std::uint32_t flags);
}

// The name under which the plug-in exports it.
inline constexpr char kCreateCommunitySymbol[] = "CreateCommunity";
