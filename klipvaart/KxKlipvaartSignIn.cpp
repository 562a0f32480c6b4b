// Where the login's credentials come from: the object, the user data store,
// or the host's login dialog (or its simpler prompt); and the service's
// login page opened in the user's browser.
#include <cstring>

#include "basic_log/BasicLog.h"
#include "calyranuf/HostLoginDialog.h"
#include "calyranuf/HostLoginPrompt.h"
#include "calyranuf/UserDataCB.h"
#include "klipvaart/KxKlipvaart.h"
#include "nuf/KxGlobal.h"
#include "nuf/KxUserData.h"
#include "port/text/Text.h"

namespace {

// Copies text into a fixed field only when it fits whole with its terminator.
void CopyWhenFits(const std::string& text, char16_t* field, std::size_t capacityUnits) {
    // The limit counts UTF-16 units, not the bytes of the UTF-8 text. With a capacity of 4, "abc"
    // needs 3 + 1 units and is copied; "abcd" needs 5 and the field stays as it was, which for the
    // callers here means empty rather than a shortened address.
    const std::u16string wide = port::Utf8ToUtf16(text);
    if (wide.size() + 1 > capacityUnits) return;
    // CopyToFixed takes its capacity in bytes, as the sizeof arguments further down show, so the
    // units are converted here.
    port::CopyToFixed(text, field, capacityUnits * sizeof(char16_t));
}

// The zeroing leaves each text field an empty string, so a field that is not filled afterwards
// reads as empty. The size is written after it, because memset would wipe it.
template <class Record>
Record ZeroedRecord(std::uint32_t size) {
    Record record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    record.size = size;
    return record;
}

}  // namespace

