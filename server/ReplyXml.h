// The XML answers of the service's API: a root rsp with the attribute stat
// ("ok" or "fail"), the echoed action name in method and one result text,
// optionally followed by the category list. Pure functions, thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvserver {

// Escapes text for XML element content and attribute values.
std::string EscapeXml(const std::string& text);
// Escapes text for HTML pages (same rules).
inline std::string EscapeHtml(const std::string& text) { return EscapeXml(text); }

std::string OkReply(const std::string& method, const std::string& result);
std::string FailReply(const std::string& method, const std::string& reason);
std::string CategoriesReply(const std::vector<std::pair<int, std::string>>& categories);

}  // namespace kvserver
