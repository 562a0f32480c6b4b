#include "nuf/KxHttpUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include "basic_log/BasicLog.h"
#include "nuf/KxException.h"
#include "nuf/KxGlobalPath.h"
#include "nuf/KxGlobalString.h"
#include "nuf/KxHttpFile.h"
#include "nuf/KxHttpHeaders.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxInternetSession.h"
#include "nuf/KxNetworkStatistics.h"
#include "nuf/KxSystemInfo.h"
#include "nuf/xmlhelper.h"
#include "port/inet/Inet.h"
#include "port/text/Text.h"
#include "resources/ResourceIds.h"

namespace {

// Size of the page that shows an HTML error reply.
constexpr int kHtmlReplyPageSize = 600;

KxHtmlReplyViewer& HtmlReplyViewer() {
    static KxHtmlReplyViewer viewer;
    return viewer;
}

// The local file being sent: opened read-only (other readers and writers
// may keep it open), read from the current position in blocks.
class SourceFile {
public:
    SourceFile() = default;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    ~SourceFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // 0, or the system error number.
    int Open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ < 0 ? errno : 0;
    }
    int Size(std::int64_t& size) const {
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return errno;
        size = static_cast<std::int64_t>(status.st_size);
        return 0;
    }
    int Seek(std::int64_t offset) {
        return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
    }
    // Up to size bytes (fewer only at the end of the file); -1 with error set.
    std::int64_t Read(char* buffer, std::size_t size, int& error) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd_, buffer + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                return -1;
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(done);
    }

private:
    int fd_ = -1;
};

