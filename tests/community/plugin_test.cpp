// The built plug-in, loaded with dlopen by a host that knows only the host
// contract.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "calyranuf/CalyraNuf.h"
#include "support/ProcessThreads.h"
#include "support/TempHome.h"
#include "tests/community/TestHost.h"

using kxtest::TestHost;
using kxtest::ThreadCount;
using kxtest::ThreadCountSettledAt;
using kxtest::U8;

namespace {

// Loads the built plug-in with dlopen, looks up its factory function by name and drives the
// community it returns through the interface, with a TestHost on the other side. The fixture
// counts the threads before loading and compares after unloading, so a thread left running by the
// plug-in fails the test that started it. Each test gives back its communities before the fixture
// closes the library, because their code lives in it. The export check stands outside the fixture
// and reads the file's symbol table instead of loading it.
const std::string kPlugin = std::string(KX_BIN_DIR) + "/calyranuf_u.so";

// Collects standard output only and drops the exit status. A command that cannot start and one
// that prints nothing both give an empty string, so the caller has to test for that.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// Loads the plug-in for one test in a temporary HOME and unloads it after.
class PluginTest : public ::testing::Test {
protected:
    // The temporary home must exist before dlopen because the plug-in reads its configuration
    // while loading. The thread count is also taken first, so that threads started by the load
    // show up as extra ones.
    void SetUp() override {
        home_ = std::make_unique<kxtest::TempHome>();
        threadsBefore_ = ThreadCount();
        // RTLD_NOW resolves every function at load, so an unresolved symbol fails here and not in
        // the middle of a test. RTLD_LOCAL keeps the plug-in's symbols out of later lookups.
        library_ = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        create_ = reinterpret_cast<CreateCommunityFunction*>(dlsym(library_, kCreateCommunitySymbol));
        ASSERT_NE(create_, nullptr);
    }
    // Runs even when SetUp failed, hence the null check. Unloading comes before the thread count,
    // which would otherwise include threads of a plug-in still loaded, and the home goes last so
    // that the unload can still write to it.
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
        EXPECT_EQ(ThreadCountSettledAt(threadsBefore_), threadsBefore_) << "a thread outlived the plug-in";
        home_.reset();
    }

    std::unique_ptr<kxtest::TempHome> home_;
    void* library_ = nullptr;
    CreateCommunityFunction* create_ = nullptr;
    int threadsBefore_ = 0;
};

}  // namespace

TEST(PluginExports, OnlyCreateCommunity) {
    const std::string symbols = RunCommand("nm -D --defined-only '" + kPlugin + "'");
    ASSERT_FALSE(symbols.empty());
    std::size_t defined = 0;
    std::size_t pos = 0;
    // nm prints one line per symbol, so the newlines count the exports. Stepping past each match
    // is what ends the loop; without it find would return the same position again.
    while ((pos = symbols.find('\n', pos)) != std::string::npos) {
        ++defined;
        ++pos;
    }
    EXPECT_NE(symbols.find(" T CreateCommunity"), std::string::npos) << symbols;
    EXPECT_EQ(defined, 1u) << symbols;
}

