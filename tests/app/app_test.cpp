/*
 * Starts the plug-in application inside a simulated host and checks what InitInstance() makes of
 * the configuration files it finds. The fixture redirects the home folder, registry, module paths
 * and message boxes, so each test just writes a configuration file into the host's folder, starts
 * the application and looks at the outcome. The tests cover the file search order, the choice of
 * language library, a failing start, the caption override and the log of a resource change.
 */
#include <gtest/gtest.h>

#include <memory>

#include "nuf/CalyraNUFApp.h"
#include "nuf/KxApp.h"
#include "port/module/Module.h"
#include "port/module/Resources.h"
#include "port/registry/Registry.h"
#include "port/ui/MessageBox.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "resources/ResourceIds.h"
#include "support/TempHome.h"

namespace {

// The host's executable sits in a folder of the temporary HOME; the plug-in
// sits in the folder of the built language libraries.
class AppModule : public port::ModuleWrapper {
public:
    explicit AppModule(std::string exe) : exe_(std::move(exe)) {}
    std::string ExecutablePath() override { return exe_; }
    // KX_BIN_DIR comes from the build. It puts the plug-in beside the real language libraries,
    // while the host's folder is temporary, so the two search folders differ.
    std::string OwnPath() override { return std::string(KX_BIN_DIR) + "/calyranuf_u.so"; }

private:
    std::string exe_;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary home comes first because the registry file and the host's path lie inside
        // it. The scoped objects take references to module_ and boxes_, which therefore have to be
        // created before them.
        home_ = std::make_unique<kxtest::TempHome>();
        registry_ = std::make_unique<port::ScopedRegistryOverride>(home_->Sub("registry.db"));
        module_ = std::make_unique<AppModule>(home_->Sub("host/videohost"));
        scopedModule_ = std::make_unique<port::ScopedModule>(*module_);
        boxes_ = std::make_unique<port::ScriptedMessageBoxBackend>();
        scopedBoxes_ = std::make_unique<port::ScopedMessageBoxBackend>(*boxes_);
        previousLibrary_ = port::ResourceLibrary();
        // Starts without a resource library, so a library found later was loaded by the test's own
        // application.
        port::SetResourceLibrary(nullptr);
    }
    void TearDown() override {
        // The application goes first, while the registry, module and message box overrides it may
        // still use are in place. The home folder goes last because the registry file lies in it.
        app_.reset();
        port::SetResourceLibrary(previousLibrary_);
        scopedBoxes_.reset();
        scopedModule_.reset();
        registry_.reset();
        home_.reset();
    }
    std::string HostDir() const { return home_->Sub("host/"); }

    std::unique_ptr<kxtest::TempHome> home_;
    std::unique_ptr<port::ScopedRegistryOverride> registry_;
    std::unique_ptr<AppModule> module_;
    std::unique_ptr<port::ScopedModule> scopedModule_;
    std::unique_ptr<port::ScriptedMessageBoxBackend> boxes_;
    std::unique_ptr<port::ScopedMessageBoxBackend> scopedBoxes_;
    std::unique_ptr<CCalyraNUFApp> app_;
    port::ModuleHandle previousLibrary_ = nullptr;
};

}  // namespace

TEST_F(AppTest, ConfigurationFilesInSearchOrder) {
    kxtest::WriteFile(HostDir() + "Install.cfg", "[install]\nlanguage=EN\n");
    app_ = std::make_unique<CCalyraNUFApp>();
    ASSERT_TRUE(app_->InitInstance());
    // The cast gives the address of the KxIniParser base inside the application. This shows that
    // the global settings are this very object and not a copy.
    EXPECT_EQ(&KxSettings(), static_cast<KxIniParser*>(app_.get()));
    EXPECT_EQ(app_->RegistryKey(), "Calyra");
    EXPECT_EQ(app_->ProfileName(), "CalyraNUF");
    const std::vector<std::string>& files = app_->Files();
    // Files() lists every candidate, existing or not: three under the XDG folders, five in the
    // host's folder and the plug-in's own Install.cfg last.
    ASSERT_EQ(files.size(), 9u);
    const std::string bin = std::string(KX_BIN_DIR) + "/";
    EXPECT_EQ(files[0], home_->Sub("etc/xdg/CALYRA/UserData/videohost.ini"));
    EXPECT_EQ(files[1], home_->Sub("home/.config/CALYRA/UserData/videohost.ini"));
    EXPECT_EQ(files[2], home_->Sub("home/.config/CALYRA/calyranuf.cfg"));
    EXPECT_EQ(files[3], HostDir() + "Install.cfg");
    EXPECT_EQ(files[4], HostDir() + CCalyraNUFApp::kSkinFile);
    EXPECT_EQ(files[5], HostDir() + CCalyraNUFApp::kPlayerFile);
    EXPECT_EQ(files[6], HostDir() + CCalyraNUFApp::kEncoderFile);
    EXPECT_EQ(files[7], HostDir() + "calyranuf.cfg");
    EXPECT_EQ(files[8], bin + "Install.cfg");
    // Present() runs parallel to Files(). Index 3 is the Install.cfg written above; index 2 is a
    // user file that was never created.
    EXPECT_EQ(app_->Present()[3], 1);
    EXPECT_EQ(app_->Present()[2], 0);
    // The language of Install.cfg chose the English library.
    EXPECT_EQ(port::Module::Current().ModulePath(port::ResourceLibrary()), bin + "calyranuf-en.so");
    EXPECT_FALSE(port::ApplicationName().empty());
    EXPECT_EQ(port::ApplicationName(), port::LoadMessage(IDS_APPLICATION_NAME));
    // Both hot key words: the logger's (save the log) and the settings word.
    EXPECT_TRUE(CKxHook::IsWordRegistered("log"));
    EXPECT_TRUE(CKxHook::IsWordRegistered("conf"));
    EXPECT_EQ(app_->ExitInstance(), 0);
    app_.reset();
    EXPECT_FALSE(CKxHook::IsWordRegistered("log"));
}

