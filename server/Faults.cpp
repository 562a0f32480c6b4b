/*
 * Turns fault descriptions into checked Fault values and keeps the active ones in a table.
 * Command-line text goes through ParseFault, which splits and decodes it, and then through
 * MakeFault, which validates the keys. The table holds at most one fault per action: Set replaces,
 * and Take hands out a copy and counts down its uses. Both run under the same mutex, so a limited
 * fault is not handed out more often than its count.
 */
#include "server/Faults.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "server/ServerError.h"

namespace kvserver {
namespace {

const char* const kActions[] = {"version", "login", "logout", "categories.list", "asset.create", "upload", "*"};

// The whole value must be a number: "12x" leaves end at the x and is refused. The empty check is
// needed because strtoll reads "" as 0 with end already at the terminator. Overflow is caught
// through errno, since the clamped result could equal a limit of INT64_MAX.
int64_t Number(const std::string& key, const std::string& value, int64_t low, int64_t high) {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno == ERANGE || n < low || n > high)
        throw ServerError("fault key " + key + ": \"" + value + "\" is not a number from " + std::to_string(low) +
                          " to " + std::to_string(high));
    return n;
}

}  // namespace

// "%41" becomes "A" and "+" becomes a space. A percent sign without two hex digits after it, as in
// "50%" or "%4", is kept as it stands rather than refused.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Fault MakeFault(const std::string& action, const std::map<std::string, std::string>& keys) {
    if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions))
        throw ServerError("unknown action for a fault: \"" + action + "\"");
    Fault f;
    f.action = action;
    for (const auto& [key, value] : keys) {
        if (key == "status") {
            f.status = static_cast<int>(Number(key, value, 100, 599));
        } else if (key == "body") {
            if (value != "xml" && value != "html" && value != "text" && value != "notxml" && value != "empty")
                throw ServerError("fault key body: \"" + value + "\" is not xml, html, text, notxml or empty");
            f.body = value;
        } else if (key == "reject") {
            f.reject = value;
        } else if (key == "delay") {
            f.delayMs = static_cast<int>(Number(key, value, 0, 600000));
        } else if (key == "close-request") {
            f.closeRequestAfter = Number(key, value, 0, INT64_MAX);
        } else if (key == "close-reply") {
            f.closeReplyAfter = Number(key, value, 0, INT64_MAX);
        } else if (key == "redirect") {
            f.redirect = static_cast<int>(Number(key, value, 301, 307));
            // 304 to 306 pass the range above, so the exact codes are checked here.
            if (f.redirect != 301 && f.redirect != 302 && f.redirect != 303 && f.redirect != 307)
                throw ServerError("fault key redirect: only 301, 302, 303 and 307");
        } else if (key == "to") {
            f.to = value;
        } else if (key == "location") {
            if (value != "location" && value != "content-location" && value != "none")
                throw ServerError("fault key location: \"" + value + "\" is not location, content-location or none");
            f.location = value;
        } else if (key == "size") {
            f.size = Number(key, value, 0, INT64_MAX);
        } else if (key == "times") {
            f.times = static_cast<int>(Number(key, value, 1, 1000000));
        } else if (key != "action") {
            throw ServerError("unknown fault key \"" + key + "\"");
        }
    }
    if (f.redirect != 0 && (f.status != 0 || !f.body.empty() || f.reject))
        throw ServerError("a redirect fault cannot also set status, body or reject");
    // These two keys have no effect of their own: action, times and status leave 3 - 1 - 1 = 1,
    // while times alone leaves 0 and is refused.
    size_t effects = keys.size() - keys.count("action") - keys.count("times");
    if (effects == 0)
        throw ServerError("a fault needs at least one key besides times");
    return f;
}

Fault ParseFault(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) throw ServerError("a fault is ACTION:KEY=VALUE[&KEY=VALUE...], not \"" + text + "\"");
    std::map<std::string, std::string> keys;
    std::string rest = text.substr(colon + 1);
    size_t start = 0;
    while (start < rest.size()) {
        size_t amp = rest.find('&', start);
        if (amp == std::string::npos) amp = rest.size();
        std::string pair = rest.substr(start, amp - start);
        size_t eq = pair.find('=');
        if (eq == std::string::npos) throw ServerError("fault key without a value: \"" + pair + "\"");
        // Decoding comes after splitting, so a value can carry "&" as %26 without ending the pair.
        // The first "=" separates key from value and later ones belong to the value. A repeated
        // key keeps its last value.
        keys[PercentDecode(pair.substr(0, eq))] = PercentDecode(pair.substr(eq + 1));
        start = amp + 1;
    }
    return MakeFault(text.substr(0, colon), keys);
}

// Leaves out what is unset. Byte counts use -1 for that because 0 is a meaningful setting, and
// reject is an optional so that an empty text still counts as set.
nlohmann::json Fault::ToJson() const {
    nlohmann::json j = {{"action", action}};
    if (status) j["status"] = status;
    if (!body.empty()) j["body"] = body;
    if (reject) j["reject"] = *reject;
    if (delayMs) j["delay"] = delayMs;
    if (closeRequestAfter >= 0) j["close-request"] = closeRequestAfter;
    if (closeReplyAfter >= 0) j["close-reply"] = closeReplyAfter;
    if (redirect) {
        j["redirect"] = redirect;
        j["to"] = to;
        j["location"] = location;
    }
    if (size >= 0) j["size"] = size;
    if (times >= 0) j["times"] = times;
    return j;
}

void FaultTable::Set(const Fault& fault) {
    std::lock_guard lock(mutex_);
    // Without this, Take would go on finding the older fault for the action first.
    std::erase_if(faults_, [&](const Fault& f) { return f.action == fault.action; });
    faults_.push_back(fault);
}

void FaultTable::Clear(const std::string& action) {
    std::lock_guard lock(mutex_);
    if (action.empty())
        faults_.clear();
    else
        std::erase_if(faults_, [&](const Fault& f) { return f.action == action; });
}

std::optional<Fault> FaultTable::Take(const std::string& action) {
    std::lock_guard lock(mutex_);
    // An action's own fault wins over "*", and the wildcard's count is then left untouched.
    auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) { return f.action == action; });
    if (it == faults_.end())
        it = std::find_if(faults_.begin(), faults_.end(), [](const Fault& f) { return f.action == "*"; });
    if (it == faults_.end()) return std::nullopt;
    // Copied first, because the erase below invalidates the iterator. With times=2 the first call
    // leaves 1, and the second reaches 0 and removes the entry; -1 is not counted down, so such a
    // fault stays until cleared or replaced.
    Fault taken = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return taken;
}

nlohmann::json FaultTable::ToJson() {
    std::lock_guard lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : faults_) list.push_back(f.ToJson());
    return list;
}

}  // namespace kvserver
