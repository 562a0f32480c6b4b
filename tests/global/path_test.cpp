/*
 * Checks the helpers that find the program's own files, split paths, test and create folders, and
 * locate the user's data folders. The splitting works on the text alone, while the folder tests
 * use a temporary home whose subfolders hold the expected configuration, cache and shared paths.
 * Folder results end with a slash, so a file name can be appended directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "nuf/KxGlobalPath.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

TEST(ModulePaths, ExecutableAndOwnBinary) {
    const std::string exe = HostExecutablePath();
    // The exact name of the test program, so renaming it in the build means changing it here too.
    EXPECT_EQ(PathFileName(exe, true), "global_test");
    // The module's code is linked into this program.
    EXPECT_EQ(ModulePath(port::Module::Current().OwnHandle()), exe);
    EXPECT_EQ(ModulePath(nullptr), "");
}

// The last slash separates folder and name, and the folder keeps it, so folder plus full name
// gives the path back in each row. Only the last dot of the name starts an extension, and not when
// it is the first character: "video.final.mp4" loses ".mp4", while ".profile" stays whole.
TEST(PathParts, FileNameAndDirectory) {
    struct Row {
        const char* path;
        const char* withExtension;
        const char* withoutExtension;
        const char* directory;
    } rows[] = {
        {"/home/u/video.final.mp4", "video.final.mp4", "video.final", "/home/u/"},
        {"clip.avi", "clip.avi", "clip", ""},
        {"/home/u/.profile", ".profile", ".profile", "/home/u/"},
        {"/opt/dir.d/noext", "noext", "noext", "/opt/dir.d/"},
        {"/home/u/", "", "", "/home/u/"},
        {"/", "", "", "/"},
        {"", "", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(PathFileName(r.path, true), r.withExtension);
        EXPECT_EQ(PathFileName(r.path, false), r.withoutExtension);
        EXPECT_EQ(PathDirectory(r.path), r.directory);
    }
}

TEST(Folders, ExistenceAndCreation) {
    kxtest::TempHome home;
    const std::string dir = home.Sub("d");
    kxtest::WriteFile(home.Sub("file"), "x");
    std::filesystem::create_directories(dir);
    // A link to a folder counts as a folder, whereas an ordinary file at an existing path does
    // not.
    std::filesystem::create_directory_symlink(dir, home.Sub("link"));
    struct Row {
        const char* name;
        std::string path;
        bool exists;
    } rows[] = {
        {"root", "/", true},
        {"folder", dir, true},
        {"folder with slash", dir + "/", true},
        {"folder with two slashes", dir + "//", true},
        {"link to a folder", home.Sub("link"), true},
        {"file", home.Sub("file"), false},
        {"missing", home.Sub("missing"), false},
        {"empty", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(DirectoryExists(r.path), r.exists);
    }
    EXPECT_TRUE(IsDriveRoot("/"));
    // Only the exact text "/" is a root; a doubled slash and a drive letter are not.
    EXPECT_FALSE(IsDriveRoot("//"));
    EXPECT_FALSE(IsDriveRoot("C:\\"));
    EXPECT_FALSE(IsDriveRoot(dir));

    // None of the three levels exists yet, so one call has to create them all.
    EXPECT_TRUE(CreateDirectoryRecursive(home.Sub("a/b/c/")));
    EXPECT_TRUE(DirectoryExists(home.Sub("a/b/c")));
    EXPECT_TRUE(CreateDirectoryRecursive(home.Sub("a/b")));  // already there
    // A regular file stands where a parent folder would be needed, so creation must fail.
    EXPECT_FALSE(CreateDirectoryRecursive(home.Sub("file/sub")));
    EXPECT_FALSE(CreateDirectoryRecursive(""));
}

TEST(Folders, SpecialFolderPathsEndWithASlash) {
    kxtest::TempHome home;
    EXPECT_EQ(SpecialFolderPath(port::SpecialFolder::kAppData), home.Sub("home/.config/"));
    EXPECT_EQ(SpecialFolderPath(port::SpecialFolder::kInternetCache),
              home.Sub("home/.cache/calyra/"));
    // These objects are destroyed before home, so the variables get back the values of the
    // temporary home first.
    kxtest::ScopedEnv noHome("HOME", nullptr);
    kxtest::ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    // Without HOME the password database decides; the path still ends with "/".
    const std::string path = SpecialFolderPath(port::SpecialFolder::kAppData);
    // The folder depends on the account that runs the tests, so its exact path is not compared.
    // This check also keeps back() away from an empty string.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
}

TEST(UserDataDirectory, BuiltBelowCalyraAndCreated) {
    kxtest::TempHome home;
    struct Row {
        const char* name;
        bool allUsers;
        std::string expected;
    } rows[] = {
        {"Studio", false, home.Sub("home/.config/CALYRA/Studio/")},
        {"CALYRA_Studio", false, home.Sub("home/.config/CALYRA/Studio/")},
        {"CALYRA_Studio_CALYRA_X", false, home.Sub("home/.config/CALYRA/Studio_X/")},
        {"Studio/", false, home.Sub("home/.config/CALYRA/Studio/")},
        {"Shared", true, home.Sub("etc/xdg/CALYRA/Shared/")},
        {"", false, home.Sub("home/.config/CALYRA/Video_Studio_Pro/")},
    };
    // "CALYRA_" is removed wherever it stands, so "CALYRA_Studio_CALYRA_X" becomes "Studio_X". A
    // slash at the end is not doubled, and an empty name falls back to Video_Studio_Pro. Three
    // rows lead to the same Studio folder, so the later calls also cover one that already exists.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetUserDataDirectory(r.name, r.allUsers), r.expected);
        EXPECT_TRUE(DirectoryExists(r.expected));
    }
}
