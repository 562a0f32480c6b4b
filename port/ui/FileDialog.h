// Open and save file dialogs.
//
// FileDialog is the dialog object a caller creates, shows with DoModal and
// asks for the chosen path, as the system's framework dialog: the filter
// text "Description|*.a;*.b|Other|*.c||", a default extension that is added
// to a name typed without one, an initial file name, and the OFN_ flags
// below. A subclass may react when the user picks another file type
// (OnTypeChange). The rules a dialog applies to the user's answer live here,
// once, for every backend: a relative name is taken in the initial folder,
// the default extension is added, the folder must exist, and for a save
// dialog an existing file is confirmed (OFN_OVERWRITEPROMPT, a message box)
// and must be writable (OFN_NOREADONLYRETURN); a refused answer shows the
// dialog again.
//
// The backend shows the dialog and brings back the user's answer, chosen at
// run time: the console backend by default (a prompt on standard error,
// answered on a terminal; without a terminal the dialog is cancelled, so
// nothing is written anywhere unasked), a ScriptedFileDialogBackend in tests
// (ScopedFileDialogBackend installs it), a GTK file chooser later.
//
// Used on the UI thread; DoModal blocks until the user answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/ui/WindowTypes.h"

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;

namespace port {

struct FileFilter {
    std::string description;
    std::vector<std::string> patterns;  // "*.crp"
};

// "Logfile (*.crp)|*.crp||" gives one filter; a missing pattern part gives
// a filter without patterns.
std::vector<FileFilter> ParseFileFilter(const std::string& filter);

struct FileDialogRequest {
    bool open = false;  // false: a save dialog
    HWND owner = nullptr;
    std::vector<FileFilter> filters;
    int filterIndex = 0;            // 0-based, the type shown first
    std::string initialPath;        // folder and file name proposed
    std::string defaultExtension;   // without the dot
    DWORD flags = 0;
};

// What a backend tells the dialog while it is shown.
class FileDialogEvents {
public:
    virtual ~FileDialogEvents() = default;
    // The user picked file type filterIndex (0-based).
    virtual void TypeChanged(int filterIndex) = 0;
};

class FileDialogBackend {
public:
    virtual ~FileDialogBackend() = default;
    // Shows the dialog; the name the user chose (absolute, or relative to
    // the initial folder), or nothing when the user cancelled.
    virtual std::optional<std::string> Show(const FileDialogRequest& request, FileDialogEvents& events) = 0;

    static FileDialogBackend& Default();
    static FileDialogBackend& Current();
};

class ScopedFileDialogBackend {
public:
    explicit ScopedFileDialogBackend(FileDialogBackend& backend);
    ~ScopedFileDialogBackend();
    ScopedFileDialogBackend(const ScopedFileDialogBackend&) = delete;
    ScopedFileDialogBackend& operator=(const ScopedFileDialogBackend&) = delete;

private:
    FileDialogBackend* previous_;
};

// The terminal backend on the given descriptors (owned by the caller).
std::unique_ptr<FileDialogBackend> NewConsoleFileDialogBackend(int inputFd = 0, int outputFd = 2);

class FileDialog : private FileDialogEvents {
public:
    FileDialog(bool openFileDialog, const std::string& defaultExtension, const std::string& fileName,
               DWORD flags, const std::string& filter, HWND owner = nullptr);
    ~FileDialog() override = default;
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    // IDOK with a path, or IDCANCEL.
    int DoModal();

    // The chosen file's full path, its name, and its extension (no dot).
    const std::string& GetPathName() const { return path_; }
    std::string GetFileName() const;
    std::string GetFileExt() const;
    // 1-based, as the filter list counts.
    int GetFilterIndex() const { return filterIndex_ + 1; }

    const std::string& DefExt() const { return defaultExtension_; }
    void SetDefExt(const std::string& extension) { defaultExtension_ = extension; }

protected:
    // After the user picked another type: the default extension becomes the
    // extension of that filter's first "*.ext" pattern.
    virtual void OnTypeChange();

private:
    void TypeChanged(int filterIndex) override;
    // Makes the answer a full path; false when it is refused (a box told the
    // user why, or the user declined to replace the file).
    bool Accept(const std::string& answer, std::string& path);

    FileDialogRequest request_;
    std::string defaultExtension_;
    int filterIndex_ = 0;
    std::string path_;
};

}  // namespace port
