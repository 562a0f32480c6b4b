// Sets the proxy environment variables (http_proxy, https_proxy, all_proxy,
// no_proxy and their upper-case forms) for a scope and restores them at its
// end. The default clears every proxy, so loopback tests never go through a
// proxy configured on the machine. Not thread-safe (the environment is not).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kxtest {

class ProxyEnvironment {
public:
    // Empty values are unset.
    explicit ProxyEnvironment(const std::string& httpProxy = {}, const std::string& httpsProxy = {},
                              const std::string& noProxy = {});
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace kxtest
