// The zip library as the module meets it: the built KxZip_u.so, loaded at
// run time, against real files and the standard zip tools.
#include <sys/stat.h>
#include <zip.h>

#include <random>

#include "ZipTestSupport.h"

using namespace ziptest;

namespace {

// The fixed seed gives the same bytes on every run. Each 32-bit output is cut to its low byte, so
// the text can hold zero bytes and newlines and hardly compresses, which keeps an archive of it
// about as large as the input.
std::string RandomText(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// One entry for MakeArchive. With link set, the entry is marked as a symbolic link and content is
// the link's target.
struct Crafted {
    std::string name;
    std::string content;
    bool link = false;
};

// An archive with exactly these entry names, made with libzip directly
// (names are stored as given, however hostile).
void MakeArchive(const std::string& path, const std::vector<Crafted>& entries) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const Crafted& e : entries) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it as late as
        // zip_close, so entries must outlive that call, which the reference parameter ensures
        // here.
        zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        ASSERT_NE(src, nullptr);
        // Without an overwrite flag, a name that is already in the archive makes this fail with a
        // negative index, so the entry names must differ.
        const zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(z);
        // For Unix entries the file mode sits in the upper 16 bits of the attributes: S_IFLNK |
        // 0777 is 0xA1FF, stored as 0xA1FF0000.
        if (e.link)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    // The archive is written here; until now the entries were just queued, so read errors also
    // surface at this point.
    ASSERT_EQ(zip_close(z), 0);
}

class KxZipTest : public ::testing::Test {
protected:
    // Declaration order matters: library must exist before Create is called, and destruction runs
    // in reverse, so zip is released before library goes and the temporary folder goes last. Each
    // test gets a fresh fixture.
    kxtest::TempHome home;
    Library library;
    port::ComPtr<IKxZip> zip = library.Create();
    std::string Path(const std::string& name) { return home.Sub(name); }
};

}  // namespace

TEST_F(KxZipTest, OnlyTheFactoryIsExported) {
    ASSERT_TRUE(zip);
    void* object = nullptr;
    EXPECT_EQ(zip->QueryInterface(IID_IKxZip, &object), S_OK);
    // A successful QueryInterface adds a reference, which is given back here through zip; the
    // ComPtr keeps its own. The refused query below adds none.
    zip->Release();
    EXPECT_EQ(zip->QueryInterface(IID_IKxZipCallback, &object), E_NOINTERFACE);
    std::string symbols;
    // nm -D reads the dynamic symbol table and --defined-only drops the imports, so what remains
    // is what the library itself offers to a loader.
    ASSERT_EQ(RunCommand("nm -D --defined-only " + Quote(LibraryPath()), &symbols), 0);
    std::vector<std::string> exported;
    std::size_t at = 0;
    while (at < symbols.size()) {
        std::size_t end = symbols.find('\n', at);
        if (end == std::string::npos) end = symbols.size();
        const std::string line = symbols.substr(at, end - at);
        // The name is the text after the last space. For a line without a space, rfind gives npos,
        // and npos + 1 wraps to 0, which keeps the whole line.
        if (!line.empty()) exported.push_back(line.substr(line.rfind(' ') + 1));
        at = end + 1;
    }
    EXPECT_EQ(exported, std::vector<std::string>{"CreateZipInstance"});
}

