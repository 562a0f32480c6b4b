// The one exception type of the service emulator, and the one place where
// operating-system error numbers become text. Handlers catch ServerError at
// their boundary and answer the client; main() reports it and exits.
#pragma once

#include <stdexcept>
#include <string>

namespace kvserver {

class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ServerError "what: <strerror of err>".
[[noreturn]] void ThrowErrno(const std::string& what, int err);

}  // namespace kvserver
