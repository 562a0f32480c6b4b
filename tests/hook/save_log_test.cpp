// The save-log command: the ring buffer into an encrypted file the user
// chose, read back with DecryptFile; message 92; cancel and replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "basic_log/LogCrypt.h"
#include "basic_log/LogOutFile.h"
#include "basic_log/LogOutRingBuffer.h"
#include "nuf/KxSaveLog.h"
#include "port/module/Resources.h"
#include "port/text/Text.h"
#include "port/ui/ScriptedFileDialogBackend.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "resources/ResourceIds.h"
#include "support/ScopedEnv.h"
#include "support/ScopedLanguageLibrary.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// Used both to save and to read back; the test for a wrong password passes a different one.
constexpr char kPassword[] = "WHARF";

// Writes the low byte first, whatever the byte order of the machine. U+00FC becomes FC 00.
// Surrogate pairs need no special care, as each half is written as a unit of its own.
std::string Utf16Bytes(const std::u16string& text) {
    std::string bytes;
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// The plain file a save of these ring buffer lines gives: mark, the file
// output's banner, the lines.
std::string ExpectedPlainFile(const std::u16string& ringText) {
    // The banner is spelled out here rather than taken from the logger, so a change in the written
    // format makes the tests fail.
    const std::u16string rule = u"---------------------------------------------------------";
    const std::u16string banner =
        u"\r\n\r\n" + rule + u"\r\n   START OF NEW LOGGING INSTANCE\r\n" + rule + u"\r\n\r\n";
    // FF FE is the byte order mark for low byte first and matches the order used by Utf16Bytes.
    return "\xFF\xFE" + Utf16Bytes(banner + ringText);
}

// Gives names without folders. Through the error code a folder that does not exist yields an empty
// set instead of an exception, so an empty result does not prove that the folder is there.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// Starts each test with an empty target folder and two lines in the ring buffer. File dialogs and
// message boxes are scripted: a test queues the answers, calls Save and then looks at what was
// shown and written.
class SaveLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        ring.Write(3, "first line of the log");
        // The literal is split after \xBC because a hex escape takes every hex digit that follows,
        // and the b and e of "ber" are such digits.
        ring.Write(6, "second line, \xC3\xBC" "ber alles");
        // What the two writes must yield: UTF-8 turned into UTF-16, each line ended by CR LF, and
        // no trace of the levels 3 and 6.
        ringText = u"first line of the log\r\nsecond line, \u00FCber alles\r\n";
    }

    // Returns the plain content, or a text with the error code. Both can be compared directly, and
    // a failed comparison prints the reason.
    std::string Decrypted(const std::string& path, const std::string& password = kPassword) {
        const std::string plain = home.Sub("plain.out");
        // Clears the output of an earlier call, so old content cannot pass for the result of this
        // one.
        fs::remove(plain);
        const int result = DecryptFile(password, path, plain);
        if (result != kLogCryptOk) return "decryption failed: " + std::to_string(result);
        return kxtest::ReadFile(plain);
    }

    // The path is just the proposal shown in the dialog; the queued answer decides where the file
    // goes.
    void Save() { SaveLogCommand(ring, kPassword, folder + "/calyranuf.CRP"); }

    kxtest::TempHome home;
    kxtest::ScopedLanguageLibrary english{"en"};
    port::ScriptedFileDialogBackend dialogs;
    port::ScopedFileDialogBackend scopedDialogs{dialogs};
    port::ScriptedMessageBoxBackend boxes;
    port::ScopedMessageBoxBackend scopedBoxes{boxes};
    // Built from home, so it has to be declared after it.
    std::string folder = home.Sub("saved");
    C_BasicLog_LogOut_RingBuffer ring;
    std::u16string ringText;
};

TEST_F(SaveLogTest, TheRingBufferGoesEncryptedIntoTheChosenFile) {
    dialogs.QueueAccept("support");  // typed without extension, in the proposed folder
    Save();

    ASSERT_EQ(dialogs.Dialogs().size(), 1u);
    const port::FileDialogRequest& request = dialogs.Dialogs()[0].request;
    EXPECT_FALSE(request.open);
    EXPECT_EQ(request.initialPath, folder + "/calyranuf.CRP");
    EXPECT_EQ(request.defaultExtension, "crp");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].description, "Logfile (*.crp)");
    // Compares these three flags alone; further flags in the request are allowed.
    EXPECT_EQ(request.flags & (OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_NOREADONLYRETURN),
              OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_NOREADONLYRETURN);

    // The typed name was completed twice: with the folder of the proposed path and with the
    // default extension.
    const std::string saved = folder + "/support.crp";
    EXPECT_EQ(Decrypted(saved), ExpectedPlainFile(ringText));
    // A wrong password must give its own error code, not garbled text.
    EXPECT_EQ(Decrypted(saved, "QUILT"), "decryption failed: " + std::to_string(kLogCryptWrongPassword));
    EXPECT_EQ(ring.StoredBytes(), 0u) << "the ring buffer is emptied";
    // The exact set also rules out a temporary file left beside the saved one.
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"support.crp"});
    EXPECT_TRUE(FilesIn(C_BasicLog_LogOut_File::WorkingFolder()).empty()) << "no unencrypted copy is left";

    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, port::LoadMessage(IDS_LOG_SAVED));
    EXPECT_FALSE(boxes.Boxes()[0].text.empty());
    EXPECT_EQ(boxes.Boxes()[0].type & MB_TYPEMASK, MB_OK);
}

