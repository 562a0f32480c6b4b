/*
 * Exercises message boxes from the decoding of the type bits up to a console dialogue. Scripted
 * tests install a backend that answers from a queue and records what was shown; console tests hand
 * the real backend a pipe or a pseudo-terminal, so its own terminal check decides whether it reads
 * an answer. The current backend, the application name and the hook are shared by the whole
 * process. Scoped objects restore the backend, while the hook and the name are reset by hand.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "port/ui/ConsoleMessageBoxBackend.h"
#include "port/ui/MessageBox.h"
#include "port/ui/ScriptedMessageBoxBackend.h"

namespace {

struct Pipe {
    // A value of -1 marks an end that is not open, which tells the destructor what is left to
    // close.
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
    }
    void CloseWrite() {
        close(write);
        // Without this the destructor would close the same number again, and by then it could
        // belong to another file.
        write = -1;
    }
    std::string Drain() {
        // read() reports the end of a pipe once no write end is open, so the loop below would
        // block forever without this. Nothing reads while a box is shown, so its output has to fit
        // in the pipe's buffer.
        CloseWrite();
        std::string text;
        char buffer[4096];
        ssize_t n;
        // The leading colons are needed because the member read hides the system call of that
        // name.
        while ((n = ::read(read, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
};

// A terminal pair: the backend reads the slave side; the test types on the master.
struct Terminal {
    int master = -1, slave = -1;
    Terminal() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Terminal() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // The terminal queues the keys until the slave side is read, so a test can type first and show
    // the box afterwards on the same thread.
    void Type(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    }
};

}  // namespace

TEST(MessageBoxTypes, ButtonsAndDefaultAnswers) {
    struct Row {
        const char* name;
        UINT type;
        // Written as plain numbers, so the values behind the answer constants are checked too: 1
        // is OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes and 7 No.
        std::vector<int> buttons;
        // The default bits pick a position in the button list, not an answer: the second of {6, 7,
        // 2} is 7, IDNO. A position past the end falls back to the first button, and icon bits
        // change neither result.
        int defaultAnswer;
    } rows[] = {
        {"ok", MB_OK, {1}, IDOK},
        {"ok/cancel", MB_OKCANCEL | MB_ICONEXCLAMATION, {1, 2}, IDOK},
        {"ok/cancel, second default", MB_OKCANCEL | MB_DEFBUTTON2, {1, 2}, IDCANCEL},
        {"abort/retry/ignore", MB_ABORTRETRYIGNORE | MB_ICONWARNING, {3, 4, 5}, IDABORT},
        {"abort/retry/ignore, third default",
         MB_ABORTRETRYIGNORE | MB_DEFBUTTON3,
         {3, 4, 5},
         IDIGNORE},
        {"yes/no", MB_YESNO | MB_ICONQUESTION, {6, 7}, IDYES},
        {"yes/no, third default falls back to first", MB_YESNO | MB_DEFBUTTON3, {6, 7}, IDYES},
        {"yes/no/cancel", MB_YESNOCANCEL | MB_DEFBUTTON2, {6, 7, 2}, IDNO},
        {"retry/cancel", MB_RETRYCANCEL | MB_ICONSTOP, {4, 2}, IDRETRY},
        {"unknown button type", 0x0000000E, {1}, IDOK},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(port::MessageBoxButtons(r.type), r.buttons);
        EXPECT_EQ(port::MessageBoxDefaultAnswer(r.type), r.defaultAnswer);
    }
    EXPECT_STREQ(port::MessageBoxIconName(MB_OK | MB_ICONERROR), "Error");
    EXPECT_STREQ(port::MessageBoxIconName(MB_ICONINFORMATION | MB_DEFBUTTON2), "Information");
    EXPECT_STREQ(port::MessageBoxIconName(MB_YESNO), "");
}

TEST(ScriptedMessageBox, AnswersInOrderAndRecordsEveryBox) {
    port::ScriptedMessageBoxBackend script;
    port::ScopedMessageBoxBackend use(script);
    script.QueueAnswer(IDRETRY);
    script.QueueAnswer(IDIGNORE);
    EXPECT_EQ(port::MessageBox(nullptr, "first", "Cap", MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION),
              IDRETRY);
    EXPECT_EQ(port::MessageBox(nullptr, "second", "", MB_ABORTRETRYIGNORE), IDIGNORE);
    // Queue empty: the default button.
    EXPECT_EQ(port::MessageBox(nullptr, "third", "Cap", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    ASSERT_EQ(script.Boxes().size(), 3u);
    EXPECT_EQ(script.Boxes()[0].caption, "Cap");
    EXPECT_EQ(script.Boxes()[0].text, "first");
    EXPECT_EQ(script.Boxes()[0].type, MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION);
    // The second box was raised with an empty caption, which is replaced by "Error".
    EXPECT_EQ(script.Boxes()[1].caption, "Error");
    // True when the answer came from the queue, false when the queue was empty and the default
    // button was used.
    EXPECT_TRUE(script.Boxes()[1].scripted);
    EXPECT_FALSE(script.Boxes()[2].scripted);
    EXPECT_EQ(script.PendingAnswers(), 0u);
}

TEST(ScriptedMessageBox, ScopesNestAndRestore) {
    port::MessageBoxBackend* before = &port::MessageBoxBackend::Current();
    port::ScriptedMessageBoxBackend outer, inner;
    {
        port::ScopedMessageBoxBackend useOuter(outer);
        {
            port::ScopedMessageBoxBackend useInner(inner);
            port::MessageBox(nullptr, "to inner", "c", MB_OK);
        }
        // The inner scope has ended, so this box must reach the outer backend again; the check
        // after the block covers the step back to the first one.
        port::MessageBox(nullptr, "to outer", "c", MB_OK);
    }
    EXPECT_EQ(&port::MessageBoxBackend::Current(), before);
    ASSERT_EQ(inner.Boxes().size(), 1u);
    ASSERT_EQ(outer.Boxes().size(), 1u);
    EXPECT_EQ(outer.Boxes()[0].text, "to outer");
}

// The application object's use of the hook: the caption is adjusted once per
// outermost box, and a box raised while adjusting it skips the adjustment.
TEST(AppMessageBox, HookAdjustsTheCaptionAndNestedBoxesWork) {
    port::ScriptedMessageBoxBackend script;
    port::ScopedMessageBoxBackend use(script);
    port::SetApplicationName("Calyra");
    // Nonzero while the hook is adjusting the caption. The nested box enters the same hook, finds
    // 1 and goes straight to the default handling, which keeps the recursion from going on.
    int depth = 0;
    std::string override;
    port::SetMessageBoxHook([&](const std::string& prompt, UINT type, UINT helpId) {
        if (depth == 0) {
            depth = 1;
            // Raised before the name changes, so this box is recorded first and still shows
            // "Calyra". The outer box is shown after the change, with "Renamed".
            if (prompt == "outer") port::AppMessageBox("raised while reading the setting", MB_OK);
            if (!override.empty()) port::SetApplicationName(override);
            depth = 0;
        }
        return port::DefaultAppMessageBox(prompt, type, helpId);
    });
    // The single queued answer goes to the first box; the three later ones take their default
    // button, IDOK.
    script.QueueAnswer(IDNO);
    EXPECT_EQ(port::AppMessageBox("plain", MB_YESNO), IDNO);
    override = "Renamed";
    EXPECT_EQ(port::AppMessageBox("outer", MB_OKCANCEL), IDOK);
    // The hook holds references to depth and override, so it has to be removed before these locals
    // go out of scope.
    port::SetMessageBoxHook({});
    EXPECT_EQ(port::AppMessageBox("no hook"), IDOK);
    port::SetApplicationName("");

    ASSERT_EQ(script.Boxes().size(), 4u);
    EXPECT_EQ(script.Boxes()[0].caption, "Calyra");
    EXPECT_EQ(script.Boxes()[0].type, MB_YESNO);
    // The nested box kept the old name; the outer box shows the new one.
    EXPECT_EQ(script.Boxes()[1].text, "raised while reading the setting");
    EXPECT_EQ(script.Boxes()[1].caption, "Calyra");
    EXPECT_EQ(script.Boxes()[2].text, "outer");
    EXPECT_EQ(script.Boxes()[2].caption, "Renamed");
    EXPECT_EQ(script.Boxes()[3].caption, "Renamed");
}

TEST(ConsoleMessageBox, WithoutATerminalTakesTheDefaultButton) {
    struct Row {
        const char* name;
        UINT type;
        int expected;
        // Brackets mark the letter that can be typed for a button, and the star marks the default.
        const char* shown;
    } rows[] = {
        {"ok", MB_OK | MB_ICONERROR, IDOK, "[O]K*"},
        {"ok/cancel second", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL, "[O]K  [C]ancel*"},
        {"abort/retry/ignore", MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION, IDABORT,
         "[A]bort*  [R]etry  [I]gnore"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Pipe in, out;
        // With the write end closed, a read would meet the end of input at once instead of
        // waiting.
        in.CloseWrite();  // standard input is a pipe, not a terminal
        auto backend = port::NewConsoleMessageBoxBackend(in.read, out.write);
        port::MessageBoxRequest request;
        request.caption = "CalyraNUF";
        request.text = "Line one\nline two";
        request.type = r.type;
        EXPECT_EQ(backend->Show(request), r.expected);
        const std::string printed = out.Drain();
        EXPECT_NE(printed.find("CalyraNUF"), std::string::npos) << printed;
        EXPECT_NE(printed.find("Line one\nline two\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find(r.shown), std::string::npos) << printed;
        EXPECT_NE(printed.find("no terminal"), std::string::npos) << printed;
    }
}

TEST(ConsoleMessageBox, ReadsTheAnswerFromTheTerminal) {
    struct Row {
        const char* name;
        UINT type;
        // A button is matched by its letter or full name, ignoring case and surrounding spaces.
        // After three wrong lines the default is taken: in that row the n stays unread, since a
        // fourth try would have given IDNO.
        std::string typed;
        int expected;
    } rows[] = {
        {"letter", MB_ABORTRETRYIGNORE, "r\n", IDRETRY},
        {"name in capitals", MB_ABORTRETRYIGNORE, "  IGNORE \n", IDIGNORE},
        {"empty line takes the default", MB_YESNO | MB_DEFBUTTON2, "\n", IDNO},
        {"wrong answer, then a right one", MB_OKCANCEL, "x\nc\n", IDCANCEL},
        {"three wrong answers take the default", MB_YESNO, "a\nb\nc\nn\n", IDYES},
        {"yes/no/cancel letters are distinct", MB_YESNOCANCEL, "n\n", IDNO},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Terminal term;
        Pipe out;
        term.Type(r.typed);
        // Declared after the terminal and the pipe, so the backend is destroyed while both
        // descriptors are still open.
        auto backend = port::NewConsoleMessageBoxBackend(term.slave, out.write);
        port::MessageBoxRequest request;
        request.caption = "c";
        request.text = "t";
        request.type = r.type;
        EXPECT_EQ(backend->Show(request), r.expected);
    }
}

TEST(ConsoleMessageBox, EndOfInputOnTheTerminalCancelsWhereItCan) {
    // Where there is a Cancel button, end of input chooses it over the default OK.
    // Abort/Retry/Ignore has none, so the default applies, here the second button, Retry.
    for (const auto& [type, expected] : {std::pair{MB_OKCANCEL, IDCANCEL},
                                         std::pair{MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY}}) {
        SCOPED_TRACE(type);
        Terminal term;
        Pipe out;
        // On an empty line the terminal turns this key into a read() of zero bytes, which is how
        // the backend meets the end of input while the master stays open.
        term.Type("\x04");  // end of input (Ctrl-D) at the start of a line
        auto backend = port::NewConsoleMessageBoxBackend(term.slave, out.write);
        port::MessageBoxRequest request;
        request.caption = "c";
        request.text = "t";
        request.type = type;
        EXPECT_EQ(backend->Show(request), expected);
    }
}
