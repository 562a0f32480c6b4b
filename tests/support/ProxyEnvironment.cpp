/*
 * Saves each proxy variable, replaces or unsets it, and puts the old state back on destruction;
 * nested objects must therefore end in reverse order.
 */
#include "ProxyEnvironment.h"

#include <cstdlib>

namespace kxtest {

ProxyEnvironment::ProxyEnvironment(const std::string& httpProxy, const std::string& httpsProxy,
                                   const std::string& noProxy) {
    // A null pointer marks variables that are unset whatever the caller passes.
    const std::pair<const char*, const std::string*> values[] = {
        {"http_proxy", &httpProxy}, {"HTTP_PROXY", &httpProxy},   {"https_proxy", &httpsProxy},
        {"HTTPS_PROXY", &httpsProxy}, {"all_proxy", nullptr},     {"ALL_PROXY", nullptr},
        {"no_proxy", &noProxy},     {"NO_PROXY", &noProxy}};
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        // The flag separates a variable that was unset from one set to an empty string, so each is
        // restored as it was.
        saved_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
        if (value != nullptr && !value->empty()) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
}

ProxyEnvironment::~ProxyEnvironment() {
    for (const auto& [name, old] : saved_) {
        if (old.first) {
            setenv(name.c_str(), old.second.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

}  // namespace kxtest
