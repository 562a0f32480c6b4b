// The title of an HTML page, read with libxml2's HTML parser (lenient, never
// reaching the network, no output on faulty markup). Used by the browser to
// show a page's title. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace port {

// The text of the first <title> element, white space runs collapsed to one
// space and trimmed. `encoding` (may be empty) is the charset the reply's
// headers named; else the page's own meta charset decides. False when the
// page has no title element (title then empty).
bool ReadHtmlTitle(std::string_view html, std::string& title, const std::string& encoding = {});

}  // namespace port
