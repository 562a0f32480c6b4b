// The plug-in's log file as a host meets it: turned on by a configuration
// file, written while the plug-in is loaded, encrypted (and packed) when the
// host unloads it, and never in the way of loading.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "basic_log/LogCrypt.h"
#include "calyranuf/CalyraNuf.h"
#include "support/ProcessThreads.h"
#include "support/TempHome.h"
#include "tests/community/TestHost.h"

using kxtest::TestHost;
using kxtest::ThreadCount;
using kxtest::ThreadCountSettledAt;

namespace {

namespace fs = std::filesystem;
const std::string kPlugin = std::string(KX_BIN_DIR) + "/calyranuf_u.so";

// The log file's UTF-16 text as ASCII (enough to look for our lines).
std::string Narrow(const std::string& utf16) {
    std::string out;
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2)
        if (utf16[i + 1] == 0) out += utf16[i];
    return out;
}

class PluginLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<kxtest::TempHome>();
        logs_ = home_->Sub("logs");
        fs::create_directories(logs_);
    }
    void TearDown() override { home_.reset(); }

    // The user's configuration file of the plug-in, read at load.
    void Configure(const std::string& logfile) {
        kxtest::WriteFile(home_->Sub("home/.config/CALYRA/calyranuf.cfg"),
                          "[calyranuf-overrides]\nlogging*logfile=" + logfile +
                              "\nlogging*loglevel=7\nlogging*logpassword=canary-log-pw\n");
    }
    // Loads the plug-in, lets a host use one community, unloads it.
    void UseOnce() {
        const int threadsBefore = ThreadCount();
        void* library = dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto* create = reinterpret_cast<CreateCommunityFunction*>(dlsym(library, kCreateCommunitySymbol));
        ASSERT_NE(create, nullptr);
        TestHost host;
        IKxCommunity* c = create(host.Unknown(), 0);
        ASSERT_NE(c, nullptr);
        c->AddRef();
        EXPECT_EQ(c->GetCommunityId(), 3);
        c->Release();
        dlclose(library);
        EXPECT_EQ(ThreadCountSettledAt(threadsBefore), threadsBefore) << "a thread outlived the plug-in";
    }

    std::unique_ptr<kxtest::TempHome> home_;
    std::string logs_;
};

}  // namespace

TEST_F(PluginLogTest, PlainLogWrittenWhileLoaded) {
    Configure(logs_ + "/upload.log");
    UseOnce();
    const std::string text = Narrow(kxtest::ReadFile(logs_ + "/upload.log"));
    EXPECT_NE(text.find("Setting modifying ini files"), std::string::npos);
    EXPECT_EQ(text.find("canary-log-pw"), std::string::npos);
}

TEST_F(PluginLogTest, EncryptedLogOnUnload) {
    Configure(logs_ + "/upload.crp");
    UseOnce();
    ASSERT_TRUE(fs::exists(logs_ + "/upload.crp")) << "no encrypted log after unloading";
    const std::string plain = home_->Sub("plain.log");
    ASSERT_EQ(DecryptFile("canary-log-pw", logs_ + "/upload.crp", plain), 0);
    EXPECT_NE(Narrow(kxtest::ReadFile(plain)).find("Setting modifying ini files"), std::string::npos);
    // No readable working file is left in the cache folder.
    for (const auto& entry : fs::recursive_directory_iterator(home_->Sub("home/.cache"))) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_FALSE(entry.is_regular_file() && entry.path().extension() == ".LOG");
    }
}

TEST_F(PluginLogTest, ZippedEncryptedLogOnUnload) {
    Configure(logs_ + "/upload.zip");
    UseOnce();
    ASSERT_TRUE(fs::exists(logs_ + "/upload.zip"));
    const std::string out = home_->Sub("unzipped");
    ASSERT_EQ(std::system(("unzip -q -o '" + logs_ + "/upload.zip' -d '" + out + "'").c_str()), 0);
    std::string crp;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".CRP") crp = entry.path().string();
    ASSERT_FALSE(crp.empty());
    ASSERT_EQ(DecryptFile("canary-log-pw", crp, home_->Sub("plain.log")), 0);
}

TEST_F(PluginLogTest, DamagedOrUnwritableLogNeverStopsTheLoad) {
    const struct {
        const char* name;
        std::string logfile;
        bool damagedFirst;
    } rows[] = {
        {"damaged encrypted log of an earlier run", logs_ + "/upload.crp", true},
        {"folder that cannot exist", "/proc/self/none/upload.log", false},
        {"log path is a folder", logs_, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.damagedFirst) kxtest::WriteFile(r.logfile, "this is not an encrypted log");
        Configure(r.logfile);
        UseOnce();
    }
    // The damaged file is kept beside the new log, which decrypts.
    EXPECT_EQ(kxtest::ReadFile(logs_ + "/upload.damaged.crp"), "this is not an encrypted log");
    EXPECT_EQ(DecryptFile("canary-log-pw", logs_ + "/upload.crp", home_->Sub("plain.log")), 0);
}
