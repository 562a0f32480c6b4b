// Opening a web address in the user's browser: the shell's "open" verb.
// The real opener starts a program (xdg-open by default) with posix_spawnp,
// the address as one argument and never through a shell, waits a short while
// for its exit status and makes sure the child is reaped. Only http and https
// addresses are accepted; anything else is refused before a program runs.
//
// Callers use UrlOpener::Current(); tests install a RecordingUrlOpener with
// ScopedUrlOpener so that no browser is ever started. Call from one thread at
// a time (the UI thread); installing a replacement is not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace port {

enum class UrlOpenResult {
    kOpened,          // the program took the address (exit status 0, or still running)
    kNotWebUrl,       // not an http or https address: nothing was started
    kProgramMissing,  // the program could not be started (not found, not executable)
    kProgramFailed,   // the program ran and reported failure (exit status not 0, killed)
};

// "opened", "not a web address", ... for logs and messages.
const char* UrlOpenResultText(UrlOpenResult result);

// True for "http://host..." and "https://host..." (scheme in any case) with a
// non-empty host and no control characters or spaces anywhere.
bool IsWebUrl(std::string_view url);

class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Opens url with the desktop's handler for web addresses.
    virtual UrlOpenResult OpenWithDefault(const std::string& url) = 0;
    // Opens url with a given program: command[0] is looked up on PATH, a word
    // "%s" is replaced by url, else url is appended as the last argument.
    virtual UrlOpenResult OpenWith(const std::vector<std::string>& command,
                                   const std::string& url) = 0;

    // The real opener, using xdg-open.
    static UrlOpener& Default();
    // The opener in use: the installed replacement, else Default().
    static UrlOpener& Current();
};

// A real opener whose default program is `program` (a name looked up on PATH,
// or a path). It waits up to waitMs for the program's exit status; a program
// still running then counts as opened and is reaped in the background.
std::unique_ptr<UrlOpener> NewProcessUrlOpener(std::string program, int waitMs = 3000);

// The full path of an executable file found on PATH (or the name itself when it
// contains "/" and is executable); empty when there is none.
std::string FindProgramOnPath(const std::string& name);

// Installs a replacement for Current() for its lifetime; nests.
class ScopedUrlOpener {
public:
    explicit ScopedUrlOpener(UrlOpener& replacement);
    ~ScopedUrlOpener();
    ScopedUrlOpener(const ScopedUrlOpener&) = delete;
    ScopedUrlOpener& operator=(const ScopedUrlOpener&) = delete;

private:
    UrlOpener* previous_;
};

// Test double: records every request and answers from `respond` (by default
// kOpened for web addresses); refuses non-web addresses like the real one.
class RecordingUrlOpener : public UrlOpener {
public:
    struct Call {
        std::vector<std::string> command;  // empty for OpenWithDefault
        std::string url;
        UrlOpenResult result;
    };

    UrlOpenResult OpenWithDefault(const std::string& url) override;
    UrlOpenResult OpenWith(const std::vector<std::string>& command,
                           const std::string& url) override;

    std::vector<Call> calls;
    std::function<UrlOpenResult(const Call&)> respond;

private:
    UrlOpenResult Record(std::vector<std::string> command, const std::string& url);
};

}  // namespace port
