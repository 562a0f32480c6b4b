// Internet error numbers, their English texts and the exception that carries
// one out of a transfer call. Transfer calls of Session, Connection and
// Request (send, upload, read, open) throw InetException; queries return
// false instead. Thread-safe.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace port {

#define KX_INET_ERROR(name, value, text) inline constexpr std::uint32_t name = value;
#include "port/inet/InetErrorList.h"
#undef KX_INET_ERROR

// The English text of an internet error number; empty for unknown numbers.
std::string InetErrorText(std::uint32_t error);
// The symbolic name ("ERROR_INTERNET_TIMEOUT"); empty for unknown numbers.
std::string InetErrorName(std::uint32_t error);

// A failed transfer call: Code() is one of the numbers above, what() its text
// followed by the detail of the underlying library, when there is one.
class InetException : public std::runtime_error {
public:
    explicit InetException(std::uint32_t code, const std::string& detail = {});
    std::uint32_t Code() const { return code_; }
    const std::string& Detail() const { return detail_; }

private:
    std::uint32_t code_;
    std::string detail_;
};

}  // namespace port
