// CInfoZip through the real KxZip_u.so, which it finds beside the program.
#include <unistd.h>

#include "ZipTestSupport.h"
#include "basic_log/InfoZip.h"
#include "port/ui/MessageQueue.h"

using namespace ziptest;

namespace {

// Runs the test body in a folder and returns to the previous one.
class InFolder {
public:
    // The current folder belongs to the whole process. previous_ is read in the initialiser list,
    // before the body changes the folder, and the destructor restores it even when an ASSERT
    // leaves the test early.
    explicit InFolder(const std::string& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

int CancelAlways(void*, int, double, double) { return 0; }

class InfoZipTest : public ::testing::Test {
protected:
    kxtest::TempHome home;
    std::string Path(const std::string& name) { return home.Sub(name); }
};

}  // namespace

TEST_F(InfoZipTest, PacksOneLogFileAndRestoresIt) {
    const std::string crp = kxtest::WriteFile(Path("logs/trace.CRP"), std::string(5000, '\x5A') + "tail");
    CInfoZip zip;
    ASSERT_TRUE(zip.Zip(Path("logs/trace.ZIP"), {crp}));
    EXPECT_EQ(zip.Mode(), 0);
    // Packing lists the entry name without its folder, while unpacking below lists the full path
    // written.
    EXPECT_EQ(zip.FileNames(), std::vector<std::string>{"trace.CRP"});
    std::string listing;
    ASSERT_EQ(RunCommand("unzip -l " + Quote(Path("logs/trace.ZIP")), &listing), 0);
    EXPECT_NE(listing.find("trace.CRP"), std::string::npos);
    EXPECT_EQ(RunCommand("unzip -tqq " + Quote(Path("logs/trace.ZIP"))), 0);

    // With the source gone, the content read back can only come from the archive.
    fs::remove(crp);
    CInfoZip unzip;
    ASSERT_TRUE(unzip.Unzip(Path("logs/trace.ZIP"), Path("logs")));
    EXPECT_EQ(kxtest::ReadFile(crp), std::string(5000, '\x5A') + "tail");
    EXPECT_EQ(unzip.FileNames(), std::vector<std::string>{crp});
}

TEST_F(InfoZipTest, UnzipDestinationRules) {
    const std::string crp = kxtest::WriteFile(Path("src/a.CRP"), "A");
    fs::create_directories(Path("store"));
    CInfoZip zip;
    ASSERT_TRUE(zip.Zip(Path("store/a.ZIP"), {crp}));
    struct Case {
        const char* name;
        std::string archive;
        std::string destination;
        bool ok;
        std::string restored;
    };
    // An archive given without a folder is searched for in the destination: "a.ZIP" is found with
    // store but not with out4, although the file exists in store.
    const std::vector<Case> cases = {
        {"archive named without folder is looked for in the destination", "a.ZIP", Path("store"), true,
         Path("store/a.CRP")},
        {"destination with trailing slash", Path("store/a.ZIP"), Path("out1/"), true, Path("out1/a.CRP")},
        {"missing destination is created", Path("store/a.ZIP"), Path("out2/deep/er"), true, Path("out2/deep/er/a.CRP")},
        {"missing archive", Path("store/none.ZIP"), Path("out3"), false, ""},
        {"bare name not in the destination", "a.ZIP", Path("out4"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInfoZip unzip;
        EXPECT_EQ(unzip.Unzip(c.archive, c.destination), c.ok);
        if (c.ok) {
            EXPECT_EQ(kxtest::ReadFile(c.restored), "A");
        } else {
            // A failed run must report no file names.
            EXPECT_TRUE(unzip.FileNames().empty());
        }
    }
    // An empty destination is the current folder.
    fs::create_directories(Path("here"));
    // Declared before the archive is used and ended before the fixture removes its folder, so the
    // process does not stay in a deleted one.
    InFolder in(Path("here"));
    CInfoZip unzip;
    ASSERT_TRUE(unzip.Unzip(Path("store/a.ZIP"), ""));
    EXPECT_EQ(kxtest::ReadFile(Path("here/a.CRP")), "A");
}

TEST_F(InfoZipTest, ZipRulesForTheFileList) {
    kxtest::WriteFile(Path("cwd/one.log"), "1");
    kxtest::WriteFile(Path("cwd/two"), "2");
    const std::string a = kxtest::WriteFile(Path("x/a.txt"), "a"), b = kxtest::WriteFile(Path("y/b.txt"), "b");
    {
        InFolder in(Path("cwd"));
        CInfoZip star;
        // The pattern is resolved in the current folder, hence the InFolder above. "*.*" also
        // takes "two", which has no dot.
        ASSERT_TRUE(star.Zip(Path("star.ZIP"), {"*.*"}));
        EXPECT_EQ(star.FileNames(), (std::vector<std::string>{"one.log", "two"}));
        CInfoZip lower;
        EXPECT_TRUE(lower.Zip(Path("star2.ZIP"), {"*.*"}));
    }
    CInfoZip several;
    ASSERT_TRUE(several.Zip(Path("several.ZIP"), {a, b}));
    EXPECT_EQ(several.FileNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(RunCommand("unzip -tqq " + Quote(Path("several.ZIP"))), 0);

    CInfoZip failing;
    // An empty name, an empty list and a missing file all fail, and none may leave an archive
    // behind.
    EXPECT_FALSE(failing.Zip(Path("empty.ZIP"), {""}));
    EXPECT_FALSE(failing.Zip(Path("none.ZIP"), {}));
    EXPECT_FALSE(failing.Zip(Path("missing.ZIP"), {Path("missing.txt")}));
    EXPECT_FALSE(fs::exists(Path("empty.ZIP")) || fs::exists(Path("none.ZIP")) || fs::exists(Path("missing.ZIP")));

    // A progress function that answers 0 cancels packing.
    CInfoZip cancelled;
    cancelled.SetProgressFunction(CancelAlways, nullptr);
    EXPECT_FALSE(cancelled.Zip(Path("cancelled.ZIP"), {a}));
    EXPECT_FALSE(fs::exists(Path("cancelled.ZIP")));
    // Cancelling also drops the names collected so far, so a caller sees nothing as packed.
    EXPECT_TRUE(cancelled.FileNames().empty());
}

TEST_F(InfoZipTest, WindowMessagesAreDispatchedWhilePacking) {
    const std::string big = kxtest::WriteFile(Path("big.LOG"), std::string(4 * 1024 * 1024, 'L'));
    int seen = 0;
    HWND window = port::CreateMessageWindow([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == WM_USER + 7) ++seen;
        return 0;
    });
    ASSERT_NE(window, nullptr);
    // Posting only queues the message. The test runs no message loop of its own, so seen can reach
    // 1 only if Zip dispatches messages while it works.
    ASSERT_TRUE(port::PostMessage(window, WM_USER + 7, 0, 0));
    CInfoZip zip;
    ASSERT_TRUE(zip.Zip(Path("big.ZIP"), {big}));
    EXPECT_EQ(seen, 1);
    port::DestroyWindow(window);
}

TEST_F(InfoZipTest, CallbackContract) {
    CInfoZip zip;
    void* object = nullptr;
    ASSERT_EQ(zip.QueryInterface(IID_IKxZipCallback, &object), S_OK);
    EXPECT_EQ(object, static_cast<IKxZipCallback*>(&zip));
    // QueryInterface took a second reference. Releasing it must leave the first, since the object
    // lives on the stack.
    EXPECT_EQ(zip.Release(), 1u);
    EXPECT_EQ(zip.QueryInterface(IID_IKxZip, &object), E_NOINTERFACE);
    // object still held the earlier pointer, so null shows that a refused request clears it.
    EXPECT_EQ(object, nullptr);
    // Extracting collects the written path, listing the entry name.
    EXPECT_EQ(zip.SetMode(kKxZipModeExtract), S_OK);
    // While extracting, the second argument is collected, and an empty one means nothing was
    // written: "skipped" does not appear. While listing, the first argument is collected. Changing
    // the mode keeps the names gathered before.
    zip.OnFileName("entry.txt", "/dest/entry.txt");
    zip.OnFileName("skipped", "");
    EXPECT_EQ(zip.SetMode(kKxZipModeList), S_OK);
    zip.OnFileName("listed.txt", "");
    EXPECT_EQ(zip.ResetMode(), S_OK);
    EXPECT_EQ(zip.Mode(), 0);
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"/dest/entry.txt", "listed.txt"}));
    // Without a progress function set, progress reports let the work continue.
    EXPECT_EQ(zip.OnProgress(50, 1, 2), S_OK);
}
