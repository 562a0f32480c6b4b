// The host's side of the login: scripted credentials offered once, questions
// on the terminal with the password read without echo, and the records of
// the login dialog and prompt filled without ever showing the password.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CapturedConsole.h"
#include "Console.h"
#include "CredentialSource.h"
#include "HostObject.h"
#include "HostText.h"
#include "Terminal.h"
#include "TerminalProgress.h"

namespace {

using namespace host;

// A text that occurs nowhere else in the output, so a search of the captured console for it finds
// a leaked password and nothing by coincidence.
constexpr char kPassword[] = "Pw-7c1e9a-unique";

// The terminal a test plays the user on: answers in order, and what was
// asked with or without echo.
class ScriptedTerminal : public Terminal {
public:
    explicit ScriptedTerminal(std::deque<std::string> answers) : answers_(std::move(answers)) {}
    // The question is recorded before the answers are looked at, so one that meets the end of
    // input still shows up in asked. False stands for end of input and leaves line untouched; an
    // empty answer is something else, true with an empty line.
    bool ReadLine(const std::string& prompt, std::string& line, bool echo) override {
        asked.push_back(prompt + (echo ? "" : " [no echo]"));
        if (answers_.empty()) return false;
        line = answers_.front();
        answers_.pop_front();
        return true;
    }
    // The mark for a hidden question is appended to the prompt as it came, trailing space
    // included. That is why the expected text "Password:  [no echo]" has two spaces.
    std::vector<std::string> asked;

private:
    std::deque<std::string> answers_;
};


// The fields are filled by position, so the order here must follow that of LoginRequest. Only the
// user name varies; left empty, it pre-fills nothing.
LoginRequest Request(const std::string& user = "") {
    return {"Klipvaart", "http://127.0.0.1/signup/user", "http://127.0.0.1/forgot", "A note", user};
}

TEST(CredentialSource, ScriptedPairIsOfferedOnceOnly) {
    CapturedConsole console;
    CredentialSource source({"alice", kPassword}, nullptr, console.Get());
    std::string user, password;
    ASSERT_TRUE(source.Acquire(Request(), user, password));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, kPassword);
    // Asked again: the service rejected it. Repeating it would loop forever.
    EXPECT_FALSE(source.Acquire(Request(), user, password));
    // The refusal names the user but, as the next check shows, not the password.
    EXPECT_NE(console.Text().find("did not accept the login of alice"), std::string::npos);
    EXPECT_EQ(console.Text().find(kPassword), std::string::npos);
}

TEST(CredentialSource, TerminalQuestions) {
    // Since asked is compared as a whole, a row also proves which questions were not put: after an
    // empty name the password is never asked for.
    struct Row {
        const char* name;
        ScriptedCredentials scripted;
        std::string prefill;
        std::deque<std::string> answers;
        bool ok;
        std::string user;
        std::vector<std::string> asked;
    };
    // An empty answer to the name question takes the name in brackets if there is one and cancels
    // if there is none. For "carol" the answers "" and the password give carol. The "dave" row has
    // a scripted name without a password, which is not offered as a pair but only suggested on the
    // terminal.
    const std::vector<Row> rows = {
        {"both asked", {}, "", {"bob", kPassword}, true, "bob", {"User name: ", "Password:  [no echo]"}},
        {"pre-filled name taken on an empty answer", {}, "carol", {"", kPassword}, true, "carol",
         {"User name [carol]: ", "Password:  [no echo]"}},
        {"name from --user suggested", {"dave", std::nullopt}, "", {"", kPassword}, true, "dave",
         {"User name [dave]: ", "Password:  [no echo]"}},
        {"empty name cancels", {}, "", {""}, false, "", {"User name: "}},
        {"empty password cancels", {}, "", {"bob", ""}, false, "bob", {"User name: ", "Password:  [no echo]"}},
        {"end of input cancels", {}, "", {}, false, "", {"User name: "}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CapturedConsole console;
        ScriptedTerminal terminal(row.answers);
        CredentialSource source(row.scripted, &terminal, console.Get());
        std::string user, password;
        EXPECT_EQ(source.Acquire(Request(row.prefill), user, password), row.ok);
        // The outputs are compared only after a success; for a cancelled login the row relies on
        // the return value and the questions asked.
        if (row.ok) {
            EXPECT_EQ(user, row.user);
            EXPECT_EQ(password, kPassword);
        }
        EXPECT_EQ(terminal.asked, row.asked);
        // The heading and the sign-up address are expected in every row, the cancelled ones too,
        // so they must be printed whatever the user answers.
        const std::string shown = console.Text();
        EXPECT_NE(shown.find("Log in to Klipvaart"), std::string::npos);
        EXPECT_NE(shown.find("http://127.0.0.1/signup/user"), std::string::npos);
        EXPECT_EQ(shown.find(kPassword), std::string::npos);
    }
}

TEST(CredentialSource, RejectedScriptedPairFallsBackToTheTerminal) {
    CapturedConsole console;
    // Both answers are meant for the second Acquire. The first one must take the scripted pair
    // without asking; if it used up an answer, the second would run into the end of input. The
    // empty answer then keeps alice, so the scripted name is still suggested after its password
    // was rejected.
    ScriptedTerminal terminal({"", kPassword});
    CredentialSource source({"alice", "wrong"}, &terminal, console.Get());
    std::string user, password;
    ASSERT_TRUE(source.Acquire(Request(), user, password));
    EXPECT_EQ(password, "wrong");
    ASSERT_TRUE(source.Acquire(Request(), user, password));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, kPassword);
}

