// decrypt-log on files the log core wrote: an encrypted file, a zipped one,
// a wrong password, a changed byte, a missing file; and the program itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Commands.h"
#include "DecryptLogCommand.h"
#include "ProcessRunner.h"
#include "basic_log/InfoZip.h"
#include "basic_log/LogCrypt.h"
#include "basic_log/LogOutFile.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// UTF-16 LE with the mark, as the log files hold their text.
std::string LogFileBytes(const std::u16string& text) {
    // Neither mark byte is zero, so building the string from a C literal keeps both.
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        // The low byte goes first. A character above U+FFFF already takes two units in the
        // u16string, so U+1F600 arrives as D83D DE00 and is stored as 3D D8 00 DE.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Both constants hold the same two lines and must change together. On the way to kLogUtf8 each CR
// LF shrinks to LF, each umlaut takes two bytes and the surrogate pair of U+1F600 becomes one
// sequence of four bytes.
const std::u16string kLogText = u"12:00:01 first line\r\n12:00:02 zweite Zeile \u00E4\u00F6\u00FC \U0001F600\r\n";
const std::string kLogUtf8 = "12:00:01 first line\n12:00:02 zweite Zeile \xC3\xA4\xC3\xB6\xC3\xBC \xF0\x9F\x98\x80\n";

// Runs the command with a console and output of its own.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string messages;
};

// Gives the command two separate temporary files, one for the log text and one for the console's
// messages, then reads both back. Keeping them apart lets a test compare the text exactly while
// messages are searched on their own.
Outcome Decrypt(const host::DecryptLogRequest& request) {
    Outcome run;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        // The inner block ends the console's life before its stream is rewound, read and closed
        // below.
        host::Console console(err, false);
        run.exitCode = host::RunDecryptLog(request, out, console);
    }
    for (auto [file, text] : {std::pair{out, &run.out}, std::pair{err, &run.messages}}) {
        // Going back to the start also makes the change from writing to reading legal; C asks for
        // a flush or a repositioning between the two on one stream.
        std::rewind(file);
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text->append(buffer, n);
        // Closing a stream from tmpfile also removes its file, so nothing needs cleaning up.
        std::fclose(file);
    }
    return run;
}

class DecryptLogTest : public ::testing::Test {
protected:
    // An encrypted log file of kLogText made by EncryptFile.
    std::string EncryptedLog(const std::string& name, const std::string& password = "QUILT") {
        // The readable text goes into the subfolder plain/, apart from the encrypted file that the
        // tests hand to the command.
        const std::string plain = kxtest::WriteFile(home.Sub("plain/" + name + ".LOG"), LogFileBytes(kLogText));
        const std::string crp = home.Sub(name + ".CRP");
        // EXPECT is used since this helper returns a value; the fatal ASSERT macros work in void
        // functions only. After a failure the path is still returned and the caller goes on.
        EXPECT_EQ(EncryptFile(password, plain, crp), kLogCryptOk);
        return crp;
    }

    kxtest::TempHome home;
};

TEST_F(DecryptLogTest, AnEncryptedLogBecomesUtf8Text) {
    const std::string crp = EncryptedLog("trace", "OTTER");
    // The request's fields are the log, the output file and the password. With an empty output the
    // text goes to the stream that Decrypt passes in.
    const Outcome run = Decrypt({crp, "", "OTTER"});
    EXPECT_EQ(run.exitCode, 0) << run.messages;
    EXPECT_EQ(run.out, kLogUtf8);

    // Into a file: the text there, nothing on the output.
    const std::string text = home.Sub("trace.txt");
    const Outcome toFile = Decrypt({crp, text, "OTTER"});
    EXPECT_EQ(toFile.exitCode, 0) << toFile.messages;
    EXPECT_TRUE(toFile.out.empty());
    EXPECT_EQ(kxtest::ReadFile(text), kLogUtf8);
}

