/*
 * Opens web addresses by starting an external program and reporting how that went. Both methods of
 * ProcessUrlOpener check the address, build an argument list and pass it to Spawn, which waits a
 * limited time for the program to end. A child that outlasts the wait is handed to the Reaper,
 * whose threads collect it later. UrlOpener::Current chooses between the default opener and a
 * replacement installed through g_current, such as one that records calls instead of starting
 * anything.
 */
#include "port/shell/UrlOpener.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace port {
namespace {

// Null means that the default opener is in use. The pointer does not own its target.
UrlOpener* g_current = nullptr;

// Children that were still running when the opener stopped waiting. Each gets
// a small thread that blocks in waitpid so that no zombie stays behind. When
// the library is unloaded the threads are cancelled (waitpid is a
// cancellation point) so that no code of ours runs after the unload.
class Reaper {
public:
    ~Reaper() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [thread, pid] : threads_) {
            pthread_cancel(thread);
            // Joining makes sure the thread has really ended before the library's code goes away.
            // Holding the mutex meanwhile cannot deadlock, as Wait does not take it.
            pthread_join(thread, nullptr);
            int status = 0;
            (void)waitpid(pid, &status, WNOHANG);
        }
    }

    void Adopt(pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Forget threads whose child has gone meanwhile.
        for (auto it = threads_.begin(); it != threads_.end();) {
            // Success means the thread has ended and has now been joined. Its handle must not be
            // used again, so the entry is erased at once; otherwise the destructor would cancel
            // and join it a second time.
            if (pthread_tryjoin_np(it->first, nullptr) == 0)
                it = threads_.erase(it);
            else
                ++it;
        }
        // The thread takes no signals meant for the host.
        sigset_t all, previous;
        sigfillset(&all);
        // A new thread inherits the signal mask of its creator. Blocking everything before
        // pthread_create leaves no moment in which the new thread could receive a signal; the
        // caller's own mask is put back right after.
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        pthread_t thread;
        const int rc = pthread_create(&thread, nullptr, &Reaper::Wait,
                                      reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (rc == 0) threads_.emplace_back(thread, pid);
    }

private:
    static void* Wait(void* arg) {
        // The pid travels inside the pointer value itself, so there is no allocation to free, even
        // when the thread is cancelled.
        const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(arg));
        int status = 0;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<std::pair<pthread_t, pid_t>> threads_;
};

Reaper& TheReaper() {
    // Built on first use, so a process whose children all end in time never creates it. Its
    // destructor runs at exit or when the library is unloaded.
    static Reaper reaper;
    return reaper;
}

// A child killed by a signal has no exit code and counts as failed, just like one with a nonzero
// code.
UrlOpenResult FromExitStatus(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return UrlOpenResult::kOpened;
    return UrlOpenResult::kProgramFailed;
}

