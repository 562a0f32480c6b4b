/*
 * Tests URL checking, program lookup and the opener that starts a real process. FakeBrowser writes
 * a shell script into the temporary home; the opener runs it, and the script leaves its arguments
 * and pid in a file that the test reads back. Process tests therefore look at what a child
 * actually received and whether it was reaped. The last test starts no process and covers how a
 * scoped replacement takes over UrlOpener::Current and hands it back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "port/shell/UrlOpener.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

namespace {

using port::UrlOpenResult;

// A stand-in browser: a script that writes its argument count, its pid and
// each argument (NUL-terminated) into a file, then exits with a given code
// after an optional pause.
class FakeBrowser {
public:
    // Browsers that share one home need different names, since the name picks both the script and
    // its output file. The pause is text because it is pasted into the script's sleep command.
    explicit FakeBrowser(const kxtest::TempHome& home, int exitCode = 0, const char* pause = "0",
                         const std::string& name = "fake-browser")
        : path_(home.Sub("bin/" + name)), out_(home.Sub("out-" + name)) {
        // The script writes to a .tmp file and renames it, so the output file appears only when
        // complete and Ran cannot see half of it. The rename comes before the sleep, so a test can
        // read the pid while the program is still running. The output path sits in single quotes
        // and must not contain one itself.
        kxtest::WriteFile(path_,
                          "#!/bin/sh\n"
                          "{ printf '%s\\n' \"$#\" \"$$\"; for a in \"$@\"; do printf '%s\\0' "
                          "\"$a\"; done; } > '" +
                              out_ +
                              ".tmp'\n"
                              "mv '" +
                              out_ + ".tmp' '" + out_ +
                              "'\n"
                              "sleep " +
                              pause +
                              "\n"
                              "exit " +
                              std::to_string(exitCode) + "\n");
        chmod(path_.c_str(), 0755);
    }
    const std::string& Path() const { return path_; }
    bool Ran() const { return std::filesystem::exists(out_); }
    // Waits for the output file (a program still running may be slow to write it).
    std::string Output() const {
        // Gives up after 400 rounds of 5 ms, about two seconds.
        for (int i = 0; i < 400 && !Ran(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return kxtest::ReadFile(out_);
    }
    // "argc\npid\n" then the arguments.
    std::vector<std::string> Arguments() const {
        const std::string text = Output();
        std::vector<std::string> args;
        // Skips two lines. In "1\n4711\nhttp..." the newlines are at 1 and 6, so the first
        // argument starts at 7. On empty text both searches return npos, which wraps to 0 when 1
        // is added, and no arguments result.
        std::size_t pos = text.find('\n', text.find('\n') + 1) + 1;
        while (pos < text.size()) {
            // Arguments may contain blanks or newlines, so only the NUL that the script prints
            // after each one separates them.
            const auto end = text.find('\0', pos);
            args.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return args;
    }
    pid_t Pid() const {
        const std::string text = Output();
        // The pid starts after the first newline; stol stops at the newline that follows it.
        return static_cast<pid_t>(std::stol(text.substr(text.find('\n') + 1)));
    }

private:
    std::string path_;
    std::string out_;
};

}  // namespace

TEST(IsWebUrl, AcceptsOnlyHttpAndHttpsWithAHost) {
    // The scheme is matched without regard to case and a host must follow it. Blanks and control
    // characters, here a newline and DEL (0x7F), make a URL unacceptable wherever they stand.
    struct Row {
        const char* url;
        bool web;
    } rows[] = {
        {"http://example.org/", true},
        {"HTTPS://example.org/a?b=c&d=e", true},
        {"https://example.org", true},
        {"https://", false},
        {"http:///path", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"-https://example.org/", false},
        {"example.org", false},
        {"", false},
        {"https://example.org/a b", false},
        {"https://example.org/\nrm", false},
        {"https://ex\x7Fmple.org/", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(port::IsWebUrl(r.url), r.web);
    }
}

TEST(ProcessUrlOpener, PassesTheUrlAsOneUntouchedArgument) {
    kxtest::TempHome home;
    FakeBrowser browser(home);
    auto opener = port::NewProcessUrlOpener(browser.Path());
    // Full of shell syntax: if a shell expanded it, the touch command would create the file pwned.
    // ${IFS} takes the place of a blank, because a real one would make the opener refuse the URL
    // before starting anything.
    const std::string url =
        "https://example.org/a?x=1&y=$(touch${IFS}" + home.Sub("pwned") + ");`id`|b'c\"d*;#\\e%20f";
    EXPECT_EQ(opener->OpenWithDefault(url), UrlOpenResult::kOpened);
    ASSERT_EQ(browser.Arguments(), std::vector<std::string>{url});
    // Checked after Arguments has waited for the script's output, so the program has already run
    // by now.
    EXPECT_FALSE(std::filesystem::exists(home.Sub("pwned")));
}

TEST(ProcessUrlOpener, RefusesNonWebUrlsWithoutStartingAnything) {
    kxtest::TempHome home;
    FakeBrowser browser(home);
    auto opener = port::NewProcessUrlOpener(browser.Path());
    for (const char* url : {"file:///etc/passwd", "--help", "javascript:x", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(opener->OpenWithDefault(url), UrlOpenResult::kNotWebUrl);
        // The command names a program that exists, so the refusal can only come from the URL.
        EXPECT_EQ(opener->OpenWith({browser.Path()}, url), UrlOpenResult::kNotWebUrl);
    }
    EXPECT_FALSE(browser.Ran());
}

TEST(ProcessUrlOpener, ReportsMissingAndFailingPrograms) {
    kxtest::TempHome home;
    // Exits with code 3 without a pause. Ran below tells this case from a program that could not
    // be started.
    FakeBrowser failing(home, 3, "0", "failing");
    EXPECT_EQ(port::NewProcessUrlOpener(home.Sub("bin/none"))->OpenWithDefault("http://a.example/"),
              UrlOpenResult::kProgramMissing);
    EXPECT_EQ(port::NewProcessUrlOpener(failing.Path())->OpenWithDefault("http://a.example/"),
              UrlOpenResult::kProgramFailed);
    EXPECT_TRUE(failing.Ran());
    // A file that is not executable is not a program.
    kxtest::WriteFile(home.Sub("bin/plain"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(
        port::NewProcessUrlOpener(home.Sub("bin/plain"))->OpenWithDefault("http://a.example/"),
        UrlOpenResult::kProgramMissing);
}

TEST(ProcessUrlOpener, OpenWithPlacesTheUrlAtPercentSOrAtTheEnd) {
    kxtest::TempHome home;
    FakeBrowser a(home, 0, "0", "a");
    FakeBrowser b(home, 0, "0", "b");
    // OpenWith runs the command it is given, so this default program is not needed and does not
    // have to exist.
    auto opener = port::NewProcessUrlOpener("xdg-open-is-not-used-here");
    const std::string url = "http://x.example/p?q=1 ;ls";  // the space makes it no web URL
    EXPECT_EQ(opener->OpenWith({a.Path(), "--new-tab"}, url), UrlOpenResult::kNotWebUrl);
    const std::string good = "http://x.example/p?q=%s;ls";
    // No argument of this command holds %s, so the URL is added as the last one.
    EXPECT_EQ(opener->OpenWith({a.Path(), "--new-tab"}, good), UrlOpenResult::kOpened);
    EXPECT_EQ(a.Arguments(), (std::vector<std::string>{"--new-tab", good}));
    EXPECT_EQ(opener->OpenWith({b.Path(), "--url=%s", "-x"}, good), UrlOpenResult::kOpened);
    EXPECT_EQ(b.Arguments(), (std::vector<std::string>{"--url=" + good, "-x"}));
}

TEST(ProcessUrlOpener, AChildStillRunningCountsAsOpenedAndIsReaped) {
    kxtest::TempHome home;
    // Sleeps 0.3 seconds after writing its output, so the pid can be read while the child is still
    // alive.
    FakeBrowser slow(home, 0, "0.3", "slow");
    auto opener = port::NewProcessUrlOpener(slow.Path(), 20);
    EXPECT_EQ(opener->OpenWithDefault("https://slow.example/"), UrlOpenResult::kOpened);
    const pid_t pid = slow.Pid();
    // A zombie still answers kill(pid, 0); a reaped child does not.
    bool gone = false;
    // Polls for up to about five seconds, well beyond the script's pause. Signal 0 sends nothing
    // and only asks whether the pid exists.
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = kill(pid, 0) == -1 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
}

TEST(ProcessUrlOpener, AFinishedChildLeavesNoZombie) {
    kxtest::TempHome home;
    FakeBrowser browser(home);
    EXPECT_EQ(port::NewProcessUrlOpener(browser.Path())->OpenWithDefault("https://a.example/"),
              UrlOpenResult::kOpened);
    const pid_t pid = browser.Pid();
    // With the child already reaped there is nothing to wait for, hence -1 and ECHILD. A result of
    // 0 would mean it still runs, and its pid that it was a zombie until this call.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(FindProgramOnPath, SearchesPathButNeverTheCurrentFolder) {
    kxtest::TempHome home;
    FakeBrowser inBin(home, 0, "0", "in-bin");
    kxtest::WriteFile(home.Sub("cwd/here-only"), "#!/bin/sh\n");
    // Made executable so that only its location can keep it from being found.
    chmod(home.Sub("cwd/here-only").c_str(), 0755);
    const auto oldCwd = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back at the end, before home
    // goes out of scope.
    std::filesystem::current_path(home.Sub("cwd"));
    {
        // The leading colon and the double colon form empty entries, which by Unix convention mean
        // the current folder. The lookup must pass over them and still reach bin.
        kxtest::ScopedEnv path("PATH", ":" + home.Sub("nothing") + "::" + home.Sub("bin"));
        EXPECT_EQ(port::FindProgramOnPath("in-bin"), inBin.Path());
        EXPECT_EQ(port::FindProgramOnPath("here-only"), "");
        // A name with a slash is taken as a path and returned unchanged, without a search.
        EXPECT_EQ(port::FindProgramOnPath("./here-only"), "./here-only");
        EXPECT_EQ(port::FindProgramOnPath("missing"), "");
    }
    std::filesystem::current_path(oldCwd);
}

TEST(UrlOpener, ScopedReplacementIsUsedAndRestored) {
    port::UrlOpener* real = &port::UrlOpener::Default();
    ASSERT_EQ(&port::UrlOpener::Current(), real);
    // Declared outside the block so that both outlive the scoped objects that refer to them.
    port::RecordingUrlOpener outer, inner;
    {
        port::ScopedUrlOpener useOuter(outer);
        {
            port::ScopedUrlOpener useInner(inner);
            // No respond function is set yet, and the recorder answers kOpened by itself.
            EXPECT_EQ(port::UrlOpener::Current().OpenWithDefault("https://a.example/"),
                      UrlOpenResult::kOpened);
        }
        // The inner scope has ended, so outer is current again and receives the next two calls.
        // Both recorders now answer kProgramFailed.
        inner.respond = [](const port::RecordingUrlOpener::Call&) {
            return UrlOpenResult::kProgramFailed;
        };
        outer.respond = inner.respond;
        EXPECT_EQ(port::UrlOpener::Current().OpenWith({"firefox"}, "https://b.example/"),
                  UrlOpenResult::kProgramFailed);
        // The URL check comes before respond, so the answer is kNotWebUrl and not kProgramFailed.
        // The call is recorded all the same, as calls[1] shows below.
        EXPECT_EQ(port::UrlOpener::Current().OpenWithDefault("mailto:x@y"),
                  UrlOpenResult::kNotWebUrl);
    }
    EXPECT_EQ(&port::UrlOpener::Current(), real);
    ASSERT_EQ(inner.calls.size(), 1u);
    EXPECT_EQ(inner.calls[0].url, "https://a.example/");
    ASSERT_EQ(outer.calls.size(), 2u);
    EXPECT_EQ(outer.calls[0].command, std::vector<std::string>{"firefox"});
    EXPECT_EQ(outer.calls[1].result, UrlOpenResult::kNotWebUrl);
}
