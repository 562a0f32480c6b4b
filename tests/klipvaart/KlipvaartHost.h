// The test host of tests/community with the sign-in services a video editor
// offers: a login dialog or a login prompt (each answered from a queue the
// test fills, every call recorded with what the plug-in showed), and the
// user data callback the store is handed.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "calyranuf/HostLoginDialog.h"
#include "calyranuf/HostLoginPrompt.h"
#include "calyranuf/UserDataCB.h"
#include "port/text/Text.h"
#include "tests/community/TestHost.h"

namespace kxtest {

// Dialog and prompt draw on one answer queue, in the order of the calls, and record what they were
// shown in separate lists. A test sets the flags and queues its answers first, lets the plug-in
// sign in, then checks the records.
class KlipvaartHost : public TestHost,
                      public IKxHostLoginDialog,
                      public IKxHostLoginPrompt,
                      public IKxUserDataCB {
public:
    // One answer of the dialog or the prompt.
    struct Answer {
        HRESULT hr = S_OK;
        std::string userName;
        std::string password;
        std::string thirdText;
    };
    // What the plug-in handed to one dialog or prompt.
    struct Shown {
        // A prompt fills in just the display name and the two URLs for signing up and a forgotten
        // password; the other texts stay empty.
        std::string userName, password, thirdText;
        std::string signupUrl, forgotPasswordUrl, homeUrl, displayName, unused, loginNote;
        // Stays -1 for a prompt, which has no such argument.
        std::int32_t reserved = -1;
    };

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // The cast is needed because each base interface has its own address inside the object,
        // and a void pointer cannot be adjusted later. With the flag off the request goes on to
        // TestHost.
        if (iid == IID_IKxHostLoginDialog && answerDialog) *object = static_cast<IKxHostLoginDialog*>(this);
        if (iid == IID_IKxHostLoginPrompt && answerPrompt) *object = static_cast<IKxHostLoginPrompt*>(this);
        if (*object != nullptr) {
            AddRef();
            return S_OK;
        }
        return TestHost::QueryInterface(iid, object);
    }
    // Several bases declare AddRef and Release; forwarding both to TestHost keeps one reference
    // count, whichever interface the caller holds.
    ULONG AddRef() override { return TestHost::AddRef(); }
    ULONG Release() override { return TestHost::Release(); }

    HRESULT ShowLoginDialog(LoginDialogCredentials* credentials, std::int32_t reserved,
                            const LoginTexts* texts) override {
        // The credentials are input and output at once, so what the plug-in filled in is recorded
        // before the answer overwrites it.
        Shown shown;
        shown.userName = port::FromFixed(credentials->userName, kLoginTextUnits);
        shown.password = port::FromFixed(credentials->password, kLoginTextUnits);
        shown.thirdText = port::FromFixed(credentials->thirdText, kLoginTextUnits);
        shown.signupUrl = port::FromFixed(texts->signupUrl, kLoginTextUnits);
        shown.forgotPasswordUrl = port::FromFixed(texts->forgotPasswordUrl, kLoginTextUnits);
        shown.homeUrl = port::FromFixed(texts->homeUrl, kLoginTextUnits);
        shown.displayName = port::FromFixed(texts->displayName, kLoginTextUnits);
        shown.unused = port::FromFixed(texts->unused, kLoginTextUnits);
        shown.loginNote = port::FromFixed(texts->loginNote, kLoginTextUnits);
        shown.reserved = reserved;
        // Once false, the flag stays false, so one check at the end of a test covers the structure
        // sizes of all earlier dialogs and prompts.
        sizesOk &= credentials->size == kLoginDialogCredentialsSize && texts->size == kLoginTextsSize;
        dialogs.push_back(shown);
        const Answer answer = Next();
        // The fields are written whatever the result is: a cancelled dialog hands back E_ABORT
        // together with empty texts.
        port::CopyToFixed(answer.userName, credentials->userName, sizeof credentials->userName);
        port::CopyToFixed(answer.password, credentials->password, sizeof credentials->password);
        port::CopyToFixed(answer.thirdText, credentials->thirdText, sizeof credentials->thirdText);
        return answer.hr;
    }

    HRESULT ShowLoginPrompt(const LoginPromptTexts* texts, LoginPromptResult* result) override {
        Shown shown;
        shown.displayName = port::FromFixed(texts->displayName, kPromptNameUnits);
        shown.signupUrl = port::FromFixed(texts->signupUrl, kPromptUrlUnits);
        shown.forgotPasswordUrl = port::FromFixed(texts->forgotPasswordUrl, kPromptUrlUnits);
        sizesOk &= texts->size == kLoginPromptTextsSize && result->size == kLoginPromptResultSize;
        prompts.push_back(shown);
        const Answer answer = Next();
        port::CopyToFixed(answer.userName, result->userName, sizeof result->userName);
        port::CopyToFixed(answer.password, result->password, sizeof result->password);
        return answer.hr;
    }

    // Records the call and then passes it on, so TestHost still does its own part. Comparing the
    // number of ranges with progressEnds shows whether each begin had its end.
    HRESULT BeginProgress(std::int32_t range) override {
        ranges.push_back(range);
        return TestHost::BeginProgress(range);
    }
    HRESULT EndProgress() override {
        ++progressEnds;
        return TestHost::EndProgress();
    }

    // Queues an answer; with the queue empty the user cancels.
    void Queue(const std::string& userName, const std::string& password, const std::string& third = "",
               HRESULT hr = S_OK) {
        answers.push_back({hr, userName, password, third});
    }

    // Both are off at first, so this class offers neither sign-in interface until a test turns one
    // on.
    bool answerDialog = false, answerPrompt = false;
    bool sizesOk = true;
    std::deque<Answer> answers;
    std::vector<Shown> dialogs, prompts;
    std::vector<std::int32_t> ranges;  // BeginProgress calls
    int progressEnds = 0;

private:
    Answer Next() {
        if (answers.empty()) return {E_ABORT, "", "", ""};
        // This has to be a copy, because pop_front destroys the element that front refers to.
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace kxtest
