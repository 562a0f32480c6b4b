/*
 * Checks that port::GetFolderPath maps folder kinds to paths taken from the environment, from
 * user-dirs.dirs or from the password database. Each test first builds a TempHome and derives its
 * paths from it with Sub, then overrides single variables through ScopedEnv. The overrides are
 * declared after the TempHome, so they are undone before it goes away.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port/shell/SpecialFolders.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

using port::GetFolderPath;
using port::SpecialFolder;

TEST(SpecialFolders, FollowTheXdgVariables) {
    kxtest::TempHome home;
    // The value ends in a slash and the kTemp row expects none: home/tmp/ must come back as
    // home/tmp.
    kxtest::ScopedEnv tmp("TMPDIR", home.Sub("tmp/"));
    struct Row {
        const char* name;
        SpecialFolder folder;
        std::string expected;
    } rows[] = {
        {"app data", SpecialFolder::kAppData, home.Sub("home/.config")},
        {"local app data", SpecialFolder::kLocalAppData, home.Sub("home/.local/share")},
        {"common app data", SpecialFolder::kCommonAppData, home.Sub("etc/xdg")},
        {"internet cache", SpecialFolder::kInternetCache, home.Sub("home/.cache/calyra")},
        {"documents without user-dirs", SpecialFolder::kDocuments, home.Sub("home")},
        {"temp, trailing slash dropped", SpecialFolder::kTemp, home.Sub("tmp")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetFolderPath(r.folder), r.expected);
    }
}

TEST(SpecialFolders, FallBackToHomeWhenVariablesAreMissingOrRelative) {
    kxtest::TempHome home;
    const std::string h = home.Sub("home");
    struct Row {
        const char* name;
        const char* variable;
        const char* value;  // nullptr: unset
        SpecialFolder folder;
        // A std::string, because most rows build the path at run time from h.
        std::string expected;
    } rows[] = {
        {"config unset", "XDG_CONFIG_HOME", nullptr, SpecialFolder::kAppData, h + "/.config"},
        {"config relative", "XDG_CONFIG_HOME", "rel/config", SpecialFolder::kAppData,
         h + "/.config"},
        {"data relative", "XDG_DATA_HOME", "data", SpecialFolder::kLocalAppData,
         h + "/.local/share"},
        {"cache unset", "XDG_CACHE_HOME", nullptr, SpecialFolder::kInternetCache,
         h + "/.cache/calyra"},
        {"config dirs unset", "XDG_CONFIG_DIRS", nullptr, SpecialFolder::kCommonAppData,
         "/etc/xdg"},
        {"config dirs: first absolute entry", "XDG_CONFIG_DIRS", "relative:/opt/a/:/opt/b",
         SpecialFolder::kCommonAppData, "/opt/a"},
        {"config dirs empty", "XDG_CONFIG_DIRS", "", SpecialFolder::kCommonAppData, "/etc/xdg"},
        {"temp relative", "TMPDIR", "tmp", SpecialFolder::kTemp, "/tmp"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The override lives for one iteration, so a row changes a single variable. For
        // "relative:/opt/a/:/opt/b" the relative entry is skipped, /opt/a/ is taken and loses its
        // slash, and /opt/b is not reached.
        kxtest::ScopedEnv env(r.variable, r.value);
        EXPECT_EQ(GetFolderPath(r.folder), r.expected);
    }
}

TEST(SpecialFolders, DocumentsFromUserDirsFile) {
    kxtest::TempHome home;
    kxtest::WriteFile(home.Sub("home/.config/user-dirs.dirs"),
                      "# written by xdg-user-dirs-update\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(GetFolderPath(SpecialFolder::kDocuments), home.Sub("home/Dokumente"));
    // Replaces the file within the same test, so a result remembered from the first call would
    // fail below. This value is absolute, without $HOME, and again loses its trailing slash.
    kxtest::WriteFile(home.Sub("home/.config/user-dirs.dirs"),
                      "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
    EXPECT_EQ(GetFolderPath(SpecialFolder::kDocuments), "/srv/docs");
}

TEST(SpecialFolders, CreateMakesThePrivateFolderWithItsParents) {
    kxtest::TempHome home;
    kxtest::ScopedEnv cache("XDG_CACHE_HOME", home.Sub("deep/er/cache"));
    // The second argument asks for the folder to be created, with deep/er/cache above it.
    const std::string path = GetFolderPath(SpecialFolder::kInternetCache, true);
    ASSERT_EQ(path, home.Sub("deep/er/cache/calyra"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask strips the file type bits, leaving the permissions: full access for the owner, none
    // for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SpecialFolders, ARelativeHomeGivesWayToThePasswordDatabase) {
    kxtest::TempHome home;
    kxtest::ScopedEnv relativeHome("HOME", "not/absolute");
    // Has to be unset too, since an absolute XDG_CONFIG_HOME would decide the kAppData path and
    // the home folder would not show in it.
    kxtest::ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(port::HomeDirectory(), entry->pw_dir);
    EXPECT_EQ(GetFolderPath(SpecialFolder::kAppData), std::string(entry->pw_dir) + "/.config");
}
