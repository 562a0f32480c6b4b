// The one translation of libxml2's error numbers into this layer's terms:
// the result of a load and the error code of XmlParseError.
#pragma once

#include "port/com/HResult.h"

namespace port {

// Parse error codes are kXmlParseErrorBase plus the parser's error number
// (its xmlParserErrors value, at most 0xFFF), so the code names the exact
// fault and stays in one recognisable range.
inline constexpr long kXmlParseErrorBase = 0xC00CE000L;

struct XmlErrorTranslation {
    HRESULT loadResult;  // S_FALSE for faults of the text, else a failure
    long errorCode;      // for XmlParseError::errorCode
};

XmlErrorTranslation TranslateXmlError(int parserErrorNumber);

}  // namespace port
