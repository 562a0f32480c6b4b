// The service's API: URLs from the endpoint template, the check of an
// answer, and the session-level actions version, login and logout.
#include <cstring>

#include "basic_log/BasicLog.h"
#include "calyranuf/UserDataCB.h"
#include "klipvaart/KxKlipvaart.h"
#include "nuf/KxException.h"
#include "nuf/KxGlobal.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxHttpXml.h"
#include "nuf/KxUserData.h"
#include "nuf/xmlhelper.h"
#include "port/text/Text.h"
#include "resources/ResourceIds.h"

namespace {

// LoadXML's flags for API calls: check connectivity first and let that check
// tell the user.
constexpr std::uint32_t kApiRequestFlags = kRequestCheckConnectivity | kRequestReport;

// A host that does not implement the interface yields null, and that null is passed on to the
// store.
IKxUserDataCB* UserDataCallback(IUnknown* host) { return dynamic_cast<IKxUserDataCB*>(host); }

}  // namespace

// Placeholders whose value is empty stay in the text until CleanApiUrl drops them together with
// their parameters. With the default template, the action "logout" and session s1 give the query
// method=logout&session=s1, without username, password or asset.
std::string CKxKlipvaart::BuildApiUrl(const std::string& action, const ApiValues& values) const {
    std::string url = apiUrl_;
    ReplaceAll(url, "(#ACTION_ID#)", action);
    if (!values.userName.empty()) ReplaceAll(url, "(#USERNAME#)", EscapeUrlValue(values.userName));
    if (!values.password.empty()) ReplaceAll(url, "(#PASSWORD#)", EscapeUrlValue(values.password));
    if (!values.session.empty()) ReplaceAll(url, "(#SESSIONID#)", EscapeUrlValue(values.session));
    if (!values.asset.empty()) ReplaceAll(url, "(#ASSET#)", values.asset);
    return CleanApiUrl(url, false);
}

bool CKxKlipvaart::CheckReply(port::XmlDocument* document, std::string& result, const std::string& expected,
                              std::uint32_t code, bool report) {
    // A null document ends here: result keeps its old content and nothing is reported, even with
    // report set.
    if (document == nullptr) return false;
    const std::string status = GetNodeTextOrDefault(document, "rsp/@stat", "");
    // Read before the verdict so that a refusal's text can be shown to the user. When the check
    // fails, the caller holds that text and not a usable value.
    result = GetNodeTextOrDefault(document, "rsp/result", "");
    const std::string method = GetNodeTextOrDefault(document, "rsp/method", "");
    if (!status.empty() && !method.empty() && port::EqualsNoCase(method, expected) &&
        port::EqualsNoCase(status, "ok"))
        return true;
    if (report) ReportNUFError(__FILE__, __LINE__, code, IDS_SERVER_REJECTED, result);
    return false;
}

bool CKxKlipvaart::RequestVersion(std::string& version) {
    ResetTransfer();
    if (!versionCache_.empty()) {
        version = versionCache_;
        return true;
    }
    port::ComPtr<port::XmlDocument> document;
    if (FAILED(LoadXML(*this, BuildApiUrl("version", {}), &document, kApiRequestFlags)) || !document)
        return false;
    // An accepted answer with an empty result fails too, because an empty cache means that the
    // version is not known yet.
    const bool ok = CheckReply(document.Get(), version, "version", kApiError, true) && !version.empty();
    // Only an accepted version is kept: a refusal's text is no version, and
    // the next refresh asks again.
    if (ok) versionCache_ = version;
    return ok;
}

std::string CKxKlipvaart::UserDataSlotName() {
    std::int32_t id = 0;
    if (FAILED(GetUserDataId(data_.communityId, &id))) return {};
    CKxUserData* store = new CKxUserData;
    char name[128] = {};
    const HRESULT hr = store->GetSlotName(static_cast<std::uint32_t>(id), name, sizeof name);
    store->Release();
    return SUCCEEDED(hr) ? std::string(name) : std::string();
}

bool CKxKlipvaart::Login(IUnknown* host, std::string& session) {
    // A failed login leaves no session behind: a refusal's text in it would
    // be sent as the session of the closing logout.
    session.clear();
    if (host == nullptr) return false;
    // The first pass may use the remembered pair; a failure clears it, so the next pass has to go
    // through AcquireCredentials. The loop ends when the service accepts, when AcquireCredentials
    // returns nonzero, or when it leaves the name or password empty.
    for (;;) {
        std::string userName = userName_;
        std::string password = password_;
        std::string slotName;
        if (userName.empty() || password.empty()) {
            CredentialsRecord record;
            std::memset(static_cast<void*>(&record), 0, sizeof record);
            record.size = kCredentialsRecordSize;
            if (AcquireCredentials(host, homeUrl_, forgotPasswordUrl_, signupUrl_, &record, slotName) != 0)
                return false;
            userName = port::FromFixed(record.userName, kCredentialTextUnits);
            password = port::FromFixed(record.password, kCredentialTextUnits);
            if (userName.empty() || password.empty()) return false;
            CKxUserData* store = new CKxUserData;
            // Stored before the service has seen the credentials, which is why the failure path
            // below deletes the record of the same slot.
            store->SaveRecord(UserDataCallback(host), &record, slotName.c_str());
            store->Release();
        }

        port::ComPtr<port::XmlDocument> document;
        const HRESULT hr =
            LoadXML(*this, BuildApiUrl("login", {userName, password, {}, {}}), &document, kApiRequestFlags);
        if (SUCCEEDED(hr) && document && CheckReply(document.Get(), session, "login", kLoginError, true)) {
            // Set only after acceptance, so a rejected pair is not tried again by the next call.
            userName_ = userName;
            password_ = password;
            return true;
        }
        // CheckReply may have put the refusal's text here.
        session.clear();

        // The code is that of the request itself: a refusal that arrived properly logs a success
        // code such as 0x00000000.
        Printf(g_pBasicLog, LOG_INFO, "Login failed (0x%08lx); asking for credentials again",
               static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
        userName_.clear();
        password_.clear();
        // Remembered credentials came without a slot name; they are the
        // stored ones of this community's slot, so that record goes too.
        if (slotName.empty()) slotName = UserDataSlotName();
        if (!slotName.empty()) {
            CKxUserData* store = new CKxUserData;
            store->DeleteRecord(UserDataCallback(host), slotName.c_str());
            store->Release();
        }
    }
}

bool CKxKlipvaart::Logout(std::string& session) {
    ResetTransfer();
    // FetchCategories ends with this call even when no login took place; having nothing to close
    // then counts as success.
    if (session.empty()) return true;
    port::ComPtr<port::XmlDocument> document;
    // Any document that arrives counts as a logout. On failure the session keeps its value for the
    // caller.
    if (FAILED(LoadXML(*this, BuildApiUrl("logout", {{}, {}, session, {}}), &document, kApiRequestFlags)) ||
        !document)
        return false;
    session.clear();
    return true;
}
