#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "basic_log/LogCrypt.h"
#include "basic_log/LogOutFile.h"
#include "basic_log/LogOutFileDelayed.h"
#include "support/TempHome.h"
#include "tests/logfile/LogFileText.h"

namespace fs = std::filesystem;
using kxtest::ReadLogFile;

namespace {

class EncryptedOutput : public ::testing::Test {
protected:
    kxtest::TempHome home;
    std::string logs = home.Sub("logs");
    std::string cache = home.Sub("home/.cache/calyra");

    void SetUp() override { fs::create_directories(logs); }

    // The lines of a packed file, decrypted with password.
    std::vector<std::string> Unpack(const std::string& packed, const std::string& password = "QUILT") {
        const std::string plain = home.Sub("unpacked.txt");
        fs::remove(plain);
        EXPECT_EQ(DecryptFile(password, packed, plain), kLogCryptOk) << packed;
        const auto file = ReadLogFile(plain);
        EXPECT_TRUE(file.hasMark);
        return file.lines;
    }

    // Writes one session of lines into name at level 3 (no banner).
    template <class Output = C_BasicLog_LogOut_File>
    void Session(const std::string& name, const std::vector<std::string>& lines,
                 const std::string& password = "QUILT") {
        Output out(name, LOG_ERR, 0, 0, password);
        for (const auto& line : lines) out.Write(LOG_ERR, line);
    }
};

}  // namespace

TEST_F(EncryptedOutput, WorksInCacheAndLeavesOnlyTheEncryptedFile) {
    const std::string name = logs + "/trace.crp";
    {
        C_BasicLog_LogOut_File out(name, 255, 0, 0);
        EXPECT_EQ(out.Mode(), C_BasicLog_LogOut_File::kModeEncrypted);
        EXPECT_EQ(out.FileName(), cache + "/trace.LOG");
        EXPECT_EQ(out.PackedName(), name);  // the configured spelling is kept
        out.Write(LOG_ERR, "secret line");
        const auto working = ReadLogFile(out.FileName());
        ASSERT_FALSE(working.lines.empty());
        EXPECT_EQ(working.lines.back(), "secret line");
        EXPECT_EQ(fs::status(out.FileName()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(fs::exists(name));
    }
    EXPECT_FALSE(fs::exists(cache + "/trace.LOG"));
    ASSERT_TRUE(fs::exists(name));
    EXPECT_EQ(kxtest::ReadFile(name).find("secret"), std::string::npos);
    const auto lines = Unpack(name);
    ASSERT_EQ(lines.size(), 7u);  // banner and the line
    EXPECT_EQ(lines[3], "   START OF NEW LOGGING INSTANCE");
    EXPECT_EQ(lines.back(), "secret line");
    EXPECT_EQ(DecryptFile("WRONG", name, home.Sub("wrong.txt")), kLogCryptWrongPassword);
}

TEST_F(EncryptedOutput, NextSessionContinuesThePackedLog) {
    const std::string name = logs + "/trace.CRP";
    Session(name, {"first session"});
    Session<C_BasicLog_LogOut_File_Delayed>(name, {"second session"});
    Session(name, {"third session"}, "QUILT");
    EXPECT_EQ(Unpack(name), (std::vector<std::string>{"first session", "second session", "third session"}));
    // Another password is a setting; files follow it.
    Session(logs + "/other.crp", {"with another password"}, "PLAID");
    EXPECT_EQ(Unpack(logs + "/other.crp", "PLAID"), std::vector<std::string>{"with another password"});
}

TEST_F(EncryptedOutput, CrashLeftoverWorkingFileIsReusedAndEncrypted) {
    const std::string name = logs + "/crashed.crp";
    Session(name, {"before the crash"});
    // The previous process died while its log was unpacked: the working file
    // is there, the packed one is not.
    ASSERT_EQ(DecryptFile("QUILT", name, cache + "/crashed.LOG"), kLogCryptOk);
    fs::remove(name);
    Session(name, {"after the crash"});
    EXPECT_EQ(Unpack(name), (std::vector<std::string>{"before the crash", "after the crash"}));
    EXPECT_FALSE(fs::exists(cache + "/crashed.LOG"));
}

TEST_F(EncryptedOutput, UnreadablePackedFileIsKeptBesideTheNewLog) {
    struct Row {
        const char* name;
        std::string bytes;  // of the earlier file; empty: one with another password
    } rows[] = {
        {"damaged", std::string("not an encrypted log at all, just some bytes")},
        {"short", std::string("abc")},
        {"password", std::string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = logs + "/" + row.name + ".crp";
        if (row.bytes.empty())
            Session(name, {"written with PLAID"}, "PLAID");
        else
            kxtest::WriteFile(name, row.bytes);
        const std::string earlier = kxtest::ReadFile(name);
        Session(name, {"the new log"});
        EXPECT_EQ(Unpack(name), std::vector<std::string>{"the new log"});
        const std::string kept = logs + "/" + row.name + ".damaged.crp";
        ASSERT_TRUE(fs::exists(kept));
        EXPECT_EQ(kxtest::ReadFile(kept), earlier);
        // A second unreadable one does not replace the first kept file.
        kxtest::WriteFile(name, "damaged again");
        Session(name, {"newer log"});
        EXPECT_EQ(kxtest::ReadFile(kept), earlier);
        EXPECT_EQ(kxtest::ReadFile(logs + "/" + row.name + ".damaged-2.crp"), "damaged again");
    }
}

TEST_F(EncryptedOutput, UnwritableCacheLosesLinesAndKeepsOldLog) {
    const std::string name = logs + "/nocache.crp";
    Session(name, {"kept from before"});
    const std::string before = kxtest::ReadFile(name);
    // The cache folder cannot be created: its parent is a file.
    kxtest::WriteFile(home.Sub("cache-is-a-file"), "x");
    setenv("XDG_CACHE_HOME", home.Sub("cache-is-a-file").c_str(), 1);
    Session(name, {"lost"});
    Session<C_BasicLog_LogOut_File_Delayed>(name, {"lost too"});
    EXPECT_EQ(kxtest::ReadFile(name), before);
    EXPECT_EQ(Unpack(name), std::vector<std::string>{"kept from before"});
}

// The unreadable file of an encrypted output whose name is a folder.
TEST_F(EncryptedOutput, UnwritableLogFolderLosesLinesQuietly) {
    kxtest::WriteFile(home.Sub("file"), "x");
    const std::string name = home.Sub("file/inside.crp");
    Session(name, {"the line"});
    EXPECT_FALSE(fs::exists(name));
    // The working file stays for a later run that can write the folder.
    EXPECT_EQ(ReadLogFile(cache + "/inside.LOG").lines, std::vector<std::string>{"the line"});
}

// Two hosts logging to the same name at once share the working file; the one
// that closes last must not throw away what the other one packed.
TEST_F(EncryptedOutput, OverlappingSessionsKeepEveryLine) {
    const std::string name = logs + "/shared.crp";
    Session(name, {"from before"});
    {
        C_BasicLog_LogOut_File second(name, LOG_ERR, 0, 0);
        {
            C_BasicLog_LogOut_File first(name, LOG_ERR, 0, 0);
            first.Write(LOG_ERR, "first host");
            second.Write(LOG_ERR, "second host");
        }  // the first host ends and packs the log
        second.Write(LOG_ERR, "second host again");
    }
    EXPECT_FALSE(fs::exists(cache + "/shared.LOG"));
    EXPECT_EQ(Unpack(name), (std::vector<std::string>{"from before", "first host", "second host",
                                                      "second host again"}));
}
