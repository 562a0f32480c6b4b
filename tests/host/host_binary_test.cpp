// calyra-upload as a user runs it: its command line, its exit codes, and how
// it drives a plug-in. The plug-in here is a test fixture
// (fixture/HostFixturePlugin.cpp) that reports what the host handed it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "port/version/VersionInfo.h"
#include "support/TempHome.h"

namespace {

using hosttest::EnvChanges;
using hosttest::ProgramResult;
using hosttest::RunProgram;
namespace fs = std::filesystem;

// An unusual text, so that finding it in any output means the host printed the password.
constexpr char kPassword[] = "Pw-41d7e2-only-here";

// Runs the real host binary in a child process. The fixture plug-in writes what it receives into a
// report file of key=value lines, and the tests compare that report with the host's output and
// exit code.
class HostBinaryTest : public ::testing::Test {
protected:
    std::string ReportPath() const { return home_.Sub("report.txt"); }

    // Runs the host with the fixture plug-in (unless args name another).
    ProgramResult Run(std::vector<std::string> args, EnvChanges env = {}, bool withPlugin = true) {
        // The binary and the plug-ins come from macros that must be defined for the build of this
        // test.
        std::vector<std::string> argv = {KX_HOST_BINARY};
        if (withPlugin) argv.insert(argv.end(), {"--plugin", KX_HOST_FIXTURE_PLUGIN});
        argv.insert(argv.end(), args.begin(), args.end());
        EnvChanges all = BaseEnv();
        // The test's own changes go last, because for a repeated name the last one wins.
        all.insert(all.end(), env.begin(), env.end());
        return RunProgram(argv, all);
    }

    // Removes the login variables and locale settings of whoever runs the tests. LC_ALL and
    // LC_MESSAGES would otherwise take precedence over LANG.
    EnvChanges BaseEnv() const {
        return {{"KX_FIXTURE_REPORT", ReportPath()},
                {"KLIPVAART_USER", std::nullopt},
                {"KLIPVAART_PASSWORD", std::nullopt},
                {"LC_ALL", std::nullopt},
                {"LC_MESSAGES", std::nullopt},
                {"LANG", "C.UTF-8"}};
    }

    // The fixture's report: every value of every key, in order.
    std::map<std::string, std::vector<std::string>> Report() const {
        // A key may occur several times, as config does with two files, so each key has a list in
        // the order of the report.
        std::map<std::string, std::vector<std::string>> values;
        std::ifstream in(ReportPath());
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)].push_back(line.substr(eq + 1));
        }
        return values;
    }
    // Gives the first value, or a marker when the key or the whole report is absent. The marker
    // lets a test expect that something did not happen.
    std::string One(const std::string& key) const {
        const auto report = Report();
        const auto it = report.find(key);
        return it == report.end() || it->second.empty() ? "<missing>" : it->second.front();
    }

    std::string PasswordFile() const {
        // The newline is what an editor would leave at the end; the tests expect the password to
        // arrive without it.
        const std::string path = kxtest::WriteFile(home_.Sub("password"), std::string(kPassword) + "\n");
        // Makes the file readable and writable for its owner alone.
        chmod(path.c_str(), 0600);
        return path;
    }
    std::string Video() const { return kxtest::WriteFile(home_.Sub("videos/Holiday.mp4"), "abc"); }

    kxtest::TempHome home_;
};

// Runs without the plug-in option: help and version have to work with no plug-in named.
TEST_F(HostBinaryTest, HelpAndVersion) {
    const ProgramResult help = Run({"--help"}, {}, false);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"info", "categories", "upload", "open-website", "--plugin", "--config", "--language",
                             "--verbose", "--password-file"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    const ProgramResult version = Run({"--version"}, {}, false);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("Calyra Upload"), std::string::npos) << version.out;

    // The binary carries the same name and version where the plug-in reads
    // them (the product name of the host that created an upload).
    const auto info = port::ReadVersionInfo(KX_HOST_BINARY);
    ASSERT_TRUE(info.has_value());
    // Copied into a map for lookup by name.
    std::map<std::string, std::string> texts(info->strings.begin(), info->strings.end());
    EXPECT_EQ(texts["ProductName"], "Calyra Upload");
    EXPECT_NE(version.out.find(texts["FileVersion"]), std::string::npos) << version.out;
    EXPECT_TRUE(fs::path(KX_HOST_FIXTURE_PLUGIN).is_absolute());
}