TEST_F(KxZipTest, CompressedArchivesPassUnzipAndComeBackIdentical) {
    // The extra 7 bytes leave a partial last block for larger power-of-two buffer sizes. The
    // umlaut name is split into two literals because a hex escape takes in all hex digits that
    // follow, and the "e" would become part of \x9F.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"src/trace.CRP", RandomText(1024 * 1024 + 7, 1)},
        {"src/empty.txt", ""},
        {"src/Gr\xC3\xBC\xC3\x9F" "e.txt", "umlauts in the name"},
        {"src/folder/a.txt", "a"},
        {"src/folder/deeper/b.log", std::string(200000, 'b')},
    };
    for (const auto& [name, content] : files) kxtest::WriteFile(Path(name), content);
    // Three files and one folder go in. The folder brings its two files along, which makes the
    // five names expected below.
    const std::string list[] = {Path("src/trace.CRP"), Path("src/empty.txt"), Path("src/Gr\xC3\xBC\xC3\x9F" "e.txt"),
                                Path("src/folder")};
    const char* pointers[] = {list[0].c_str(), list[1].c_str(), list[2].c_str(), list[3].c_str()};
    Recorder packing;
    ASSERT_EQ(zip->Compress(Path("out.zip").c_str(), pointers, 4, &packing), S_OK);
    EXPECT_EQ(packing.modes, (std::vector<int>{kKxZipModeCompress, 0}));
    ASSERT_EQ(packing.names.size(), 5u);
    // When packing, a pair holds the source path and then the entry name. A file given directly
    // loses its folders, while a given folder keeps its own name as the prefix: src/folder/a.txt
    // becomes folder/a.txt.
    EXPECT_EQ(packing.names[0], std::make_pair(list[0], std::string("trace.CRP")));
    EXPECT_EQ(packing.names[3].second, "folder/a.txt");
    EXPECT_EQ(packing.names[4].second, "folder/deeper/b.log");
    ASSERT_FALSE(packing.percents.empty());
    EXPECT_EQ(packing.percents.back(), 100);

    std::string output;
    EXPECT_EQ(RunCommand("unzip -t " + Quote(Path("out.zip")), &output), 0) << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
    // The standard tool extracts the same bytes.
    ASSERT_EQ(RunCommand("unzip -qq " + Quote(Path("out.zip")) + " -d " + Quote(Path("byunzip"))), 0);
    EXPECT_EQ(kxtest::ReadFile(Path("byunzip/trace.CRP")), files[0].second);
    EXPECT_EQ(kxtest::ReadFile(Path("byunzip/folder/deeper/b.log")), files[4].second);

    fs::create_directories(Path("back"));
    Recorder unpacking;
    ASSERT_EQ(zip->Extract(Path("out.zip").c_str(), Path("back").c_str(), &unpacking), S_OK);
    EXPECT_EQ(unpacking.modes, (std::vector<int>{kKxZipModeExtract, 0}));
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        // substr(4) drops "src/", so src/folder/a.txt is looked for at back/folder/a.txt.
        const std::string back = Path("back/" + name.substr(4));
        // For empty.txt there is no content to tell success by, so the file's existence is checked
        // separately.
        EXPECT_TRUE(fs::is_regular_file(back));
        EXPECT_EQ(kxtest::ReadFile(back), content);
    }
    ASSERT_EQ(unpacking.names.size(), 5u);
    // When unpacking, the pair runs the other way: entry name first, then the path written.
    EXPECT_EQ(unpacking.names[0], std::make_pair(std::string("trace.CRP"), Path("back/trace.CRP")));
    EXPECT_DOUBLE_EQ(unpacking.lastDone, unpacking.lastTotal);

    Recorder listing;
    ASSERT_EQ(zip->List(Path("out.zip").c_str(), &listing), S_OK);
    EXPECT_EQ(listing.modes, (std::vector<int>{kKxZipModeList, 0}));
    ASSERT_EQ(listing.names.size(), 5u);
    EXPECT_EQ(listing.names[2].first, "Gr\xC3\xBC\xC3\x9F" "e.txt");
}

TEST_F(KxZipTest, ExtractsArchivesOfTheStandardZipTool) {
    kxtest::WriteFile(Path("in/a.txt"), "alpha");
    kxtest::WriteFile(Path("in/sub/b.txt"), RandomText(70000, 2));
    // Changing into the folder first keeps the entry names relative to it. With -r the tool also
    // stores an entry for the folder sub, which Extract has to accept.
    ASSERT_EQ(RunCommand("cd " + Quote(Path("in")) + " && zip -qr " + Quote(Path("std.zip")) + " ."), 0);
    fs::create_directories(Path("out"));
    ASSERT_EQ(zip->Extract(Path("std.zip").c_str(), Path("out").c_str(), nullptr), S_OK);
    EXPECT_EQ(kxtest::ReadFile(Path("out/a.txt")), "alpha");
    EXPECT_EQ(kxtest::ReadFile(Path("out/sub/b.txt")), kxtest::ReadFile(Path("in/sub/b.txt")));
    // An existing file of the same name is replaced.
    kxtest::WriteFile(Path("out/a.txt"), "old content, longer than the new one");
    // The old text has 36 characters and the new one 5, so writing over it without truncating
    // would leave a visible tail.
    ASSERT_EQ(zip->Extract(Path("std.zip").c_str(), Path("out").c_str(), nullptr), S_OK);
    EXPECT_EQ(kxtest::ReadFile(Path("out/a.txt")), "alpha");
}