// Ends the transfer with result after logging why, with the error entry of
// the system error number behind it (0 when there is none).
[[noreturn]] void EndUpload(HRESULT result, int error, const std::string& why) {
    LOG_WRITE(port::Format("CKxHttpFile::UploadFile: %s\n", why.c_str()));
    LogErrorEntry(error);
    throw result;
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A redirect target relative to the server ("/path") gets the server part of
// the URL it came from.
std::string AbsoluteLocation(const std::string& location, const std::string& from) {
    if (location.empty() || location[0] != '/' || location.rfind("//", 0) == 0) return location;
    port::InetUrlParts parts;
    if (!port::CrackUrl(from, parts)) return location;
    return port::UrlServerPart(parts) + location;
}

bool ContainsNoCase(const std::string& text, std::string_view needle) {
    return port::AsciiLower(text).find(needle) != std::string::npos;
}

// An error reply: shown to the user when reporting (an HTML page as a page,
// anything else as the server's refusal with its text).
void ShowErrorReply(const std::string& replyText) {
    const KxHtmlReplyViewer& viewer = HtmlReplyViewer();
    if (ContainsNoCase(replyText, "<html>") && viewer) {
        try {
            viewer(replyText, kHtmlReplyPageSize, kHtmlReplyPageSize);
        } catch (...) {
            LOG_WRITE_ERROR_2();
        }
        return;
    }
    ReportNUFError(__FILE__, __LINE__, 1, IDS_SERVER_REJECTED, replyText);
}

class FileTransfer {
public:
    FileTransfer(CKxHttpFile& file, std::string* reply, int multipart, const std::string& contentType,
                 std::uint32_t flags, int repeats, bool* handedOver = nullptr)
        : file_(file), reply_(reply), multipart_(multipart != 0), contentType_(contentType),
          flags_(flags), repeats_(repeats), handedOver_(handedOver), entryPrefix_(file.BodyPrefix),
          entrySuffix_(file.BodySuffix) {}

    HRESULT Run(const std::string& url, const std::string& path) {
        try {
            return Send(url, path);
        } catch (HRESULT hr) {
            return hr;
        } catch (const port::InetException& error) {
            const std::uint32_t code = error.Code();
            LOG_WRITE(port::Format("%s\n", GetWinInetErrorText(static_cast<int>(code)).c_str()));
            if (code == port::ERROR_INTERNET_TIMEOUT && (flags_ & kUploadTimeoutCountsAsSent) != 0 &&
                bodySent_)
                return S_FALSE;
            return code == 0 ? E_FAIL : HResultFromInetError(code);
        } catch (const std::bad_alloc&) {
            LogErrorEntry(ENOMEM);
            return E_OUTOFMEMORY;
        } catch (...) {
            LOG_WRITE_ERROR_2();
            return E_FAIL;
        }
    }

private:
    HRESULT Send(const std::string& requestedUrl, const std::string& path) {
        std::string url = requestedUrl;
        if ((flags_ & kUploadResolveRedirect) != 0) url = ResolveRedirect(file_, url);
        const std::string loggedUrl = MaskUrlPassword(url);
        LOG_WRITE(port::Format("CKxHttpFile::UploadFile:\n\tURL: %s\n\tFile: %s\n", loggedUrl.c_str(),
                               path.c_str()));

        CKxInternetSession session(file_.UserAgent);
        // A server that stops taking the body is given as long as one that
        // stops answering.
        session.SetOption(port::INTERNET_OPTION_SEND_TIMEOUT,
                          static_cast<std::uint32_t>(std::max(GetTimeoutReceive(), 0)));
        if (!IsRegularFile(path)) EndUpload(E_FAIL, ENOENT, "no file at " + path);
        if (CheckConnectivity(url, flags_, (flags_ & kUploadReport) != 0) != S_OK)
            EndUpload(KX_E_TRANSPORT, 0, "offline, " + loggedUrl + " is not reachable");

        KxTransferStatus& transfer = file_.TransferStatus();
        transfer.percent = 0;
        transfer.bytesDone = 0;
        transfer.bytesExpected = 0;
        transfer.remainingTime.clear();
        transfer.rate.clear();
        transfer.fileStatus = KxFileStatus{};
        transfer.fileName = PathFileName(path, true);
        transfer.folder = PathDirectory(path);
        transfer.url = url;

        SourceFile source;
        if (const int error = source.Open(path)) EndUpload(E_FAIL, error, "cannot open " + path);

        port::InetUrlParts parts;
        if (!port::CrackUrl(url, parts)) EndUpload(E_FAIL, 0, "not a URL: " + loggedUrl);
        std::uint32_t requestFlags = port::INTERNET_FLAG_EXISTING_CONNECT;
        if (parts.scheme == port::InetScheme::kHttps) {
            CheckHttpsServer(url);
            requestFlags |= port::INTERNET_FLAG_SECURE;
        } else if (parts.scheme != port::InetScheme::kHttp) {
            EndUpload(E_FAIL, 0, "neither http nor https: " + loggedUrl);
        }
        auto connection = session.GetHttpConnection(parts.host, parts.port, {}, {},
                                                    parts.scheme == port::InetScheme::kHttps);
        if (!connection) EndUpload(E_FAIL, 0, "no connection to " + parts.host);
        auto request = connection->OpenRequest((flags_ & kUploadPut) != 0 ? "PUT" : "POST", parts.objectPath,
                                               requestFlags, "HTTP/1.0");
        if (!request) EndUpload(E_FAIL, 0, "no request for " + loggedUrl);

        std::int64_t size = 0;
        if (const int error = source.Size(size)) EndUpload(E_FAIL, error, "cannot read the size of " + path);
        if (size == 0) EndUpload(E_FAIL, 0, "the file is empty: " + path);
        std::int64_t bytesExpected = size;
        if ((flags_ & kUploadResume) != 0) {
            const std::int64_t offset = file_.ResumeOffset;
            if (offset < 0 || offset >= size)
                EndUpload(E_FAIL, 0, port::Format("nothing to send from offset %" PRId64 " of %" PRId64 " bytes",
                                                  offset, size));
            if (const int error = source.Seek(offset))
                EndUpload(E_FAIL, error, port::Format("cannot seek to %" PRId64, offset));
            bytesExpected -= offset;
        }
        transfer.bytesExpected = bytesExpected;

        AddHeaders(*request, path, bytesExpected);
        const std::uint64_t total = static_cast<std::uint64_t>(bytesExpected) + file_.BodyPrefix.size() +
                                    file_.BodySuffix.size();

        std::int32_t bufferSize = GetBufferSize();
        if (bufferSize < 1) bufferSize = kDefaultBufferSize;
        std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
        request->BeginUpload(total);
        if (!file_.BodyPrefix.empty()) request->Write(file_.BodyPrefix.data(), file_.BodyPrefix.size());

        CKxNetworkStatistics statistics;
        statistics.Start(bytesExpected);
        SendFile(source, *request, buffer, bytesExpected, statistics, path);
        if (!file_.BodySuffix.empty()) request->Write(file_.BodySuffix.data(), file_.BodySuffix.size());
        bodySent_ = true;

        request->EndUpload();
        std::uint32_t code = 0;
        if (!request->QueryStatusCode(code)) EndUpload(E_FAIL, 0, "no status from " + loggedUrl);
        std::string bytes;
        const HRESULT read = ReadReply(*request, bytes);
        if (read != S_OK) return read;
        LOG_WRITE(port::Format("CKxHttpFile::UploadFile: HTTP status %u from %s\n", code, loggedUrl.c_str()));

        switch (code) {
            case 200:
            case 201:
                HandOver(bytes);
                return S_OK;
            case 301:
            case 302:
            case 303:
            case 307: {
                const std::string location = AbsoluteLocation(GetRedirectLocation(*request), url);
                if (location.empty()) return S_OK;
                request.reset();
                return Repeat(location, path);
            }
            case 407:
                request.reset();
                if (AuthenticateProxy(url) != 0) EndUpload(E_FAIL, 0, "the proxy refused the request");
                return Repeat(url, path);
            default: {
                std::istringstream stream(bytes);
                const std::string text = StreamToText(stream);
                HandOver(bytes);
                if ((flags_ & kUploadReport) != 0) ShowErrorReply(text);
                return E_FAIL;
            }
        }
    }

    // The header lines of the request; for multipart also the file part's
    // head and the closing boundary.
    void AddHeaders(port::InetRequest& request, const std::string& path, std::int64_t bytesExpected) {
        if (multipart_) {
            if (file_.BodyPrefix.empty()) {
                const std::string name = ToUtf8AnsiText(PathFileName(path, true));
                AppendBodyPrefix(
                    file_,
                    port::Format("Content-Disposition: form-data; name=\"userfile\"; filename=\"%s\"\r\n",
                                 name.c_str()),
                    true);
                AppendBodyPrefix(file_, "Content-Type: application/octet-stream\r\n", false);
            }
            AppendBodySuffix(file_, port::Format("\r\n--%s--", file_.Boundary.c_str()), false);
        }
        for (const std::string& line : file_.ExtraHeaders())
            if (!line.empty()) AddHeader(request, line);
        if (multipart_)
            AddHeader(request, port::Format("Content-Type: %s; boundary=%s\r\n", contentType_.c_str(),
                                            file_.Boundary.c_str()));
        const std::int64_t length = bytesExpected + static_cast<std::int64_t>(file_.BodyPrefix.size()) +
                                    static_cast<std::int64_t>(file_.BodySuffix.size());
        AddHeader(request, port::Format("Content-Length: %" PRId64 "\r\n", length));
    }

    void AddHeader(port::InetRequest& request, const std::string& line) {
        if (!request.AddRequestHeaders(line, port::HTTP_ADDREQ_FLAG_ADD_IF_NEW))
            EndUpload(E_FAIL, 0, "header line refused: " + MaskHeaderSecrets(line));
    }

    // The file's bytes from the current position, exactly bytesExpected of
    // them. Each block is counted and reported before it goes out, and the
    // last one only once the file is known to end there, so that a cancel or
    // a file that changed leaves the body short even at the last block.
    void SendFile(SourceFile& source, port::InetRequest& request, std::vector<char>& buffer,
                  std::int64_t bytesExpected, CKxNetworkStatistics& statistics, const std::string& path) {
        std::int64_t left = bytesExpected;
        int error = 0;
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size()));
            const std::int64_t count = source.Read(buffer.data(), want, error);
            if (count < 0) EndUpload(HResultFromErrno(error), error, "cannot read " + path);
            if (count == 0)
                EndUpload(E_FAIL, 0,
                          port::Format("%s became shorter while it was sent (%" PRId64 " of %" PRId64 " bytes)",
                                       path.c_str(), bytesExpected - left, bytesExpected));
            left -= count;
            if (left == 0) {
                char probe = 0;
                const std::int64_t more = source.Read(&probe, 1, error);
                if (more < 0) EndUpload(HResultFromErrno(error), error, "cannot read " + path);
                if (more > 0) EndUpload(E_FAIL, 0, path + " grew while it was sent");
            }
            const HRESULT notified = file_.ReportUploadProgress(count, statistics);
            if (FAILED(notified))
                EndUpload(notified, 0, port::Format("cancelled at %d %%", file_.TransferStatus().percent));
            request.Write(buffer.data(), static_cast<std::size_t>(count));
        }
    }

    void HandOver(std::string& bytes) {
        if (reply_ != nullptr) *reply_ = std::move(bytes);
        if (handedOver_ != nullptr) *handedOver_ = true;
    }

    HRESULT Repeat(const std::string& url, const std::string& path) {
        if (repeats_ >= kMaxRequestRepeats) EndUpload(E_FAIL, 0, "too many repeats");
        // The repeated upload builds the multipart head and tail again.
        file_.BodyPrefix = entryPrefix_;
        file_.BodySuffix = entrySuffix_;
        return FileTransfer(file_, reply_, multipart_ ? 1 : 0, contentType_, flags_, repeats_ + 1, handedOver_)
            .Run(url, path);
    }

    CKxHttpFile& file_;
    std::string* reply_;
    bool multipart_;
    std::string contentType_;
    std::uint32_t flags_;
    int repeats_;
    bool* handedOver_;
    std::string entryPrefix_;
    std::string entrySuffix_;
    bool bodySent_ = false;
};

