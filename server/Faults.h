// Faults the emulator can be told to show, one per API action (or "*" for
// every action), so clients meet what real servers do. A fault is set from a
// command-line text "ACTION:KEY=VALUE&KEY=VALUE" (values percent-decoded) or
// from the same keys in an admin request, and stays until cleared or until
// its "times" count is used up. The keys:
//   status=N        answer with HTTP status N
//   body=KIND       xml (a rejected rsp), html (an error page), text (plain
//                   text), notxml (a body that is not XML), empty
//   reject=TEXT     answer stat "fail" with TEXT as result
//   delay=MS        wait before answering
//   close-request=N read N bytes of the request body, then drop the connection
//   close-reply=N   send N bytes of the reply body, then drop the connection
//   redirect=CODE   301, 302, 303 or 307 ...
//   to=PATH|URL     ... to this target (default /api/redirected, same query)
//   location=WHERE  header: location, content-location or none
//   size=N          pad (or cut) the reply body to N bytes
//   times=N         apply to the next N requests only
// FaultTable is thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kvserver {

struct Fault {
    std::string action;
    int status = 0;
    std::string body;
    std::optional<std::string> reject;
    int delayMs = 0;
    int64_t closeRequestAfter = -1;
    int64_t closeReplyAfter = -1;
    int redirect = 0;
    std::string to;
    std::string location = "location";
    int64_t size = -1;
    int times = -1;

    // True when the fault answers instead of the action (nothing is done).
    bool ReplacesAnswer() const { return status != 0 || !body.empty() || reject || redirect != 0; }
    nlohmann::json ToJson() const;
};

// Builds a fault from its keys; throws ServerError naming the bad key.
Fault MakeFault(const std::string& action, const std::map<std::string, std::string>& keys);
// Parses "ACTION:KEY=VALUE&KEY=VALUE".
Fault ParseFault(const std::string& text);
std::string PercentDecode(const std::string& text);

class FaultTable {
public:
    void Set(const Fault& fault);
    // Clears the fault of one action, or all when action is empty.
    void Clear(const std::string& action);
    // The fault that applies to a request for action, counting one use.
    std::optional<Fault> Take(const std::string& action);
    nlohmann::json ToJson();

private:
    std::mutex mutex_;
    std::vector<Fault> faults_;
};

}  // namespace kvserver
