/*
 * Implements the part of the community object that deals with the host: lifetime, the exchanged
 * data block, progress reports, service texts and the start-up choice of settings and language
 * library. Construction takes a reference on the host, joins the shared log output, then asks the
 * host for configuration files and a resource library. Later calls answer from the state left by
 * that, chiefly data_, the wide copies of the service texts and enabled_. Log output and its user
 * count are shared between communities, so constructor and destructor must stay in balance.
 */
#include "klipvaart/KxCommunityBase.h"

#include <cstring>
#include <vector>

#include "basic_log/BasicLog.h"
#include "basic_log/LogOutByCallback.h"
#include "calyranuf/HostInfo.h"
#include "calyranuf/HostResources.h"
#include "nuf/CalyraNUFApp.h"
#include "nuf/KxApp.h"
#include "nuf/KxException.h"
#include "nuf/KxGlobal.h"
#include "nuf/KxIniParser.h"
#include "nuf/KxLanguageLibrary.h"
#include "port/module/Module.h"
#include "port/module/Resources.h"
#include "port/text/Text.h"
#include "port/ui/MessageBox.h"
#include "resources/ResourceIds.h"

namespace {

// Codes of the community services of the plug-in family that are offered
// unless the setting says otherwise; "kv" is this one.
constexpr const char* kDefaultEnabledList = "kv,mb,vz,tl,fp";

// The one output to the host's log sink, shared by all communities: in the
// fan-out once, and deleted when the last community that uses it goes.
C_LogOutByCallback* g_hostLogOutput = nullptr;
int g_hostLogUsers = 0;

// (community id, user-data id), in the host contract's order.
constexpr std::int32_t kUserDataIds[][2] = {
    {2, 2},   {1, 15},  {3, 16},  {4, 18},  {5, 19},  {6, 20},  {7, 21},  {9, 22},  {16, 23},
    {17, 24}, {18, 25}, {20, 26}, {21, 27}, {22, 28}, {19, 29}, {23, 30}, {24, 31},
};

// Null while there is no application object; callers then leave the fan-out alone, so the host log
// output can exist without being registered.
C_BasicLog_LogOut_Multiplier* FanOut() {
    CCalyraNUFApp* app = KxApp();
    return app != nullptr ? &app->FanOut() : nullptr;
}

// Values of one kind from the host's information service.
std::vector<std::string> HostValues(IKxHostInfo* info, std::int32_t kind, std::uint32_t count,
                                    std::uint32_t bytes) {
    // One unit more than the host is told about: 520 bytes give 260 usable units plus a zero that
    // stays in place if the host fills the buffer to the end.
    std::vector<std::vector<char16_t>> memory(count, std::vector<char16_t>(bytes / 2 + 1, u'\0'));
    std::vector<HostValueBuffer> buffers(count);
    std::vector<HostValueBuffer*> pointers(count);
    // The vectors already have their final size here. Growing them later would move the elements
    // and leave the host with stale pointers.
    for (std::uint32_t i = 0; i < count; ++i) {
        buffers[i] = HostValueBuffer{bytes, memory[i].data()};
        pointers[i] = &buffers[i];
    }
    std::uint32_t filled = count;
    std::vector<std::string> values;
    if (FAILED(info->GetValues(kind, pointers.data(), &filled))) return values;
    // The host writes filled itself, so it is capped at count before it serves as an index limit.
    for (std::uint32_t i = 0; i < std::min(filled, count); ++i)
        values.push_back(port::FromFixed(memory[i].data(), bytes / 2));
    return values;
}

}  // namespace

// The host may be null; the interface queries are then skipped and only the log output, the zeroed
// data block and the login note are set up.
CKxCommunityBase::CKxCommunityBase(IUnknown* host, std::uint32_t flags) : host_(host), flags_(flags) {
    if (host_ != nullptr) host_->AddRef();
    ResetData();
    if (g_hostLogOutput == nullptr) {
        g_hostLogOutput = new C_LogOutByCallback(host_);
        if (C_BasicLog_LogOut_Multiplier* fanOut = FanOut()) fanOut->Add(g_hostLogOutput);
    }
    ++g_hostLogUsers;
    ResetData();

    void* info = nullptr;
    if (host_ != nullptr && SUCCEEDED(host_->QueryInterface(IID_IKxHostInfo, &info)) && info != nullptr) {
        auto* hostInfo = static_cast<IKxHostInfo*>(info);
        for (const std::string& path :
             HostValues(hostInfo, KX_HOSTINFO_CONFIG_FILES, kHostConfigFileBufferCount, kHostConfigFileBufferBytes)) {
            // These files must be added before LoadLanguageResources, which reads the
            // main/localization setting.
            if (!path.empty()) KxSettings().AddFile(path, true);
        }
        KxSettings().LogSettingsFiles();
        LoadLanguageResources(hostInfo);
        hostInfo->Release();
    }
    // Loaded last, so that a language library chosen above is already in place when the text is
    // looked up.
    loginNote_ = port::LoadMessage(IDS_LOGIN_NOTE);
}

