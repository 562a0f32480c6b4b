#include "basic_log/InfoZip.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "port/text/Text.h"

namespace {

namespace fs = std::filesystem;

// The library as the module names it and its file on this platform.
constexpr char kZipLibraryFile[] = "KxZip_u.so";

// Loads the zip library for one operation and unloads it afterwards: the one
// already in the process when there is one, else the file beside this
// module. (This is the spot the module layer takes over once it offers
// library loading by the module's names.)
class ZipLibrary {
public:
    ZipLibrary() {
        handle_ = ::dlopen(kZipLibraryFile, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!handle_) {
            const fs::path beside = ModuleFolder() / kZipLibraryFile;
            handle_ = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (handle_)
            create_ = reinterpret_cast<CreateZipInstanceFunction>(::dlsym(handle_, kCreateZipInstanceName));
    }
    ~ZipLibrary() {
        if (handle_) ::dlclose(handle_);
    }
    ZipLibrary(const ZipLibrary&) = delete;
    ZipLibrary& operator=(const ZipLibrary&) = delete;

    // A new archiver, released on scope exit; empty when any step failed.
    port::ComPtr<IKxZip> Create() const {
        return create_ ? port::ComPtr<IKxZip>::Attach(create_()) : port::ComPtr<IKxZip>();
    }

private:
    static void ModuleAnchor() {}
    // The folder of the binary holding this code. The loader may know it by
    // a relative name (relative to the folder current at load time): when
    // that no longer leads to a file, the program's own file is used.
    static fs::path ModuleFolder() {
        Dl_info info{};
        std::error_code ec;
        if (::dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) && info.dli_fname && *info.dli_fname) {
            const fs::path name(info.dli_fname);
            if (name.is_absolute() || fs::exists(name, ec)) return fs::absolute(name, ec).parent_path();
        }
        return fs::read_symlink("/proc/self/exe", ec).parent_path();
    }
    void* handle_ = nullptr;
    CreateZipInstanceFunction create_ = nullptr;
};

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
    // Dispatching the thread's waiting window messages and cancelling on the
    // Escape key belong here once the user interface layer offers them.
    return progress_.function && progress_.answer == 0 ? E_ABORT : S_OK;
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
