/*
 * Exchanges text and XML with a web service through two private workers: ReadBytes fetches a reply
 * with GET, WriteText posts a body. ReadString and LoadXML build on the first, WriteString and
 * SendXML on the second, and both XML calls hand the raw reply bytes to ParseReply. The workers
 * call themselves again after a proxy authentication, WriteText also after a redirect, and carry a
 * repeat count so that a server cannot keep them going endlessly. Progress is kept in the client
 * object's transfer status, which a new transfer overwrites.
 */
#include "nuf/KxHttpXml.h"

#include <cerrno>

#include "basic_log/BasicLog.h"
#include "nuf/KxException.h"
#include "nuf/KxGlobalSystem.h"
#include "nuf/KxGlobalUrl.h"
#include "nuf/KxHttpFile.h"
#include "nuf/KxHttpHeaders.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxInternetSession.h"
#include "nuf/KxSystemInfo.h"
#include "nuf/xmlhelper.h"
#include "port/inet/Inet.h"
#include "resources/ResourceIds.h"

namespace {

// Clears what an earlier transfer left in the client's status, so that its counts, rate and file
// name are not taken for those of url.
void ResetTransferFor(KxTransferStatus& transfer, const std::string& url) {
    transfer.percent = 0;
    transfer.bytesDone = 0;
    transfer.bytesExpected = 0;
    transfer.remainingTime.clear();
    transfer.rate.clear();
    transfer.fileStatus = KxFileStatus{};
    transfer.fileName.clear();
    transfer.url = url;
}

// A redirect target relative to the server ("/path") gets the server part of
// the URL it came from.
std::string AbsoluteLocation(const std::string& location, const std::string& from) {
    // Only a single leading slash is completed: "/b" becomes the server part of from followed by
    // "/b". An absolute URL, "b", "//host/b" and an empty text come back unchanged, and so does
    // "/b" itself when from cannot be split.
    if (location.empty() || location[0] != '/' || location.rfind("//", 0) == 0) return location;
    port::InetUrlParts parts;
    if (!port::CrackUrl(from, parts)) return location;
    return port::UrlServerPart(parts) + location;
}

// ReadString's transfer: the reply's bytes.
HRESULT ReadBytes(CKxHttpFile& file, const std::string& url, std::string& bytes, std::uint32_t flags,
                  int repeats) {
    // Failures found here are thrown as HRESULT so that one handler logs them; an error from
    // ReadReply is returned directly instead.
    try {
        if (url.empty()) throw HRESULT(E_FAIL);
        if (CheckConnectivity(url, flags, (flags & kRequestReport) != 0) != S_OK)
            throw HRESULT(KX_E_TRANSPORT);
        CKxInternetSession session(file.UserAgent);
        std::uint32_t openFlags = kReadUrlFlags;
        port::InetUrlParts parts;
        // HTTPS gets both the secure flag and CheckHttpsServer before the request is opened. A URL
        // that cannot be split gets neither and is left to OpenUrl.
        if (port::CrackUrl(url, parts) && parts.scheme == port::InetScheme::kHttps) {
            openFlags |= port::INTERNET_FLAG_SECURE;
            CheckHttpsServer(url);
        }
        KxTransferStatus& transfer = file.TransferStatus();
        ResetTransferFor(transfer, url);
        auto request = session.OpenUrl(url, openFlags, file.ExtraHeaderText());
        if (!request) throw HRESULT(E_FAIL);
        std::uint32_t code = 0;
        if (!request->QueryStatusCode(code)) throw HRESULT(E_FAIL);
        // 407 must be tested before the general check for 400 and above, which would end the call.
        // Since repeats counts from 0, at most kMaxRequestRepeats + 1 requests go out.
        if (code == 407) {
            if (AuthenticateProxy(url) != 0 || repeats >= kMaxRequestRepeats) throw HRESULT(E_FAIL);
            // The refused request is closed before the next one opens; the session of this level
            // stays open until the repeat returns.
            request.reset();
            const HRESULT hr = ReadBytes(file, url, bytes, flags, repeats + 1);
            if (hr != S_OK) throw hr;
            return hr;
        }
        // A status below 400 counts as a reply to read, so 204 goes on to ReadReply while 404
        // fails here with its body unread.
        if (code >= 400) {
            LOG_WRITE(port::Format("ReadString: HTTP status %u for %s\n", code,
                                   MaskUrlPassword(url).c_str()));
            throw HRESULT(E_FAIL);
        }
        const HRESULT read = ReadReply(*request, bytes, &transfer.bytesDone);
        if (read != S_OK) return read;
        // The request is closed before messages are dispatched, so that it is no longer open while
        // their handlers run.
        request.reset();
        PumpMessages(0, 0);
        return S_OK;
    } catch (HRESULT hr) {
        LOG_WRITE_ERROR_2();
        return hr;
    } catch (const port::InetException& error) {
        LOG_WRITE(port::Format("%s\n", GetWinInetErrorText(static_cast<int>(error.Code())).c_str()));
        return KX_E_TRANSPORT;
    } catch (...) {
        LOG_WRITE_ERROR_2();
        return E_FAIL;
    }
}

// Posts body and judges the reply by its status. The reply body is stored before that, so reply
// and replyBytes are filled even when the status then makes the call fail; a followed redirect
// overwrites them once a later reply has been read. replyBytes and lines may be null.
HRESULT WriteText(CKxHttpFile& file, const std::string& url, const std::string& body,
                  std::string& reply, std::string* replyBytes, int report,
                  std::vector<std::string>* lines, std::uint32_t flags, int repeats) {
    HRESULT result = E_FAIL;
    try {
        if (url.empty()) return E_FAIL;
        const std::string loggedUrl = MaskUrlPassword(url);
        LOG_WRITE(port::Format("WriteString:\n\tURL: %s\n\tRequest:\n%s", loggedUrl.c_str(), body.c_str()));
        // The offline message needs both the flag bit and report. Repeats pass flags 3, which has
        // that bit set, so there report alone decides.
        if (CheckConnectivity(url, flags, (flags & kRequestReport) != 0 && report != 0) != S_OK)
            return KX_E_TRANSPORT;

        CKxInternetSession session(file.UserAgent);
        KxOpenedRequest opened = OpenUrlRequest(session, url, "POST", 0);
        if (!opened.request) return E_FAIL;
        std::unique_ptr<port::InetRequest>& request = opened.request;

        KxTransferStatus& transfer = file.TransferStatus();
        transfer.fileName = FileNameFromUrl(url);
        transfer.percent = 0;
        transfer.url = url;
        // ADD_IF_NEW leaves a header that the request already carries as it is, so an extra line
        // cannot replace it.
        for (const std::string& line : file.ExtraHeaders())
            if (!line.empty()) request->AddRequestHeaders(line, port::HTTP_ADDREQ_FLAG_ADD_IF_NEW);

        std::uint32_t sendError = 0;
        // An error while the body goes out does not end the call yet, because a server may answer
        // early, for example with 407, and stop reading. EndUpload is still tried, and if it
        // succeeds the reply is processed as usual.
        try {
            // The length is announced even when it is 0; only the Write is skipped for an empty
            // body.
            request->BeginUpload(body.size());
            if (!body.empty()) request->Write(body.data(), body.size());
        } catch (const port::InetException& error) {
            sendError = error.Code();
            LOG_WRITE(port::Format("%s\n", GetWinInetErrorText(static_cast<int>(sendError)).c_str()));
        }
        try {
            request->EndUpload();
        } catch (const port::InetException& error) {
            // The request failed while its body went out; that error is the one to tell.
            if (sendError != 0) throw port::InetException(sendError);
            throw;
        }
        std::uint32_t code = 0;
        if (!request->QueryStatusCode(code)) return E_FAIL;
        std::string bytes;
        const HRESULT read = ReadReply(*request, bytes);
        if (read != S_OK) return read;
        reply = ReplyText(bytes);
        if (replyBytes != nullptr) *replyBytes = bytes;

        switch (code) {
            case 200:
                result = S_OK;
                LOG_WRITE(port::Format("\n\tResponse:\n%s\n\t%s", loggedUrl.c_str(), reply.c_str()));
                break;
            case 301:
            case 302:
            case 303:
            case 307: {
                // The target is completed from the URL just posted to, and the body goes out with
                // POST again, also after 303. An empty location or a used-up repeat count leaves
                // result at E_FAIL.
                const std::string location = AbsoluteLocation(GetRedirectLocation(*request), url);
                if (!location.empty() && repeats < kMaxRequestRepeats)
                    result = WriteText(file, location, body, reply, replyBytes, report, nullptr, 3,
                                       repeats + 1);
                break;
            }
            case 407:
                if (AuthenticateProxy(url) == 0 && repeats < kMaxRequestRepeats)
                    result = WriteText(file, url, body, reply, replyBytes, report, nullptr, 3, repeats + 1);
                break;
            default:
                result = E_FAIL;
                LOG_WRITE(port::Format("HTTP_STATUS: %d\n%s", static_cast<int>(code), reply.c_str()));
                // For a rejected post report alone decides about the message; the flag bit is not
                // asked.
                if (report != 0)
                    ReportNUFError(__FILE__, __LINE__, static_cast<std::uint32_t>(E_FAIL),
                                   IDS_SERVER_REJECTED, reply);
                break;
        }

        std::string raw;
        // This also runs after a repeat, but on the request of this level. Repeats get null for
        // lines, so the caller's list holds the headers of the first reply, such as the 302, and
        // not those of the final one.
        if (request->QueryRawHeaders(raw)) {
            if (lines != nullptr) *lines = SplitHeaderLines(raw);
            LOG_WRITE(MaskHeaderSecrets(raw));
        }
        return result;
    } catch (HRESULT hr) {
        return hr;
    } catch (const port::InetException& error) {
        LOG_WRITE(port::Format("%s\n", GetWinInetErrorText(static_cast<int>(error.Code())).c_str()));
        return KX_E_TRANSPORT;
    } catch (...) {
        return E_FAIL;
    }
}

// A new, prepared parser document with the reply bytes loaded: the parser
// honours the encoding they declare. S_FALSE when they are not well-formed.
HRESULT ParseReply(const std::string& bytes, port::ComPtr<port::XmlDocument>* out) {
    port::ComPtr<port::XmlDocument> document;
    HRESULT hr = CoCreateCOMObject(document, GetXmlParserList());
    if (FAILED(hr)) return hr;
    try {
        PrepareDocument(document.Get(), nullptr);
    } catch (CException* error) {
        // These exceptions are thrown by pointer and must be released with Delete; catch (...)
        // alone would leak the object.
        error->Delete();
        return E_FAIL;
    }
    bool successful = false;
    hr = document->LoadBytes(bytes.data(), bytes.size(), successful);
    // Both the call and the parse must succeed. Malformed text in a call that worked gives
    // S_FALSE, which FAILED does not detect, so callers of LoadXML and SendXML must compare with
    // S_OK. The caller's document is untouched until this point.
    if (hr == S_OK && successful) {
        *out = document;
        return S_OK;
    }
    return hr == S_OK ? S_FALSE : hr;
}

// Both bounds are WM_PAINT, so the range covers painting only; LoadXML and SendXML run this before
// their transfer starts.
void PumpPaintMessages() { PumpMessages(WM_PAINT, WM_PAINT); }

}  // namespace

