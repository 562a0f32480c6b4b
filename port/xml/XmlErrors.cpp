#include "port/xml/XmlErrors.h"

#include <libxml/xmlerror.h>

namespace port {

XmlErrorTranslation TranslateXmlError(int parserErrorNumber) {
    if (parserErrorNumber == XML_ERR_OK) return {S_OK, 0};
    const long code = kXmlParseErrorBase + (parserErrorNumber & 0xFFF);
    if (parserErrorNumber == XML_ERR_NO_MEMORY) return {E_OUTOFMEMORY, code};
    // The I/O family: the input could not be read, which is not the text's fault.
    if (parserErrorNumber >= XML_IO_UNKNOWN && parserErrorNumber < XML_XINCLUDE_RECURSION)
        return {E_FAIL, code};
    return {S_FALSE, code};
}

}  // namespace port
