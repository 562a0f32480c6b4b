// Response header lines and redirect resolution for CKxHttpFile: finding a
// header's value in raw header lines, the redirect target of an answered
// request, the remote status of a URL (a GET whose body is not read), and
// where a URL redirects to.
//
// FindHeaderValue, SplitHeaderLines and GetRedirectLocation are pure and
// never fail. GetRemoteStatus and ResolveRedirect open their own session on
// the calling thread; they never throw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "port/com/HResult.h"

class CKxHttpFile;
struct KxFileStatus;

namespace port {
class InetRequest;
}

// Raw header lines (as a request reports them, CR LF separated) split at
// every CR or LF; empty pieces are dropped, each piece keeps its spaces.
std::vector<std::string> SplitHeaderLines(std::string_view raw);

// The value of the first line whose text before its first colon equals name
// (ASCII letter case ignored; the name is lower-cased, stripped of trailing
// colons and trimmed; the line's text is not trimmed), with leading colons
// and surrounding white space removed. Empty when no line matches.
std::string FindHeaderValue(const std::vector<std::string>& lines, std::string_view name);

// The "location" header of an answered request, else its
// "content-location"; empty when neither is there or the headers cannot be read.
std::string GetRedirectLocation(const port::InetRequest& request);

// A GET of url (http or https) whose body is not read. Fills status (full
// name = the request's object path, size = Content-Length when given) and,
// when lines is given, the reply's header lines. E_INVALIDARG for an empty
// URL or no status; E_FAIL when the server cannot be reached, the scheme is
// another, or the status is 400 or more. A 407 goes to AuthenticateProxy
// and repeats the call when that succeeds.
HRESULT GetRemoteStatus(CKxHttpFile& file, const std::string& url, KxFileStatus* status,
                        std::vector<std::string>* lines, std::uint32_t flags);

// Where url redirects to (its Location, else Content-Location), or url itself
// when it does not redirect or the server cannot be reached. Uses the file's
// transfer status as scratch and leaves it reset.
std::string ResolveRedirect(CKxHttpFile& file, const std::string& url);