TEST_F(DecryptLogTest, TheEncryptedLogInsideAZippedLog) {
    // The file output's zipped mode writes what a user sends in.
    const std::string configured = home.Sub("logs/calyranuf.txt");
    fs::create_directories(home.Sub("logs"));
    {
        // The archive is looked for after the block, when the output object has been destroyed.
        // Its last argument is the password that the requests below must repeat.
        C_BasicLog_LogOut_File output(configured, 6, 0, 0, "QUILT");
        output.Write(3, "a line in the zipped log");
    }
    const std::string zip = home.Sub("logs/calyranuf.ZIP");
    ASSERT_TRUE(fs::exists(zip)) << "the zip library packs the log";
    const Outcome run = Decrypt({zip, "", "QUILT"});
    EXPECT_EQ(run.exitCode, 0) << run.messages;
    // The line is searched for instead of comparing the whole text, so anything the log core puts
    // around it does not matter. The line feed right after the words also shows that no CR was
    // left in between.
    EXPECT_NE(run.out.find("a line in the zipped log\n"), std::string::npos);
    EXPECT_EQ(run.out.find('\r'), std::string::npos);

    // Two logs in one archive come one after the other, each named.
    const std::string second = EncryptedLog("second");
    CInfoZip packer;
    const std::string first = home.Sub("logs/calyranuf.CRP");
    // Unpacking gives back calyranuf.CRP, the encrypted log inside the first archive, so that it
    // can be packed again next to the second one.
    ASSERT_TRUE(packer.Unzip(zip, home.Sub("logs")));
    ASSERT_TRUE(packer.Zip(home.Sub("two.ZIP"), {first, second}));
    const Outcome two = Decrypt({home.Sub("two.ZIP"), "", "QUILT"});
    EXPECT_EQ(two.exitCode, 0) << two.messages;
    EXPECT_NE(two.out.find("==> calyranuf.CRP <==\n"), std::string::npos);
    // The heading shows the entry's bare name, and the complete text follows directly. Only this
    // log has fully known contents, so the first one is checked by its heading alone.
    EXPECT_NE(two.out.find("==> second.CRP <==\n" + kLogUtf8), std::string::npos);
}

TEST_F(DecryptLogTest, FailuresHaveClearMessagesAndExitCodes) {
    const std::string crp = EncryptedLog("trace");
    const std::string original = kxtest::ReadFile(crp);
    // Flips the lowest bit of one byte in a copy, which differs from the original whatever the
    // byte was. The offset is part of the file name, so the two changed files do not overwrite
    // each other.
    const auto changed = [&](std::size_t offset) {
        std::string bytes = original;
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
        return kxtest::WriteFile(home.Sub("changed-" + std::to_string(offset) + ".CRP"), bytes);
    };
    CInfoZip packer;
    const std::string text = kxtest::WriteFile(home.Sub("readme.txt"), "no log here");
    ASSERT_TRUE(packer.Zip(home.Sub("nolog.ZIP"), {text}));

    struct Row {
        const char* name;
        host::DecryptLogRequest request;
        int exitCode;
        const char* message;
    };
    // A wrong password and damaged contents must stay distinguishable: the rows with a changed
    // byte or a file cut to 20 bytes use the right password and still have to fail, with the
    // damage code instead of the password code.
    const Row rows[] = {
        {"wrong password", {crp, "", "QUILTS"}, host::kExitLogWrongPassword, "wrong password"},
        {"a changed byte of the text", {changed(40), "", "QUILT"}, host::kExitLogDamaged, "damaged"},
        {"a changed byte of the authentication code", {changed(original.size() - 1), "", "QUILT"},
         host::kExitLogDamaged, "damaged"},
        {"cut off", {kxtest::WriteFile(home.Sub("cut.CRP"), original.substr(0, 20)), "", "QUILT"},
         host::kExitLogDamaged, "damaged"},
        {"missing file", {home.Sub("missing.CRP"), "", "QUILT"}, host::kExitLogUnreadable, "cannot read"},
        {"a folder", {home.Path(), "", "QUILT"}, host::kExitLogUnreadable, "folder"},
        {"an archive without a log", {home.Sub("nolog.ZIP"), "", "QUILT"}, host::kExitLogUnreadable, "no encrypted log"},
        {"the output is the log itself", {crp, crp, "QUILT"}, host::kExitUsage, "the log file itself"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows without an output share out.txt. That works because each of them must fail without
        // creating it; a file left behind by one row would also fail the rows after it.
        const std::string output = row.request.output.empty() ? home.Sub("out.txt") : row.request.output;
        host::DecryptLogRequest request = row.request;
        request.output = output;
        const Outcome run = Decrypt(request);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_NE(run.messages.find(row.message), std::string::npos) << run.messages;
        // The last row names the log itself as output, which of course exists. Its contents are
        // compared after the loop instead.
        if (output != crp) {
            EXPECT_FALSE(fs::exists(output)) << "nothing is written after a failure";
        }
    }
    EXPECT_EQ(kxtest::ReadFile(crp), original) << "the log file is never changed";
}

TEST(LogBytesToTextTest, Utf16BecomesUtf8WithLineFeeds) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Two rows in bytes: "ok" plus 41 is FF FE 6F 00 6B 00 41, where the final 41 has no partner
    // and is dropped. The lone surrogate D800 turns into U+FFFD, written EF BF BD, and the "z"
    // after it survives.
    const Row rows[] = {
        {"mark dropped, CR LF to LF", LogFileBytes(u"a\r\nb\r\n"), "a\nb\n"},
        {"no mark", LogFileBytes(u"x").substr(2), "x"},
        {"a lone CR or LF stays", LogFileBytes(u"a\rb\nc"), "a\rb\nc"},
        {"a last odd byte is dropped", LogFileBytes(u"ok") + "\x41", "ok"},
        {"a pair of surrogates", LogFileBytes(u"\U0001F600"), "\xF0\x9F\x98\x80"},
        {"a lone surrogate", LogFileBytes(std::u16string(1, char16_t(0xD800)) + u"z"), "\xEF\xBF\xBDz"},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(host::LogBytesToText(row.bytes), row.text);
    }
}

