// Pieces of the upload tests: files of patterned bytes in the temporary
// HOME, a status sink that records every progress notification (and may
// answer it with a result of the test's choice), and klipvaart-server with
// one account, a session and a fresh asset made with plain HTTP calls.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "nuf/KxHttpFile.h"
#include "nuf/KxHttpUpload.h"
#include "nuf/KxInternetSession.h"
#include "nuf/xmlhelper.h"
#include "support/HttpClientFixture.h"
#include "support/LoopbackServer.h"
#include "support/ServerProcess.h"

#include "support/Digest.h"

namespace uploadtest {

using kxtest::Md5Hex;

inline const char kUser[] = "ann";
inline const char kPassword[] = "Canary-7q2x";

// The bytes [offset, offset + size) of the pattern every test file carries.
inline std::string Pattern(std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = kxtest::PatternByte(offset + i);
    return bytes;
}


// Records the percentages it is told (with the time) and answers with
// answer(number of the notification, from 1), S_OK without one.
class ProgressSink : public IKxNotifyStatus {
public:
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT NotifyDownloadStatus(CKxHttpFile*, std::uint8_t, std::uint8_t) override { return S_OK; }
    HRESULT NotifyUploadStatus(CKxHttpFile*, std::uint8_t percent, std::uint8_t total) override {
        percents.push_back(percent);
        totals.push_back(total);
        times.push_back(std::chrono::steady_clock::now());
        return answer ? answer(percents.size()) : S_OK;
    }

    std::vector<int> percents;
    std::vector<int> totals;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::function<HRESULT(std::size_t)> answer;
};

class UploadFixture : public kxtest::HttpClientFixture {
protected:
    UploadFixture() {
        SetBufferSize(64 * 1024);
        SetCallbackTimeout(250);
        File().SetStatusSink(&sink);
    }
    ~UploadFixture() override { File().SetStatusSink(nullptr); }

    // A file of `size` pattern bytes, written in pieces.
    std::string MakeFile(const std::string& name, std::uint64_t size) {
        const std::string path = home.Sub(name);
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t done = 0; done < size;) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
            out << Pattern(done, piece);
            done += piece;
        }
        return path;
    }

    // klipvaart-server with faults, a session of the test user and one asset.
    void StartService(const std::vector<std::string>& faults = {}) {
        std::vector<std::string> args = {"--add-user", std::string(kUser) + ":" + kPassword};
        for (const std::string& fault : faults) {
            args.push_back("--fault");
            args.push_back(fault);
        }
        server = std::make_unique<kxtest::ServerProcess>(home.Sub("data"), args);
        http = std::make_unique<httplib::Client>("127.0.0.1", server->Port());
        http->set_read_timeout(10, 0);
        auto login = http->Get(std::string("/api/endpoint?method=login&username=") + kUser +
                               "&password=" + kPassword);
        ASSERT_TRUE(login && login->status == 200);
        session = ResultOf(login->body);
        ASSERT_FALSE(session.empty()) << login->body;
        asset = NewAsset();
    }

    std::string NewAsset() {
        auto created = http->Post("/api/endpoint?method=asset.create&session=" + session,
                                  "<asset><title>Holiday</title><tags>a,</tags></asset>", "text/xml");
        EXPECT_TRUE(created && created->status == 200);
        return created ? ResultOf(created->body) : "";
    }

    std::string UploadUrl(const std::string& assetId) const {
        return server->Url() + "/api/endpoint?method=upload&session=" + session + "&asset=" + assetId;
    }

    // The request headers the video upload queues before its PUT.
    void QueueUploadHeaders(const std::string& md5, const std::string& name) {
        File().ResetTransfer();
        File().AddRequestHeader("Content-MD5: " + md5);
        File().AddRequestHeader("Content-Original-Filename: " + name);
    }

    nlohmann::json AssetRecord(const std::string& id) {
        auto answer = http->Get("/admin/assets/" + id);
        if (!answer || answer->status != 200) return nullptr;
        return nlohmann::json::parse(answer->body);
    }

    // The asset's state once the server has finished with the last request
    // (it is "receiving" while a body still comes in).
    std::string SettledState(const std::string& id) {
        std::string state;
        for (int i = 0; i < 200; ++i) {
            const nlohmann::json record = AssetRecord(id);
            state = record.is_null() ? "" : record.value("state", "");
            if (state != "receiving") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return state;
    }

    static std::string ResultOf(const std::string& body) {
        const std::size_t start = body.find("<result>");
        const std::size_t end = body.find("</result>");
        if (start == std::string::npos || end == std::string::npos) return "";
        return body.substr(start + 8, end - start - 8);
    }

    ProgressSink sink;
    std::unique_ptr<kxtest::ServerProcess> server;
    std::unique_ptr<httplib::Client> http;
    std::string session;
    std::string asset;
};

// The text of the reply document's rsp/result, or "" without a document.
inline std::string ReplyResult(const port::ComPtr<port::XmlDocument>& document) {
    if (!document) return "";
    return SelectNodeText(document.Get(), "/rsp/result", "");
}

}  // namespace uploadtest
