// The save dialog's rules on the user's answer, through the scripted
// backend; the console backend without a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "port/ui/FileDialog.h"
#include "port/ui/ScriptedFileDialogBackend.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// The overwrite flag brings up the question before an existing file is replaced; the read-only
// flag has write-protected files refused.
constexpr DWORD kSaveFlags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_NOREADONLYRETURN;

// Both backends are scripted, so no dialog appears. Members are built in order and destroyed in
// reverse: each backend outlives the scoped object that installs it, and home exists before folder
// asks it for a path.
class FileDialogTest : public ::testing::Test {
protected:
    // The folder must exist, because the dialog refuses answers that lie in a missing one.
    void SetUp() override { fs::create_directories(folder); }

    kxtest::TempHome home;
    std::string folder = home.Sub("logs");
    port::ScriptedFileDialogBackend dialogs;
    port::ScopedFileDialogBackend scopedDialogs{dialogs};
    port::ScriptedMessageBoxBackend boxes;
    port::ScopedMessageBoxBackend scopedBoxes{boxes};
};

// The text alternates description and patterns, separated by "|" and ended by "||". Several
// patterns for one entry are separated by semicolons.
TEST(FileFilterTest, ParsesTheFilterText) {
    const auto one = port::ParseFileFilter("Logfile (*.crp)|*.crp||");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].description, "Logfile (*.crp)");
    EXPECT_EQ(one[0].patterns, (std::vector<std::string>{"*.crp"}));

    const auto two = port::ParseFileFilter("Logs|*.crp;*.zip|All files|*.*||");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].patterns, (std::vector<std::string>{"*.crp", "*.zip"}));
    EXPECT_EQ(two[1].description, "All files");
    EXPECT_TRUE(port::ParseFileFilter("").empty());
}

// Relative answers are resolved against the folder of the initial path, and absolute ones are
// kept. The default extension is added only when there is none; the leading dot of ".hidden" does
// not count as one. "sub" need not exist, because "sub/.." is cancelled out first.
TEST_F(FileDialogTest, AnswersBecomeFullPathsWithTheDefaultExtension) {
    struct Row {
        std::string answer;
        std::string path;
    };
    const Row rows[] = {
        {"support", folder + "/support.crp"},
        {"support.zip", folder + "/support.zip"},
        {"sub/../other", folder + "/other.crp"},
        {home.Sub("absolute"), home.Sub("absolute.crp")},
        {".hidden", folder + "/.hidden.crp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        // DoModal takes its answer from this queue, so the answer has to be there before the call.
        dialogs.QueueAccept(row.answer);
        port::FileDialog dialog(false, "crp", folder + "/calyranuf.CRP", kSaveFlags, "Logfile (*.crp)|*.crp||");
        ASSERT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.GetPathName(), row.path);
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(FileDialogTest, CancelGivesNoPath) {
    dialogs.QueueCancel();
    port::FileDialog dialog(false, "crp", folder + "/calyranuf.CRP", kSaveFlags, "Logfile (*.crp)|*.crp||");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(dialog.GetPathName().empty());
}

TEST_F(FileDialogTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    kxtest::WriteFile(folder + "/old.crp", "old");
    // Declining brings the dialog back, so the single DoModal below uses up two box answers and
    // two dialog answers. "old" becomes "old.crp" before the check for an existing file.
    boxes.QueueAnswer(IDNO);
    boxes.QueueAnswer(IDYES);
    dialogs.QueueAccept("old");
    dialogs.QueueAccept("old");
    port::FileDialog dialog(false, "crp", folder + "/calyranuf.CRP", kSaveFlags, "Logfile (*.crp)|*.crp||");
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.GetPathName(), folder + "/old.crp");
    ASSERT_EQ(dialogs.Dialogs().size(), 2u);
    EXPECT_EQ(dialogs.Dialogs()[1].request.initialPath, folder + "/old.crp") << "shown again with the answer";
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    // The mask leaves only the button set, so an icon or other option in the type does not matter.
    EXPECT_EQ(boxes.Boxes()[0].type & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(boxes.Boxes()[0].answer, IDNO);

    // Without the overwrite option nobody is asked.
    boxes.Clear();
    dialogs.QueueAccept("old");
    port::FileDialog quiet(false, "crp", folder + "/calyranuf.CRP", OFN_EXPLORER, "Logfile (*.crp)|*.crp||");
    EXPECT_EQ(quiet.DoModal(), IDOK);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(FileDialogTest, AMissingFolderIsRefused) {
    dialogs.QueueAccept("missing/support");
    // A refusal shows a message and opens the dialog again; this queued cancel is what ends the
    // call.
    dialogs.QueueCancel();
    port::FileDialog dialog(false, "crp", folder + "/calyranuf.CRP", kSaveFlags, "Logfile (*.crp)|*.crp||");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find("does not exist"), std::string::npos);

}

TEST_F(FileDialogTest, AWriteProtectedFileIsRefused) {
    // Permission bits do not hold root back, so the file would not count as write-protected.
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    const std::string locked = kxtest::WriteFile(folder + "/locked.crp", "x");
    fs::permissions(locked, fs::perms::owner_read);
    dialogs.QueueAccept("locked.crp");
    dialogs.QueueCancel();
    port::FileDialog second(false, "crp", folder + "/calyranuf.CRP", kSaveFlags, "Logfile (*.crp)|*.crp||");
    EXPECT_EQ(second.DoModal(), IDCANCEL);
    // Only one box although the file exists and the overwrite flag is set: the refusal comes
    // instead of the overwrite question.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find("write-protected"), std::string::npos);
}

TEST_F(FileDialogTest, TheDefaultExtensionFollowsTheChosenType) {
    // The 1 is a zero-based index and selects the second filter entry, while GetFilterIndex counts
    // from one and reports 2. The extension then comes from "*.crp" and not from the "txt" given
    // to the dialog.
    dialogs.QueueAccept("notes", 1);
    port::FileDialog dialog(false, "txt", folder + "/calyranuf.txt", kSaveFlags, "Text|*.txt|Logfile|*.crp||");
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.GetPathName(), folder + "/notes.crp");
    EXPECT_EQ(dialog.GetFilterIndex(), 2);
    EXPECT_EQ(dialog.GetFileName(), "notes.crp");
    EXPECT_EQ(dialog.GetFileExt(), "crp");
}

TEST(ConsoleFileDialogTest, WithoutATerminalTheDialogIsCancelled) {
    // Pipes are not terminals. A complete line waits in the input, so a backend that read it
    // anyway would accept that path instead of cancelling.
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(write(input[1], "/tmp/should-not-be-used\n", 24), 24);
    auto backend = port::NewConsoleFileDialogBackend(input[0], output[1]);
    port::ScopedFileDialogBackend scoped(*backend);
    port::FileDialog dialog(false, "crp", "/nowhere/calyranuf.CRP", kSaveFlags, "Logfile (*.crp)|*.crp||");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // read reports the end only when no write end is open; without this close the loop below would
    // wait forever.
    close(output[1]);
    std::string shown;
    char buffer[512];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
    EXPECT_NE(shown.find("Logfile (*.crp)"), std::string::npos);
    EXPECT_NE(shown.find("/nowhere/calyranuf.CRP"), std::string::npos);
    EXPECT_NE(shown.find("Cancel"), std::string::npos);
    for (int fd : {input[0], input[1], output[0]}) close(fd);
}

}  // namespace