TEST_F(DecryptLogTest, TheProgramUsesTheDefaultPasswordAndItsExitCodes) {
    const std::string crp = EncryptedLog("trace");
    // The password variable is removed for the child process, so a value set in the shell that
    // runs the tests cannot decide the result.
    const hosttest::EnvChanges noPassword = {{host::kLogPasswordVariable, std::nullopt}};

    // No password is given at all, yet the exact text must come out, so the program's default has
    // to equal the default password of EncryptedLog.
    hosttest::ProgramResult result = hosttest::RunProgram({KX_HOST_BINARY, "decrypt-log", crp}, noPassword);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, kLogUtf8);

    // This password differs from the default, so the log opens only when the option or the
    // environment really delivers it.
    const std::string other = EncryptedLog("other", "MAPLE");
    struct Row {
        const char* name;
        std::vector<std::string> argv;
        hosttest::EnvChanges env;
        int exitCode;
    };
    const Row rows[] = {
        {"the default password does not fit", {KX_HOST_BINARY, "decrypt-log", other}, noPassword,
         host::kExitLogWrongPassword},
        {"--password", {KX_HOST_BINARY, "decrypt-log", other, "--password", "MAPLE"}, noPassword, 0},
        {"the password from the environment", {KX_HOST_BINARY, "decrypt-log", other},
         {{host::kLogPasswordVariable, "MAPLE"}}, 0},
        {"--output", {KX_HOST_BINARY, "decrypt-log", crp, "--output", home.Sub("out.txt")}, noPassword, 0},
        {"missing file", {KX_HOST_BINARY, "decrypt-log", home.Sub("missing.CRP")}, noPassword,
         host::kExitLogUnreadable},
        {"no file named", {KX_HOST_BINARY, "decrypt-log"}, noPassword, host::kExitUsage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        result = hosttest::RunProgram(row.argv, row.env);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    }
    // Written by the "--output" row in the loop above; the exit code alone would not show that the
    // text reached the file.
    EXPECT_EQ(kxtest::ReadFile(home.Sub("out.txt")), kLogUtf8);
}

}  // namespace