TEST_F(SaveLogTest, EverySaveHasAFreshSalt) {
    std::set<std::string> salts;
    for (const char* name : {"one.crp", "two.crp"}) {
        // The previous save emptied the ring buffer, so there has to be something new to save.
        ring.Write(3, "the same line");
        dialogs.QueueAccept(name);
        Save();
        // The first 16 bytes are taken as the salt. The set drops duplicates, so two equal salts
        // would leave a size of 1.
        salts.insert(kxtest::ReadFile(folder + "/" + name).substr(0, 16));
    }
    EXPECT_EQ(salts.size(), 2u);
}

TEST_F(SaveLogTest, CancellingWritesNothingAndKeepsTheRingBuffer) {
    dialogs.QueueCancel();
    // Taken before the save and compared after it, so the test does not depend on how large the
    // two lines are.
    const std::size_t before = ring.StoredBytes();
    Save();
    EXPECT_EQ(ring.StoredBytes(), before);
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(SaveLogTest, AConfirmedReplacementReplacesTheOldFile) {
    dialogs.QueueAccept("support.crp");
    Save();
    // The first save emptied the ring buffer, so this is now its one line.
    ring.Write(3, "a later line");

    // Declined first: the dialog comes again and is cancelled.
    boxes.QueueAnswer(IDNO);
    dialogs.QueueAccept("support.crp");
    dialogs.QueueCancel();
    Save();
    // One dialog from the first save and two from this one, as declining brings the dialog back.
    EXPECT_EQ(dialogs.Dialogs().size(), 3u);
    // "a later line" has 12 characters; with CR LF that is 14 units of two bytes, which gives 28.
    EXPECT_EQ(ring.StoredBytes(), 28u) << "declined: the ring buffer keeps its line";

    // Forgets the boxes shown so far, so that index 0 below is the question of this save and index
    // 1 its success message.
    boxes.Clear();
    boxes.QueueAnswer(IDYES);
    dialogs.QueueAccept("support.crp");
    Save();
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_NE(boxes.Boxes()[0].text.find("already exists"), std::string::npos);
    EXPECT_EQ(boxes.Boxes()[1].text, port::LoadMessage(IDS_LOG_SAVED));
    EXPECT_EQ(Decrypted(folder + "/support.crp"), ExpectedPlainFile(u"a later line\r\n"))
        << "the old content is not merged in";
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"support.crp"});
}

TEST_F(SaveLogTest, TheWorkingFileOfAnotherOutputIsLeftAlone) {
    // The logger's own file output under the same file title is running.
    C_BasicLog_LogOut_File running(home.Sub("logs/calyranuf.crp"), 3, 0, 0, kPassword);
    // Gives the running output some content that a careless save could overwrite or mix into its
    // own.
    running.Write(3, "a line of the running log");
    const std::string workingBefore = kxtest::ReadFile(running.FileName());
    // An empty file would make the comparison after the save worthless.
    ASSERT_FALSE(workingBefore.empty());

    // The same file title as the running output, in other letter case and another folder.
    dialogs.QueueAccept("calyranuf.CRP");
    Save();
    EXPECT_EQ(kxtest::ReadFile(running.FileName()), workingBefore);
    EXPECT_EQ(Decrypted(folder + "/calyranuf.CRP"), ExpectedPlainFile(ringText));
}

TEST_F(SaveLogTest, AFailedSaveIsReportedAndLeavesNothing) {
    // The folder of working files cannot be created: nothing can be written.
    const std::string blocker = kxtest::WriteFile(home.Sub("blocked-cache"), "a file, not a folder");
    // The cache path now names a plain file, so no folder can be created below it. The variable is
    // changed for this scope alone.
    kxtest::ScopedEnv cache("XDG_CACHE_HOME", blocker);
    dialogs.QueueAccept("support.crp");
    Save();
    EXPECT_TRUE(FilesIn(folder).empty());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text, port::LoadMessage(IDS_LOG_SAVED)) << "no success message after a failure";
    // Searching backwards from position 0 finds the text at the very start or not at all. The box
    // must begin with the general error text; more may follow.
    EXPECT_EQ(boxes.Boxes()[0].text.rfind(port::LoadMessage(IDS_NUF_ERROR_DEFAULT), 0), 0u)
        << "the framework's error report";
}

}  // namespace
