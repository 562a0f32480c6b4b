// The video upload: login, "asset.create" with the metadata document, the
// file sent with PUT under its MD5 digest, and the logout after the
// service's "thanks!".
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "basic_log/BasicLog.h"
#include "calyranuf/HostProgress.h"
#include "klipvaart/KxKlipvaart.h"
#include "nuf/KxGlobal.h"
#include "nuf/KxHttpUpload.h"
#include "nuf/KxHttpXml.h"
#include "port/text/Text.h"

namespace {

// The file's MD5 digest as 32 lower-case hexadecimal digits, read in blocks
// of 1024 bytes; empty when the file cannot be read to its end.
std::string FileMd5Hex(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
    char block[1024];
    while (in) {
        in.read(block, sizeof block);
        if (in.gcount() > 0 && EVP_DigestUpdate(context.get(), block, static_cast<std::size_t>(in.gcount())) != 1)
            return {};
    }
    if (!in.eof()) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += port::Format("%02x", digest[i]);
    return hex;
}

// The file's name without folder and extension, for a header value: control
// characters (a line break would start a header of its own) become "_".
std::string OriginalFileName(const std::string& path) {
    std::string name = PathFileName(path, false);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return name;
}

}  // namespace

HRESULT CKxKlipvaart::UploadVideo(IUnknown* host, std::int32_t communityId, UploadRecord* record) {
    if (host == nullptr || record == nullptr || communityId != data_.communityId || record->size == 0)
        return E_INVALIDARG;
    host->AddRef();
    if (host_ != nullptr) host_->Release();
    host_ = host;

    ApplyProgramText(record);
    const std::string path = port::FromFixed(record->filePath, kUploadPathUnits);
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
        Printf(g_pBasicLog, LOG_ERR, "UploadVideo: no file %s", path.c_str());
        return E_FAIL;
    }
    std::string session;
    if (!Login(host, session) || session.empty()) return E_FAIL;

    void* object = nullptr;
    if (SUCCEEDED(host->QueryInterface(IID_IKxHostProgress, &object)) && object != nullptr) {
        if (progress_ != nullptr) progress_->Release();
        progress_ = static_cast<IKxHostProgress*>(object);
        progress_->BeginProgress(100);
    }
    // Every way out ends the host's progress display.
    struct ProgressEnd {
        IKxHostProgress*& progress;
        ~ProgressEnd() {
            if (progress == nullptr) return;
            progress->EndProgress();
            progress->Release();
            progress = nullptr;
        }
    } progressEnd{progress_};

    ResetTransfer();
    const std::string createUrl = BuildApiUrl("asset.create", {{}, {}, session, {}});
    IUnknown* built = nullptr;
    const bool builtOk = BuildUploadDocument(record, &built);
    port::ComPtr<IUnknown> holder = port::ComPtr<IUnknown>::Attach(built);
    port::ComPtr<port::XmlDocument> metadata;
    if (holder) holder->QueryInterface(port::IID_XmlDocument, metadata.PutVoid());
    if (!builtOk || !metadata) return static_cast<HRESULT>(kMetadataError);

    port::ComPtr<port::XmlDocument> answer;
    if (FAILED(SendXML(*this, createUrl, metadata.Get(), &answer)) || !answer) return static_cast<HRESULT>(kApiError);
    std::string assetId;
    if (!CheckReply(answer.Get(), assetId, "asset.create", kApiError, true)) return static_cast<HRESULT>(kApiError);

    ResetTransfer();
    const std::string uploadUrl = BuildApiUrl("upload", {{}, {}, session, assetId});
    const std::string digest = FileMd5Hex(path);
    if (digest.empty()) {
        // Never a header with bytes that are not the file's digest.
        Printf(g_pBasicLog, LOG_ERR, "UploadVideo: %s could not be read for its digest", path.c_str());
        return static_cast<HRESULT>(kUploadError);
    }
    AddRequestHeader(port::Format("Content-MD5: %s\r\n", digest.c_str()));
    AddRequestHeader(port::Format("Content-Original-Filename: %s\r\n", OriginalFileName(path).c_str()));

    port::ComPtr<port::XmlDocument> reply;
    if (FAILED(Upload(*this, uploadUrl, path, &reply, 0, "", kUploadReport | kUploadCheckConnectivity | kUploadPut)) || !reply)
        return static_cast<HRESULT>(kUploadError);
    std::string result;
    CheckReply(reply.Get(), result, "upload", kUploadError, true);
    if (!port::EqualsNoCase(result, "thanks!")) return static_cast<HRESULT>(kUploadError);
    return Logout(session) ? S_OK : static_cast<HRESULT>(kUploadError);
}
