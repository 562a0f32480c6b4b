#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>
#include <thread>

#include "InetTestSupport.h"
#include "support/TempHome.h"

using namespace port;
using inettest::ErrorOf;
using inettest::FastOptions;
using inettest::ReadAll;

namespace {

// A self-signed certificate for the given subject alternative names, written
// as PEM files (key and certificate) into `folder`.
bool MakeCertificate(const std::string& folder, const std::string& altNames, long validFromDays,
                     long validDays, std::string& keyPath, std::string& certPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) return false;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), validFromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), (validFromDays + validDays) * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("calyra test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, altNames},
                                     {NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(cert, key, EVP_sha256());
    keyPath = folder + "/key.pem";
    certPath = folder + "/cert.pem";
    FILE* k = std::fopen(keyPath.c_str(), "w");
    FILE* c = std::fopen(certPath.c_str(), "w");
    const bool ok = k && c && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) &&
                    PEM_write_X509(c, cert);
    if (k) std::fclose(k);
    if (c) std::fclose(c);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// An https server on 127.0.0.1 with the certificate; stopped at scope end.
class TlsServer {
public:
    TlsServer(const std::string& cert, const std::string& key) : server_(cert.c_str(), key.c_str()) {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& rs) { rs.set_content("hello", "text/plain"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TlsServer() {
        server_.stop();
        thread_.join();
    }
    int Port() const { return port_; }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

class InetTlsTest : public ::testing::Test {
protected:
    kxtest::ProxyEnvironment noProxy_;
    kxtest::TempHome home_;

    std::uint32_t Get(const std::string& host, int port, const std::string& caFile, std::string* body = nullptr) {
        InetSessionOptions options = FastOptions();
        options.caFile = caFile;
        InetSession session("calyra-test/1.0", options);
        return ErrorOf([&] {
            auto request = session.OpenUrl("https://" + host + ":" + std::to_string(port) + "/hello");
            if (body != nullptr) *body = ReadAll(*request);
        });
    }
};

TEST_F(InetTlsTest, CertificatesAreAlwaysVerified) {
    std::string key, cert;
    ASSERT_TRUE(MakeCertificate(home_.Path(), "IP:127.0.0.1", -1, 30, key, cert));
    TlsServer server(cert, key);

    // Unknown issuer: refused.
    EXPECT_EQ(Get("127.0.0.1", server.Port(), ""), ERROR_INTERNET_INVALID_CA);
    // Trusted through the session's CA file.
    std::string body;
    EXPECT_EQ(Get("127.0.0.1", server.Port(), cert, &body), 0u);
    EXPECT_EQ(body, "hello");
    // Trusted, but the certificate names another host.
    EXPECT_EQ(Get("localhost", server.Port(), cert), ERROR_INTERNET_SEC_CERT_CN_INVALID);
    // The process-wide CA file serves sessions without their own.
    SetInetCaFile(cert);
    EXPECT_EQ(Get("127.0.0.1", server.Port(), ""), 0u);
    SetInetCaFile("");
    EXPECT_EQ(Get("127.0.0.1", server.Port(), ""), ERROR_INTERNET_INVALID_CA);
}

TEST_F(InetTlsTest, ExpiredCertificateIsRefused) {
    std::string key, cert;
    ASSERT_TRUE(MakeCertificate(home_.Path(), "IP:127.0.0.1", -10, 5, key, cert));
    TlsServer server(cert, key);
    EXPECT_EQ(Get("127.0.0.1", server.Port(), cert), ERROR_INTERNET_SEC_CERT_DATE_INVALID);
}

}  // namespace
