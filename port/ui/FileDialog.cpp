/*
 * Runs the file dialogs: a backend asks for a name, and FileDialog turns it into a full path and
 * checks it. DoModal loops over the current backend's Show and Accept until a path is accepted or
 * the backend reports a cancel. While it is shown, a backend may report a new file type through
 * TypeChanged, which can change the default extension Accept adds. The backend in use is a
 * process-wide pointer that ScopedFileDialogBackend swaps and restores.
 */
#include "port/ui/FileDialog.h"

#include "port/ui/ConsoleIo.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "port/ui/MessageBox.h"

namespace port {
namespace {

namespace fs = std::filesystem;

// Not owned; null means Default() is used.
std::atomic<FileDialogBackend*> g_current{nullptr};

// Keeps empty parts and always returns at least one: "a||" gives "a", "" and "". ParseFileFilter
// needs the empty ones to find the end of its list.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// Empty both for a name without a slash and for a file directly under the root.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a file name without the dot; "" for none (a leading dot
// names a hidden file, not an extension).
std::string ExtensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    // "a.tar.gz" gives "gz", while ".profile" and "notes." give nothing.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

// A prompt on a terminal: the proposed name is taken with an empty line, end
// of input cancels. Without a terminal the dialog is cancelled at once.
class ConsoleFileDialogBackend : public FileDialogBackend {
public:
    ConsoleFileDialogBackend(int in, int out) : in_(in), out_(out) {}

    // The events parameter is unused: this backend lists the types but offers no way to pick one,
    // so TypeChanged is not called from here.
    std::optional<std::string> Show(const FileDialogRequest& request, FileDialogEvents&) override {
        std::string text = std::string("\n--- ") + (request.open ? "Open file" : "Save file as") + " ---\n";
        for (const FileFilter& f : request.filters) text += "  type: " + f.description + "\n";
        text += "File name [" + request.initialPath + "]: ";
        Write(text);
        if (!isatty(in_)) {
            Write("\n-> Cancel (no terminal to ask)\n");
            return std::nullopt;
        }
        std::string line;
        if (!ReadLine(line)) return std::nullopt;
        // With no proposed name an empty line returns an empty answer, which Accept refuses, and
        // the prompt comes again.
        return line.empty() ? request.initialPath : line;
    }

private:
    void Write(const std::string& text) { ConsoleWrite(out_, text); }

    bool ReadLine(std::string& line) { return ConsoleReadLine(in_, line); }

    int in_;
    int out_;
};

}  // namespace

std::vector<FileFilter> ParseFileFilter(const std::string& filter) {
    std::vector<FileFilter> filters;
    const std::vector<std::string> parts = SplitOn(filter, '|');
    // Parts come in pairs of description and patterns. "Log|*.a;*.b|Other|*.c||" splits into six
    // parts: two filters, then an empty description that ends the list.
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        if (parts[i].empty()) break;  // "||" ends the list
        FileFilter f;
        f.description = parts[i];
        if (i + 1 < parts.size())
            for (const std::string& p : SplitOn(parts[i + 1], ';'))
                if (!p.empty()) f.patterns.push_back(p);
        filters.push_back(std::move(f));
    }
    return filters;
}

FileDialogBackend& FileDialogBackend::Default() {
    // The desktop backend will be chosen here when a display is available.
    static std::unique_ptr<FileDialogBackend> backend = NewConsoleFileDialogBackend();
    return *backend;
}

// Looked up at each call, so a replacement takes effect at the next Show.
FileDialogBackend& FileDialogBackend::Current() {
    FileDialogBackend* current = g_current.load();
    return current != nullptr ? *current : Default();
}

ScopedFileDialogBackend::ScopedFileDialogBackend(FileDialogBackend& backend)
    : previous_(g_current.exchange(&backend)) {}

// Puts back what was installed before. Nested scopes must therefore end in reverse order, and the
// replacement must outlive its scope.
ScopedFileDialogBackend::~ScopedFileDialogBackend() { g_current.store(previous_); }

std::unique_ptr<FileDialogBackend> NewConsoleFileDialogBackend(int inputFd, int outputFd) {
    return std::make_unique<ConsoleFileDialogBackend>(inputFd, outputFd);
}

// The request's filter index and default extension are not set here; DoModal fills them in before
// each Show.
FileDialog::FileDialog(bool openFileDialog, const std::string& defaultExtension, const std::string& fileName,
                       DWORD flags, const std::string& filter, HWND owner)
    : defaultExtension_(defaultExtension) {
    request_.open = openFileDialog;
    request_.owner = owner;
    request_.filters = ParseFileFilter(filter);
    request_.initialPath = fileName;
    request_.flags = flags;
}

// Empty until DoModal has returned IDOK, as path_ is set only then.
std::string FileDialog::GetFileName() const { return NameOf(path_); }

