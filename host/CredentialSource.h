// Where the host's login dialog gets the user's name and password: from the
// command line and the environment (for scripts: --user, --password-file,
// KLIPVAART_USER, KLIPVAART_PASSWORD), else by asking on the terminal. The
// scripted pair is offered once: when the plug-in asks again, the service
// has rejected it, and the host asks on the terminal or gives up instead of
// repeating a login that cannot succeed. The password is never shown.
#pragma once

#include <optional>
#include <string>

#include "Console.h"
#include "Terminal.h"

namespace host {

// What the plug-in tells the user about the login it asks for.
struct LoginRequest {
    std::string service;
    std::string signupUrl;
    std::string forgotPasswordUrl;
    std::string note;
    std::string userName;  // pre-filled, may be empty
};

struct ScriptedCredentials {
    std::optional<std::string> userName;
    std::optional<std::string> password;
};

// The first line of a password file, without its line break. False (with
// error set) when the file cannot be read. A file that others can read is
// used but earns a warning.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error,
                      std::string& warning);

class CredentialSource {
public:
    // terminal may be null (no questions asked); neither is owned.
    CredentialSource(ScriptedCredentials scripted, Terminal* terminal, Console& console);
    ~CredentialSource();
    CredentialSource(const CredentialSource&) = delete;
    CredentialSource& operator=(const CredentialSource&) = delete;

    // True with a non-empty user name and password; false when the user
    // cancelled or nothing can be asked.
    bool Acquire(const LoginRequest& request, std::string& userName, std::string& password);

    int Requests() const { return requests_; }

private:
    bool AskTerminal(const LoginRequest& request, const std::string& suggestedUser,
                     std::string& userName, std::string& password);

    ScriptedCredentials scripted_;
    Terminal* terminal_;
    Console& console_;
    bool scriptedOffered_ = false;
    int requests_ = 0;
};

}  // namespace host
