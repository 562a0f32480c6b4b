/*
 * Turns an HTTP request into the record kept in the log, hiding secrets before anything is stored.
 * DescribeRequest copies the request's basic data, sends the raw query through MaskQuery and masks
 * or skips headers by name.
 */
#include "server/RequestLog.h"

#include <httplib.h>

#include <strings.h>

#include "server/Faults.h"

namespace kvserver {
namespace {

const char kMask[] = "***";

// HTTP header names ignore letter case, so the comparison does too.
bool IsSecretHeader(const std::string& name) {
    return strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "Proxy-Authorization") == 0 ||
           strcasecmp(name.c_str(), "Cookie") == 0;
}

// Headers the HTTP library adds to requests itself.
bool IsLibraryHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

// "a=1&password=x&b" becomes "a=1&password=***&b". Names are compared after decoding, but the
// output keeps them as received; a pair without "=" has no value to hide.
std::string MaskQuery(const std::string& query) {
    std::string out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(start, amp - start);
        size_t eq = pair.find('=');
        std::string name = PercentDecode(pair.substr(0, eq));
        if (eq != std::string::npos && strcasecmp(name.c_str(), "password") == 0) pair = pair.substr(0, eq + 1) + kMask;
        out += pair;
        if (amp < query.size()) out += '&';
        start = amp + 1;
    }
    return out;
}

// Leaves id and status at 0.
RequestRecord DescribeRequest(const httplib::Request& req) {
    RequestRecord r;
    r.time = NowMs();
    r.remote = req.remote_addr + ":" + std::to_string(req.remote_port);
    r.method = req.method;
    r.path = req.path;
    size_t question = req.target.find('?');
    if (question != std::string::npos) r.query = MaskQuery(req.target.substr(question + 1));
    for (const auto& [name, value] : req.headers) {
        if (IsLibraryHeader(name)) continue;
        // The conditional yields a temporary string, which the reference keeps alive for the loop
        // body.
        const std::string& shown = IsSecretHeader(name) ? std::string(kMask) : value;
        // A repeated header is joined into one value with ", ", so no occurrence is lost.
        if (r.headers.contains(name))
            r.headers[name] = r.headers[name].get<std::string>() + ", " + shown;
        else
            r.headers[name] = shown;
    }
    return r;
}

}  // namespace kvserver