std::string FileDialog::GetFileExt() const { return ExtensionOf(NameOf(path_)); }

void FileDialog::TypeChanged(int filterIndex) {
    // OnTypeChange indexes the filters with this value unchecked, so a backend's out-of-range
    // index must stop here.
    if (filterIndex < 0 || filterIndex >= static_cast<int>(request_.filters.size())) return;
    // Stored before the virtual call, so that an override already sees the new type.
    filterIndex_ = filterIndex;
    OnTypeChange();
}

// Uses the current filter, so a subclass calling this directly needs a dialog with at least one
// filter. When no pattern qualifies, the previous extension stays.
void FileDialog::OnTypeChange() {
    for (const std::string& pattern : request_.filters[filterIndex_].patterns) {
        // Takes "*.log" as "log" but passes over "*.*" and "*.c?", whose extension is itself a
        // wildcard.
        if (pattern.rfind("*.", 0) == 0 && pattern.find_first_of("*?", 2) == std::string::npos) {
            defaultExtension_ = pattern.substr(2);
            return;
        }
    }
}

// path is filled in even when the answer is refused, because DoModal proposes it in the next
// round. The checks run on the final name, after the folder and the extension have been added.
bool FileDialog::Accept(const std::string& answer, std::string& path) {
    path = answer;
    if (path.empty()) return false;
    if (path.front() != '/') {
        const std::string folder = FolderOf(request_.initialPath);
        std::error_code ec;
        const std::string base = folder.empty() ? fs::current_path(ec).string() : folder;
        path = base + "/" + path;
    }
    // Resolves "." and ".." by text alone, without looking at the disk: "/logs/../a" becomes "/a".
    path = fs::path(path).lexically_normal().string();
    // An answer such as "/logs/" names no file and is refused without a box. DoModal then proposes
    // "/logs/", so a plain name typed next is taken in that folder.
    if (NameOf(path).empty()) return false;
    // With the default "crp", "report" becomes "report.crp" and "report.txt" stays as it is. This
    // has to come before the existence checks, or they would look at a different file from the one
    // returned.
    if (!defaultExtension_.empty() && ExtensionOf(NameOf(path)).empty()) path += "." + defaultExtension_;

    std::error_code ec;
    const std::string folder = FolderOf(path);
    // The overloads taking ec return false on an error instead of throwing, so a folder that
    // cannot be examined counts as missing.
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        MessageBox(request_.owner, path + "\nThe folder does not exist.\nCheck the name and try again.",
                   ApplicationName(), MB_OK | MB_ICONWARNING);
        return false;
    }
    const bool exists = fs::exists(path, ec);
    if (request_.open) {
        // Without OFN_FILEMUSTEXIST an open dialog also accepts the name of a file that does not
        // exist.
        if ((request_.flags & OFN_FILEMUSTEXIST) && !exists) {
            MessageBox(request_.owner, path + "\nThe file does not exist.", ApplicationName(), MB_OK | MB_ICONWARNING);
            return false;
        }
        return true;
    }
    // A folder cannot be saved over; the dialog simply returns, without a message.
    if (exists && fs::is_directory(path, ec)) return false;
    // Checked ahead of the overwrite question, so the user is not asked to replace a file that is
    // then refused as write-protected.
    if (exists && (request_.flags & OFN_NOREADONLYRETURN) && access(path.c_str(), W_OK) != 0) {
        MessageBox(request_.owner, path + "\nThe file is write-protected.\nChoose another name.", ApplicationName(),
                   MB_OK | MB_ICONWARNING);
        return false;
    }
    if (exists && (request_.flags & OFN_OVERWRITEPROMPT)) {
        // MB_DEFBUTTON2 makes No the default, and anything but an explicit Yes keeps the file and
        // shows the dialog again.
        const int answerBox = MessageBox(request_.owner, NameOf(path) + " already exists.\nDo you want to replace it?",
                                         ApplicationName(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
        if (answerBox != IDYES) return false;
    }
    return true;
}

int FileDialog::DoModal() {
    // After a cancel GetPathName is empty rather than holding the path of an earlier run.
    path_.clear();
    for (;;) {
        // Copied anew each round, because a type change during the last Show may have altered both
        // values.
        request_.filterIndex = filterIndex_;
        request_.defaultExtension = defaultExtension_;
        const std::optional<std::string> answer = FileDialogBackend::Current().Show(request_, *this);
        // A cancel is the only way out besides an accepted path; a backend that keeps giving a
        // refused answer is asked again without limit.
        if (!answer) return IDCANCEL;
        std::string path;
        if (Accept(*answer, path)) {
            path_ = path;
            return IDOK;
        }
        // Refused: the dialog comes again with the user's last answer.
        if (!path.empty()) request_.initialPath = path;
    }
}

}  // namespace port
