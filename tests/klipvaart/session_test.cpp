// Version, login and logout against klipvaart-server: where the credentials
// come from (the object, the user data store, the host's dialog or prompt),
// what a rejected login does to them, and what goes into the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "nuf/KxUserData.h"
#include "tests/klipvaart/KlipvaartFixture.h"

namespace kxtest {
namespace {

// Holds what the user data store returns for this community, so that tests can compare it with
// what the object remembers. Login looks for credentials in a fixed order: those remembered in the
// object, then the stored record, then the host's dialog or prompt. A login that works leaves its
// credentials in the object, and those from the store or the host are written to the store as
// well; a rejected one removes them from both. SaveStored and LoadStored prepare and inspect the
// store from outside, while the request log shows how often the server was asked.
struct Stored {
    HRESULT hr;
    std::string userName, password, thirdText;
};

// The store's record of this community, read as a separate program would.
Stored LoadStored() {
    CredentialsRecord record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    // Set after the zeroing, which would wipe it.
    record.size = kCredentialsRecordSize;
    CKxUserData* store = new CKxUserData;
    // The result is kept, not checked: S_FALSE is how the tests recognise that nothing is stored,
    // and S_OK that a record was found.
    const HRESULT hr = store->LoadRecord(nullptr, &record, 0, "klipvaart", nullptr, 1);
    // The store object is reference-counted and is given back with Release, not with delete.
    store->Release();
    return {hr, port::FromFixed(record.userName, kCredentialTextUnits),
            port::FromFixed(record.password, kCredentialTextUnits),
            port::FromFixed(record.thirdText, kCredentialTextUnits)};
}

void SaveStored(const std::string& userName, const std::string& password, const std::string& third = "") {
    CredentialsRecord record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    record.size = kCredentialsRecordSize;
    port::CopyToFixed(userName, record.userName, sizeof record.userName);
    port::CopyToFixed(password, record.password, sizeof record.password);
    port::CopyToFixed(third, record.thirdText, sizeof record.thirdText);
    CKxUserData* store = new CKxUserData;
    // ASSERT is possible because the function returns void. It leaves only this function, not the
    // test that called it.
    ASSERT_EQ(store->SaveRecord(nullptr, &record, "klipvaart"), S_OK);
    store->Release();
}

class SessionTest : public KlipvaartFixture {
protected:
    long CountOf(const std::string& action) {
        // Kept in a local because begin and end must come from the same vector; two calls of
        // Actions() could give two different ones.
        const auto actions = Actions();
        return std::count(actions.begin(), actions.end(), action);
    }
};

TEST_F(SessionTest, TheVersionIsAskedOnceAndKept) {
    Start({"--api-version", "1.0"});
    TestKlipvaart& c = Community();
    std::string version;
    ASSERT_TRUE(c.RequestVersion(version));
    EXPECT_EQ(version, "1.0");
    // Emptied so that the second "1.0" must come from the call and cannot be left over from the
    // first.
    version.clear();
    ASSERT_TRUE(c.RequestVersion(version));
    EXPECT_EQ(version, "1.0");
    EXPECT_EQ(Actions(), std::vector<std::string>{"version"}) << "the second call sends nothing";
}

TEST_F(SessionTest, ARefusedOrFailedVersionIsNotKeptAndAskedAgain) {
    // The server refuses the first version request only, because of times=1; later ones get a
    // normal answer unless another fault is set.
    Start({"--fault", "version:reject=down for maintenance&times=1"});
    TestKlipvaart& c = Community();
    std::string version;
    EXPECT_FALSE(c.RequestVersion(version));
    // On a refusal the caller's string receives the server's reason, so only the return value
    // tells whether it holds a version. The cache must stay empty, or the reason would be taken
    // for the version from then on.
    EXPECT_EQ(version, "down for maintenance");
    EXPECT_EQ(c.VersionCache(), "");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find("down for maintenance"), std::string::npos) << boxes.Boxes()[0].text;
    EXPECT_NE(boxes.Boxes()[0].text.find("0x800f1b32"), std::string::npos) << boxes.Boxes()[0].text;

