// The shell's special folders, laid out after the XDG base directories:
//   kAppData        $XDG_CONFIG_HOME, else ~/.config       (the user's application data)
//   kLocalAppData   $XDG_DATA_HOME, else ~/.local/share    (data that stays on this machine)
//   kCommonAppData  first entry of $XDG_CONFIG_DIRS, else /etc/xdg  (all users)
//   kInternetCache  $XDG_CACHE_HOME/calyra, else ~/.cache/calyra
//   kDocuments      XDG_DOCUMENTS_DIR of user-dirs.dirs, else the home folder
//   kTemp           $TMPDIR, else /tmp
// Relative values in these variables are ignored, as the XDG rules ask.
// Paths are absolute, use "/" and have no trailing "/". Thread-safe as long as
// nobody changes the environment at the same time.
#pragma once

#include <string>

namespace port {

enum class SpecialFolder {
    kAppData,
    kLocalAppData,
    kCommonAppData,
    kInternetCache,
    kDocuments,
    kTemp
};

// The folder's path; empty when it cannot be determined (no home folder).
// With create, a missing folder is created with its parents (mode 0700);
// the path is returned even when creation fails.
std::string GetFolderPath(SpecialFolder folder, bool create = false);

// $HOME when absolute, else the password database's entry; empty when neither.
std::string HomeDirectory();

}  // namespace port
