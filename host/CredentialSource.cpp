/*
 * Acquire hands out the scripted pair on its first call if both halves are non-empty, and
 * otherwise goes to AskTerminal, which fills the caller's strings with the answers.
 * scriptedOffered_ links the calls: once it is set, a further call counts as a rejection and is
 * reported on the console before the user is asked. Without a terminal such a call fails.
 * ReadPasswordFile uses none of this state.
 */
#include "CredentialSource.h"

#include <sys/stat.h>

#include <fstream>
#include <utility>

#include "HostText.h"

namespace host {

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error,
                      std::string& warning) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the password file " + path;
        return false;
    }
    // An empty file sets failbit but not badbit, so it passes the test below and gives an empty
    // password with a true result. Acquire treats an empty scripted password as none.
    std::getline(file, password);
    if (file.bad()) {
        error = "cannot read the password file " + path;
        WipeString(password);
        return false;
    }
    // getline removes only the LF, so a file with CR LF line ends would otherwise give a password
    // with a stray CR.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0)
        warning = "the password file " + path + " can be read by other users (chmod 600 it)";
    return true;
}

CredentialSource::CredentialSource(ScriptedCredentials scripted, Terminal* terminal, Console& console)
    : scripted_(std::move(scripted)), terminal_(terminal), console_(console) {}

CredentialSource::~CredentialSource() {
    if (scripted_.password) WipeString(*scripted_.password);
}

bool CredentialSource::Acquire(const LoginRequest& request, std::string& userName, std::string& password) {
    ++requests_;
    // Half a pair is never offered: with a name but no password, the name only becomes the
    // suggestion in the terminal prompt, ahead of the one in the request.
    const bool scriptedComplete = scripted_.userName && !scripted_.userName->empty() && scripted_.password &&
                                  !scripted_.password->empty();
    if (scriptedComplete && !scriptedOffered_) {
        scriptedOffered_ = true;
        userName = *scripted_.userName;
        password = *scripted_.password;
        return true;
    }
    std::string suggested = request.userName;
    if (scripted_.userName && !scripted_.userName->empty()) suggested = *scripted_.userName;
    // The flag is set only when a scripted name exists, so the name can be dereferenced here
    // without another test.
    if (scriptedOffered_)
        console_.WriteLine(request.service + " did not accept the login of " + *scripted_.userName + ".");
    if (!terminal_) {
        if (!scriptedOffered_)
            console_.WriteLine("calyra-upload: " + request.service +
                               " needs a login: give --user and --password-file (or KLIPVAART_USER and "
                               "KLIPVAART_PASSWORD), or run on a terminal");
        return false;
    }
    return AskTerminal(request, suggested, userName, password);
}

bool CredentialSource::AskTerminal(const LoginRequest& request, const std::string& suggestedUser,
                                   std::string& userName, std::string& password) {
    console_.WriteLine("Log in to " + (request.service.empty() ? std::string("the service") : request.service) +
                       " (an empty answer cancels).");
    if (!request.note.empty()) console_.WriteLine(request.note);
    if (!request.signupUrl.empty()) console_.WriteLine("No account yet? " + request.signupUrl);
    if (!request.forgotPasswordUrl.empty()) console_.WriteLine("Forgot your password? " + request.forgotPasswordUrl);

    std::string line;
    const std::string prompt = suggestedUser.empty() ? "User name: " : "User name [" + suggestedUser + "]: ";
    if (!terminal_->ReadLine(prompt, line, true)) return false;
    // With the suggestion "demo" an empty answer logs in as demo; without a suggestion it leaves
    // userName empty and cancels.
    userName = line.empty() ? suggestedUser : line;
    if (userName.empty()) return false;

    if (!terminal_->ReadLine("Password: ", line, false) || line.empty()) {
        WipeString(line);
        return false;
    }
    password = std::move(line);
    return true;
}

}  // namespace host
