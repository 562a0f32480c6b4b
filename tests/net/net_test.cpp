/*
 * Exercises name resolution and ICMP echo against the local machine, so no outside server is
 * needed. The Dns tests call the default resolver directly, or through Dns::Current() while a
 * substitute is installed. The Icmp tests run the socket class and the handle functions over
 * loopback, and are skipped where the kernel grants no ICMP socket.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/net/Dns.h"
#include "port/net/Icmp.h"

using namespace port;

namespace {

TEST(Dns, LiteralsAndHostsFileNamesResolveWithoutANameServer) {
    struct Row {
        const char* name;
        const char* address;
    };
    for (const Row& row : {Row{"127.0.0.1", "127.0.0.1"}, Row{"10.1.2.3", "10.1.2.3"},
                           Row{"localhost", "127.0.0.1"}, Row{"LOCALHOST", "127.0.0.1"}}) {
        SCOPED_TRACE(row.name);
        std::string address;
        // The status starts at a value other than success, so the check below shows that the call
        // really wrote it.
        int status = -1;
        ASSERT_TRUE(Dns::Default().QueryA(row.name, address, status));
        EXPECT_EQ(address, row.address);
        EXPECT_EQ(status, kDnsSuccess);
    }
    std::string host;
    int status = -1;
    ASSERT_TRUE(Dns::Default().QueryPtr(ReverseLookupName("127.0.0.1"), host, status));
    EXPECT_EQ(host, "localhost");
    // A reverse name holds the four parts of the address in reverse order under in-addr.arpa. Text
    // that is not an address gives an empty name.
    EXPECT_EQ(ReverseLookupName("127.0.0.1"), "1.0.0.127.in-addr.arpa");
    EXPECT_EQ(ReverseLookupName("192.168.10.20"), "20.10.168.192.in-addr.arpa");
    EXPECT_EQ(ReverseLookupName("localhost"), "");
}

TEST(Dns, InvalidNamesFailWithAStatus) {
    // The old content shows that a failed query clears the address and does not leave an earlier
    // result behind.
    std::string address = "stale";
    int status = 0;
    EXPECT_FALSE(Dns::Default().QueryA("", address, status));
    EXPECT_EQ(status, kDnsErrorInvalidName);
    EXPECT_EQ(address, "");
    // DNS allows 63 bytes in a label and 255 in a name, so 64 is just over the first limit and 300
    // breaks both. The other two have an empty label and a space.
    for (const std::string& bad : {std::string(64, 'a') + ".example", std::string(300, 'a'),
                                   std::string("a..b"), std::string("with space.example")}) {
        SCOPED_TRACE(bad);
        status = 0;
        EXPECT_FALSE(Dns::Default().QueryA(bad, address, status));
        EXPECT_EQ(status, kDnsErrorInvalidName);
        EXPECT_FALSE(Dns::Default().QueryPtr(bad, address, status));
        EXPECT_EQ(status, kDnsErrorInvalidName);
    }
}

TEST(Dns, TestResolverIsInstalledForAScope) {
    class Fixed : public Dns {
    public:
        bool QueryA(const std::string&, std::string& address, int& status) override {
            address = "192.0.2.7";
            status = 0;
            return true;
        }
        bool QueryPtr(const std::string&, std::string&, int& status) override {
            status = kDnsErrorNameError;
            return false;
        }
    } fixed;
    std::string address;
    int status = 0;
    {
        ScopedDns scope(fixed);
        ASSERT_TRUE(Dns::Current().QueryA("anything", address, status));
        EXPECT_EQ(address, "192.0.2.7");
    }
    // After the scope ends, a literal address resolves to itself again, which the substitute would
    // not have returned.
    ASSERT_TRUE(Dns::Current().QueryA("127.0.0.1", address, status));
    EXPECT_EQ(address, "127.0.0.1");
}

TEST(Dns, ClassicHostLookUp) {
    std::vector<std::string> addresses;
    ASSERT_TRUE(LookupHost("localhost", addresses));
    EXPECT_EQ(addresses.front(), "127.0.0.1");
    ASSERT_TRUE(LookupHost("127.0.0.1", addresses));
    // Exactly one entry is expected although the vector still held the results of the first call,
    // so a lookup replaces the contents and does not append.
    EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(LookupHost("", addresses));
    EXPECT_TRUE(addresses.empty());
}

TEST(Icmp, EchoToLoopback) {
    std::string why;
    auto socket = IcmpSocket::Create(&why);
    // Whether such a socket may be opened depends on the system's settings, so a refusal skips the
    // test and does not fail it.
    if (!socket) GTEST_SKIP() << "the kernel allows neither ICMP socket kind: " << why;
    std::string data(64, '\xAA');
    IcmpEcho echo;
    ASSERT_TRUE(socket->SendEcho("127.0.0.1", data.data(), data.size(), 5000, echo));
    EXPECT_EQ(echo.status, IP_SUCCESS);
    EXPECT_EQ(echo.address, "127.0.0.1");
    EXPECT_EQ(echo.dataSize, 64u);
    EXPECT_TRUE(echo.dataMatches);
    EXPECT_GT(echo.ttl, 0);
    EXPECT_LT(echo.roundTripMs, 5000u);
    // A second echo on the same handle matches its own sequence number.
    data.assign(16, 'b');
    ASSERT_TRUE(socket->SendEcho("127.0.0.1", data.data(), data.size(), 5000, echo));
    // The result object is used again; the new size shows that it describes the second echo and
    // not the first.
    EXPECT_EQ(echo.dataSize, 16u);
    EXPECT_TRUE(echo.dataMatches);

    // The text is not resolved as a host name. The call fails and gives the reason in the status.
    EXPECT_FALSE(socket->SendEcho("not-an-address", data.data(), data.size(), 100, echo));
    EXPECT_EQ(echo.status, IP_BAD_DESTINATION);
}

TEST(Icmp, HandleFunctions) {
    IcmpHandle handle = IcmpCreateFile();
    IcmpEcho echo;
    if (handle == nullptr) {
        // Without a handle the functions must still return cleanly: no replies counted and nothing
        // closed. This is tested only on systems that refuse the socket.
        EXPECT_EQ(IcmpSendEcho(nullptr, "127.0.0.1", "x", 1, 100, echo), 0u);
        EXPECT_FALSE(IcmpCloseHandle(nullptr));
        GTEST_SKIP() << "the kernel allows neither ICMP socket kind";
    }
    const char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The return value is the number of replies, so 1 means success and 0 failure.
    EXPECT_EQ(IcmpSendEcho(handle, "127.0.0.1", data, sizeof data, 5000, echo), 1u);
    EXPECT_EQ(echo.status, IP_SUCCESS);
    EXPECT_TRUE(IcmpCloseHandle(handle));
}

}  // namespace