// The failure path of Upload: the reply logged, no document.
HRESULT UploadFailed(HRESULT result, const std::string* reply) {
    if (result == S_OK) result = E_FAIL;
    if (reply != nullptr) {
        std::istringstream stream(*reply);
        const std::string text = StreamToText(stream);
        LOG_WRITE(port::Format("CKxHttpFile::Upload: \n\t%s", text.c_str()));
    }
    return result;
}

}  // namespace

HRESULT UploadFile(CKxHttpFile& file, const std::string& url, const std::string& path, std::string* reply,
                   int multipart, const std::string& contentType, std::uint32_t flags) {
    return FileTransfer(file, reply, multipart, contentType, flags, 0).Run(url, path);
}

HRESULT Upload(CKxHttpFile& file, const std::string& url, const std::string& path,
               port::ComPtr<port::XmlDocument>* document, int multipart, const std::string& contentType,
               std::uint32_t flags) {
    if (document == nullptr) return E_FAIL;
    try {
        std::string reply;
        bool haveReply = false;
        const HRESULT hr =
            FileTransfer(file, &reply, multipart, contentType, flags, 0, &haveReply).Run(url, path);
        if (FAILED(hr)) return UploadFailed(hr, haveReply ? &reply : nullptr);
        if (!haveReply) return hr;
        port::ComPtr<port::XmlDocument> parsed;
        const HRESULT created = CoCreateCOMObject(parsed, GetXmlParserList());
        if (FAILED(created) || !parsed) return UploadFailed(FAILED(created) ? created : E_FAIL, &reply);
        parsed->PutResolveExternals(false);
        parsed->PutValidateOnParse(false);
        bool successful = false;
        const HRESULT load = parsed->LoadBytes(reply.data(), reply.size(), successful);
        if (load != S_OK || !successful) return UploadFailed(FAILED(load) ? load : E_FAIL, &reply);
        LOG_WRITE_XML(parsed);
        *document = parsed;
        return hr;
    } catch (const std::bad_alloc&) {
        LogErrorEntry(ENOMEM);
        return E_OUTOFMEMORY;
    } catch (CException* error) {
        error->Delete();
        LOG_WRITE_ERROR_2();
        return E_FAIL;
    } catch (...) {
        LOG_WRITE_ERROR_2();
        return E_FAIL;
    }
}

void AppendBodyPrefix(CKxHttpFile& file, const std::string& text, bool withBoundary) {
    if (text.empty()) return;
    if (withBoundary)
        file.BodyPrefix += port::Format(file.BodyPrefix.empty() ? "--%s\r\n" : "\r\n--%s\r\n", file.Boundary.c_str());
    file.BodyPrefix += text;
    if (!withBoundary) file.BodyPrefix += "\r\n";
}

void AppendBodySuffix(CKxHttpFile& file, const std::string& text, bool withBoundary) {
    if (text.empty()) return;
    if (withBoundary) file.BodySuffix += port::Format("\r\n--%s\r\n", file.Boundary.c_str());
    file.BodySuffix += text;
}

KxHtmlReplyViewer SetHtmlReplyViewer(KxHtmlReplyViewer viewer) {
    return std::exchange(HtmlReplyViewer(), std::move(viewer));
}
