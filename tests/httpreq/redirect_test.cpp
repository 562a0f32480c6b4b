/*
 * Checks the status query for a remote URL and the resolving of redirects against a real server
 * process. Tests start that process with fault arguments that make one endpoint method fail or
 * redirect, then compare the results with the server's own URL. A port that refuses connections
 * covers the unreachable case. Both functions work through the fixture's shared File() object,
 * whose transfer status is observed as well.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "nuf/KxHttpHeaders.h"
#include "support/HttpClientFixture.h"
#include "support/ServerProcess.h"

namespace {

// A loopback port that is bound but not listening while the object lives:
// connections to it are refused.
class RefusedPort {
public:
    RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // The port stays 0, so the system picks a free one; getsockname then writes the chosen
        // number back into `address`.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusedPort() { ::close(fd_); }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int fd_;
    int port_ = 0;
};

class RemoteStatusTest : public kxtest::HttpClientFixture {
protected:
    // Each fault becomes two arguments: "version:status=404" is passed as --fault and then the
    // text itself. Call this before Endpoint(), which dereferences `server`.
    void Start(const std::vector<std::string>& faults) {
        std::vector<std::string> args;
        for (const std::string& fault : faults) {
            args.push_back("--fault");
            args.push_back(fault);
        }
        server = std::make_unique<kxtest::ServerProcess>(home.Sub("data"), args);
    }
    std::string Endpoint(const std::string& method = "version") const {
        return server->Url() + "/api/endpoint?method=" + method;
    }

    std::unique_ptr<kxtest::ServerProcess> server;
};

TEST_F(RemoteStatusTest, StatusOfAnAnsweringUrl) {
    Start({});
    File().TransferStatus().fileStatus.size = 0;
    KxFileStatus status;
    // A wrong value on purpose, so a size that was never filled in would show in the comparison
    // with Content-Length below.
    status.size = 99;
    std::vector<std::string> lines;
    ASSERT_EQ(GetRemoteStatus(File(), Endpoint(), &status, &lines, 0), S_OK);
    // The name is the path with its query, without scheme, host and port.
    EXPECT_EQ(status.fullName, "/api/endpoint?method=version");
    EXPECT_GT(status.size, 0) << "from Content-Length";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("HTTP/1.", 0), 0u) << lines[0];
    EXPECT_EQ(std::to_string(status.size), FindHeaderValue(lines, "content-length"));
}

TEST_F(RemoteStatusTest, FailuresAndBadArguments) {
    Start({"version:status=404"});
    KxFileStatus status;
    // Unusable arguments give E_INVALIDARG, while a request that was tried or cannot be made gives
    // E_FAIL.
    EXPECT_EQ(GetRemoteStatus(File(), "", &status, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(GetRemoteStatus(File(), Endpoint(), nullptr, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(GetRemoteStatus(File(), Endpoint(), &status, nullptr, 0), E_FAIL) << "404";
    EXPECT_EQ(GetRemoteStatus(File(), "ftp://127.0.0.1/file", &status, nullptr, 0), E_FAIL);
    RefusedPort refused;
    EXPECT_EQ(GetRemoteStatus(File(), refused.Url("/x"), &status, nullptr, 0), E_FAIL);
}

// Without a usable target header the original URL comes back, so the caller always has something
// to request. In the last case the fault sits on "login" while Endpoint() asks for "version", so
// the answer is no redirect.
TEST_F(RemoteStatusTest, ResolveRedirectFollowsLocationThenContentLocation) {
    struct Case {
        const char* name;
        const char* fault;
        bool redirects;
    } cases[] = {
        {"Location", "version:redirect=302&location=location", true},
        {"Content-Location only", "version:redirect=301&location=content-location", true},
        {"neither header", "version:redirect=302&location=none", false},
        {"no redirect", "login:status=500", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({c.fault});
        KxTransferStatus& transfer = File().TransferStatus();
        // Leftovers of an earlier transfer, planted to show that they are cleared whether or not a
        // redirect is found.
        transfer.bytesDone = 5;
        transfer.fileName = "left over";
        const std::string resolved = ResolveRedirect(File(), Endpoint());
        if (c.redirects)
            EXPECT_EQ(resolved, server->Url() + "/api/redirected?method=version");
        else
            EXPECT_EQ(resolved, Endpoint());
        EXPECT_EQ(transfer.bytesDone, 0);
        EXPECT_EQ(transfer.fileStatus.size, 0);
        EXPECT_TRUE(transfer.fileName.empty());
        // Stops this server before the next round; otherwise Start would launch the new one on the
        // same data directory while the old one still ran.
        server.reset();
    }
}

TEST_F(RemoteStatusTest, ResolveRedirectOfAnUnreachableServerKeepsTheUrl) {
    RefusedPort refused;
    EXPECT_EQ(ResolveRedirect(File(), refused.Url("/api?x=1")), refused.Url("/api?x=1"));
}

}  // namespace
