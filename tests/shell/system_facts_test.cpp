/*
 * Feeds fixed texts in the style of os-release, cpuinfo and meminfo to the parsers, then runs the
 * reading functions on the machine itself. The parser tests compare exact values. The last test
 * can only check bounds and non-empty strings, because its results differ from one machine to the
 * next.
 */
#include <gtest/gtest.h>

#include "port/shell/SystemFacts.h"

TEST(SystemFacts, OsReleaseValuesAreUnquoted) {
    // HOME_URL has blanks before the key and blanks plus a carriage return after the value, all of
    // which must go. In ESCAPED the backslash is dropped before a quote, a dollar sign and another
    // backslash, but \n stays as two characters.
    const auto v = port::ParseOsRelease(
        "# comment\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME='Debian GNU/Linux'\n"
        "VERSION_ID=12\n"
        "  HOME_URL=\"https://www.debian.org/\"  \r\n"
        "ESCAPED=\"a \\\"b\\\" \\$c \\\\d \\n\"\n"
        "BROKEN=\"unterminated\n"
        "lower=ignored\n"
        "=novalue\n"
        "EMPTY=\n");
    struct Row {
        const char* key;
        const char* value;
    } rows[] = {
        {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
        {"NAME", "Debian GNU/Linux"},
        {"VERSION_ID", "12"},
        {"HOME_URL", "https://www.debian.org/"},
        {"ESCAPED", "a \"b\" $c \\d \\n"},
        {"EMPTY", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        // Must stop the test on a missing key, because at() would throw on the next line.
        ASSERT_TRUE(v.count(r.key));
        EXPECT_EQ(v.at(r.key), r.value);
    }
    EXPECT_FALSE(v.count("BROKEN"));
    EXPECT_FALSE(v.count("lower"));
    // The equal size rules out extra entries, such as an empty key from "=novalue" or one from the
    // comment line.
    EXPECT_EQ(v.size(), std::size(rows));
}

TEST(SystemFacts, CpuModelName) {
    struct Row {
        const char* name;
        const char* text;
        const char* expected;
    } rows[] = {
        {"x86",
         "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
         "processor\t: 1\nmodel name\t: second\n",
         "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {"padded", "model name\t:       Padded CPU   \n", "Padded CPU"},
        {"older arm", "Processor\t: ARMv7 Processor rev 4 (v7l)\nBogoMIPS\t: 38.40\n",
         "ARMv7 Processor rev 4 (v7l)"},
        {"model name wins over Processor", "Processor\t: old\nmodel name\t: new\n", "new"},
        {"none", "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd\n", ""},
        {"empty", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(port::ParseCpuModelName(r.text), r.expected);
    }
}

TEST(SystemFacts, MemInfoInBytes) {
    const auto m = port::ParseMemInfo(
        "MemTotal:        1000000 kB\n"
        "MemFree:          100000 kB\n"
        "MemAvailable:     250000 kB\n"
        "SwapTotal:        500000 kB\n"
        "SwapFree:         400000 kB\n"
        "CommitLimit:     1000000 kB\n"
        "Committed_AS:     300000 kB\n"
        "HugePages_Total:       0\n");
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.totalPhysical, 1000000ull * 1024);
    EXPECT_EQ(m.availablePhysical, 250000ull * 1024);
    EXPECT_EQ(m.totalSwap, 500000ull * 1024);
    EXPECT_EQ(m.freeSwap, 400000ull * 1024);
    EXPECT_EQ(m.commitLimit, 1000000ull * 1024);
    EXPECT_EQ(m.committed, 300000ull * 1024);
    // (1000000 - 250000) / 1000000 gives 75 percent. Working from MemFree would give 90.
    EXPECT_EQ(m.loadPercent, 75u);

    // Without MemAvailable (old kernels) free + buffers + cached stand in.
    const auto old =
        port::ParseMemInfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 50 kB\n");
    ASSERT_TRUE(old.valid);
    // 100 + 50 + 50 = 200 kB are available, so 800 of 1000 kB are in use, which is the 80 percent
    // below.
    EXPECT_EQ(old.availablePhysical, 200ull * 1024);
    EXPECT_EQ(old.loadPercent, 80u);

    EXPECT_FALSE(port::ParseMemInfo("").valid);
    EXPECT_FALSE(port::ParseMemInfo("MemTotal: 0 kB\n").valid);
    EXPECT_FALSE(port::ParseMemInfo("garbage\n\x01\x02").valid);
}

TEST(SystemFacts, ThisMachine) {
    const auto os = port::ReadOsFacts();
    EXPECT_EQ(os.sysName, "Linux");
    EXPECT_FALSE(os.release.empty());
    EXPECT_FALSE(os.machine.empty());
    EXPECT_FALSE(os.prettyName.empty());
    const auto mem = port::ReadMemoryFacts();
    ASSERT_TRUE(mem.valid);
    // 64 MiB also catches a missing conversion from kB: 16 GiB given in kB is 16777216, below the
    // limit of 67108864.
    EXPECT_GT(mem.totalPhysical, 64ull << 20);
    EXPECT_LE(mem.availablePhysical, mem.totalPhysical);
    EXPECT_LE(mem.loadPercent, 100u);
    EXPECT_FALSE(port::ComputerName().empty());
    EXPECT_FALSE(port::UserName().empty());
}