// Returns 0 when userName_ and password_ are both filled, 1 otherwise. Sources are tried in order:
// the members, the store, then one of the host's two interfaces. When the members are already
// complete it returns at once, with record and slotName untouched. The store's values go into the
// members even when only one is present, so a stored user name can prefill the dialog and stays in
// userName_ when the dialog brings nothing.
int CKxKlipvaart::AcquireCredentials(IUnknown* host, const std::string& homeUrl,
                                     const std::string& forgotPasswordUrl, const std::string& signupUrl,
                                     CredentialsRecord* record, std::string& slotName) {
    if (!userName_.empty() && !password_.empty()) return 0;
    if (record == nullptr) return 1;

    // No user-data id or no slot name: the store is unavailable, no dialog.
    const std::string name = UserDataSlotName();
    if (name.empty()) return 1;
    CKxUserData* store = new CKxUserData;
    // 1 (nothing complete stored) is no failure: the dialog follows.
    const HRESULT loaded =
        store->LoadRecord(dynamic_cast<IKxUserDataCB*>(host), record, 0, name.c_str(), nullptr, 1);
    // The reference is dropped before the result is tested, so the failure path below has nothing
    // left to release.
    store->Release();
    if (FAILED(loaded)) {
        Printf(g_pBasicLog, LOG_ERR, "The store of sign-in data is not available (0x%08lx)",
               static_cast<unsigned long>(static_cast<std::uint32_t>(loaded)));
        return 1;
    }
    userName_ = port::FromFixed(record->userName, kCredentialTextUnits);
    password_ = port::FromFixed(record->password, kCredentialTextUnits);
    slotName = name;
    std::string thirdText = port::FromFixed(record->thirdText, kCredentialTextUnits);
    // LoadRecord has already filled the record here, so it needs no copying back as it does after
    // a dialog.
    if (!userName_.empty() && !password_.empty()) return 0;

    // Both interfaces are asked for, but the prompt is used only when the host has no dialog. A
    // dialog that fails or comes back incomplete does not lead to the prompt.
    IKxHostLoginDialog* dialog = nullptr;
    IKxHostLoginPrompt* prompt = nullptr;
    if (host != nullptr) {
        void* object = nullptr;
        if (SUCCEEDED(host->QueryInterface(IID_IKxHostLoginDialog, &object))) dialog = static_cast<IKxHostLoginDialog*>(object);
        object = nullptr;
        if (SUCCEEDED(host->QueryInterface(IID_IKxHostLoginPrompt, &object))) prompt = static_cast<IKxHostLoginPrompt*>(object);
    }

    bool obtained = false;
    if (dialog != nullptr) {
        auto credentials = ZeroedRecord<LoginDialogCredentials>(kLoginDialogCredentialsSize);
        port::CopyToFixed(userName_, credentials.userName, sizeof credentials.userName);
        port::CopyToFixed(password_, credentials.password, sizeof credentials.password);
        port::CopyToFixed(thirdText, credentials.thirdText, sizeof credentials.thirdText);
        auto texts = ZeroedRecord<LoginTexts>(kLoginTextsSize);
        port::CopyToFixed(signupUrl, texts.signupUrl, sizeof texts.signupUrl);
        port::CopyToFixed(forgotPasswordUrl, texts.forgotPasswordUrl, sizeof texts.forgotPasswordUrl);
        port::CopyToFixed(homeUrl, texts.homeUrl, sizeof texts.homeUrl);
        port::CopyToFixed(port::FromFixed(data_.displayName, kCommunityNameUnits), texts.displayName,
                          sizeof texts.displayName);
        port::CopyToFixed(loginNote_, texts.loginNote, sizeof texts.loginNote);
        // The credentials record goes both ways: it carries the stored values in and is read again
        // for what the user entered.
        const HRESULT hr = dialog->ShowLoginDialog(&credentials, 0, &texts);
        const std::string user = port::FromFixed(credentials.userName, kLoginTextUnits);
        const std::string pass = port::FromFixed(credentials.password, kLoginTextUnits);
        // A success code alone is not enough. With S_OK and an empty password, the members keep
        // what the store gave and the method returns 1.
        if (SUCCEEDED(hr) && !user.empty() && !pass.empty()) {
            userName_ = user;
            password_ = pass;
            thirdText = port::FromFixed(credentials.thirdText, kLoginTextUnits);
            obtained = true;
        }
        std::memset(static_cast<void*>(&credentials), 0, sizeof credentials);
    } else if (prompt != nullptr) {
        auto texts = ZeroedRecord<LoginPromptTexts>(kLoginPromptTextsSize);
        CopyWhenFits(port::FromFixed(data_.displayName, kCommunityNameUnits), texts.displayName, kPromptNameUnits);
        CopyWhenFits(signupUrl, texts.signupUrl, kPromptUrlUnits);
        CopyWhenFits(forgotPasswordUrl, texts.forgotPasswordUrl, kPromptUrlUnits);
        auto result = ZeroedRecord<LoginPromptResult>(kLoginPromptResultSize);
        const HRESULT hr = prompt->ShowLoginPrompt(&texts, &result);
        const std::string user = port::FromFixed(result.userName, kPromptCredentialUnits);
        const std::string pass = port::FromFixed(result.password, kPromptCredentialUnits);
        if (SUCCEEDED(hr) && !user.empty() && !pass.empty()) {
            // The prompt's result is read for a name and a password only, so thirdText keeps the
            // value loaded from the store and goes back into the record unchanged.
            userName_ = user;
            password_ = pass;
            obtained = true;
        }
        std::memset(static_cast<void*>(&result), 0, sizeof result);
    }
    // No path returns between the two QueryInterface calls and this point, so each interface
    // obtained is released once. A new early return above would have to release them as well.
    if (dialog != nullptr) dialog->Release();
    if (prompt != nullptr) prompt->Release();
    if (!obtained) return 1;

    port::CopyToFixed(userName_, record->userName, sizeof record->userName);
    port::CopyToFixed(password_, record->password, sizeof record->password);
    port::CopyToFixed(thirdText, record->thirdText, sizeof record->thirdText);
    slotName = name;
    return 0;
}

HRESULT CKxKlipvaart::OpenWebsite() {
    // The login page opens with the user name filled in; the password never
    // goes into the address, which the browser keeps in its history and
    // shows in the process list: the user types it on the page.
    std::string url = WebHost() + "/users/login";
    // Each call returns the extended address, which is the input of the next one.
    url = SetUrlParameter(url, "login", userName_, true);
    url = SetUrlParameter(url, "commit", "Inloggen", true);
    // A browser that does not start is only logged; the caller gets S_OK either way.
    if (!OpenUrlInBrowser(url)) Printf(g_pBasicLog, LOG_ERR, "OpenWebsite: no browser took %s", url.c_str());
    return S_OK;
}
