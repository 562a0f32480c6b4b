#include "server/ServerError.h"

#include <cstring>

namespace kvserver {

void ThrowErrno(const std::string& what, int err) {
    char buffer[256];
    // GNU strerror_r returns the text (which may not be in buffer).
    const char* text = strerror_r(err, buffer, sizeof buffer);
    throw ServerError(what + ": " + text);
}

}  // namespace kvserver