TEST_F(PluginTest, HostDrivesEveryOperation) {
    TestHost host;
    host.language = {"de-AT"};
    host.answerLog = true;
    host.logLevel = 3;
    // No category list: the block is read without asking the service, whose
    // default web host is no loopback address.
    IKxCommunity* c = create_(host.Unknown(), KX_COMMUNITY_NO_CATEGORIES);
    ASSERT_NE(c, nullptr);
    // The factory hands out an object with a count of zero, so the host's first AddRef gives 1.
    // The successful QueryInterface below makes it 2, the Release after it returns 1, and the last
    // Release of the test returns 0.
    EXPECT_EQ(c->AddRef(), 1u);
    void* out = nullptr;
    EXPECT_EQ(c->QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(c->QueryInterface(IID_IKxCommunity, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(c));
    EXPECT_EQ(c->Release(), 1u);

    EXPECT_EQ(c->NotifyDownloadStatus(c, 10, 100), S_OK);
    EXPECT_EQ(c->NotifyUploadStatus(c, 20, 100), S_OK);
    EXPECT_EQ(U8(c->GetDisplayName()), "Klipvaart");
    // A result of 0 from find means the URL starts with this text; whatever follows it is left
    // open.
    EXPECT_EQ(U8(c->GetApiUrl()).find("http://www.klipvaart.example/api/endpoint?method=(#ACTION_ID#)"), 0u);
    EXPECT_EQ(U8(c->GetSignupUrl()), "http://www.klipvaart.example/signup/user");
    EXPECT_EQ(U8(c->GetForgotPasswordUrl()), "http://www.klipvaart.example/frontend/forgot_password");
    EXPECT_EQ(U8(c->GetHomeUrl()), "http://www.klipvaart.example");
    EXPECT_EQ(U8(c->GetInfoPageUrl()), "http://www.klipvaart.example/page_templates/show/8");
    EXPECT_TRUE(c->IsEnabled());
    EXPECT_TRUE(c->SupportsFeature(2));
    EXPECT_FALSE(c->SupportsFeature(1));
    EXPECT_EQ(c->GetCommunityId(), 3);

    CommunityData block{};
    block.size = sizeof block;
    EXPECT_EQ(c->GetCommunityData(3, &block), S_OK);
    EXPECT_EQ(U8(block.languages[0].name), "Germany");
    EXPECT_EQ(block.languages[5].lcid, 0x040Cu);
    EXPECT_EQ(c->GetCommunityData(4, &block), E_INVALIDARG);
    // A block that claims only 8 bytes is still accepted here.
    block.size = 8;
    EXPECT_EQ(c->SetCommunityData(&block), S_OK);

    std::int32_t slot = 0;
    EXPECT_EQ(c->GetUserDataId(19, &slot), S_OK);
    EXPECT_EQ(slot, 29);
    EXPECT_EQ(c->GetUserDataId(8, &slot), E_INVALIDARG);
    // Starts as a non-null value that is no object, so the null check below can pass with a usable
    // pointer only if the call stored its own document.
    IUnknown* document = reinterpret_cast<IUnknown*>(1);
    UploadRecord record{};
    record.size = sizeof record;
    EXPECT_TRUE(c->BuildUploadDocument(&record, &document));
    ASSERT_NE(document, nullptr);
    void* text = nullptr;
    EXPECT_EQ(document->QueryInterface(IID_IKxXmlText, &text), S_OK);
    // The text interface carries its own reference, separate from the one the document was
    // returned with, so both are released.
    if (text != nullptr) static_cast<IUnknown*>(text)->Release();
    document->Release();
    c->InitSettings();
    EXPECT_EQ(U8(c->GetDisplayName()), "Klipvaart");
    char16_t version[kCommunityVersionUnits];
    c->GetVersion(version, kCommunityVersionUnits);
    EXPECT_EQ(U8(version), "0.3");
    EXPECT_EQ(c->Release(), 0u);
    // The count is back at 1, so the community has returned the references it took on the host.
    EXPECT_EQ(host.refs, 1u);
}

TEST_F(PluginTest, DestructorSlotDestroysWhateverTheCount) {
    TestHost host;
    IKxCommunity* c = create_(host.Unknown(), 0);
    ASSERT_NE(c, nullptr);
    c->AddRef();
    c->AddRef();
    // Two references are still open at this point. The host's count must return to 1 on this path
    // too, just as after a final Release.
    delete c;  // the host may end the community through the table's destructor
    EXPECT_EQ(host.refs, 1u);
}

TEST_F(PluginTest, HostLogSinkReceivesLinesAtItsLevel) {
    TestHost host;
    host.answerLog = true;
    host.logLevel = 3;  // everything
    IKxCommunity* c = create_(host.Unknown(), 0);
    ASSERT_NE(c, nullptr);
    c->AddRef();
    UploadRecord record{};
    record.size = sizeof record;
    c->UploadVideo(host.Unknown(), 3, &record);
    c->Release();
    // Fatal on purpose: front() below must not run on an empty list.
    ASSERT_FALSE(host.logLines.empty());
    bool settingsListed = false;
    for (const std::string& line : host.logLines)
        settingsListed |= line.find("Setting modifying ini files") != std::string::npos;
    EXPECT_TRUE(settingsListed);
    EXPECT_NE(host.logLines.front().find(" LOG_INFO "), std::string::npos) << host.logLines.front();
}

TEST_F(PluginTest, MissingLanguageLibraryMakesTheModuleInert) {
    // Load again with a setting naming a library that is not there: the
    // module starts without a community.
    dlclose(library_);
    // Cleared at once so that TearDown does not close the same handle twice if the second load
    // fails.
    library_ = nullptr;
    kxtest::WriteFile(home_->Sub("home/.config/CALYRA/calyranuf.cfg"), "[calyranuf-overrides]\nmain*localization=calyranuf-zz.so\n");
    library_ = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    // Looked up again because create_ still holds the address from the load that was closed above.
    auto* create = reinterpret_cast<CreateCommunityFunction*>(dlsym(library_, kCreateCommunitySymbol));
    ASSERT_NE(create, nullptr);
    TestHost host;
    EXPECT_EQ(create(host.Unknown(), 0), nullptr);
}

TEST_F(PluginTest, EachLineReachesTheHostLogSinkOnceWhileAnyCommunityLives) {
    TestHost host;
    host.answerLog = true;
    host.logLevel = 3;  // everything
    IKxCommunity* first = create_(host.Unknown(), 0);
    IKxCommunity* second = create_(host.Unknown(), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->AddRef();
    second->AddRef();
    // Counts lines, not occurrences: a line holding the text twice adds 1.
    auto linesWith = [&host](const std::string& needle) {
        int count = 0;
        for (const std::string& line : host.logLines) count += line.find(needle) != std::string::npos ? 1 : 0;
        return count;
    };
    UploadRecord record{};
    record.size = sizeof record;
    // Drops the lines written while the two communities were created, so that only the upload's
    // own lines are counted.
    host.logLines.clear();
    second->UploadVideo(host.Unknown(), 3, &record);
    EXPECT_EQ(linesWith("UploadVideo: no file"), 1) << "two communities, one line";

    first->Release();
    host.logLines.clear();
    second->UploadVideo(host.Unknown(), 3, &record);
    EXPECT_EQ(linesWith("UploadVideo: no file"), 1) << "the remaining community still logs to the host";
    second->Release();
}
