#include "nuf/KxSaveLog.h"

#include <filesystem>
#include <new>
#include <random>
#include <system_error>

#include "basic_log/BasicLog.h"
#include "basic_log/LogOutFile.h"
#include "port/com/HResult.h"
#include "nuf/KxException.h"
#include "nuf/KxGlobalPath.h"
#include "port/module/Resources.h"
#include "port/text/Text.h"
#include "port/ui/FileDialog.h"
#include "port/ui/MessageBox.h"
#include "resources/ResourceIds.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSaveLevel = 255;
constexpr std::uint32_t kSaveMinSize = 1048576;
constexpr std::uint32_t kSaveMaxSize = 33554432;

// The save dialog of the log: the default extension stays "crp" whatever
// file type the user picks.
class CMyFileDialog : public port::FileDialog {
public:
    explicit CMyFileDialog(const std::string& file)
        : port::FileDialog(false, kSaveLogExtension, file, OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_NOREADONLYRETURN,
                           kSaveLogFilter) {}

protected:
    void OnTypeChange() override { SetDefExt(kSaveLogExtension); }
};

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void Remove(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// name with its extension replaced, kept when it already has it (any case).
std::string WithExtension(const std::string& name, const std::string& ext) {
    fs::path p(name);
    if (port::EqualsNoCase(p.extension().string(), ext)) return name;
    p.replace_extension(ext);
    return p.string();
}

// What the file output leaves at rest for a configured name.
std::string ResultOf(const std::string& name) {
    switch (C_BasicLog_LogOut_File::ModeForName(name)) {
        case C_BasicLog_LogOut_File::kModePlain:
            return name;
        case C_BasicLog_LogOut_File::kModeEncrypted:
            return WithExtension(name, ".CRP");
        default:
            return WithExtension(name, ".ZIP");
    }
}

// Every file the output may create for a configured name.
std::vector<std::string> FilesOf(const std::string& name) {
    const fs::path p(name);
    return {name, WithExtension(name, ".CRP"), WithExtension(name, ".ZIP"),
            C_BasicLog_LogOut_File::WorkingFolder() + "/" + p.stem().string() + ".LOG"};
}

// A name beside chosen, with its extension, for which none of the output's
// files exist: "T.saving-x7k2q9.crp" for "T.crp".
std::string TemporaryName(const std::string& chosen) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const fs::path p(chosen);
    const std::string stem = (p.parent_path() / p.stem()).string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
        const std::string candidate = stem + ".saving-" + suffix + p.extension().string();
        bool free = true;
        for (const std::string& file : FilesOf(candidate)) free = free && !Exists(file);
        if (free) return candidate;
    }
    return {};
}

void AppendToFile(const char16_t* data, std::size_t characters, void* context) {
    static_cast<C_BasicLog_LogOut_File*>(context)->WriteRaw(data, characters);
}

// Writes the ring buffer into the file the user chose; the path of the file
// written (the chosen one, or its ".ZIP" form for a zipped name), or empty.
std::string WriteSavedLog(C_BasicLog_LogOut_RingBuffer& ringBuffer, const std::string& password,
                          const std::string& chosen) {
    const std::string temporary = TemporaryName(chosen);
    if (temporary.empty()) return {};
    {
        C_BasicLog_LogOut_File output(temporary, kSaveLevel, kSaveMinSize, kSaveMaxSize, password);
        ringBuffer.Dump(AppendToFile, &output);
    }  // closing encrypts (and zips) the file per its name
    const std::string written = ResultOf(temporary);
    const std::string target = ResultOf(chosen);
    std::error_code ec;
    if (Exists(written)) fs::rename(written, target, ec);
    const bool saved = Exists(written) ? false : !ec && Exists(target);
    // Whatever is left under the temporary names goes, the unencrypted
    // working file above all.
    for (const std::string& file : FilesOf(temporary)) Remove(file);
    return saved ? target : std::string();
}

}  // namespace

std::string DefaultSaveLogFile() {
    return PathDirectory(HostExecutablePath()) + "calyranuf.CRP";
}

void SaveLogCommand(CKxLogger& logger) {
    SaveLogCommand(logger.RingBuffer(), logger.LogPassword(), DefaultSaveLogFile());
}

void SaveLogCommand(C_BasicLog_LogOut_RingBuffer& ringBuffer, const std::string& password,
                    const std::string& defaultFile) {
    CMyFileDialog dialog(defaultFile);
    if (dialog.DoModal() != IDOK) return;
    const std::string chosen = dialog.GetPathName();
    try {
        const std::string saved = WriteSavedLog(ringBuffer, password, chosen);
        if (saved.empty()) {
            Printf(g_pBasicLog, LOG_ERR, "SaveLogCommand: the log could not be saved as %s", chosen.c_str());
            ReportNUFError(__FILE__, __LINE__, static_cast<std::uint32_t>(E_FAIL), 0);
            return;
        }
        port::AppMessageBox(port::LoadMessage(IDS_LOG_SAVED), MB_OK);
    } catch (CException* error) {
        error->ReportError();
        error->Delete();
    } catch (const std::bad_alloc&) {
        ReportNUFError(__FILE__, __LINE__, static_cast<std::uint32_t>(E_OUTOFMEMORY), 0);
    }
}