TEST(CredentialSource, NoTerminalAndNothingScriptedSaysHowToLogIn) {
    CapturedConsole console;
    CredentialSource source({}, nullptr, console.Get());
    std::string user, password;
    EXPECT_FALSE(source.Acquire(Request(), user, password));
    EXPECT_NE(console.Text().find("--password-file"), std::string::npos);
}

class HostLoginTest : public ::testing::Test {
protected:
    // Must stay before progress_, whose initialiser calls console_.Get(): members are built in the
    // order of their declaration.
    CapturedConsole console_;
    TerminalProgress progress_{console_.Get(), nullptr};
};

TEST_F(HostLoginTest, LoginDialogRecordFilledAndThirdTextKept) {
    CredentialSource credentials({"alice", kPassword}, nullptr, console_.Get());
    HostObject host({}, console_.Get(), progress_, credentials);
    auto record = std::make_unique<LoginDialogCredentials>();
    record->size = kLoginDialogCredentialsSize;
    // The name is there to be overwritten with alice, while the third text has to survive the call
    // unchanged.
    CopyToField("stored", record->userName);
    CopyToField("third", record->thirdText);
    auto texts = std::make_unique<LoginTexts>();
    texts->size = kLoginTextsSize;
    CopyToField("Klipvaart", texts->displayName);

    EXPECT_EQ(host.ShowLoginDialog(record.get(), 0, texts.get()), S_OK);
    EXPECT_EQ(FromField(record->userName), "alice");
    EXPECT_EQ(FromField(record->password), kPassword);
    EXPECT_EQ(FromField(record->thirdText), "third");
    EXPECT_EQ(record->size, kLoginDialogCredentialsSize);

    // Asked again after a rejection: cancelled, and the record keeps nothing new.
    EXPECT_EQ(host.ShowLoginDialog(record.get(), 0, texts.get()), E_ABORT);
    // The scripted pair is used up by now, so a request for credentials would end in E_ABORT.
    // E_POINTER shows that the missing record decides the result.
    EXPECT_EQ(host.ShowLoginDialog(nullptr, 0, texts.get()), E_POINTER);
    EXPECT_EQ(console_.Text().find(kPassword), std::string::npos);
}

TEST_F(HostLoginTest, PromptRecordFilledAndOverlongPasswordRefused) {
    struct Row {
        const char* name;
        std::string password;
        HRESULT result;
        std::string stored;
    };
    // The two long rows stand on either side of the limit: 255 characters and the terminator fill
    // the field, and one more character no longer fits.
    const Row rows[] = {
        {"fits", kPassword, S_OK, kPassword},
        {"255 characters fit", std::string(255, 'p'), S_OK, std::string(255, 'p')},
        // A cut password is another password: refused, and the field wiped.
        {"256 characters do not", std::string(256, 'p'), E_INVALIDARG, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own source, because a scripted pair is offered only once.
        CredentialSource credentials({"alice", row.password}, nullptr, console_.Get());
        HostObject host({}, console_.Get(), progress_, credentials);
        LoginPromptTexts texts{};
        texts.size = kLoginPromptTextsSize;
        LoginPromptResult result{};
        result.size = kLoginPromptResultSize;
        EXPECT_EQ(host.ShowLoginPrompt(&texts, &result), row.result);
        // Checked after a refusal as well: the 256-character row must leave an empty field, not
        // the first 255 characters.
        EXPECT_EQ(FromField(result.password), row.stored);
        if (row.result == S_OK) {
            EXPECT_EQ(FromField(result.userName), "alice");
        }
    }
    EXPECT_EQ(console_.Text().find(kPassword), std::string::npos);
}

}  // namespace
