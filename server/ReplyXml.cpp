/*
 * Builds the API's XML answers as strings. The public reply functions choose the stat value and
 * pass their texts to Reply, which escapes method and result and sets the shared frame around
 * them.
 */
#include "server/ReplyXml.h"

namespace kvserver {
namespace {

// Inserts stat and extra unescaped: extra has to be finished markup, with its own texts already
// escaped, as CategoriesReply does.
std::string Reply(const std::string& stat, const std::string& method, const std::string& result,
                  const std::string& extra) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rsp stat=\"" + stat + "\">\n\t<method>" +
           EscapeXml(method) + "</method>\n\t<result>" + EscapeXml(result) + "</result>\n" + extra + "</rsp>\n";
}

}  // namespace

// Works in one pass, so the ampersands it adds are not escaped again: a<b becomes a&lt;b. Text
// that is already escaped would be escaped twice. Bytes of multi-byte UTF-8 characters pass
// unchanged.
std::string EscapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters other than tab and line breaks cannot
                // appear in XML 1.0 at all.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += '?';
                else
                    out += c;
        }
    }
    return out;
}

std::string OkReply(const std::string& method, const std::string& result) { return Reply("ok", method, result, ""); }

std::string FailReply(const std::string& method, const std::string& reason) {
    return Reply("fail", method, reason, "");
}

// The result text is the number of categories; an empty list gives "0" and an empty categories
// element.
std::string CategoriesReply(const std::vector<std::pair<int, std::string>>& categories) {
    std::string list = "\t<categories>\n";
    for (const auto& [id, title] : categories)
        list += "\t\t<category id=\"" + std::to_string(id) + "\">" + EscapeXml(title) + "</category>\n";
    list += "\t</categories>\n";
    return Reply("ok", "categories.list", std::to_string(categories.size()), list);
}

}  // namespace kvserver