    // The second kind of failure, a server error without a usable answer; it must not fill the
    // cache either.
    Fault("version", "status=500&times=1");
    EXPECT_FALSE(c.RequestVersion(version));
    EXPECT_EQ(c.VersionCache(), "");
    ASSERT_TRUE(c.RequestVersion(version)) << "the refusal is not taken for a version";
    EXPECT_EQ(version, "0.3");
    EXPECT_EQ(c.VersionCache(), "0.3");
    // Refused, failed and answered: three calls and three requests, because nothing was cached
    // before the last.
    EXPECT_EQ(CountOf("version"), 3);
}

TEST_F(SessionTest, RememberedCredentialsLogInWithoutAsking) {
    Start();
    // The host would accept a dialog, so an empty list of dialogs means that none was asked for,
    // not that none was possible.
    host.answerDialog = true;
    TestKlipvaart& c = Community();
    c.Remember(kUser, kPassword);
    std::string session;
    ASSERT_TRUE(c.Login(host.Unknown(), session));
    EXPECT_EQ(session.size(), 32u) << session;
    EXPECT_TRUE(host.dialogs.empty());
    const auto log = RequestLog();
    ASSERT_EQ(log.size(), 1u);
    // The server's log masks the password. Session and asset are empty at login, so their
    // parameters are dropped from the URL.
    EXPECT_EQ(log[0]["query"], "method=login&username=ann%20smith&password=***") << "no session or asset parameter";
    EXPECT_EQ(LoadStored().hr, S_FALSE) << "nothing written to the store";
}

TEST_F(SessionTest, StoredCredentialsLogInAndAreRemembered) {
    Start();
    host.answerDialog = true;
    // The third text plays no part in the login. It is there to show that saving the record again
    // does not lose it.
    SaveStored(kUser, kPassword, "third");
    TestKlipvaart& c = Community();
    std::string session;
    ASSERT_TRUE(c.Login(host.Unknown(), session));
    EXPECT_FALSE(session.empty());
    EXPECT_TRUE(host.dialogs.empty());
    EXPECT_EQ(c.UserName(), kUser);
    EXPECT_EQ(c.Password(), kPassword);
    const Stored stored = LoadStored();
    EXPECT_EQ(stored.userName, kUser);
    EXPECT_EQ(stored.thirdText, "third") << "saved back unchanged";
    // A second login needs neither store nor dialog.
    ASSERT_TRUE(c.Login(host.Unknown(), session));
    // The second login used what the first one left in the object, and it still sent a request:
    // credentials are remembered, the session is not reused.
    EXPECT_EQ(CountOf("login"), 2);
}

TEST_F(SessionTest, WithNothingStoredTheHostDialogIsShownAndItsAnswerStored) {
    Start();
    host.answerDialog = true;
    host.Queue(kUser, kPassword, "from the dialog");
    TestKlipvaart& c = Community();
    std::string session;
    ASSERT_TRUE(c.Login(host.Unknown(), session));
    EXPECT_FALSE(session.empty());
    ASSERT_EQ(host.dialogs.size(), 1u);
    const auto& shown = host.dialogs[0];
    // Nothing was stored, so the dialog starts empty. The addresses it shows are made from the
    // server's own, so they follow the port the test server runs on.
    EXPECT_EQ(shown.userName, "");
    EXPECT_EQ(shown.password, "");
    EXPECT_EQ(shown.signupUrl, server->Url() + "/signup/user");
    EXPECT_EQ(shown.forgotPasswordUrl, server->Url() + "/frontend/forgot_password");
    EXPECT_EQ(shown.homeUrl, server->Url());
    EXPECT_EQ(shown.displayName, "Klipvaart");
    EXPECT_EQ(shown.unused, "");
    EXPECT_EQ(shown.loginNote, "Sign in with your Klipvaart user name and password.");
    EXPECT_EQ(shown.reserved, 0);
    EXPECT_TRUE(host.sizesOk);
    const Stored stored = LoadStored();
    EXPECT_EQ(stored.hr, S_OK);
    EXPECT_EQ(stored.userName, kUser);
    EXPECT_EQ(stored.password, kPassword);
    EXPECT_EQ(stored.thirdText, "from the dialog");
}

TEST_F(SessionTest, AStoredUserNameAloneFillsTheDialog) {
    Start();
    host.answerDialog = true;
    // A stored name without a password is not enough to log in. It is used to fill the dialog
    // instead, together with the third text.
    SaveStored(kUser, "", "kept third");
    host.Queue(kUser, kPassword);
    TestKlipvaart& c = Community();
    std::string session;
    ASSERT_TRUE(c.Login(host.Unknown(), session));
    ASSERT_EQ(host.dialogs.size(), 1u);
    EXPECT_EQ(host.dialogs[0].userName, kUser);
    EXPECT_EQ(host.dialogs[0].password, "");
    EXPECT_EQ(host.dialogs[0].thirdText, "kept third");
}

TEST_F(SessionTest, ARejectedLoginDeletesTheStoredRecordAndAsksAgain) {
    Start();
    host.answerDialog = true;
    SaveStored(kUser, "an old password");
    // The only answer queued, so the second login must succeed with it; a further dialog would
    // count as cancelled.
    host.Queue(kUser, kPassword);
    TestKlipvaart& c = Community();
    std::string session;
    ASSERT_TRUE(c.Login(host.Unknown(), session));
    // One request with the stored password and one with the dialog's answer.
    EXPECT_EQ(CountOf("login"), 2);
    ASSERT_EQ(host.dialogs.size(), 1u);
    EXPECT_EQ(host.dialogs[0].userName, "") << "the rejected record is gone before the dialog";
    ASSERT_EQ(boxes.Boxes().size(), 1u) << "the refusal is shown";
    EXPECT_NE(boxes.Boxes()[0].text.find("0x800f1b62"), std::string::npos) << boxes.Boxes()[0].text;
    // The new password has taken the place of the deleted record, so the next program start does
    // not try the old one.
    EXPECT_EQ(LoadStored().password, kPassword);
}

TEST_F(SessionTest, CancellingTheDialogEndsTheLogin) {
    const struct {
        const char* name;
        std::vector<KlipvaartHost::Answer> answers;
        long logins;
        std::size_t dialogs;
    } rows[] = {
        {"cancel at once", {}, 0, 1},
        {"an empty password", {{S_OK, kUser, "", ""}}, 0, 1},
        {"a failing result with both fields", {{E_FAIL, kUser, kPassword, ""}}, 0, 1},
        {"wrong twice, then cancel", {{S_OK, kUser, "wrong1", ""}, {S_OK, kUser, "wrong2", ""}}, 2, 3},
    };
    Start();
    host.answerDialog = true;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The server runs on through the rows, so requests and dialogs are cleared for each.
        // Community() is called per row too, so that no credentials are carried over.
        ClearRequestLog();
        host.dialogs.clear();
        // Replaces the queue instead of adding to it, so an answer left over from the row before
        // cannot be used.
        host.answers.assign(r.answers.begin(), r.answers.end());
        TestKlipvaart& c = Community();
        std::string session;
        EXPECT_FALSE(c.Login(host.Unknown(), session));
        EXPECT_EQ(session, "");
        EXPECT_EQ(CountOf("login"), r.logins);
        EXPECT_EQ(host.dialogs.size(), r.dialogs);
        // Holds for the wrong passwords as well: what the dialog returned must not stay stored or
        // remembered once it has been rejected.
        EXPECT_EQ(LoadStored().hr, S_FALSE) << "nothing left in the store";
        EXPECT_EQ(c.Password(), "");
    }
}

