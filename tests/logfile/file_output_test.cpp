/*
 * Runs the file output and its delayed counterpart on files in a temporary folder and checks the
 * bytes and lines they leave. Most tests write in an inner block, so that the output is destroyed
 * before the file is read back. The size limit tests start from files of numbered lines, which
 * show exactly which old lines survived a cut. The full disk test forks: the child alters its own
 * mounts, limits and signals, fills the disk and copies the log out, and the parent then judges
 * that copy.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "basic_log/BasicLog.h"
#include "basic_log/LogOutFile.h"
#include "basic_log/LogOutFileDelayed.h"
#include "support/TempHome.h"
#include "tests/logfile/LogFileText.h"

namespace fs = std::filesystem;
using kxtest::ReadLogFile;

namespace {

// The six lines that open a session at level 255 or above; at 254 and below the tests expect none
// of them. The first is empty, so a new file with a banner goes straight from the mark to CR.
const std::vector<std::string> kBanner = {
    "",
    "",
    "---------------------------------------------------------",
    "   START OF NEW LOGGING INSTANCE",
    "---------------------------------------------------------",
    "",
};

// Takes a by value and extends that copy, so the shared kBanner can be passed without being
// changed.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes a UTF-16 LE file with a mark and count numbered lines "line N".
void WriteNumberedFile(const std::string& path, int count, int width = 0) {
    std::string bytes = "\xFF\xFE";
    for (int i = 0; i < count; ++i) {
        std::string text = "line " + std::to_string(i);
        if (width > 0 && static_cast<int>(text.size()) < width) text.append(width - text.size(), '.');
        text += "\r\n";
        // The text is plain ASCII, so a zero byte after each character is all that UTF-16 LE
        // needs.
        for (char c : text) {
            bytes += c;
            bytes += '\0';
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

int LineNumber(const std::string& line) {
    if (line.rfind("line ", 0) != 0) return -1;
    return std::atoi(line.c_str() + 5);
}

class FileOutput : public ::testing::Test {
protected:
    kxtest::TempHome home;
    std::string Path(const std::string& name) { return home.Sub(name); }
};

}  // namespace

// Only the last extension of the file name itself decides: the dot in the folder of "/x.log/trace"
// does not count, and "trace.log.bak" goes by ".bak".
TEST_F(FileOutput, ModeFollowsExtensionWithoutRegardToCase) {
    struct Row {
        const char* name;
        std::uint32_t mode;
    } rows[] = {
        {"/x/trace.log", C_BasicLog_LogOut_File::kModePlain},
        {"/x/trace.LOG", C_BasicLog_LogOut_File::kModePlain},
        {"/x/trace.Log", C_BasicLog_LogOut_File::kModePlain},
        {"/x/trace.crp", C_BasicLog_LogOut_File::kModeEncrypted},
        {"/x/trace.CRP", C_BasicLog_LogOut_File::kModeEncrypted},
        {"/x/trace.zip", C_BasicLog_LogOut_File::kModeEncryptedZipped},
        {"/x/trace.txt", C_BasicLog_LogOut_File::kModeEncryptedZipped},
        {"/x/trace", C_BasicLog_LogOut_File::kModeEncryptedZipped},
        {"/x.log/trace", C_BasicLog_LogOut_File::kModeEncryptedZipped},
        {"/x/trace.log.bak", C_BasicLog_LogOut_File::kModeEncryptedZipped},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(C_BasicLog_LogOut_File::ModeForName(row.name), row.mode);
    }
}

TEST_F(FileOutput, NewFileHasMarkBannerAndCrLfUtf16Lines) {
    struct Row {
        const char* name;
        int level;
        bool banner;
    } rows[] = {
        {"plain.log", 255, true},
        {"upper.LOG", 300, true},
        {"quiet.Log", 254, false},
        {"errors.log", 3, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Path(row.name);
        {
            C_BasicLog_LogOut_File out(path, row.level, 0, 0);
            EXPECT_EQ(out.FileName(), path);
            EXPECT_EQ(out.PackedName(), "");
            // The literal is split before the "e" because a hex escape takes in every hex digit
            // that follows it; "\x9Fe" would be one escape.
            out.Write(LOG_ERR, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80");
            // One above the output's own level, for example 301 for the row with 300, is the
            // lowest level that must be dropped.
            out.Write(row.level + 1, "filtered out");
            out.Write(LOG_ERR, "");
        }
        const auto file = ReadLogFile(path);
        ASSERT_TRUE(file.exists);
        EXPECT_TRUE(file.hasMark);
        EXPECT_TRUE(file.endsAtLineEnd);
        EXPECT_EQ(file.strayLineBreaks, 0);
        const std::vector<std::string> lines = {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", ""};
        EXPECT_EQ(file.lines, row.banner ? Concat(kBanner, lines) : lines);
        // The bytes themselves: mark, then "G" as 47 00, and the emoji as a
        // surrogate pair 3D D8 00 DE.
        EXPECT_EQ(file.bytes.substr(0, 4), std::string("\xFF\xFE", 2) + (row.banner ? std::string("\r\0", 2) : std::string("G\0", 2)));
        // The length 4 is needed because the pattern holds a zero byte, at which a plain C string
        // would end after two bytes.
        EXPECT_NE(file.bytes.find(std::string("\x3D\xD8\x00\xDE", 4)), std::string::npos);
    }
}

TEST_F(FileOutput, AppendsToExistingFileWithoutSecondMark) {
    const std::string path = Path("append.log");
    {
        C_BasicLog_LogOut_File out(path, 255, 0, 0);
        out.Write(LOG_ERR, "first run");
    }
    {
        C_BasicLog_LogOut_File out(path, 255, 0, 0);
        out.Write(LOG_ERR, "second run");
        const char16_t raw[] = u"raw\r\n";
        // Five units are r, a, w, CR and LF; the terminating zero of the array stays out of the
        // file.
        out.WriteRaw(raw, 5);
    }
    const auto file = ReadLogFile(path);
    EXPECT_EQ(file.lines, Concat(Concat(Concat(kBanner, {"first run"}), kBanner), {"second run", "raw"}));
    // The search starts at offset 2 to step over the one mark that belongs there.
    EXPECT_EQ(file.bytes.find("\xFF\xFE", 2), std::string::npos);
    // An empty file left behind gets its mark with the first line.
    kxtest::WriteFile(Path("empty.log"), "");
    {
        C_BasicLog_LogOut_File out(Path("empty.log"), 3, 0, 0);
        out.Write(LOG_ERR, "x");
    }
    EXPECT_EQ(ReadLogFile(Path("empty.log")).bytes, std::string("\xFF\xFEx\0\r\0\n\0", 8));
}

// Every row starts from a file of numbered lines and writes one more line.
TEST_F(FileOutput, SizeLimitCutsBackAtLineBoundary) {
    struct Row {
        const char* name;
        int lines;  // of 16 characters + CR LF = 36 bytes each
        std::uint32_t minSize;
        std::uint32_t maxSize;
        bool cut;
    } rows[] = {
        {"no limit", 1000, 0, 0, false},
        {"min equals max", 1000, 4000, 4000, false},
        {"min above max", 1000, 8000, 4000, false},
        {"below max", 100, 1000, 4000, false},
        {"over max", 1000, 1000, 4000, true},
        {"odd minimum", 1000, 1001, 4000, true},
        {"minimum in first line", 3, 100, 107, true},
        {"no minimum", 1000, 0, 4000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Path("limit.log");
        // The file is written anew for each row, as all rows share one path and the previous row
        // has altered it.
        WriteNumberedFile(path, row.lines, 16);
        const auto before = fs::file_size(path);
        {
            C_BasicLog_LogOut_File out(path, 3, row.minSize, row.maxSize);
            out.Write(LOG_ERR, "the new line");
        }
        const auto file = ReadLogFile(path);
        EXPECT_TRUE(file.hasMark);
        EXPECT_TRUE(file.endsAtLineEnd);
        ASSERT_FALSE(file.lines.empty());
        EXPECT_EQ(file.lines.back(), "the new line");
        if (!row.cut) {
            EXPECT_EQ(file.lines.size(), static_cast<std::size_t>(row.lines) + 1);
            // "the new line" has 12 characters, with CR LF 14 units, hence 28 bytes.
            EXPECT_EQ(fs::file_size(path), before + 28);
            continue;
        }
        if (row.minSize == 0) {  // nothing of the old text is kept
            EXPECT_EQ(file.lines.size(), 1u);
            EXPECT_EQ(fs::file_size(path), 2u + 28u);
            continue;
        }
        // A contiguous run of whole lines that ends with the last old line,
        // starting at the first full line of the last minSize bytes.
        const std::size_t kept = file.lines.size() - 1;
        // For a minimum of 1000 the run is 27 lines: 972 bytes fit, and one more line would make
        // 1008. The lower bound allows for the two bytes of the mark. The lines kept are then 973
        // to 999.
        EXPECT_LT(kept * 36, row.minSize);
        EXPECT_GE(kept * 36 + 36, row.minSize - 2);
        for (std::size_t i = 0; i < kept; ++i)
            EXPECT_EQ(LineNumber(file.lines[i]), row.lines - static_cast<int>(kept) + static_cast<int>(i));
        EXPECT_EQ(fs::file_size(path), 2 + kept * 36 + 28);
    }
}

// The example of a 21,000,000-byte file with the default limits.
TEST_F(FileOutput, DefaultLimitsCutLargeFileBelowMinimum) {
    // 28 characters and CR LF make 60 bytes, so 350000 lines and the mark give 21,000,002 bytes,
    // just above the maximum of 20,971,520.
    const std::string path = Path("large.log");
    WriteNumberedFile(path, 21000000 / 60, 28);  // 60 bytes a line
    ASSERT_GT(fs::file_size(path), 20971520u);
    {
        C_BasicLog_LogOut_File out(path, 3, 10485760, 20971520);
        out.Write(LOG_ERR, "after the cut");
    }
    // The slack of 40 bytes covers what comes on top of the kept text: 2 bytes of mark and 30 for
    // "after the cut" with its CR LF.
    EXPECT_LT(fs::file_size(path), 10485760u + 40u);
    const auto file = ReadLogFile(path);
    ASSERT_GT(file.lines.size(), 2u);
    EXPECT_TRUE(file.hasMark);
    EXPECT_EQ(file.lines.back(), "after the cut");
    const int first = LineNumber(file.lines.front());
    // Rebuilds the whole padded line from its number, so a cut in the middle of a line shows up as
    // a difference.
    EXPECT_EQ(file.lines.front(), "line " + std::to_string(first) + std::string(28 - 5 - std::to_string(first).size(), '.'));
    EXPECT_EQ(LineNumber(file.lines[file.lines.size() - 2]), 21000000 / 60 - 1);
}

TEST_F(FileOutput, UnwritablePlacesLoseLinesQuietly) {
    kxtest::WriteFile(Path("a-file"), "not a folder");
    fs::create_directories(Path("a-folder.log"));
    const std::vector<std::string> names = {
        Path("a-file/inside.log"),      // parent is a file
        Path("missing/folder/x.log"),   // parent does not exist
        Path("a-folder.log"),           // the name is a folder
    };
    // Each place is tried with both kinds of output, both open on the same name at once; the test
    // passes only if neither throws, crashes or leaves a regular file.
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        {
            C_BasicLog_LogOut_File out(name, 255, 100, 200);
            for (int i = 0; i < 10; ++i) out.Write(LOG_ERR, "lost");
            C_BasicLog_LogOut_File_Delayed delayed(name, 255, 100, 200);
            for (int i = 0; i < 10; ++i) delayed.Write(LOG_ERR, "lost");
        }
        EXPECT_FALSE(fs::is_regular_file(name));
    }
    EXPECT_EQ(kxtest::ReadFile(Path("a-file")), "not a folder");
}

namespace {

// Runs body in a child process on a file system that is full: a tiny tmpfs
// in a mount namespace of its own, or, where mounting is not allowed, a file
// size limit. The child copies the log file to `copyTo` and reports how it
// filled the disk through its exit code (10 tmpfs, 11 size limit).
struct FullDisk {
    std::string folder;        // where the log file goes
    std::string file = "full.log";
    bool tmpfs = false;
    void Fill() const;         // uses up the space
    void MakeRoom() const;     // gives the space back
};

// The log file must already exist here, since the size limit is derived from its current length.
void FullDisk::Fill() const {
    if (tmpfs) {
        const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        // Single bytes use up whatever remained when a full block no longer fitted.
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    } else {
        struct stat st {};
        stat((folder + "/" + file).c_str(), &st);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Seven bytes are three and a half UTF-16 units, so a write that stops at the limit ends
        // inside a character. Only the soft limit is lowered, which lets MakeRoom raise it again
        // without special rights.
        limit.rlim_cur = static_cast<rlim_t>(st.st_size) + 7;  // room for part of a line
        setrlimit(RLIMIT_FSIZE, &limit);
    }
}

void FullDisk::MakeRoom() const {
    if (tmpfs) {
        // Fill has closed its descriptor, so removing the name frees the space at once.
        unlink((folder + "/filler").c_str());
    } else {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
}

template <class Output>
int RunOnFullDisk(const std::string& scratch, const std::string& name, const std::string& copyTo) {
    // By default this signal ends the process when a write exceeds the file size limit; ignored,
    // it leaves the write to fail with an error that the output has to handle.
    signal(SIGXFSZ, SIG_IGN);
    FullDisk disk;
    disk.folder = scratch + "/" + name;
    mkdir(disk.folder.c_str(), 0700);
    // The order matters: the mounts are made private before the tmpfs is added, so that it does
    // not spread to the parent's namespace. If one step is refused, the rest are skipped and the
    // size limit is used.
    disk.tmpfs = unshare(CLONE_NEWNS) == 0 &&
                 mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("tmpfs", disk.folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    const std::string path = disk.folder + "/" + disk.file;
    {
        auto* out = new Output(path, 255, 0, 0);
        C_BasicLog_Log log(out);
        Printf(&log, LOG_ERR, "before the disk was full");
        constexpr bool kDelayed = std::is_same_v<Output, C_BasicLog_LogOut_File_Delayed>;
        if constexpr (kDelayed) {
            // The writer has written it before the disk fills.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Polls the file for up to ten seconds. If the line never shows up, the run still goes
            // on and the parent's checks report it.
            auto written = [&] {
                for (const std::string& line : ReadLogFile(path).lines)
                    if (kxtest::LineText(line) == "before the disk was full") return true;
                return false;
            };
            while (!written() && std::chrono::steady_clock::now() < deadline) usleep(5000);
        }
        disk.Fill();
        for (int i = 0; i < 200; ++i) Printf(&log, LOG_ERR, "lost line %d of a full disk", i);
        // The writer meets the full disk with its queued lines.
        if constexpr (kDelayed) usleep(300000);
        disk.MakeRoom();
        Printf(&log, LOG_ERR, "after the disk had room again");
        // The output is detached before it is deleted because log lives until the end of the
        // block. The deletion must come before the copy, which needs the finished file.
        log.DetachOutput();
        delete out;
    }
    // A tmpfs mounted here is visible only in the child's namespace and vanishes with it, so the
    // log has to be copied to a place outside it.
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(copyTo, std::ios::binary);
    out << in.rdbuf();
    return disk.tmpfs ? 10 : 11;
}

template <class Output>
void CheckFullDisk(const std::string& name, kxtest::TempHome& home) {
    SCOPED_TRACE(name);
    const std::string copy = home.Sub(name + ".copy");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit keeps the child from returning into the test, where it would go on running as a second
    // test process, and skips the exit handlers inherited from the parent.
    if (child == 0) _exit(RunOnFullDisk<Output>(home.Path(), name, copy));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    const int how = WEXITSTATUS(status);
    ASSERT_TRUE(how == 10 || how == 11) << how;
    std::cout << "[ full disk ] " << name << ": " << (how == 10 ? "tmpfs of 64 KiB" : "file size limit") << "\n";

    const auto file = ReadLogFile(copy);
    ASSERT_TRUE(file.exists);
    EXPECT_TRUE(file.hasMark);
    // An odd size would mean that half a unit was left behind, which shifts every character after
    // it.
    EXPECT_EQ(file.bytes.size() % 2, 0u);
    EXPECT_TRUE(file.endsAtLineEnd);
    EXPECT_EQ(file.strayLineBreaks, 0);
    // The least that must survive is the banner, the line from before and the line from after. How
    // many of the 200 lines in between made it is left open.
    ASSERT_GE(file.lines.size(), kBanner.size() + 2);
    EXPECT_EQ(std::vector<std::string>(file.lines.begin(), file.lines.begin() + 6), kBanner);
    EXPECT_EQ(kxtest::LineText(file.lines[6]), "before the disk was full");
    EXPECT_EQ(kxtest::LineText(file.lines.back()), "after the disk had room again");
    // Whatever made it in between is whole: one prefix and one text a line.
    for (std::size_t i = 6; i < file.lines.size(); ++i) {
        const std::string& line = file.lines[i];
        // The level name stands at column 10 behind a prefix of fixed width; a second one further
        // on would mean that two lines ran together.
        EXPECT_EQ(line.find(" LOG_ERR "), 10u) << line;
        EXPECT_EQ(line.find(" LOG_ERR ", 11), std::string::npos) << line;
        if (i > 6 && i + 1 < file.lines.size()) {
            EXPECT_EQ(kxtest::LineText(line).rfind("lost line ", 0), 0u) << line;
        }
    }
}

}  // namespace

// A failed ASSERT leaves only the helper, not this test, so the delayed output is still tried when
// the plain one fails.
TEST_F(FileOutput, FullDiskKeepsWholeLinesAndRecovers) {
    CheckFullDisk<C_BasicLog_LogOut_File>("plain", home);
    CheckFullDisk<C_BasicLog_LogOut_File_Delayed>("delayed", home);
}