TEST_F(HostBinaryTest, UsageErrorsExitWithTwo) {
    const std::string video = Video();
    const std::string config = kxtest::WriteFile(home_.Sub("a.ini"), "[x]\n");
    std::vector<std::string> elevenConfigs;
    // The file exists, so this row cannot fail for the reason the row with the missing file does.
    for (int i = 0; i < 11; ++i) elevenConfigs.insert(elevenConfigs.end(), {"--config", config});
    elevenConfigs.push_back("info");

    struct Row {
        const char* name;
        std::vector<std::string> args;
    };
    // Each row has one mistake and is otherwise complete: the bad category comes with an existing
    // file and a title, for instance. The exit code then belongs to the mistake named.
    const std::vector<Row> rows = {
        {"no command", {}},
        {"unknown command", {"publish"}},
        {"unknown option", {"--loud", "info"}},
        {"bad verbosity", {"--verbose", "loud", "info"}},
        {"bad language", {"--language", "x1", "info"}},
        {"missing configuration file", {"--config", home_.Sub("none.ini"), "info"}},
        {"eleven configuration files", elevenConfigs},
        {"missing password file", {"--password-file", home_.Sub("none"), "info"}},
        {"upload without title", {"upload", video}},
        {"upload without file", {"upload", "--title", "T"}},
        {"upload of a missing file", {"upload", home_.Sub("none.mp4"), "--title", "T"}},
        {"category not a number", {"upload", video, "--title", "T", "--category", "music"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramResult result = Run(row.args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_FALSE(result.err.empty());
        // The fixture writes the report, so a missing file shows that the host stopped before
        // using the plug-in.
        EXPECT_FALSE(fs::exists(ReportPath())) << "the plug-in must not be loaded on a usage error";
    }
}

TEST_F(HostBinaryTest, PluginThatCannotBeLoadedExitsWithThree) {
    // A file that exists but is no shared library, to separate a failing load from a missing file.
    const std::string text = kxtest::WriteFile(home_.Sub("text.so"), "not a library");
    struct Row {
        const char* name;
        std::string plugin;
        EnvChanges env;
        std::string message;
    };
    // The rows follow the steps of loading: finding the file, loading it, finding its entry point,
    // getting an object back and surviving an exception. Each step has a message of its own but
    // the same exit code.
    const std::vector<Row> rows = {
        {"missing", home_.Sub("calyranuf_u.so"), {}, "does not exist"},
        {"not a library", text, {}, "cannot load the plug-in"},
        {"no CreateCommunity", KX_HOST_FIXTURE_NOENTRY, {}, "does not export CreateCommunity"},
        {"no community", KX_HOST_FIXTURE_PLUGIN, {{"KX_FIXTURE_CREATE", "null"}}, "created no community object"},
        {"exception", KX_HOST_FIXTURE_PLUGIN, {{"KX_FIXTURE_CREATE", "throw"}}, "fixture refuses to create"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row brings its own plug-in option, so Run must not add the usual one.
        const ProgramResult result = Run({"--plugin", row.plugin, "info"}, row.env, false);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
}

TEST_F(HostBinaryTest, DefaultPluginNextToTheBinaryOrInstalled) {
    // Copies of the host in a build layout and an installed layout.
    const fs::path build = home_.Sub("build");
    // The installed layout has the program in bin and the plug-in in lib/calyranuf beside it.
    const fs::path prefix = home_.Sub("prefix");
    fs::create_directories(build);
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib/calyranuf");
    fs::copy_file(KX_HOST_BINARY, build / "calyra-upload");
    fs::copy_file(KX_HOST_BINARY, prefix / "bin/calyra-upload");

    // Run before the plug-in is copied. The message must name the full path next to the binary, so
    // that a user sees where the file is expected.
    ProgramResult missing = RunProgram({(build / "calyra-upload").string(), "info"}, BaseEnv());
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find((build / "calyranuf_u.so").string()), std::string::npos) << missing.err;

    fs::copy_file(KX_HOST_FIXTURE_PLUGIN, build / "calyranuf_u.so");
    fs::copy_file(KX_HOST_FIXTURE_PLUGIN, prefix / "lib/calyranuf/calyranuf_u.so");
    // Neither run names a plug-in. The first copy finds it in its own folder, the second by way of
    // ../lib/calyranuf.
    for (const fs::path& binary : {build / "calyra-upload", prefix / "bin/calyra-upload"}) {
        SCOPED_TRACE(binary.string());
        const ProgramResult found = RunProgram({binary.string(), "info"}, BaseEnv());
        EXPECT_EQ(found.exitCode, 0) << found.err;
        EXPECT_NE(found.out.find("Fixture Service"), std::string::npos);
    }
}

TEST_F(HostBinaryTest, InfoShowsTheCommunityAndHandsOverConfigurationAndLanguage) {
    const std::string first = kxtest::WriteFile(home_.Sub("first.ini"), "[x]\n");
    // Written into a subfolder so that it can be named below by a relative path with a detour; the
    // child runs in the home folder.
    kxtest::WriteFile(home_.Sub("conf/second.ini"), "[x]\n");
    // A relative path is handed over absolute.
    const ProgramResult info = RunProgram({KX_HOST_BINARY, "--plugin", KX_HOST_FIXTURE_PLUGIN, "--config", first,
                                           "--config", "conf/../conf/second.ini", "--language", "de-at",
                                           "--resource-library", "calyranuf-de.so", "info"},
                                          BaseEnv(), 20000, home_.Path());
    // Without a successful run there is no report to compare, so the test ends here.
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // The lines are compared with their padding. The language numbers appear in both bases: 0x0407
    // is 4 * 256 + 7 = 1031, and 0x0809 is 8 * 256 + 9 = 2057.
    for (const char* line : {"Display name:        Fixture Service", "Community id:        3",
                             "Enabled:             yes", "Protocol version:    0.3",
                             "API URL:             http://127.0.0.1:9/api?action=#ACTION#",
                             "Sign-up page:        http://127.0.0.1:9/signup/user",
                             "Forgotten password:  http://127.0.0.1:9/frontend/forgot_password",
                             "Info page:           http://127.0.0.1:9/page_templates/show/8",
                             "Data block:          54464 bytes", "Categories:          2",
                             "  Germany              0x0407 (1031)", "  English              0x0809 (2057)"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;

    // Read as a whole because config has two values and One would give just the first.
    const auto report = Report();
    EXPECT_EQ(One("created.flags"), "0");
    // The plug-in's result code, then the number of files handed over.
    EXPECT_EQ(One("config.result"), "0x00000000 2");
    // Order is kept, and conf/../conf/second.ini arrives absolute and with the detour removed.
    EXPECT_EQ(report.at("config"), (std::vector<std::string>{first, home_.Sub("conf/second.ini")}));
    // Given as de-at on the command line: the region reaches the plug-in in capitals.
    EXPECT_EQ(One("language"), "0x00000000 1 de-AT");
    EXPECT_EQ(One("resource"), "0x00000000 calyranuf-de.so");
    EXPECT_EQ(One("usercb"), "yes");
    EXPECT_EQ(One("data.request"), "3 54464");
    EXPECT_EQ(One("destroyed"), "yes") << "the host releases the community before it exits";
}

TEST_F(HostBinaryTest, InfoWithoutCategoriesAndFailingDataBlock) {
    // Leaving out the categories changes the flags given to the plug-in at creation, from 0 in the
    // test above to 2.
    const ProgramResult quick = Run({"info", "--no-categories"});
    EXPECT_EQ(quick.exitCode, 0) << quick.err;
    EXPECT_EQ(One("created.flags"), "2");
    EXPECT_NE(quick.out.find("Categories:          0"), std::string::npos) << quick.out;

    // The variable makes the fixture fail its data request with this code. The host must still
    // print what it knows, name the code on standard error and exit with 1.
    const ProgramResult failing = Run({"info"}, {{"KX_FIXTURE_DATA_RESULT", "800F1B32"}});
    EXPECT_EQ(failing.exitCode, 1);
    EXPECT_NE(failing.out.find("Fixture Service"), std::string::npos) << "what came back is still shown";
    EXPECT_NE(failing.err.find("0x800F1B32 KX_E_SERVICE_REPLY"), std::string::npos) << failing.err;
}

TEST_F(HostBinaryTest, LanguageFromTheEnvironment) {
    struct Row {
        const char* name;
        EnvChanges env;
        std::string language;
    };
    // The encoding after the dot is dropped and the underscore becomes a hyphen: de_AT.UTF-8 gives
    // de-AT. The plain C locale names no language and falls back to en.
    const std::vector<Row> rows = {
        {"LANG", {{"LANG", "de_AT.UTF-8"}}, "de-AT"},
        {"LC_ALL over LANG", {{"LC_ALL", "fr_CA.UTF-8"}, {"LANG", "de_AT.UTF-8"}}, "fr-CA"},
        {"C locale", {{"LANG", "C"}}, "en"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the report of the previous row, so a run that writes none cannot pass with old
        // values.
        fs::remove(ReportPath());
        const ProgramResult result = Run({"info", "--no-categories"}, row.env);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(One("language"), "0x00000000 1 " + row.language);
    }
}

TEST_F(HostBinaryTest, VerbosityPicksTheLogLevelAndFiltersLines) {
    struct Row {
        const char* verbosity;
        const char* level;
        bool shown;
    };
    // The words map to the levels 0 to 3. The fixture's line already passes at error, so none is
    // the one setting that hides it.
    const Row rows[] = {
        {"none", "0", false}, {"error", "1", true}, {"debug", "2", true}, {"all", "3", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.verbosity);
        fs::remove(ReportPath());
        const ProgramResult result = Run({"--verbose", row.verbosity, "info", "--no-categories"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(One("loglevel"), row.level);
        // The line ends in a two-byte UTF-8 character, so a wrong conversion of the text fails
        // here as well.
        EXPECT_EQ(result.err.find("fixture log line \xC3\xA9") != std::string::npos, row.shown) << result.err;
        EXPECT_EQ(result.out.find("fixture log line"), std::string::npos) << "log lines go to standard error";
    }
}

TEST_F(HostBinaryTest, CategoriesListedOrFailing) {
    const ProgramResult listed = Run({"categories"});
    EXPECT_EQ(listed.exitCode, 0);
    // One category a line, number and name separated by a tab and with nothing around them, so
    // that scripts can read the list.
    EXPECT_EQ(listed.out, "1\tTravel\n7\tMusic\n");

    const ProgramResult failing = Run({"categories"}, {{"KX_FIXTURE_DATA_RESULT", "80004005"}});
    EXPECT_EQ(failing.exitCode, 1);
    EXPECT_NE(failing.err.find("E_FAIL"), std::string::npos);
}

TEST_F(HostBinaryTest, UploadFillsTheRecordAndLogsInFromThePasswordFile) {
    const std::string video = Video();
    // The title has a character outside ASCII, to follow it through the host into the record and
    // back out of the report.
    const ProgramResult result =
        Run({"upload", video, "--title", "Caf\xC3\xA9 trip", "--description", "Fun", "--tags", "beach;sea",
             "--category", "7", "--user", "alice", "--password-file", PasswordFile()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The record is 3088 bytes plus two blocks of 4096, so the report must say 11280.
    EXPECT_EQ(One("upload.size"), std::to_string(3088 + 2 * 4096));
    EXPECT_EQ(One("upload.title"), "Caf\xC3\xA9 trip");
    EXPECT_EQ(One("upload.description"), "Fun");
    EXPECT_EQ(One("upload.tags"), "beach;sea");
    EXPECT_EQ(One("upload.category"), "7");
    EXPECT_EQ(One("upload.path"), video);
    EXPECT_EQ(One("upload.samehost"), "yes");
    // The whole line is compared: the login succeeded, and the password came without the newline
    // of its file.
    EXPECT_EQ(One("login1"), std::string("0x00000000 user=alice password=") + kPassword + " third=third");
    EXPECT_EQ(One("upload.result"), "0x00000000");
    // Progress goes to standard error and the final message to standard output, which keeps the
    // latter usable in scripts.
    EXPECT_NE(result.err.find("progress: 100%"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Uploaded " + video), std::string::npos);
    // The password reached the plug-in and nothing else.
    EXPECT_EQ(result.out.find(kPassword), std::string::npos);
    EXPECT_EQ(result.err.find(kPassword), std::string::npos);
}

TEST_F(HostBinaryTest, UploadLoginSources) {
    const std::string video = Video();
    // One way to supply a login. An empty message means that nothing particular is expected on
    // standard error.
    struct Row {
        const char* name;
        std::vector<std::string> options;
        EnvChanges env;
        std::string login;
        int exitCode;
        std::string message;
    };
    const std::string prefix = "0x00000000 user=alice password=";
    // User and password may come from different places: the option replaces bob from the
    // environment while the password is still taken from there. A password without a user is as
    // good as nothing: the login is answered with 0x80004004, an abort, and the message points to
    // the option that would help.
    const std::vector<Row> rows = {
        {"environment", {}, {{"KLIPVAART_USER", "alice"}, {"KLIPVAART_PASSWORD", kPassword}},
         prefix + kPassword + " third=third", 0, ""},
        {"option over environment", {"--user", "alice"}, {{"KLIPVAART_USER", "bob"}, {"KLIPVAART_PASSWORD", kPassword}},
         prefix + kPassword + " third=third", 0, ""},
        {"login prompt", {"--user", "alice"}, {{"KLIPVAART_PASSWORD", kPassword}, {"KX_FIXTURE_LOGIN", "prompt"}},
         prefix + kPassword, 0, ""},
        {"nothing to log in with", {}, {}, "0x80004004 user=", 1, "--password-file"},
        {"password without user", {}, {{"KLIPVAART_PASSWORD", kPassword}}, "0x80004004 user=", 1, "--password-file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(ReportPath());
        std::vector<std::string> args = row.options;
        // The login options stand before the command here and after it in the test above; the host
        // takes both orders.
        args.insert(args.end(), {"upload", video, "--title", "T"});
        const ProgramResult result = Run(args, row.env);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        // Compares just as much of the line as the row gives, since the rows differ in what
        // follows.
        EXPECT_EQ(One("login1").substr(0, row.login.size()), row.login);
        if (!row.message.empty()) {
            EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        }
        // Checked for failing rows too, where an error message might repeat what was given.
        EXPECT_EQ(result.err.find(kPassword), std::string::npos);
        EXPECT_EQ(result.out.find(kPassword), std::string::npos);
    }
}

// The fixture would try three times. The first attempt gets alice and her password, the second
// gets an abort, and there is no third. A login from options cannot change between attempts, so
// repeating it could not succeed.
TEST_F(HostBinaryTest, RejectedScriptedLoginIsNotRepeated) {
    const ProgramResult result =
        Run({"--user", "alice", "--password-file", PasswordFile(), "upload", Video(), "--title", "T"},
            {{"KX_FIXTURE_LOGIN_ATTEMPTS", "3"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(One("login1").substr(0, 10), "0x00000000");
    EXPECT_EQ(One("login2").substr(0, 10), "0x80004004") << "the same pair is not offered twice";
    EXPECT_EQ(One("login3"), "<missing>");
    // The message names the user, so that a wrong --user can be spotted.
    EXPECT_NE(result.err.find("did not accept the login of alice"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("KX_E_LOGIN_FAILED"), std::string::npos) << result.err;
}

TEST_F(HostBinaryTest, UploadFailureAndInterruptExitWithOne) {
    struct Row {
        const char* name;
        EnvChanges env;
        std::string message;
        std::string cancelled;
    };
    // Both rows end in the same error code, so the cancelled entry tells them apart. A plain
    // failure has none; after the interrupt it holds 50 and the abort code that the host's
    // progress display answered with.
    const std::vector<Row> rows = {
        {"plug-in reports failure", {{"KX_FIXTURE_UPLOAD_RESULT", "800F1B3A"}}, "KX_E_UPLOAD_FAILED", "<missing>"},
        // Ctrl-C during the transfer: the progress display asks to cancel.
        {"interrupt", {{"KX_FIXTURE_INTERRUPT", "1"}}, "KX_E_UPLOAD_FAILED", "50 0x80004004"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(ReportPath());
        const ProgramResult result =
            Run({"--user", "alice", "--password-file", PasswordFile(), "upload", Video(), "--title", "T"}, row.env);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        EXPECT_EQ(One("cancelled"), row.cancelled);
        // The community is released after a failure or an interrupt as well, not just after
        // success.
        EXPECT_EQ(One("destroyed"), "yes");
    }
}

TEST_F(HostBinaryTest, OpenWebsite) {
    const ProgramResult result = Run({"open-website"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Written by the fixture, so the request really reached the plug-in.
    EXPECT_EQ(One("website"), "opened");
    EXPECT_NE(result.out.find("Fixture Service"), std::string::npos);
}

// Neither a user nor a password is given, so the host has to ask for both on the terminal.
TEST_F(HostBinaryTest, TerminalLoginReadsThePasswordWithoutEcho) {
    EnvChanges env = BaseEnv();
    hosttest::TerminalSession session(
        {KX_HOST_BINARY, "--plugin", KX_HOST_FIXTURE_PLUGIN, "upload", Video(), "--title", "T"}, env);
    // Each answer is sent after its prompt has appeared, so the input meets the terminal mode that
    // belongs to that prompt.
    ASSERT_TRUE(session.WaitFor("User name: ")) << session.Output();
    session.Send("alice\n");
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Output();
    // The prompt is already visible, so the echo must have been switched off before or together
    // with it, not afterwards.
    EXPECT_FALSE(session.EchoOn());
    // The search for the password starts here, where an echo of it would begin to show up.
    const std::size_t beforePassword = session.Output().size();
    session.Send(std::string(kPassword) + "\n");
    // Reads to the end of the session, so the checks below see all of the output.
    EXPECT_EQ(session.Finish(), 0) << session.Output();

    EXPECT_NE(session.Output().find("alice"), std::string::npos) << "the user name is echoed";
    EXPECT_EQ(session.Output().find(kPassword, beforePassword), std::string::npos) << session.Output();
    EXPECT_EQ(One("login1"), std::string("0x00000000 user=alice password=") + kPassword + " third=third");
    EXPECT_NE(session.Output().find("100%"), std::string::npos) << "the bar is drawn on the terminal";
}

TEST_F(HostBinaryTest, CtrlCAtThePasswordPromptRestoresTheEchoAndCancels) {
    hosttest::TerminalSession session(
        {KX_HOST_BINARY, "--plugin", KX_HOST_FIXTURE_PLUGIN, "upload", Video(), "--title", "T"}, BaseEnv());
    ASSERT_TRUE(session.WaitFor("User name: ")) << session.Output();
    session.Send("alice\n");
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Output();
    ASSERT_FALSE(session.EchoOn());
    // Half a password and then the character of Ctrl-C, which the terminal turns into an interrupt
    // for the host.
    session.Send("half\x03");
    // The error text shows that the prompt is over, so the echo can be checked after it.
    ASSERT_TRUE(session.WaitFor("KX_E_LOGIN_FAILED")) << session.Output();
    EXPECT_TRUE(session.EchoOn()) << "the terminal is left as it was found";
    // An interrupt at the prompt counts as a failed upload with exit code 1. A host killed by the
    // signal would give -1 here.
    EXPECT_EQ(session.Finish(), 1) << session.Output();
    // The plug-in got an abort as its answer; the half typed password was not offered as a login.
    EXPECT_EQ(One("login1").substr(0, 10), "0x80004004");
}

}  // namespace
