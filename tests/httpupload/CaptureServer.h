// A one-thread HTTP server on 127.0.0.1 and a free port that keeps every
// request exactly as it came (head and Content-Length body, no parsing of
// form data) and answers the n-th connection with the n-th of its replies
// (the last one again once they are used up), then closes the connection.
// Stops in the destructor.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackListener.h"

namespace uploadtest {

struct CapturedRequest {
    std::string head;  // request line and header lines, up to the empty line
    std::string body;
    // The value of the first header called name (letter case ignored).
    std::string Header(const std::string& name) const;
};

class CaptureServer {
public:
    explicit CaptureServer(std::vector<std::string> replies);
    ~CaptureServer();
    CaptureServer(const CaptureServer&) = delete;
    CaptureServer& operator=(const CaptureServer&) = delete;

    std::string Url(const std::string& path = "/") const;
    std::vector<CapturedRequest> Requests() const;

    // A whole reply with this status, content type and body.
    static std::string Reply(int status, const std::string& contentType, const std::string& body,
                             const std::string& extraHeaders = "");

private:
    void Run();
    bool Serve(int client, CapturedRequest& request);

    std::vector<std::string> replies_;
    kxtest::LoopbackListener listener_;
    mutable std::mutex lock_;
    std::vector<CapturedRequest> requests_;
    std::thread thread_;
};

}  // namespace uploadtest