// Starts argv (argv[0] looked up on PATH) with standard input from /dev/null
// and the usual signal dispositions, then waits for it as described above.
UrlOpenResult Spawn(const std::vector<std::string>& argv, int waitMs) {
    if (argv.empty()) return UrlOpenResult::kProgramMissing;
    // Resolved here rather than by posix_spawnp's own search, which would
    // also look in the current folder for an empty PATH entry.
    const std::string program = FindProgramOnPath(argv[0]);
    if (program.empty()) return UrlOpenResult::kProgramMissing;
    // The pointers refer to the strings in argv, which must stay unchanged until the spawn call
    // returns. The list has to end with a null pointer; the const_cast is there because
    // posix_spawnp takes char* const[].
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A child would otherwise inherit the host's blocked signals and keep ignoring those the host
    // ignores. The empty mask unblocks everything, and the signals in reset go back to their
    // default action.
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&reset, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    // Without these flags the mask and the default set stored above would have no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // The path found above contains a slash, so posix_spawnp does no search of its own. The
    // program still sees the name as the caller gave it in argv[0].
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return UrlOpenResult::kProgramMissing;

    // Uses the steady clock, so a change of the system time neither shortens nor stretches the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        // Polls without blocking and looks at the child before the deadline, so even a wait of 0
        // ms checks once. With 3000 ms, a program that exits with code 1 after one second gives
        // kProgramFailed; one still running after three counts as opened, whatever its later exit
        // code.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return FromExitStatus(status);
        if (r == -1) {
            if (errno == EINTR) continue;
            // ECHILD: the host ignores SIGCHLD, so the system reaped the child
            // and its status is gone. It was started; count it as opened.
            return UrlOpenResult::kOpened;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            TheReaper().Adopt(pid);
            return UrlOpenResult::kOpened;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class ProcessUrlOpener : public UrlOpener {
public:
    ProcessUrlOpener(std::string program, int waitMs)
        : program_(std::move(program)), waitMs_(waitMs) {}

    UrlOpenResult OpenWithDefault(const std::string& url) override {
        if (!IsWebUrl(url)) return UrlOpenResult::kNotWebUrl;
        // The address is an argument of its own and no shell is involved, so characters such as &
        // or ; in it have no special meaning.
        return Spawn({program_, url}, waitMs_);
    }

    UrlOpenResult OpenWith(const std::vector<std::string>& command,
                           const std::string& url) override {
        if (!IsWebUrl(url)) return UrlOpenResult::kNotWebUrl;
        if (command.empty()) return UrlOpenResult::kProgramMissing;
        std::vector<std::string> argv;
        bool placed = false;
        for (const auto& word : command) {
            std::string w;
            for (std::size_t i = 0; i < word.size(); ++i) {
                if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == 's') {
                    w += url;
                    placed = true;
                    ++i;
                } else {
                    w += word[i];
                }
            }
            argv.push_back(std::move(w));
        }
        // A command without a placeholder gets the address as its last argument.
        if (!placed) argv.push_back(url);
        return Spawn(argv, waitMs_);
    }

private:
    std::string program_;
    int waitMs_;
};

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // The check for a regular file matters because folders usually carry the execute permission
    // too. stat follows symbolic links, so a link to a program is accepted.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

const char* UrlOpenResultText(UrlOpenResult result) {
    switch (result) {
        case UrlOpenResult::kOpened:
            return "opened";
        case UrlOpenResult::kNotWebUrl:
            return "not an http or https address";
        case UrlOpenResult::kProgramMissing:
            return "program could not be started";
        case UrlOpenResult::kProgramFailed:
            return "program reported failure";
    }
    // Reached just for a value outside the enumeration; the switch has no default label, so
    // compilers can warn about a missing case.
    return "unknown";
}

bool IsWebUrl(std::string_view url) {
    std::size_t hostStart = 0;
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (startsWithNoCase("http://"))
        hostStart = 7;
    else if (startsWithNoCase("https://"))
        hostStart = 8;
    else
        return false;
    if (hostStart >= url.size()) return false;
    const char first = url[hostStart];
    if (first == '/' || first == '?' || first == '#') return false;
    for (const char c : url) {
        // Where char is signed, bytes from 0x80 up are negative and would fall under the 0x20
        // test. The cast keeps them apart from control characters and spaces, so UTF-8 text in an
        // address is accepted.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    return true;
}

std::string FindProgramOnPath(const std::string& name) {
    if (name.empty()) return {};
    // A name with a slash is taken as a path, absolute or relative to the current folder, and is
    // not looked up on PATH.
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    // The fixed list applies when PATH is unset. A PATH that is set but empty offers no folder, so
    // nothing is found.
    std::string_view list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = list.find(':');
        const std::string_view dir = list.substr(0, colon);
        // An empty entry would mean the current folder; never look there.
        if (!dir.empty()) {
            std::string candidate = std::string(dir) + "/" + name;
            if (IsExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return {};
}

std::unique_ptr<UrlOpener> NewProcessUrlOpener(std::string program, int waitMs) {
    return std::make_unique<ProcessUrlOpener>(std::move(program), waitMs);
}

UrlOpener& UrlOpener::Default() {
    static ProcessUrlOpener opener("xdg-open", 3000);
    return opener;
}

UrlOpener& UrlOpener::Current() { return g_current != nullptr ? *g_current : Default(); }

// Remembers the opener that was active before, which lets scopes nest: the inner one restores the
// outer one's replacement. They must end in reverse order of creation, and the replacement has to
// outlive its scope.
ScopedUrlOpener::ScopedUrlOpener(UrlOpener& replacement) : previous_(g_current) {
    g_current = &replacement;
}

ScopedUrlOpener::~ScopedUrlOpener() { g_current = previous_; }

UrlOpenResult RecordingUrlOpener::OpenWithDefault(const std::string& url) {
    return Record({}, url);
}

UrlOpenResult RecordingUrlOpener::OpenWith(const std::vector<std::string>& command,
                                           const std::string& url) {
    return Record(command, url);
}

// Applies the same address check as the process opener, so respond is not asked about a refused
// address. The call is stored after its result is known; while respond runs, calls does not yet
// contain it.
UrlOpenResult RecordingUrlOpener::Record(std::vector<std::string> command, const std::string& url) {
    Call call{std::move(command), url, UrlOpenResult::kOpened};
    if (!IsWebUrl(url))
        call.result = UrlOpenResult::kNotWebUrl;
    else if (respond)
        call.result = respond(call);
    calls.push_back(call);
    return call.result;
}

}  // namespace port
