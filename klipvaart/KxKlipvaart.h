// The Klipvaart community: the service's names, URLs and languages from the
// settings, the service's web API (version, login, logout, categories, asset
// creation, upload), sign-in with remembered credentials, the user data store
// or the host's login dialog, the upload's metadata document, and the last
// three slots of the host's table.
//
// Every API call is one request to the endpoint template of GetApiUrl with
// its placeholders filled; every answer is an rsp document (CheckReply). A
// session id lives only inside the operation that opened it. Credentials that
// logged in are remembered in the object (never logged); a failed login
// forgets them and deletes the stored record. The operations run on the
// host's calling thread and block it; they never throw.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "calyranuf/CredentialsRecord.h"
#include "klipvaart/KxCommunityBase.h"
#include "port/com/Unknown.h"
#include "port/xml/XmlDom.h"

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

    // Error codes of rejected answers.
    static constexpr std::uint32_t kApiError = 0x800F1B32;
    static constexpr std::uint32_t kLoginError = 0x800F1B62;
    static constexpr std::uint32_t kUploadError = 0x800F1B3A;
    static constexpr std::uint32_t kMetadataError = 0x800F1B9F;

    // The line UploadVideo adds to the description once.
    static constexpr const char* kCreatedWithMarker = "\r\nCreated with ";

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

    // What an API URL carries besides the action; a value left empty is not
    // filled in, and its parameter disappears from the URL.
    struct ApiValues {
        std::string userName;
        std::string password;
        std::string session;
        std::string asset;  // inserted as it is, not escaped
    };
    // The endpoint template with the action's placeholders filled and the
    // unfilled ones (with their empty parameters) removed.
    std::string BuildApiUrl(const std::string& action, const ApiValues& values) const;

    // True when document is an rsp answer with stat "ok" to the expected
    // action (both compared without regard to case). result always receives
    // the text of rsp/result. A rejected answer is shown to the user with
    // code and message IDS_SERVER_REJECTED when report is set.
    static bool CheckReply(port::XmlDocument* document, std::string& result, const std::string& expected,
                           std::uint32_t code, bool report);

    // The service's API version, asked once per object: an accepted answer
    // is kept and later calls send nothing.
    bool RequestVersion(std::string& version);
    // Logs in with the remembered credentials, else the stored ones, else
    // those the host's dialog returns; asks again after every failure until
    // the service accepts (session = its result) or no credentials come.
    bool Login(IUnknown* host, std::string& session);
    // Ends the session; an empty session sends nothing. The session is
    // cleared unless the request failed.
    bool Logout(std::string& session);

    // Refreshes the category table and map from the service; true when the
    // list was read, the session closed and the map holds categories.
    bool FetchCategories(IUnknown* host);

    // 0 when user name and password are now in the object (and in record,
    // with slotName the store's slot for them), 1 when none were obtained.
    int AcquireCredentials(IUnknown* host, const std::string& homeUrl, const std::string& forgotPasswordUrl,
                           const std::string& signupUrl, CredentialsRecord* record, std::string& slotName);

    // The "Created with" line and tag clean-up of a record, done once.
    void ApplyProgramText(UploadRecord* record);
    void NormalizeTags(UploadRecord* record);
    // The name the "Created with" line carries.
    static std::string ProgramText();

    const std::map<std::uint32_t, std::string>& Categories() const { return categories_; }
    const std::string& VersionCache() const { return versionCache_; }

protected:
    // The store's slot name of this community's sign-in data; empty when the
    // community has no slot.
    std::string UserDataSlotName();

private:
    std::string versionCache_;
    std::map<std::uint32_t, std::string> categories_;
};