CKxCommunityBase::~CKxCommunityBase() {
    // The output leaves the fan-out before it is deleted, otherwise the next log line would reach
    // a destroyed object. The host reference is given up after that, because the output was built
    // with a host pointer.
    if (g_hostLogOutput != nullptr && --g_hostLogUsers == 0) {
        if (C_BasicLog_LogOut_Multiplier* fanOut = FanOut()) fanOut->Remove(g_hostLogOutput);
        delete g_hostLogOutput;
        g_hostLogOutput = nullptr;
    }
    if (progress_ != nullptr) progress_->Release();
    if (host_ != nullptr) host_->Release();
}

// Zeroing makes every text empty and every id 0. The size must be set again afterwards, since it
// limits the copies in both directions.
void CKxCommunityBase::ResetData() {
    std::memset(static_cast<void*>(&data_), 0, sizeof data_);
    data_.size = kCommunityDataSize;
}

ULONG CKxCommunityBase::AddRef() { return static_cast<ULONG>(++refCount_); }

ULONG CKxCommunityBase::Release() {
    // The decision rests on the value fetched by the atomic step, so just one caller sees 1 and
    // deletes. The result also comes from that local value: a count of 2 returns 1 without reading
    // the member again.
    const std::int32_t before = refCount_.fetch_sub(1);
    if (before == 1) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(before - 1);
}

HRESULT CKxCommunityBase::NotifyDownloadStatus(CKxHttpFile*, std::uint8_t percent, std::uint8_t) {
    // Without a progress display there is nobody to ask about cancelling, so messages are pumped
    // and the transfer goes on.
    if (progress_ == nullptr) {
        PumpMessages(0, 0);
        return S_OK;
    }
    const KxTransferStatus& status = TransferStatus();
    const std::string details = FormatResourceMessage(
        IDS_UPLOAD_PROGRESS_DETAILS, {status.fileName, FormatByteSize(status.bytesDone),
                                      FormatByteSize(status.bytesExpected), status.remainingTime});
    // The text is built in two stages: file name, byte counts and remaining time form the details,
    // which are then inserted into the outer message.
    const std::string text = FormatResourceMessage(IDS_UPLOAD_PROGRESS, {details});
    // This result is what the caller gets back, as a negative value is the host's request to
    // cancel. The result of SetProgressText is not considered.
    const HRESULT hr = progress_->SetProgress(percent);
    const std::u16string wide = port::Utf8ToUtf16(text);
    progress_->SetProgressText(wide.c_str());
    return hr;
}

HRESULT CKxCommunityBase::NotifyUploadStatus(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t total) {
    return NotifyDownloadStatus(sender, percent, total);
}

// Must run after a change to the UTF-8 texts, or the getters keep returning the old ones. It can
// invalidate pointers handed out earlier.
void CKxCommunityBase::UpdateWideTexts() {
    wideApiUrl_ = port::Utf8ToUtf16(apiUrl_);
    wideSignupUrl_ = port::Utf8ToUtf16(signupUrl_);
    wideForgotPasswordUrl_ = port::Utf8ToUtf16(forgotPasswordUrl_);
    wideHomeUrl_ = port::Utf8ToUtf16(homeUrl_);
    wideDisplayName_ = port::Utf8ToUtf16(displayName_);
    wideInfoPageUrl_ = port::Utf8ToUtf16(infoPageUrl_);
}

const char16_t* CKxCommunityBase::GetApiUrl() { return wideApiUrl_.c_str(); }
const char16_t* CKxCommunityBase::GetSignupUrl() { return wideSignupUrl_.c_str(); }
const char16_t* CKxCommunityBase::GetForgotPasswordUrl() { return wideForgotPasswordUrl_.c_str(); }
const char16_t* CKxCommunityBase::GetHomeUrl() { return wideHomeUrl_.c_str(); }
const char16_t* CKxCommunityBase::GetDisplayName() { return wideDisplayName_.c_str(); }
const char16_t* CKxCommunityBase::GetInfoPageUrl() { return wideInfoPageUrl_.c_str(); }

bool CKxCommunityBase::IsEnabled() {
    if (communityCode_.empty()) return false;
    const std::vector<std::string> codes =
        SplitString(KxSettings().GetString("community", "enabled", kDefaultEnabledList), true, ",");
    for (const std::string& code : codes) {
        // Being listed is not enough: enabled_ drops to 0 when the chosen language library cannot
        // be loaded.
        if (port::EqualsNoCase(code, communityCode_)) return enabled_ != 0;
    }
    return false;
}

