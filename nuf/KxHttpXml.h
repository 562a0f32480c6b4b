// Text and XML exchange of CKxHttpFile with a web service, as free functions
// on the client object: ReadString (GET, reply as text), LoadXML (GET, reply
// parsed), WriteString (POST of a text body, reply as text) and SendXML (an
// XML document posted, reply parsed).
//
// Each call opens its own session, connection and request on the calling
// (UI) thread and closes them before it returns; window messages are
// dispatched meanwhile. The calls never throw: every failure is an HRESULT
// (request flags and result codes in KxHttpRequest.h). Every URL written to
// the log has its password masked; the request carries it unchanged.
//
// Reply text is converted from the ANSI code page. Parsed replies are parsed
// from the reply's bytes, so that the parser honours the encoding the reply
// declares (UTF-8 when it declares none), whatever the ANSI code page is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/com/HResult.h"
#include "port/com/Unknown.h"
#include "port/xml/XmlDom.h"

class CKxHttpFile;

// GET of url; text = the reply body (plus "\n" when appendLineFeed is not 0).
// E_FAIL for an empty URL, a status of 400 or more or an unanswered 407;
// KX_E_TRANSPORT when offline or the internet layer failed (time-out,
// dropped connection ...); KX_E_REPLY_TOO_LARGE past "MaxReplySize".
HRESULT ReadString(CKxHttpFile& file, const std::string& url, std::string& text, int appendLineFeed,
                   std::uint32_t flags);

// ReadString, then the reply parsed into a new document of the parser the
// setting "xmlname_domdoc" names. E_INVALIDARG for an empty URL or no
// document; ReadString's failures; S_FALSE when the reply is not
// well-formed XML. *document is set only on success.
HRESULT LoadXML(CKxHttpFile& file, const std::string& url, port::ComPtr<port::XmlDocument>* document,
                std::uint32_t flags);

// POST of body (UTF-8) to url; reply = the reply body. S_OK only for status
// 200; redirects (301, 302, 303, 307) post the body again to the new
// location; E_FAIL for any other status (logged as "HTTP_STATUS: ...").
// report: the offline message may show (with flag bit 0). lines (may be
// null) receives the reply's header lines.
HRESULT WriteString(CKxHttpFile& file, const std::string& url, const std::string& body,
                    std::string& reply, int report, std::vector<std::string>* lines,
                    std::uint32_t flags);

// The XML text of request posted with WriteString (connectivity checked, no
// report), the reply parsed as LoadXML does. E_INVALIDARG for an empty URL,
// no request or no reply; E_FAIL when the request cannot be written or the
// post fails; S_FALSE when the reply is not well-formed XML.
HRESULT SendXML(CKxHttpFile& file, const std::string& url, port::XmlDocument* request,
                port::ComPtr<port::XmlDocument>* reply);