TEST_F(SessionTest, RejectedRememberedCredentialsAreDeletedFromTheStoreToo) {
    // The remembered credentials came from the store; when the service turns
    // them down they must not be tried a second time from there.
    Start();
    host.answerDialog = true;
    SaveStored(kUser, "changed on the web site");
    TestKlipvaart& c = Community();
    c.Remember(kUser, "changed on the web site");
    std::string session;
    EXPECT_FALSE(c.Login(host.Unknown(), session));
    // One request although the same pair was both remembered and stored. The rejection deleted the
    // stored record too, so the next source is the dialog, which has no queued answer and ends the
    // login.
    EXPECT_EQ(CountOf("login"), 1);
    EXPECT_EQ(host.dialogs.size(), 1u);
    EXPECT_EQ(LoadStored().hr, S_FALSE);
}

TEST_F(SessionTest, TheLoginPromptServesAHostWithoutDialog) {
    Start();
    // Only the prompt is switched on; a host that offers no dialog must still be able to log in.
    host.answerPrompt = true;
    host.Queue(kUser, kPassword);
    TestKlipvaart& c = Community();
    std::string session;
    ASSERT_TRUE(c.Login(host.Unknown(), session));
    ASSERT_EQ(host.prompts.size(), 1u);
    EXPECT_EQ(host.prompts[0].displayName, "Klipvaart");
    EXPECT_EQ(host.prompts[0].signupUrl, server->Url() + "/signup/user");
    EXPECT_EQ(host.prompts[0].forgotPasswordUrl, server->Url() + "/frontend/forgot_password");
    EXPECT_TRUE(host.sizesOk);
    // The prompt's answer is stored just like the dialog's.
    EXPECT_EQ(LoadStored().password, kPassword);

    // A prompt left half empty is no login.
    c.Remember("", "");
    host.Queue(kUser, "");
    EXPECT_TRUE(c.Login(host.Unknown(), session)) << "the stored record still logs in";
    // Empty fields count as nothing stored. Remember is called again because the login above
    // filled the object's credentials, so the half-empty prompt is the only source left.
    SaveStored("", "");
    host.Queue(kUser, "");
    c.Remember("", "");
    EXPECT_FALSE(c.Login(host.Unknown(), session));
}