HRESULT LoadXML(CKxHttpFile& file, const std::string& url, port::ComPtr<port::XmlDocument>* document,
                std::uint32_t flags) {
    if (url.empty() || document == nullptr) return E_INVALIDARG;
    try {
        LOG_WRITE(port::Format("LoadXML:\n\tURL: %s\n", MaskUrlPassword(url).c_str()));
        PumpPaintMessages();
        std::string bytes;
        const HRESULT hr = ReadBytes(file, url, bytes, flags, 0);
        // Transfer errors keep their own code, so KX_E_TRANSPORT stays distinct from the S_FALSE
        // of a reply that does not parse.
        if (FAILED(hr)) return hr;
        return ParseReply(bytes, document);
    } catch (CException* error) {
        error->Delete();
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT SendXML(CKxHttpFile& file, const std::string& url, port::XmlDocument* request,
                port::ComPtr<port::XmlDocument>* reply) {
    if (url.empty() || request == nullptr || reply == nullptr) return E_INVALIDARG;
    try {
        LOG_WRITE(port::Format("SendXML:\n\tURL: %s\n", MaskUrlPassword(url).c_str()));
        PumpPaintMessages();
        std::string text;
        if (request->GetXml(text) != S_OK) return E_FAIL;
        LOG_WRITE(text);
        // WriteText needs a target for the converted text, but only replyBytes is parsed.
        std::string replyText, replyBytes;
        // Every failing code becomes E_FAIL here, so unlike with LoadXML the caller cannot tell an
        // offline machine from a rejected post.
        if (FAILED(WriteText(file, url, text, replyText, &replyBytes, 0, nullptr, kRequestCheckConnectivity, 0)))
            return E_FAIL;
        LOG_WRITE(replyBytes);
        return ParseReply(replyBytes, reply);
    } catch (CException* error) {
        error->Delete();
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ReadString(CKxHttpFile& file, const std::string& url, std::string& text, int appendLineFeed,
                   std::uint32_t flags) {
    std::string bytes;
    const HRESULT hr = ReadBytes(file, url, bytes, flags, 0);
    if (hr != S_OK) return hr;
    // Converting and appending can run out of memory outside the handlers of ReadBytes, so they
    // need their own. text keeps its old content when the transfer fails.
    try {
        text = ReplyText(bytes);
        if (appendLineFeed != 0) text += "\n";
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT WriteString(CKxHttpFile& file, const std::string& url, const std::string& body,
                    std::string& reply, int report, std::vector<std::string>* lines,
                    std::uint32_t flags) {
    return WriteText(file, url, body, reply, nullptr, report, lines, flags, 0);
}
