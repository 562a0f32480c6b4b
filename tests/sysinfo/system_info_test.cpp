/*
 * Compares system information texts with tables of fixed inputs and with facts read directly from
 * the running machine. The formatting functions get their input as arguments, so odd cases can be
 * tried on any machine; the getters are checked by the shape of their text or against a second
 * reading. OtherHostModule changes the binary that version texts come from while a ScopedModule is
 * alive. The user agent is kept for the life of the process, so its first request must come before
 * such a swap.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "nuf/KxSystemInfo.h"
#include "port/module/Module.h"
#include "port/shell/SystemFacts.h"

namespace {

// A host whose executable is another binary with other version texts.
class OtherHostModule : public port::ModuleWrapper {
public:
    // Both paths name the same binary, so the two version places in the user agent both become
    // 9.8.7.6.
    std::string ExecutablePath() override { return KX_OTHER_HOST; }
    std::string OwnPath() override { return KX_OTHER_HOST; }
};

TEST(UserAgent, FormatTakesTheFirstThreeCharactersOfTheBrowserVersion) {
    struct Row {
        const char* name;
        // Cut to three characters: 8.0.7601.17514 gives 8.0, and a shorter text is used whole.
        // Two-byte UTF-8 characters count once, so in the last row the first four bytes are two
        // characters and x is the third.
        const char* browser;
        const char* expected;
    } rows[] = {
        {"full version", "8.0.7601.17514", "CALYRA /2.0.1.3 (compatible; MSIE 8.0) Host App/1.2.3.4"},
        {"fallback text", "Prior IE 4.0", "CALYRA /2.0.1.3 (compatible; MSIE Pri) Host App/1.2.3.4"},
        {"shorter than three", "7", "CALYRA /2.0.1.3 (compatible; MSIE 7) Host App/1.2.3.4"},
        {"empty", "", "CALYRA /2.0.1.3 (compatible; MSIE ) Host App/1.2.3.4"},
        {"characters, not bytes", "\xC3\xBC\xC3\xA9x9", "CALYRA /2.0.1.3 (compatible; MSIE \xC3\xBC\xC3\xA9x) Host App/1.2.3.4"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FormatUserAgent("2.0.1.3", r.browser, "Host App", "1.2.3.4"), r.expected);
    }
}

TEST(UserAgent, IsMadeOfTheHostAndModuleVersionTexts) {
    // MSIE Pri is the fallback text "Prior IE 4.0" after the cut to three characters.
    const std::string expected = std::string("CALYRA /") + KX_HOST_VERSION_DOTTED +
                                 " (compatible; MSIE Pri) " + KX_HOST_NAME + "/" +
                                 KX_HOST_VERSION_DOTTED;
    // Asked before the module is swapped. A first call inside the scope below would keep the other
    // host's versions for every later test in this process.
    EXPECT_EQ(GetUserAgent(), expected);

    OtherHostModule other;
    port::ScopedModule scope(other);
    EXPECT_EQ(BuildUserAgent(), "CALYRA /9.8.7.6 (compatible; MSIE Pri) Other Host/9.8.7.6");
}

TEST(UserAgent, IsBuiltOnceAndKeptWhenItsSourcesChange) {
    const std::string first = GetUserAgent();
    ASSERT_FALSE(first.empty());
    OtherHostModule other;
    // Declared after other, so the swap ends before the object it refers to is destroyed.
    port::ScopedModule scope(other);
    ASSERT_NE(BuildUserAgent(), first);  // a rebuild would now give another text
    EXPECT_EQ(GetUserAgent(), first);
}

TEST(BrowserVersion, FallsBackWhileNoEngineReportsOne) {
    // The starting texts show that both outputs are overwritten, even when there is no version to
    // report.
    std::string version = "x", build = "y";
    GetIEVersion(version, build);
    EXPECT_EQ(version, "Prior IE 4.0");
    EXPECT_EQ(build, "n/a");
}

TEST(OsVersion, KernelReleaseBecomesThreeNumbers) {
    struct Row {
        const char* release;
        const char* expected;
    } rows[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
        {"3.10.0-1160.el7.x86_64", "3.10.0"},
        {"6.8.0-rc1", "6.8.0"},
        {"5.4", "5.4.0"},
        {"4", "4.0.0"},
        {"", "0.0.0"},
        {"linux", "0.0.0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.release);
        EXPECT_EQ(FormatKernelVersion(r.release), r.expected);
    }
}

TEST(OsVersion, RunningKernelAndProductType) {
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    std::string text;
    EXPECT_EQ(GetOSVersionText(text), kOsProductNone);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+\.\d+)"))) << text;
    EXPECT_EQ(text, FormatKernelVersion(u.release));
    EXPECT_EQ(GetOSProductType(), kOsProductNone);

    // stoi() stops at the first dot, so 6.1.0 yields 6. The major number alone keeps the checks
    // independent of the machine's kernel.
    const int major = std::stoi(text);
    // The value 7 is a marker: a successful check overwrites both outputs, while the failing one
    // below must leave reserved untouched.
    int reserved = 7, type = 7;
    EXPECT_TRUE(IsOSVersionAtLeast(major, reserved, type));
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(type, kOsProductNone);
    reserved = 7;
    EXPECT_FALSE(IsOSVersionAtLeast(major + 1, reserved, type));
    EXPECT_EQ(reserved, 7);
}

TEST(OsProduct, NameAndArchitectureSuffix) {
    auto facts = [](const char* machine, const char* pretty, const char* name) {
        port::OsFacts f;
        // The same for every row, as the last resort: the product is named by prettyName, then by
        // name, then by this.
        f.sysName = "Linux";
        f.machine = machine;
        f.prettyName = pretty;
        f.name = name;
        return f;
    };
    struct Row {
        const char* name;
        port::OsFacts facts;
        // The suffix follows the machine name, and an architecture without one gets the bare
        // product name. The cut to 255 characters comes before the suffix is added, so the longest
        // row ends up with 263.
        std::string expected;
    } rows[] = {
        {"x86_64", facts("x86_64", "Debian GNU/Linux 12 (bookworm)", "Debian GNU/Linux"),
         "Debian GNU/Linux 12 (bookworm), 64-Bit"},
        {"i686", facts("i686", "Debian GNU/Linux 12 (bookworm)", ""), "Debian GNU/Linux 12 (bookworm), 32-Bit"},
        {"i386", facts("i386", "Old", ""), "Old, 32-Bit"},
        {"ia64", facts("ia64", "Old", ""), "Old, IPF"},
        {"other architecture", facts("aarch64", "Ubuntu 24.04 LTS", ""), "Ubuntu 24.04 LTS"},
        {"no pretty name", facts("x86_64", "", "Fedora Linux"), "Fedora Linux, 64-Bit"},
        {"no os-release", facts("x86_64", "", ""), "Linux, 64-Bit"},
        {"long name cut to 255", facts("x86_64", std::string(300, 'a').c_str(), ""),
         std::string(255, 'a') + ", 64-Bit"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FormatOSProduct(r.facts), r.expected);
    }
    EXPECT_EQ(FormatOSProduct(port::OsFacts{}), "") << "no system facts at all";
}

TEST(OsProduct, RunningSystem) {
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    const std::string product = GetOSProduct();
    ASSERT_FALSE(product.empty());
    if (std::string(u.machine) == "x86_64") {
        EXPECT_TRUE(product.ends_with(", 64-Bit")) << product;
        // The suffix alone would pass the check above; this one demands a product name in front of
        // it.
        EXPECT_GT(product.size(), std::string(", 64-Bit").size());
    }
}

TEST(CpuName, RunsOfThreeSpacesAreRemoved) {
    struct Row {
        const char* name;
        // Spaces are removed in threes from the left, so a run of four or seven leaves one and a
        // run of six leaves none, joining the words. The first row has seven after the colon: one
        // belongs to the separator and six vanish. A lower-case "processor" line holds a number
        // and is not taken for the name.
        const char* cpuinfo;
        const char* expected;
    } rows[] = {
        {"six leading spaces", "model name\t:       Intel(R) Xeon(R) CPU\n", "Intel(R) Xeon(R) CPU"},
        {"run of three inside", "model name\t: AMD   Ryzen 7\n", "AMDRyzen 7"},
        {"run of four leaves one", "model name\t: Intel(R) Core(TM)2    CPU\n", "Intel(R) Core(TM)2 CPU"},
        {"run of six vanishes", "model name\t: Core      Duo\n", "CoreDuo"},
        {"run of seven leaves one", "model name\t: Core       Duo\n", "Core Duo"},
        {"two spaces stay", "model name\t: Core  Duo\n", "Core  Duo"},
        {"first processor counts",
         "processor\t: 0\nmodel name\t: First   CPU\n\nprocessor\t: 1\nmodel name\t: Second\n", "FirstCPU"},
        {"arm field", "Processor\t: ARMv7   Processor rev 4 (v7l)\n", "ARMv7Processor rev 4 (v7l)"},
        {"no name", "processor\t: 0\nflags\t: fpu vme\n", ""},
        {"empty file", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CpuNameFromCpuInfo(r.cpuinfo), r.expected);
    }
}

TEST(CpuName, RunningSystem) {
    if (port::CpuName().empty()) GTEST_SKIP() << "/proc/cpuinfo names no processor here";
    const std::string name = GetCpuName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find("   "), std::string::npos) << name;
    EXPECT_EQ(name.find('\n'), std::string::npos) << name;
}

TEST(Memory, InstalledMemoryIsASizeText) {
    // The pattern allows dots, commas, apostrophes and spaces within the number, so that different
    // digit grouping and decimal signs pass.
    const std::string text = GetPhysicalMemoryText();
    // At least a few megabytes on any machine that runs this test.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"([0-9][0-9.,' ]* (MB|GB|TB))"))) << text;
}

TEST(Names, ComputerAndUser) {
    char host[256] = {};
    // One byte less than the buffer, which starts zeroed, so the name is terminated even if it is
    // cut short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(GetComputerNameText(), host[0] ? std::string(host) : std::string("n/a"));
    const std::string user = GetUserNameText();
    EXPECT_EQ(user, port::UserName());
    // A colon or line break here would mean that more than the name field of a user database line
    // was returned.
    EXPECT_EQ(user.find_first_of(" \n:"), std::string::npos) << user;
}

TEST(WinInetErrorText, KnownCodesHaveTheirTextOthersTheGenericForm) {
    EXPECT_EQ(GetWinInetErrorText(12002), "The operation timed out");

    struct Row {
        // Codes without a known text, negative ones included, appear in the generic form with
        // their sign kept.
        int code;
        const char* expected;
    } rows[] = {
        {12345, "WinINet error: 12345"},
        {99999, "WinINet error: 99999"},
        {-1, "WinINet error: -1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(GetWinInetErrorText(r.code), r.expected);
    }
}

}  // namespace