TEST_F(KxZipTest, EntriesOutsideTheDestinationAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::vector<Crafted> entries;
    };
    // The harmless ok.txt comes first in each case. An extractor that checked names while writing
    // would already have created it, so the empty destination below shows that all names are
    // checked up front.
    const std::vector<Case> cases = {
        {"parent folder", {{"ok.txt", "fine"}, {"../evil.txt", "x"}}},
        {"parent folder inside", {{"ok.txt", "fine"}, {"a/../../evil.txt", "x"}}},
        {"absolute path", {{"ok.txt", "fine"}, {"/tmp/kxzip-evil-absolute.txt", "x"}}},
        {"backslash parent", {{"ok.txt", "fine"}, {"..\\evil.txt", "x"}}},
        {"backslash absolute", {{"ok.txt", "fine"}, {"\\evil.txt", "x"}}},
        {"drive name", {{"ok.txt", "fine"}, {"C:\\evil.txt", "x"}}},
        {"drive name with slash", {{"ok.txt", "fine"}, {"c:/evil.txt", "x"}}},
        {"link entry", {{"ok.txt", "fine"}, {"link", "/etc/passwd", true}}},
        {"only dots", {{"ok.txt", "fine"}, {"./.", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Path("dest"));
        fs::create_directories(Path("dest"));
        MakeArchive(Path("evil.zip"), c.entries);
        Recorder recorder;
        EXPECT_EQ(zip->Extract(Path("evil.zip").c_str(), Path("dest").c_str(), &recorder), KXZIP_E_UNSAFE_ENTRY);
        EXPECT_TRUE(fs::is_empty(Path("dest")));
        // This is where ../evil.txt and a/../../evil.txt would land, right beside dest.
        EXPECT_FALSE(fs::exists(Path("evil.txt")));
        EXPECT_FALSE(fs::exists("/tmp/kxzip-evil-absolute.txt"));
        EXPECT_TRUE(recorder.names.empty());
        // Even a refused archive reports the start of the mode and the closing 0, though no file
        // name.
        EXPECT_EQ(recorder.modes, (std::vector<int>{kKxZipModeExtract, 0}));
    }
    // Harmless odd names stay inside.
    fs::remove_all(Path("dest"));
    fs::create_directories(Path("dest"));
    // "." parts and doubled slashes drop out, a backslash separates folders, and "..f.txt" is an
    // ordinary name because ".." counts just as a whole path part.
    MakeArchive(Path("odd.zip"), {{"./a.txt", "1"}, {"b//c.txt", "2"}, {"d\\e.txt", "3"}, {"..f.txt", "4"}});
    ASSERT_EQ(zip->Extract(Path("odd.zip").c_str(), Path("dest").c_str(), nullptr), S_OK);
    EXPECT_EQ(kxtest::ReadFile(Path("dest/a.txt")), "1");
    EXPECT_EQ(kxtest::ReadFile(Path("dest/b/c.txt")), "2");
    EXPECT_EQ(kxtest::ReadFile(Path("dest/d/e.txt")), "3");
    EXPECT_EQ(kxtest::ReadFile(Path("dest/..f.txt")), "4");
}

TEST_F(KxZipTest, LinksAlreadyInTheDestinationAreNeverFollowed) {
    fs::create_directories(Path("outside"));
    fs::create_directories(Path("dest"));
    kxtest::WriteFile(Path("outside/target.txt"), "untouched");
    fs::create_directory_symlink(Path("outside"), Path("dest/sub"));
    fs::create_symlink(Path("outside/target.txt"), Path("dest/file.txt"));

    MakeArchive(Path("a.zip"), {{"sub/x.txt", "through the folder link"}});
    // A link standing in for a folder on the way to the file makes the extraction fail.
    EXPECT_EQ(zip->Extract(Path("a.zip").c_str(), Path("dest").c_str(), nullptr), KXZIP_E_WRITE_FILE);
    EXPECT_FALSE(fs::exists(Path("outside/x.txt")));

    MakeArchive(Path("b.zip"), {{"file.txt", "replaces the link"}});
    // A link at the file's own place is replaced by a regular file, so its former target keeps its
    // text.
    ASSERT_EQ(zip->Extract(Path("b.zip").c_str(), Path("dest").c_str(), nullptr), S_OK);
    EXPECT_EQ(kxtest::ReadFile(Path("outside/target.txt")), "untouched");
    EXPECT_FALSE(fs::is_symlink(Path("dest/file.txt")));
    EXPECT_EQ(kxtest::ReadFile(Path("dest/file.txt")), "replaces the link");
}

TEST_F(KxZipTest, PatternsPickFilesOfOneFolder) {
    for (const char* name : {"p/a.crp", "p/b.CRP", "p/c.txt", "p/noext", "p/.hidden", "p/sub/d.crp"})
        kxtest::WriteFile(Path(name), name);
    struct Case {
        std::string pattern;
        std::vector<std::string> entries;
    };
    // Matching is case-sensitive, so *.crp skips b.CRP. The pattern *.* also takes noext, which
    // has no dot, but not .hidden, and sub is not searched. The vector comparison fixes the entry
    // order too.
    for (const Case& c : std::vector<Case>{{Path("p/*.crp"), {"a.crp"}},
                                           {Path("p/*.*"), {"a.crp", "b.CRP", "c.txt", "noext"}},
                                           {Path("p/?.txt"), {"c.txt"}}}) {
        SCOPED_TRACE(c.pattern);
        const char* files[] = {c.pattern.c_str()};
        Recorder recorder;
        // All rounds write the same p.zip, so entries left from an earlier round would show up in
        // the listing.
        ASSERT_EQ(zip->Compress(Path("p.zip").c_str(), files, 1, &recorder), S_OK);
        Recorder listing;
        ASSERT_EQ(zip->List(Path("p.zip").c_str(), &listing), S_OK);
        std::vector<std::string> names;
        for (const auto& n : listing.names) names.push_back(n.first);
        EXPECT_EQ(names, c.entries);
        EXPECT_EQ(RunCommand("unzip -tqq " + Quote(Path("p.zip"))), 0);
    }
}

TEST_F(KxZipTest, FailuresHaveTheirOwnResultsAndLeaveNoArchive) {
    kxtest::WriteFile(Path("one/x.txt"), "1");
    kxtest::WriteFile(Path("two/x.txt"), "2");
    kxtest::WriteFile(Path("big.bin"), RandomText(3 * 1024 * 1024, 3));
    kxtest::WriteFile(Path("notazip.zip"), "this is not an archive at all, just text");
    // These named strings own the text that files[] below points into, so they must live to the
    // end of the test.
    const std::string missing = Path("missing.txt"), one = Path("one/x.txt"), two = Path("two/x.txt"),
                      big = Path("big.bin");
    fs::create_directories(Path("dest"));
    struct Case {
        const char* name;
        std::vector<std::string> files;
        HRESULT expected;
    };
    // In the first case a readable file precedes the missing one, so a started archive must not
    // remain. In the second, one/x.txt and two/x.txt both reduce to the entry name x.txt.
    for (const Case& c : std::vector<Case>{{"missing input", {one, missing}, KXZIP_E_READ_FILE},
                                           {"two entries of one name", {one, two}, E_INVALIDARG},
                                           {"empty text", {""}, E_INVALIDARG},
                                           {"pattern matching nothing", {Path("one/*.none")}, KXZIP_E_READ_FILE}}) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> pointers;
        for (const auto& f : c.files) pointers.push_back(f.c_str());
        EXPECT_EQ(zip->Compress(Path("fail.zip").c_str(), pointers.data(), static_cast<int>(pointers.size()), nullptr),
                  c.expected);
        EXPECT_FALSE(fs::exists(Path("fail.zip")));
    }
    const char* files[] = {big.c_str()};
    EXPECT_EQ(zip->Compress(nullptr, files, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(zip->Compress(Path("fail.zip").c_str(), files, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(zip->Compress(Path("fail.zip").c_str(), nullptr, 1, nullptr), E_INVALIDARG);

    // A callback that cancels stops packing and unpacking.
    Recorder cancelling;
    cancelling.cancelAfter = 1;
    EXPECT_EQ(zip->Compress(Path("fail.zip").c_str(), files, 1, &cancelling), E_ABORT);
    EXPECT_FALSE(fs::exists(Path("fail.zip")));
    // This archive is needed by the steps below: the stopped extraction, the missing destination
    // folder and the damaged copy.
    ASSERT_EQ(zip->Compress(Path("big.zip").c_str(), files, 1, nullptr), S_OK);
    Recorder stopping;
    stopping.cancelAfter = 1;
    EXPECT_EQ(zip->Extract(Path("big.zip").c_str(), Path("dest").c_str(), &stopping), E_ABORT);
    EXPECT_TRUE(fs::is_empty(Path("dest")));  // the half-written file is gone

    EXPECT_EQ(zip->Extract(Path("none.zip").c_str(), Path("dest").c_str(), nullptr), KXZIP_E_OPEN_ARCHIVE);
    EXPECT_EQ(zip->Extract(Path("notazip.zip").c_str(), Path("dest").c_str(), nullptr), KXZIP_E_BAD_ARCHIVE);
    // Extract does not create the destination folder itself; it has to exist beforehand.
    EXPECT_EQ(zip->Extract(Path("big.zip").c_str(), Path("no/such/folder").c_str(), nullptr), KXZIP_E_WRITE_FILE);
    EXPECT_EQ(zip->Extract(nullptr, Path("dest").c_str(), nullptr), E_INVALIDARG);

    // A damaged archive (one byte of the compressed data changed) is refused.
    std::string bytes = kxtest::ReadFile(Path("big.zip"));
    // Random data leaves the archive at about 3 MiB, so its middle lies well inside the entry's
    // data and away from the headers. XOR with 0x20 flips one bit, so the byte is sure to change,
    // and the CRC-32 that zip stores for an entry can reveal it.
    bytes[bytes.size() / 2] ^= 0x20;
    kxtest::WriteFile(Path("damaged.zip"), bytes);
    EXPECT_EQ(zip->Extract(Path("damaged.zip").c_str(), Path("dest").c_str(), nullptr), KXZIP_E_BAD_ARCHIVE);
    // This relies on dest having stayed empty through the earlier failed extractions.
    EXPECT_TRUE(fs::is_empty(Path("dest")));
}
