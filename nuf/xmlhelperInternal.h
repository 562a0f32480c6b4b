// Shared pieces of the XML helpers' sources.
#pragma once

#include <string>
#include <string_view>

#include "port/com/HResult.h"

namespace xmlhelper_detail {

// Throws a CKxNUFException (with new) carrying the position, hr and IDS_XML_ERROR.
[[noreturn]] void ThrowXmlError(const char* file, int line, HRESULT hr);
// text without leading and trailing white space.
std::string TrimWhiteSpace(std::string_view text);

}  // namespace xmlhelper_detail
