/*
 * Checks outputs whose extension is neither .log nor .crp, which end as a zip archive holding one
 * encrypted log. A session writes to a working .LOG file in the cache folder; closing it produces
 * the .CRP and packs that into the archive, and the next session continues from there. The fixture
 * goes the opposite way, unzipping, decrypting and reading the lines, so each test compares text
 * rather than archive bytes. The remaining tests cover a damaged archive, a missing zip library
 * and two sessions that overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "basic_log/InfoZip.h"
#include "basic_log/LogCrypt.h"
#include "basic_log/LogOutFile.h"
#include "basic_log/LogOutFileDelayed.h"
#include "port/module/Module.h"
#include "support/TempHome.h"
#include "tests/logfile/LogFileText.h"

namespace fs = std::filesystem;
using kxtest::ReadLogFile;

namespace {

// A module layer on which no library can be loaded: the zip library is
// missing.
class NoLibraries : public port::ModuleWrapper {
public:
    // Fails every request with a null handle; the error text is filled in only if the caller asked
    // for one.
    port::ModuleHandle LoadLibrary(const std::string&, std::string* error) override {
        if (error) *error = "not installed";
        return nullptr;
    }
};

class ZippedOutput : public ::testing::Test {
protected:
    kxtest::TempHome home;
    std::string logs = home.Sub("logs");
    std::string cache = home.Sub("home/.cache/calyra");

    void SetUp() override { fs::create_directories(logs); }

    // Packing happens when out is destroyed at the closing brace, so the archive is ready once
    // this returns. Level LOG_ERR keeps the banner out, and the two zeros turn the size limits
    // off.
    void Session(const std::string& name, const std::vector<std::string>& lines) {
        C_BasicLog_LogOut_File_Delayed out(name, LOG_ERR, 0, 0);
        EXPECT_EQ(out.Mode(), C_BasicLog_LogOut_File::kModeEncryptedZipped);
        for (const auto& line : lines) out.Write(LOG_ERR, line);
    }

    // The entries of an archive and the lines of its encrypted log.
    std::vector<std::string> Unpack(const std::string& archive, const std::string& entry,
                                    std::vector<std::string>* names = nullptr) {
        const std::string out = home.Sub("unpacked");
        // Both the folder and the decrypted file are removed first, so that results of an earlier
        // call cannot pass for those of this archive.
        fs::remove_all(out);
        CInfoZip zip;
        EXPECT_TRUE(zip.Unzip(archive, out)) << archive;
        if (names) {
            names->clear();
            for (const auto& e : fs::directory_iterator(out)) names->push_back(e.path().filename().string());
        }
        const std::string plain = home.Sub("unpacked.txt");
        fs::remove(plain);
        EXPECT_EQ(DecryptFile("QUILT", out + "/" + entry, plain), kLogCryptOk);
        return ReadLogFile(plain).lines;
    }

    std::vector<std::string> FilesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        // A directory is listed in no particular order; sorting makes the result comparable with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(ZippedOutput, OtherExtensionEndsAsArchiveOfEncryptedFile) {
    const std::string name = logs + "/trace.txt";
    {
        C_BasicLog_LogOut_File out(name, LOG_ERR, 0, 0);
        EXPECT_EQ(out.FileName(), cache + "/trace.LOG");
        // While the session is open the packed name is that of the encrypted file; only trace.ZIP
        // is left in the folder after closing.
        EXPECT_EQ(out.PackedName(), logs + "/trace.CRP");
        out.Write(LOG_ERR, "zipped line");
    }
    EXPECT_EQ(FilesIn(logs), std::vector<std::string>{"trace.ZIP"});
    EXPECT_FALSE(fs::exists(cache + "/trace.LOG"));
    std::vector<std::string> entries;
    EXPECT_EQ(Unpack(logs + "/trace.ZIP", "trace.CRP", &entries), std::vector<std::string>{"zipped line"});
    EXPECT_EQ(entries, std::vector<std::string>{"trace.CRP"});
}

// A name that already ends in .zip keeps its spelling, while another extension is replaced by
// .ZIP, or .ZIP is added if there is none. Three sessions make the log go through unpacking and
// packing twice more after the first archive.
TEST_F(ZippedOutput, NextSessionsContinueTheArchivedLog) {
    struct Row {
        const char* name;
        const char* archive;
    } rows[] = {{"trace.txt", "trace.ZIP"}, {"upload.zip", "upload.zip"}, {"noext", "noext.ZIP"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = logs + "/" + row.name;
        Session(name, {"one"});
        Session(name, {"two"});
        Session(name, {"three"});
        EXPECT_TRUE(fs::exists(logs + "/" + row.archive));
        // The entry takes the stem of the archive with .CRP, so "upload.zip" holds "upload.CRP".
        const std::string entry = fs::path(row.archive).stem().string() + ".CRP";
        EXPECT_EQ(Unpack(logs + "/" + row.archive, entry), (std::vector<std::string>{"one", "two", "three"}));
    }
}

TEST_F(ZippedOutput, DamagedArchiveIsKeptBesideTheNewOne) {
    const std::string name = logs + "/trace.zip";
    kxtest::WriteFile(name, "this is no zip archive");
    Session(name, {"fresh"});
    // The old file moves aside with ".damaged" put before its extension, and the new log holds
    // only the fresh line.
    EXPECT_EQ(FilesIn(logs), (std::vector<std::string>{"trace.damaged.zip", "trace.zip"}));
    EXPECT_EQ(kxtest::ReadFile(logs + "/trace.damaged.zip"), "this is no zip archive");
    EXPECT_EQ(Unpack(name, "trace.CRP"), std::vector<std::string>{"fresh"});
}

TEST_F(ZippedOutput, WithoutZipLibraryEncryptedFileStaysAndIsPackedLater) {
    const std::string name = logs + "/trace.zip";
    {
        NoLibraries none;
        // The replaced layer has to stay in force until Session returns, as the archive is made
        // when its output closes.
        port::ScopedModule scoped(none);
        Session(name, {"while the zip library was missing"});
    }
    EXPECT_EQ(FilesIn(logs), std::vector<std::string>{"trace.CRP"});
    // This session has to pick up the .CRP left by the one before; the archive then holds both
    // lines and the loose file is gone.
    Session(name, {"with the library back"});
    EXPECT_EQ(FilesIn(logs), std::vector<std::string>{"trace.zip"});
    EXPECT_EQ(Unpack(name, "trace.CRP"),
              (std::vector<std::string>{"while the zip library was missing", "with the library back"}));
}

// A host that ends while another logs to the same name leaves its archive;
// the other one's closing unpacks it again instead of replacing it.
TEST_F(ZippedOutput, OverlappingSessionsKeepEveryLine) {
    const std::string name = logs + "/shared.zip";
    Session(name, {"from before"});
    {
        // Opened before first, so it is still using the working file when first closes and
        // archives it.
        C_BasicLog_LogOut_File second(name, LOG_ERR, 0, 0);
        {
            C_BasicLog_LogOut_File first(name, LOG_ERR, 0, 0);
            first.Write(LOG_ERR, "first host");
            second.Write(LOG_ERR, "second host");
        }  // the first host ends and archives the log
        EXPECT_TRUE(fs::exists(name));
        // Written after the archive exists, this line reaches the log only if the second closing
        // merges it with what was packed.
        second.Write(LOG_ERR, "second host again");
    }
    EXPECT_EQ(FilesIn(logs), std::vector<std::string>{"shared.zip"});
    EXPECT_EQ(Unpack(name, "shared.CRP"), (std::vector<std::string>{"from before", "first host",
                                                                    "second host", "second host again"}));
}
