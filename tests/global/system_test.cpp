/*
 * Checks helpers that touch the system: size and GUID texts, an interval timer, registry reads,
 * message pumping and opening a URL in a browser. The surroundings are replaced for the length of
 * a test by scoped objects, such as environment variables, a temporary home and a recording URL
 * opener, which must outlive the calls they affect. The browser tests follow one chain: desktop
 * handler, then the BROWSER variable, then known browsers on PATH, with a refused URL ending it at
 * once.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "nuf/KxGlobalSystem.h"
#include "port/registry/RegistryApi.h"
#include "port/shell/UrlOpener.h"
#include "port/ui/MessageQueue.h"
#include "support/ScopedEnv.h"
#include "support/ScopedLog.h"
#include "support/TempHome.h"

using port::UrlOpenResult;

// A unit is left only when the size exceeds 1024 of it: 1024 stays "1024", while 1025 becomes "1
// KB". KB values are rounded to whole numbers, so 1536 / 1024 = 1.5 shows as "2 KB"; MB and above
// get two decimals. Above 1024 TB the result is an empty string.
TEST(FormatByteSize, StepsOf1024) {
    // Fixes the decimal separator to a point, since the function follows the user's locale.
    kxtest::ScopedEnv c("LC_ALL", "C");
    struct Row {
        std::int64_t n;
        const char* expected;
    } rows[] = {
        {0, "0"},
        {1, "1"},
        {1024, "1024"},
        {1025, "1 KB"},
        {1536, "2 KB"},
        {1048576, "1024 KB"},
        {1048577, "1.00 MB"},
        {1572864, "1.50 MB"},
        {1073741825, "1.00 GB"},
        {(1ll << 40) + 1, "1.00 TB"},
        {(1ll << 50), "1024.00 TB"},
        {(1ll << 50) + (1ll << 40), ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_EQ(FormatByteSize(r.n), r.expected);
    }
}

// The user's locale decides the decimal separator; the process locale and
// the calling thread's locale are the same before and after.
TEST(FormatByteSize, UsesTheUsersLocaleOnlyDuringTheCall) {
    kxtest::TempHome home;
    const std::string locales = home.Sub("locales");
    std::filesystem::create_directories(locales);
    // Builds the German locale in the temporary home, so the test does not depend on which locales
    // are installed.
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(locales + "/de_DE.UTF-8"))
        GTEST_SKIP() << "cannot build a German locale here (localedef)";
    // The C library looks in LOCPATH for compiled locales, so both this and LC_ALL must be set
    // before the formatting call.
    kxtest::ScopedEnv path("LOCPATH", locales);
    kxtest::ScopedEnv lang("LC_ALL", "de_DE.UTF-8");
    // A null locale only queries. The result is copied into a string because a later setlocale
    // call may overwrite the buffer it points to.
    const std::string processBefore = setlocale(LC_NUMERIC, nullptr);
    EXPECT_EQ(FormatByteSize(1073741825), "1,00 GB");
    EXPECT_EQ(FormatByteSize(1025), "1 KB");
    EXPECT_EQ(setlocale(LC_NUMERIC, nullptr), processBefore);
    char text[16];
    // snprintf follows the calling thread's locale, which the setlocale query above does not
    // reveal, so "1.50" shows that this one was put back too.
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    EXPECT_STREQ(text, "1.50");
}

// The first three fields are printed as numbers, padded with zeros. The last eight bytes form two
// groups of four, each printed in reverse: B3 1D 00 DD becomes dd001db3 and 01 06 62 DA becomes
// da620601. There is no dash between the two groups, so the text is 8-4-4-16 digits.
TEST(GuidText, LayoutAndByteOrder) {
    const GUID g{0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
    EXPECT_EQ(FormatGuidText(g), "6b29fc40-ca47-1067-dd001db3da620601");
    const GUID small{0x1, 0x2, 0x3, {0x4, 0, 0, 0, 0x5, 0, 0, 0}};
    EXPECT_EQ(FormatGuidText(small), "00000001-0002-0003-0000000400000005");
    const std::string a = NewGuidText(), b = NewGuidText();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{16}")))
        << a;
    EXPECT_NE(a, b);
}

TEST(IntervalTimer, ElapsesAfterTheIntervalAcrossTheWrapAround) {
    // Starts 256 ticks before the 32-bit counter overflows. Adding 1000 gives 744, and the
    // unsigned difference to the start is still 1000.
    std::uint32_t now = 0xFFFFFF00u;
    // The clock is passed in and reads the local variable by reference, so the test moves time by
    // changing it. The start time is taken here, at construction.
    IntervalTimer timer(1000, [&] { return now; });
    now += 1000;  // exactly the interval: not more
    EXPECT_FALSE(timer.Elapsed());
    EXPECT_EQ(timer.LastElapsed(), 1000u);
    // The false answer above did not restart the timer: the 1001 is still measured from
    // construction.
    now += 1;  // wraps past zero
    EXPECT_TRUE(timer.Elapsed());
    EXPECT_EQ(timer.LastElapsed(), 1001u);
    now += 500;  // restarted by the true answer
    EXPECT_FALSE(timer.Elapsed());
    EXPECT_EQ(timer.LastElapsed(), 500u);
    // By now 2500 ticks have passed since the last start, so only the Restart call makes the next
    // answer false.
    now += 2000;
    timer.Restart();
    EXPECT_FALSE(timer.Elapsed());

    IntervalTimer real(0);
    // Even with an interval of 0 the elapsed time must be greater than 0, so the built-in clock
    // needs time to move on.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_TRUE(real.Elapsed());
}

TEST(ReadRegistryDefault, TheUnnamedValueOfAKey) {
    kxtest::TempHome home;
    port::HKEY key{};
    ASSERT_EQ(port::RegCreateKey(port::HKEY_CLASSES_ROOT, ".htm", &key), port::ERROR_SUCCESS);
    const char htmlFile[] = "htmlfile";
    // A null name addresses the key's unnamed value, and so does the empty name used further down.
    // The size of 9 includes the terminating zero, which must not show up in the text read back.
    ASSERT_EQ(port::RegSetValueEx(key, nullptr, 0, port::REG_SZ,
                                  reinterpret_cast<const port::BYTE*>(htmlFile), sizeof htmlFile),
              port::ERROR_SUCCESS);
    // With its terminating zero this is 301 bytes, more than ReadRegistryDefault accepts. Under
    // ".htm" it is stored by name and must not be picked up; under "long" it is the unnamed value
    // and gives ERROR_MORE_DATA.
    const std::string big(300, 'x');
    ASSERT_EQ(port::RegSetValueEx(key, "named", 0, port::REG_SZ,
                                  reinterpret_cast<const port::BYTE*>(big.c_str()),
                                  static_cast<port::DWORD>(big.size() + 1)),
              port::ERROR_SUCCESS);
    port::RegCloseKey(key);
    ASSERT_EQ(port::RegCreateKey(port::HKEY_CLASSES_ROOT, "long", &key), port::ERROR_SUCCESS);
    ASSERT_EQ(port::RegSetValueEx(key, "", 0, port::REG_SZ,
                                  reinterpret_cast<const port::BYTE*>(big.c_str()),
                                  static_cast<port::DWORD>(big.size() + 1)),
              port::ERROR_SUCCESS);
    port::RegCloseKey(key);

    // The old content must go on success and on failure alike: the missing key leaves an empty
    // string, not the "htmlfile" of the call before.
    std::string value = "stale";
    EXPECT_EQ(ReadRegistryDefault(port::HKEY_CLASSES_ROOT, ".htm", value), port::ERROR_SUCCESS);
    EXPECT_EQ(value, "htmlfile");
    EXPECT_EQ(ReadRegistryDefault(port::HKEY_CLASSES_ROOT, "missing", value),
              port::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(value, "");
    EXPECT_EQ(ReadRegistryDefault(port::HKEY_CLASSES_ROOT, "long", value), port::ERROR_MORE_DATA);
}

TEST(PumpMessages, DispatchesTheRangeAndKeepsTheRest) {
    // A message queue belongs to its thread, so a thread of its own keeps messages and the quit
    // request away from other tests. An ASSERT in here leaves only the lambda, and join still
    // runs.
    std::thread([] {
        std::vector<UINT> seen;
        HWND w = port::CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
            // WM_CREATE comes from creating the window, not from a post, and would shift the
            // expected lists.
            if (m != WM_CREATE) seen.push_back(m);
            return 0;
        });
        port::PostMessage(w, WM_USER, 0, 0);
        port::PostMessage(w, WM_PAINT, 0, 0);
        port::PostMessage(w, WM_USER + 1, 0, 0);
        // With the same lower and upper bound only WM_PAINT is taken out, although WM_USER was
        // posted before it. The other two messages wait for the pump without bounds below.
        PumpMessages(WM_PAINT, WM_PAINT);
        EXPECT_EQ(seen, std::vector<UINT>{WM_PAINT});
        port::SetTimer(w, 3, 10);
        // Twice the timer's period, so the timer is due when pumping starts. Its message comes
        // after the posted ones, and only one is expected although two periods have passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PumpMessages(0, 0);
        EXPECT_EQ(seen, (std::vector<UINT>{WM_PAINT, WM_USER, WM_USER + 1, WM_TIMER}));
        // Another WM_TIMER would otherwise end up last in the list, where WM_USER + 2 is expected.
        port::KillTimer(w, 3);

        // A quit request stops the pumping and stays for the thread's own loop.
        port::PostQuitMessage(5);
        // Posted after the quit request but still dispatched, because WM_QUIT is handed out only
        // once no posted message is waiting.
        port::PostMessage(w, WM_USER + 2, 0, 0);
        PumpMessages(0, 0);
        EXPECT_EQ(seen.back(), WM_USER + 2);
        MSG msg;
        // The quit message must still be here with its exit code 5. If pumping swallowed it, the
        // thread's main loop would never learn that it should end.
        ASSERT_TRUE(port::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_QUIT);
        EXPECT_EQ(msg.wParam, 5u);
        port::DestroyWindow(w);
    }).join();
}

namespace {

// Each test runs against a recording opener, with BROWSER unset and PATH pointing only at a folder
// in the temporary home, so browsers installed on the machine cannot be found. Member order
// matters: opener_ comes before use_, which refers to it and is destroyed first, and home_ comes
// before path_, which asks it for a folder.
class OpenUrlTest : public ::testing::Test {
protected:
    port::RecordingUrlOpener opener_;
    port::ScopedUrlOpener use_{opener_};
    kxtest::TempHome home_;
    kxtest::ScopedEnv browser_{"BROWSER", nullptr};
    kxtest::ScopedEnv path_{"PATH", home_.Sub("bin")};

    // An empty command stands for the desktop's own handler. Only that attempt fails here; any
    // named program opens the URL.
    void FailDefaultHandler() {
        opener_.respond = [](const port::RecordingUrlOpener::Call& c) {
            return c.command.empty() ? UrlOpenResult::kProgramMissing : UrlOpenResult::kOpened;
        };
    }
    // The execute permission is what makes the script count as a program when PATH is searched.
    // Returns the full path, which is also the form recorded for a browser found that way.
    std::string Executable(const std::string& name) {
        const std::string path = kxtest::WriteFile(home_.Sub("bin/" + name), "#!/bin/sh\nexit 0\n");
        chmod(path.c_str(), 0755);
        return path;
    }
};

}  // namespace

TEST_F(OpenUrlTest, TheDesktopHandlerComesFirst) {
    Executable("firefox");
    // The handler's success ends the search: firefox is on PATH, yet one attempt is recorded, and
    // it carries the URL with its query unchanged.
    EXPECT_TRUE(OpenUrlInBrowser("https://klipvaart.example/users/login?login=a&password=b"));
    ASSERT_EQ(opener_.calls.size(), 1u);
    EXPECT_TRUE(opener_.calls[0].command.empty());
    EXPECT_EQ(opener_.calls[0].url, "https://klipvaart.example/users/login?login=a&password=b");
}

TEST_F(OpenUrlTest, OnlyWebUrlsAndNoFallbackForThem) {
    Executable("firefox");
    // Both fallbacks are available here, so the single recorded call shows that kNotWebUrl ends
    // the search, unlike a missing or failing program.
    kxtest::ScopedEnv browser("BROWSER", "w3m");
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "--version"}) {
        SCOPED_TRACE(url);
        opener_.calls.clear();
        EXPECT_FALSE(OpenUrlInBrowser(url));
        ASSERT_EQ(opener_.calls.size(), 1u);
        EXPECT_EQ(opener_.calls[0].result, UrlOpenResult::kNotWebUrl);
    }
}

TEST_F(OpenUrlTest, BrowserVariableThenTheFirstKnownBrowser) {
    FailDefaultHandler();
    // BROWSER is a list separated by colons, and each entry is split into words at blanks.
    kxtest::ScopedEnv browser("BROWSER", "first --new-window:second %s");
    // The desktop handler and "first" both fail, so the search reaches "second": three attempts.
    // The "%s" arrives in the command unchanged; putting the URL in its place is the opener's
    // work.
    opener_.respond = [](const port::RecordingUrlOpener::Call& c) {
        if (c.command.empty() || c.command[0] == "first") return UrlOpenResult::kProgramFailed;
        return UrlOpenResult::kOpened;
    };
    EXPECT_TRUE(OpenUrlInBrowser("http://a.example/"));
    ASSERT_EQ(opener_.calls.size(), 3u);
    EXPECT_EQ(opener_.calls[1].command, (std::vector<std::string>{"first", "--new-window"}));
    EXPECT_EQ(opener_.calls[2].command, (std::vector<std::string>{"second", "%s"}));
}

TEST_F(OpenUrlTest, KnownBrowsersOnPathInTheirOrder) {
    FailDefaultHandler();
    const std::string chromium = Executable("chromium");
    Executable("konqueror");
    EXPECT_TRUE(OpenUrlInBrowser("http://a.example/"));
    ASSERT_EQ(opener_.calls.size(), 2u);
    EXPECT_EQ(opener_.calls[1].command, std::vector<std::string>{chromium});

    // Only the first browser found is tried.
    opener_.calls.clear();
    // Now each attempt fails. The handler and chromium make two calls, and konqueror is not tried
    // although it is on PATH, whereas a failing BROWSER entry does lead on to the next.
    opener_.respond = [](const port::RecordingUrlOpener::Call&) {
        return UrlOpenResult::kProgramFailed;
    };
    EXPECT_FALSE(OpenUrlInBrowser("http://a.example/"));
    EXPECT_EQ(opener_.calls.size(), 2u);
}

TEST_F(OpenUrlTest, NothingToOpenWith) {
    FailDefaultHandler();
    // BROWSER is unset and the bin folder holds no program, so the failed desktop handler is the
    // only attempt.
    EXPECT_FALSE(OpenUrlInBrowser("http://a.example/"));
    EXPECT_EQ(opener_.calls.size(), 1u);
}

TEST(OpenUrlInBrowser, RealProgramsGetTheUrlAndTheUrlIsNeverLogged) {
    kxtest::TempHome home;
    kxtest::ScopedLog log(LOG_DEBUG4);
    const std::string out = home.Sub("got");
    // Stands in for a browser: it writes its first two arguments, separated by "|", to a file the
    // test can read.
    const std::string script = kxtest::WriteFile(
        home.Sub("bin/my-browser"), "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > '" + out + "'\n");
    chmod(script.c_str(), 0755);
    // The desktop program named here does not exist, so opening moves on to BROWSER.
    auto missing = port::NewProcessUrlOpener(home.Sub("bin/no-xdg-open"));
    port::ScopedUrlOpener use(*missing);
    kxtest::ScopedEnv browser("BROWSER", script + " --flag %s");
    const std::string url = "https://a.example/login?login=me&password=secret;rm -rf";
    // Not a web URL (it has a space): refused before anything runs.
    EXPECT_FALSE(OpenUrlInBrowser(url));
    // A shell would act on the ";" and run "$(id)". The same text in the output file shows that
    // the URL was passed as one plain argument.
    const std::string good = "https://a.example/login?login=me&password=s3cret;$(id)";
    EXPECT_TRUE(OpenUrlInBrowser(good));
    // Reading the file straight away relies on the script having finished when OpenUrlInBrowser
    // returns.
    EXPECT_EQ(kxtest::ReadFile(out), "--flag|" + good);
    EXPECT_EQ(log.Count("s3cret"), 0);
    // Shows that the calls did write to the log, so the count of 0 above is not just the result of
    // an empty one.
    EXPECT_GE(log.Count("OpenUrlInBrowser"), 2);
}
