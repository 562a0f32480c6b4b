/*
 * Builds the plug-in's application object and starts it up in a fixed order. InitInstance installs
 * the message box hook, lists the configuration files, loads the language library those files may
 * name, and then sets up the logger and the connection check. The product name is set twice,
 * because its text is a resource that the language library can replace. The constructor publishes
 * the object through a file-level pointer that KxApp returns, and the destructor clears it and
 * takes back the hooks.
 */
#include "nuf/CalyraNUFApp.h"

#include "nuf/KxGlobal.h"
#include "nuf/KxLanguageLibrary.h"
#include "nuf/KxNetDiagnostics.h"
#include "nuf/KxOffline.h"
#include "nuf/KxSystemInfo.h"
#include "nuf/KxVersion.h"
#include "port/module/Resources.h"
#include "port/text/Text.h"
#include "port/ui/MessageBox.h"
#include "resources/ResourceIds.h"

namespace {

CCalyraNUFApp* g_app = nullptr;

}  // namespace

CCalyraNUFApp* KxApp() { return g_app; }

// Bases are constructed in the order the class lists them, not the order written here.
// CKxHookLoggerWords comes before CKxLogger, so it gets a reference to a logger that is not built
// yet and must not call through it in its constructor.
CCalyraNUFApp::CCalyraNUFApp()
    : CCalyraNUFAppSettings(static_cast<KxIniParser&>(*this)),
      CKxHookLoggerWords(static_cast<CKxLogger&>(*this)),
      CKxLogger(static_cast<CCalyraNUFAppSettings&>(*this), static_cast<CKxHookLoggerWords*>(this)),
      CKxHook(static_cast<CCalyraNUFAppSettings&>(*this)) {
    g_app = this;
}

CCalyraNUFApp::~CCalyraNUFApp() {
    // A second object built later has taken the pointer over; destroying the first must not clear
    // it.
    if (g_app == this) g_app = nullptr;
    kxlog::SetErrorTextFallback(nullptr);
    SetReachabilityTest(nullptr);
    // The hook captured this object's address, so it must be gone before the object is.
    port::SetMessageBoxHook(nullptr);
}

void CCalyraNUFApp::UpdateApplicationName() {
    const std::string name = port::LoadMessage(IDS_APPLICATION_NAME);
    // An empty resource text leaves the current name standing.
    if (!name.empty()) port::SetApplicationName(name);
}

void CCalyraNUFApp::AddConfigurationFiles() {
    const std::string exePath = HostExecutablePath();
    const std::string exeDir = KxWithSlash(PathDirectory(exePath));
    const std::string moduleDir = KxWithSlash(PathDirectory(port::Module::Current().OwnPath()));
    const std::string exeName = PathFileName(exePath, false);
    // Without a host path there is no host folder to search, so its five entries are left out.
    if (!exePath.empty()) {
        AddFile(exeDir + "Install.cfg", false);
        AddFile(exeDir + kSkinFile, false);
        AddFile(exeDir + kPlayerFile, false);
        AddFile(exeDir + kEncoderFile, false);
        AddFile(exeDir + "calyranuf.cfg", false);
    }
    AddFile(moduleDir + "Install.cfg", false);
    // Asked for after both Install.cfg entries are listed, so that a value in them can decide the
    // user directories added below.
    const std::string udd = GetConfigString("install", "UserDataDir", GetProductName(""));
    // udd, a "/" when it has none at its end, then "UserData" (no leading
    // "/" when there is no product name at all).
    std::string uddUser = udd;
    // For example, "abc" and "abc/" both become "abc/UserData".
    if (!uddUser.empty() && uddUser.back() != '/') uddUser += '/';
    uddUser += "UserData";
    AddFile(GetUserDataDirectory(udd, false) + "calyranuf.cfg", true);
    AddFile(GetUserDataDirectory(uddUser, false) + exeName + ".ini", true);
    AddFile(GetUserDataDirectory(uddUser, true) + exeName + ".ini", true);
}

bool CCalyraNUFApp::LoadLanguageLibrary() {
    const std::string moduleDir = KxWithSlash(PathDirectory(port::Module::Current().OwnPath()));
    std::string name = GetString("main", "localization", "");
    // An explicit library name wins; the language code is used only to search for one when that
    // setting is empty.
    if (name.empty()) {
        const std::string code = GetConfigString("install", "language", "DE");
        name = FindLanguageLibrary(moduleDir, "*-%s.dll", "", code);
    }
    // Finding no library is not an error: start-up goes on with the resources already in use.
    if (name.empty()) return true;
    // The setting names a file in the plug-in's folder, never another place.
    if (name.find('/') != std::string::npos || name == ".." || name == ".") {
        port::AppMessageBox(port::Format("...can not load %s", name.c_str()), MB_OK | MB_ICONERROR);
        return false;
    }
    port::ModuleHandle library = port::Module::Current().LoadLibrary(moduleDir + name);
    if (library == nullptr) {
        port::AppMessageBox(port::Format("...can not load %s", name.c_str()), MB_OK | MB_ICONERROR);
        return false;
    }
    SetResourceHandle(library);
    resourceLibrary_ = library;
    return true;
}

bool CCalyraNUFApp::InitInstance() {
    // LOG_WRITE_ERROR_2 falls back to the internet layer's error texts.
    kxlog::SetErrorTextFallback([](int error) { return GetWinInetErrorText(error); });
    SetRegistryKey("Calyra");
    SetProfileName("CalyraNUF");
    UpdateApplicationName();
    // Installed before the language library is loaded, so that its error boxes pass through here
    // too. The depth counter keeps a box raised while the override is being read or applied from
    // entering this block again.
    port::SetMessageBoxHook([this](const std::string& prompt, UINT type, UINT helpId) {
        if (messageBoxDepth_ == 0) {
            messageBoxDepth_ = 1;
            const std::string name = GetString("main", "applname_override", "");
            if (!name.empty()) port::SetApplicationName(name);
            messageBoxDepth_ = 0;
        }
        return port::DefaultAppMessageBox(prompt, type, helpId);
    });
    AddConfigurationFiles();
    // A failure leaves before the logger is set up, with initialized_ still false.
    if (!LoadLanguageLibrary()) return false;
    UpdateApplicationName();
    // Must follow AddConfigurationFiles, because the logger reads its settings through this
    // object's parser.
    Init("", LOG_ERR, 1, 10485760, 20971520);
    RegisterInternetSettingsWord();
    // The check before a request confirms a server with the network probes
    // (once per host).
    InstallConnectionCheck();
    initialized_ = true;
    return true;
}

// The message box hook and the error text fallback stay installed until the destructor runs.
int CCalyraNUFApp::ExitInstance() {
    Stop();
    initialized_ = false;
    return 0;
}

void CCalyraNUFApp::SetResourceHandle(port::ModuleHandle library) {
    Printf(g_pBasicLog, LOG_INFO, "SetResourceHandle hInstResource=0x%08lx",
           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(library)));
    const std::string path = port::Module::Current().ModulePath(library);
    Printf(g_pBasicLog, LOG_INFO, "Resource Name   : %s", path.c_str());
    Printf(g_pBasicLog, LOG_INFO, "Resource Version: %s", GetFileVersionText(path).c_str());
    port::SetResourceLibrary(library);
}
