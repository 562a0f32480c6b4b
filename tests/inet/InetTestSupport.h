// Helpers shared by the internet layer's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/ProxyEnvironment.h"
#include "port/inet/Inet.h"

namespace inettest {

// Short time-outs so failing cases end quickly.
inline port::InetSessionOptions FastOptions() {
    port::InetSessionOptions options;
    options.connectTimeoutMs = 2000;
    options.connectRetries = 1;
    options.receiveTimeoutMs = 5000;
    options.sendTimeoutMs = 5000;
    return options;
}

// Reads the whole reply body.
inline std::string ReadAll(port::InetRequest& request, std::size_t block = 4096) {
    std::string body, buffer(block, '\0');
    while (std::size_t n = request.Read(buffer.data(), buffer.size())) body.append(buffer.data(), n);
    return body;
}

// The internet error number a call throws, 0 when it does not throw.
template <class Call>
std::uint32_t ErrorOf(Call call) {
    try {
        call();
    } catch (const port::InetException& e) {
        return e.Code();
    }
    return 0;
}

}  // namespace inettest