TEST_F(SessionTest, WithoutLoginServicesOrHostThereIsNoLogin) {
    Start();
    TestKlipvaart& c = Community();
    std::string session;
    // Nothing is remembered or stored, so the login depends on the host. It fails before a request
    // is sent, as the empty log below shows.
    EXPECT_FALSE(c.Login(host.Unknown(), session)) << "neither dialog nor prompt";
    EXPECT_FALSE(c.Login(nullptr, session));
    EXPECT_TRUE(Actions().empty());
}

TEST_F(SessionTest, WithoutAStoreSlotNoDialogIsShown) {
    Start();
    host.answerDialog = true;
    // A usable answer is waiting, so the login fails because of the missing slot and not for lack
    // of credentials.
    host.Queue(kUser, kPassword);
    TestKlipvaart& c = Community();
    c.MutableData().communityId = 8;  // an id without a slot of remembered sign-in data
    std::string session;
    EXPECT_FALSE(c.Login(host.Unknown(), session));
    EXPECT_TRUE(host.dialogs.empty());
    EXPECT_TRUE(Actions().empty());
}

TEST_F(SessionTest, LogoutEndsTheSessionAndSendsNothingWithoutOne) {
    // The fault hits the first logout request that is really sent. The call with an empty session
    // sends nothing and so does not use it up.
    Start({"--fault", "logout:status=500&times=1"});
    TestKlipvaart& c = Community();
    std::string session;
    // Nothing to end counts as success.
    EXPECT_TRUE(c.Logout(session));
    EXPECT_TRUE(Actions().empty());

    c.Remember(kUser, kPassword);
    ASSERT_TRUE(c.Login(host.Unknown(), session));
    // A copy is needed because a successful logout empties session, and the checks below still
    // need its value.
    const std::string opened = session;
    EXPECT_FALSE(c.Logout(session)) << "the server failed";
    EXPECT_EQ(session, opened) << "kept for another try";
    EXPECT_TRUE(c.Logout(session));
    EXPECT_EQ(session, "");
    const auto log = RequestLog();
    // The login, the failed logout and the repeated one; the repeat carries the same session as
    // the log's last entry.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2]["query"], "method=logout&session=" + opened);
    // The server really ended it.
    auto answer = http->Get("/api/endpoint?method=categories.list&session=" + opened);
    ASSERT_TRUE(answer);
    // Asking for the list with the old session must fail. An emptied string alone would only show
    // that the client forgot it.
    EXPECT_NE(answer->body.find("stat=\"fail\""), std::string::npos) << answer->body;
}

TEST_F(SessionTest, ThePasswordNeverReachesTheLog) {
    // The first login is refused and the second goes through the dialog, so the log covers the
    // stored credentials, the refusal and the dialog's answer in one run.
    Start({"--fault", "login:reject=no&times=1"});
    host.answerDialog = true;
    host.Queue(kUser, kPassword);
    SaveStored(kUser, kPassword);
    TestKlipvaart& c = Community();
    std::string session;
    ASSERT_TRUE(c.Login(host.Unknown(), session));
    ASSERT_TRUE(c.Logout(session));
    // A logged URL would hold the password in escaped form, where a search for the plain text
    // finds nothing, so both forms are searched for.
    const std::string escaped = EscapeUrlValue(kPassword);
    int lines = 0;
    for (const std::string& line : log.Texts()) {
        ++lines;
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(escaped), std::string::npos) << line;
    }
    // Guards against an empty log, with which the loop would pass without having checked anything.
    EXPECT_GT(lines, 5);
    // The masked form must be there, which shows that the login URL was logged and only its
    // password replaced.
    EXPECT_TRUE(Logged("password=********")) << AllLog();
}

}  // namespace
}  // namespace kxtest
