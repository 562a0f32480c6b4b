// The plug-in's entry: the application object is created when the library
// is loaded and destroyed when it is unloaded, and CreateCommunity is the one
// exported function.
#include <new>

#include "calyranuf/Community.h"
#include "klipvaart/KxKlipvaart.h"
#include "kxlog4cplus/kxlog4cplusinitializer.h"
#include "nuf/CalyraNUFApp.h"

namespace {

CCalyraNUFApp* g_theApp = nullptr;

__attribute__((constructor)) void LoadModule() {
    kxlog4cplus::KxLog4CPlus::Initialize();
    g_theApp = new (std::nothrow) CCalyraNUFApp;
    // A failed start leaves the library loaded but inert: CreateCommunity
    // then answers null.
    if (g_theApp != nullptr && !g_theApp->InitInstance()) g_theApp->ExitInstance();
}

__attribute__((destructor)) void UnloadModule() {
    if (g_theApp == nullptr) return;
    if (g_theApp->IsInitialized()) g_theApp->ExitInstance();
    delete g_theApp;
    g_theApp = nullptr;
    kxlog4cplus::KxLog4CPlus::Shutdown();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) IKxCommunity* CreateCommunity(IUnknown* host,
                                                                                 std::uint32_t flags) {
    if (g_theApp == nullptr || !g_theApp->IsInitialized()) return nullptr;
    try {
        CKxKlipvaart* community = new (std::nothrow) CKxKlipvaart(host, flags);
        // The community's table is laid out as the host contract's; the host
        // sees the object through it.
        return reinterpret_cast<IKxCommunity*>(static_cast<IKxNotifyStatus*>(community));
    } catch (...) {
        return nullptr;
    }
}