TEST_F(AppTest, LanguageCandidates) {
    const struct {
        const char* code;
        // "de-AT" and "D" both lead to the German library. In "xx-EN" the first part has no
        // library, so the second decides. "zz" leads to none, and the start must still succeed.
        const char* library;
    } rows[] = {{"de-AT", "calyranuf-de.so"}, {"D", "calyranuf-de.so"}, {"en", "calyranuf-en.so"},
                {"xx-EN", "calyranuf-en.so"}, {"zz", ""}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        // Without this reset the "zz" row would see the English library left by the row before it.
        port::SetResourceLibrary(nullptr);
        kxtest::WriteFile(HostDir() + "Install.cfg", std::string("[install]\nlanguage=") + r.code + "\n");
        app_ = std::make_unique<CCalyraNUFApp>();
        ASSERT_TRUE(app_->InitInstance());
        const std::string loaded = port::Module::Current().ModulePath(port::ResourceLibrary());
        // Compares just the file name: rfind() finds the last slash and the text after it is kept.
        // An empty path means that no library is loaded.
        EXPECT_EQ(loaded.empty() ? "" : loaded.substr(loaded.rfind('/') + 1), r.library);
        app_->ExitInstance();
        app_.reset();
    }
}

TEST_F(AppTest, MissingLanguageLibraryFailsTheStart) {
    // Unlike an unknown language code, which LanguageCandidates accepts, an override names one
    // exact library. If that cannot be loaded, InitInstance() returns false after exactly one
    // error box.
    kxtest::WriteFile(HostDir() + "calyranuf.cfg", "[calyranuf-overrides]\nmain*localization=calyranuf-zz.so\n");
    app_ = std::make_unique<CCalyraNUFApp>();
    EXPECT_FALSE(app_->InitInstance());
    EXPECT_FALSE(app_->IsInitialized());
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "...can not load calyranuf-zz.so");
    // The type also holds bits for buttons and the like; the mask leaves the icon bits to compare.
    EXPECT_EQ(boxes_->Boxes()[0].type & MB_ICONMASK, MB_ICONERROR);
}

TEST_F(AppTest, ApplicationNameOverrideSetsTheCaption) {
    kxtest::WriteFile(HostDir() + "calyranuf.cfg",
                      "[calyranuf-overrides]\nmain*applname_override=Video Host Upload\n");
    app_ = std::make_unique<CCalyraNUFApp>();
    ASSERT_TRUE(app_->InitInstance());
    // A box shown from inside another box's hook still works.
    boxes_->onShow = [](const port::ScriptedMessageBoxBackend::Box& box) {
        // The hook runs for the inner box as well, so it must react to "outer" alone; otherwise
        // each box would open another without end.
        if (box.text == "outer") port::AppMessageBox("inner");
    };
    port::AppMessageBox("outer");
    ASSERT_EQ(boxes_->Boxes().size(), 2u);
    for (const auto& box : boxes_->Boxes()) {
        SCOPED_TRACE(box.text);
        EXPECT_EQ(box.caption, "Video Host Upload");
    }
    app_->ExitInstance();
}

TEST_F(AppTest, SetResourceHandleLogsNameAndVersion) {
    app_ = std::make_unique<CCalyraNUFApp>();
    ASSERT_TRUE(app_->InitInstance());
    struct Dump {
        std::u16string text;
    } dump;
    port::ModuleHandle de = port::Module::Current().LoadLibrary(std::string(KX_BIN_DIR) + "/calyranuf-de.so");
    ASSERT_NE(de, nullptr);
    // The callback throws the data away; the dump that is checked is the one after
    // SetResourceHandle().
    app_->RingBuffer().Dump([](const char16_t*, std::size_t, void*) {}, nullptr);
    app_->SetResourceHandle(de);
    app_->RingBuffer().Dump(
        [](const char16_t* data, std::size_t n, void* c) { static_cast<Dump*>(c)->text.assign(data, n); }, &dump);
    // Narrows each UTF-16 unit to one char, which keeps ASCII text such as the labels searched for
    // below.
    const std::string text(dump.text.begin(), dump.text.end());
    EXPECT_NE(text.find("SetResourceHandle hInstResource=0x"), std::string::npos) << text;
    EXPECT_NE(text.find("Resource Name   : " + std::string(KX_BIN_DIR) + "/calyranuf-de.so"), std::string::npos);
    EXPECT_NE(text.find("Resource Version: 17.0.1.5"), std::string::npos);
    EXPECT_EQ(port::ResourceLibrary(), de);
    app_->ExitInstance();
    // The test loaded this library itself, so it also gives its handle back, after ExitInstance().
    port::Module::Current().FreeLibrary(de);
}
