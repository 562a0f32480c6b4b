#include "basic_log/InfoZip.h"

#include <filesystem>
#include <system_error>

#include "port/module/Module.h"
#include "port/text/Text.h"
#include "port/ui/KeyboardHook.h"
#include "port/ui/MessageQueue.h"

namespace {

namespace fs = std::filesystem;

// The library as the module names it (the module layer maps the name to the
// platform's file name).
constexpr char kZipLibraryName[] = "KxZip_u.dll";

// Loads the zip library for one operation and frees it afterwards. The file
// beside this module is used; the loader hands out the copy already in the
// process when there is one.
class ZipLibrary {
public:
    ZipLibrary() : module_(port::Module::Current()) {
        const std::string own = module_.OwnPath();
        if (own.empty()) return;
        handle_ = module_.LoadLibrary((fs::path(own).parent_path() / kZipLibraryName).string());
        if (handle_)
            create_ = reinterpret_cast<CreateZipInstanceFunction>(
                module_.GetProcAddress(handle_, kCreateZipInstanceName));
    }
    ~ZipLibrary() {
        if (handle_) module_.FreeLibrary(handle_);
    }
    ZipLibrary(const ZipLibrary&) = delete;
    ZipLibrary& operator=(const ZipLibrary&) = delete;

    // A new archiver, released on scope exit; empty when any step failed.
    port::ComPtr<IKxZip> Create() const {
        return create_ ? port::ComPtr<IKxZip>::Attach(create_()) : port::ComPtr<IKxZip>();
    }

private:
    port::Module& module_;
    port::ModuleHandle handle_ = nullptr;
    CreateZipInstanceFunction create_ = nullptr;
};

// Hands the thread's waiting window messages to their windows, so the user
// interface stays responsive while an archive is packed. A quit request is
// left for the thread's own loop.
void DispatchWaitingMessages() {
    MSG msg{};
    while (port::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            port::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        port::TranslateMessage(&msg);
        port::DispatchMessage(&msg);
    }
}

std::string CurrentFolder() {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    return ec ? std::string(".") : current.string();
}

}  // namespace

CInfoZip::CInfoZip() { ClearProgress(); }

CInfoZip::~CInfoZip() = default;

HRESULT CInfoZip::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IKxZipCallback) {
        *object = static_cast<IKxZipCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CInfoZip::AddRef() { return ++refs_; }

ULONG CInfoZip::Release() {
    const ULONG c = --refs_;
    if (c == 0) delete this;
    return c;
}

HRESULT CInfoZip::SetMode(int mode) {
    mode_ = mode;
    return S_OK;
}

HRESULT CInfoZip::ResetMode() {
    mode_ = 0;
    return S_OK;
}

HRESULT CInfoZip::OnProgress(int value, double done, double total) {
    progress_.done = done;
    progress_.total = total;
    if (mode_ == kKxZipModeCompress && progress_.function)
        progress_.answer = progress_.function(&progress_, 0, done, total);
    (void)value;
    DispatchWaitingMessages();
    // The user cancels with the Escape key.
    const bool cancelled = (progress_.function && progress_.answer == 0) || port::IsKeyDown(VK_ESCAPE);
    return cancelled ? E_ABORT : S_OK;
}

HRESULT CInfoZip::OnFileName(const char* name, const char* alternative) {
    const char* chosen = mode_ == kKxZipModeList ? name : alternative;
    if (chosen && *chosen) fileNames_.emplace_back(chosen);
    return S_OK;
}

void CInfoZip::ClearProgress() {
    progress_.answer = 1;
    progress_.done = 0;
    progress_.total = 0;
}

void CInfoZip::SetProgressFunction(ProgressFunction function, void* context) {
    progress_.function = function;
    progress_.context = context;
}

bool CInfoZip::Zip(const std::string& archive, const std::vector<std::string>& files) {
    ZipLibrary library;
    port::ComPtr<IKxZip> zip = library.Create();
    if (!zip) return false;
    std::vector<std::string> texts = files;
    if (texts.size() == 1) {
        if (texts[0].empty()) return false;
        if (port::EqualsNoCase(texts[0], "*.*")) texts[0] = CurrentFolder() + "/*.*";
    }
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    const HRESULT hr = zip->Compress(archive.c_str(), pointers.data(), static_cast<int>(pointers.size()), this);
    return SUCCEEDED(hr);
}

bool CInfoZip::Unzip(const std::string& archive, const std::string& destination) {
    ClearProgress();
    std::string folder = destination.empty() ? CurrentFolder() : destination;
    if (folder.back() != '/') folder += '/';
    std::string path = archive;
    if (path.find('/') == std::string::npos) path = folder + path;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec)) return false;
    ZipLibrary library;
    port::ComPtr<IKxZip> zip = library.Create();
    if (!zip) return false;
    return SUCCEEDED(zip->Extract(path.c_str(), folder.c_str(), this));
}
