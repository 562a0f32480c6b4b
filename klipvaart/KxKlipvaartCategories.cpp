// The category list: fetched from the service when the host asks for the
// community data block, copied into the block's table and kept as a map for
// checking an upload's category.
#include <charconv>
#include <climits>
#include <cstdlib>

#include "basic_log/BasicLog.h"
#include "calyranuf/Community.h"
#include "klipvaart/KxKlipvaart.h"
#include "nuf/KxGlobal.h"
#include "nuf/KxHttpRequest.h"
#include "nuf/KxHttpXml.h"
#include "nuf/xmlhelper.h"
#include "port/text/Text.h"

namespace {

// A version text read as a number the way "%f" scans it, independent of the
// process's locale: leading white space, an optional sign, then the longest
// decimal number; 0 when the text does not start with one.
double VersionNumber(const std::string& text) {
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    while (begin < end && (*begin == ' ' || (*begin >= '\t' && *begin <= '\r'))) ++begin;
    if (begin < end && *begin == '+') ++begin;
    double value = 0;
    if (std::from_chars(begin, end, value, std::chars_format::general).ec != std::errc()) return 0;
    return value;
}

// The id text converted like the C library's decimal text-to-long with a
// 32-bit long: digits up to the first other character, held to the range.
std::int32_t CategoryId(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

std::string Trimmed(const std::string& text) {
    constexpr const char* kSpace = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

bool CKxKlipvaart::FetchCategories(IUnknown* host) {
    if ((flags_ & KX_COMMUNITY_NO_CATEGORIES) != 0) return true;
    // Without a host there is nobody to log in for: nothing is sent.
    if (host == nullptr) return false;

    std::string session;
    std::string version;
    char16_t ownVersion[kCommunityVersionUnits] = {};
    GetVersion(ownVersion, kCommunityVersionUnits);
    const double required = VersionNumber(port::FromFixed(ownVersion, kCommunityVersionUnits));
    if (RequestVersion(version) && !version.empty() && VersionNumber(version) >= required) {
        if (Login(host, session) && !session.empty()) {
            ResetTransfer();
            port::ComPtr<port::XmlDocument> document;
            std::string result;
            if (SUCCEEDED(LoadXML(*this, BuildApiUrl("categories.list", {{}, {}, session, {}}), &document,
                                  kRequestCheckConnectivity | kRequestReport)) &&
                document && CheckReply(document.Get(), result, "categories.list", kApiError, true)) {
                port::ComPtr<port::XmlNodeList> nodes;
                if (SUCCEEDED(document->SelectNodes("rsp/categories/category", nodes)) && nodes) {
                    categories_.clear();
                    std::size_t stored = 0;
                    for (long i = 0; stored < kCategoryCount; ++i) {
                        port::ComPtr<port::XmlNode> node;
                        if (nodes->Item(i, node) != S_OK || !node) break;
                        const std::string title = Trimmed(GetNodeValueText(node.Get(), ""));
                        const std::string idText = SelectNodeText(node.Get(), "@id", "");
                        if (title.empty() || idText.empty()) continue;
                        CategoryEntry& entry = data_.categories[stored++];
                        port::CopyToFixed(title, entry.title, sizeof entry.title);
                        entry.id = CategoryId(idText);
                        categories_[static_cast<std::uint32_t>(entry.id)] = title;
                    }
                    // Entries of an earlier, longer list would name categories
                    // the map no longer knows: they are cleared.
                    for (std::size_t i = stored; i < kCategoryCount; ++i) {
                        CategoryEntry& entry = data_.categories[i];
                        port::CopyToFixed("", entry.title, sizeof entry.title);
                        entry.id = 0;
                    }
                    Printf(g_pBasicLog, LOG_INFO, "categories.list: %u categories",
                           static_cast<unsigned>(stored));
                }
            }
        }
    } else {
        Printf(g_pBasicLog, LOG_INFO, "Categories not fetched: service version '%s', plug-in version %s",
               version.c_str(), kProtocolVersion);
    }
    const bool loggedOut = Logout(session);
    return loggedOut && !categories_.empty();
}
