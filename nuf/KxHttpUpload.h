// File upload of CKxHttpFile, as free functions on the client object: one
// local file sent with PUT or POST, raw (the file bytes are the body, after
// BodyPrefix) or as multipart/form-data with one part "userfile" that
// carries the file; progress goes to the client's NotifyUploadStatus, whose
// negative result cancels the transfer; the reply comes back as bytes
// (UploadFile) or as a parsed document (Upload).
//
// The file is streamed in blocks of "BufferSize" bytes and never held in
// memory; a file that shrinks, grows or fails to read while it is sent ends
// the upload with a failure before the body is complete, so the server never
// receives a short or mixed body as a whole one. Each call opens its own
// session, connection and request on the calling (UI) thread and closes them
// before it returns; window messages are dispatched meanwhile. The calls
// never throw.
//
// Results: S_OK; S_FALSE (1) for a time-out after every byte went out with
// kUploadTimeoutCountsAsSent; the cancelling notification's own result;
// 0x800C0000 + the internet error number when the internet layer failed
// (0x800C2EE2 for a server that stops answering within "TimeoutReceive");
// KX_E_TRANSPORT when the connectivity check says offline; E_FAIL for a
// missing, empty or unreadable file, nothing left after the resume offset,
// an error reply or a refused proxy; KX_E_REPLY_TOO_LARGE past "MaxReplySize".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "port/com/HResult.h"
#include "port/com/Unknown.h"
#include "port/xml/XmlDom.h"

class CKxHttpFile;

// Upload flag bits (the first two as for every request operation).
inline constexpr std::uint32_t kUploadReport = 0x1;              // offline message, error reply shown
inline constexpr std::uint32_t kUploadCheckConnectivity = 0x2;   // check connectivity first
inline constexpr std::uint32_t kUploadResolveRedirect = 0x4;     // resolve the URL's redirect first
inline constexpr std::uint32_t kUploadPut = 0x8;                 // PUT instead of POST
inline constexpr std::uint32_t kUploadResume = 0x10;             // start at CKxHttpFile::ResumeOffset
inline constexpr std::uint32_t kUploadTimeoutCountsAsSent = 0x20;  // time-out after the last byte: S_FALSE

// Sends the file at path to url and parses the reply into a new document of
// the parser the setting "xmlname_domdoc" names (*document set only then).
// multipart not 0: multipart/form-data with contentType and the client's
// Boundary in the Content-Type header; 0: raw body (contentType unused).
// E_FAIL for a null document pointer or a reply that is not XML.
HRESULT Upload(CKxHttpFile& file, const std::string& url, const std::string& path,
               port::ComPtr<port::XmlDocument>* document, int multipart, const std::string& contentType,
               std::uint32_t flags);

// The transfer of Upload: reply (may be null) receives the reply's bytes for
// a status of 200 or 201 and for an error reply (which also gives E_FAIL);
// it is left alone when no reply was read. Redirects (301, 302, 303, 307)
// and an answered proxy authentication repeat the upload, at most
// kMaxRequestRepeats times.
HRESULT UploadFile(CKxHttpFile& file, const std::string& url, const std::string& path, std::string* reply,
                   int multipart, const std::string& contentType, std::uint32_t flags);

// Adds text to the client's BodyPrefix (ignored when empty). withBoundary:
// a boundary line goes first ("--B\r\n" for an empty prefix, else
// "\r\n--B\r\n"); without it CR LF follows the text.
void AppendBodyPrefix(CKxHttpFile& file, const std::string& text, bool withBoundary);
// Adds text to the client's BodySuffix (ignored when empty), after
// "\r\n--B\r\n" when withBoundary.
void AppendBodySuffix(CKxHttpFile& file, const std::string& text, bool withBoundary);

// Shows an HTML error page that an upload received (reported uploads only),
// modal, in a page of width x height pixels. The browser dialog installs it;
// until then such a page is reported like any other error reply.
using KxHtmlReplyViewer = std::function<void(const std::string& html, int width, int height)>;
// Installs the viewer; returns the previous one.
KxHtmlReplyViewer SetHtmlReplyViewer(KxHtmlReplyViewer viewer);