bool CKxCommunityBase::SupportsFeature(std::int32_t code) { return code == 2; }

std::int32_t CKxCommunityBase::GetCommunityId() { return data_.communityId; }

HRESULT CKxCommunityBase::GetCommunityData(std::int32_t communityId, CommunityData* block) {
    if (block == nullptr || communityId != GetCommunityId() || block->size == 0) return E_INVALIDARG;
    // A block of size 264 receives the size, display name and community id, and no categories. The
    // size field is copied too, so the caller's value is replaced by data_.size.
    const std::size_t bytes = std::min<std::size_t>({block->size, data_.size, sizeof data_});
    std::memcpy(static_cast<void*>(block), &data_, bytes);
    return S_OK;
}

HRESULT CKxCommunityBase::SetCommunityData(const CommunityData* block) {
    if (block == nullptr || block->size == 0) return E_INVALIDARG;
    // The copy also overwrites data_.size with the caller's value. A block claiming 60000 leaves
    // 60000 there, so sizeof data_ has to remain in both limits to keep copies within the 54464
    // bytes.
    const std::size_t bytes = std::min<std::size_t>({block->size, data_.size, sizeof data_});
    std::memcpy(static_cast<void*>(&data_), block, bytes);
    return S_OK;
}

HRESULT CKxCommunityBase::GetUserDataId(std::int32_t communityId, std::int32_t* userDataId) {
    if (userDataId == nullptr) return E_INVALIDARG;
    for (const auto& row : kUserDataIds) {
        // Community 1 gives 15, for example; id 8 has no row, so it ends in E_INVALIDARG with the
        // output untouched.
        if (row[0] == communityId) {
            *userDataId = row[1];
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

// The argument must really be an IKxHostInfo, as it is cast back without a check. The name is
// settled in rising priority: a library matching the user's language, then the host's file name,
// then the main/localization setting.
void CKxCommunityBase::LoadLanguageResources(IUnknown* hostInfoOwner) {
    const std::string ownPath = port::Module::Current().OwnPath();
    const std::string moduleDir = KxWithSlash(PathDirectory(ownPath));
    // "calyranuf_u.so" gives the base name "calyranuf".
    std::string base = PathFileName(ownPath, false);
    if (base.size() > 2 && base.compare(base.size() - 2, 2, "_u") == 0) base.resize(base.size() - 2);

    std::string name;
    auto* info = static_cast<IKxHostInfo*>(hostInfoOwner);
    const std::vector<std::string> codes = HostValues(info, KX_HOSTINFO_LANGUAGE, 1, kHostLanguageBufferBytes);
    if (!codes.empty() && !codes.front().empty())
        name = FindLanguageLibrary(moduleDir, "%s*-%s.dll", base, codes.front());

    void* resources = nullptr;
    if (host_ != nullptr && SUCCEEDED(host_->QueryInterface(IID_IKxHostResources, &resources)) &&
        resources != nullptr) {
        auto* hostResources = static_cast<IKxHostResources*>(resources);
        char16_t buffer[kHostResourceNameUnits + 1] = {};
        const HRESULT hr = hostResources->NUF_GetResourceFileName(buffer, kHostResourceNameUnits);
        const std::string fileName = port::FromFixed(buffer, kHostResourceNameUnits);
        Printf(g_pBasicLog, LOG_DEBUG, "NUF_GetResourceFileName hres=0x%08lx fname=%s",
               static_cast<unsigned long>(static_cast<std::uint32_t>(hr)), fileName.c_str());
        if (!fileName.empty()) name = fileName;
        hostResources->Release();
    }
    name = KxSettings().GetString("main", "localization", name);
    // No name from any source is a normal outcome: the current resources stay and the community
    // remains enabled.
    if (name.empty()) return;

    // Only a file of the plug-in's own folder is loaded, whatever the host or
    // a setting names.
    port::ModuleHandle library = nullptr;
    // A refused name leaves library null and so ends in the same error message as a failed load.
    if (name.find('/') == std::string::npos && name != "." && name != "..")
        library = port::Module::Current().LoadLibrary(moduleDir + name);
    Printf(g_pBasicLog, LOG_DEBUG, "LoadLibrary %s hNewRes=0x%08lx", name.c_str(),
           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(library)));
    if (library != nullptr) {
        if (CCalyraNUFApp* app = KxApp())
            app->SetResourceHandle(library);
        else
            port::SetResourceLibrary(library);
        return;
    }
    port::AppMessageBox(port::Format("%s can not load %s", PathFileName(ownPath, true).c_str(), name.c_str()),
                        MB_OK | MB_ICONERROR);
    // From here on IsEnabled answers false, even if the community's code is listed in the
    // settings.
    enabled_ = 0;
}
