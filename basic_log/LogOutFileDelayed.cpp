#include "basic_log/LogOutFileDelayed.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

#include "port/text/Text.h"

// What the output and its writer thread share. The writer holds its own
// reference, so nothing here goes away while the thread can still use it.
struct C_BasicLog_LogOut_File_Delayed::Shared {
    std::mutex bufferLock;
    std::condition_variable wakeWriter;  // a stop was requested, or a producer waits
    std::condition_variable swapped;     // buffers swapped, or the writer ended
    std::unique_ptr<char16_t[]> buffers[2];
    std::uint32_t capacity[2] = {0, 0};
    std::uint32_t used[2] = {0, 0};
    std::uint32_t current = 0;
    bool stopRequested = false;
    bool producerWaiting = false;  // a producer found the current buffer full
    bool ended = false;
    bool stopTimedOut = false;

    // Held by whoever writes to the file: the writer, or a producer writing
    // directly. Never held while taking bufferLock.
    std::timed_mutex fileLock;
    // Set when the output gives up on a writer that did not end in time:
    // from then on the writer does not touch the file.
    std::atomic<bool> abandoned{false};

    std::string configuredName;
    std::string path;
    std::uint32_t minSize = 0;
    std::uint32_t maxSize = 0;
    bool privateFile = false;
};

namespace {

using Shared = C_BasicLog_LogOut_File_Delayed::Shared;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr int kMaxWriteAttempts = 9;

// The debugger's output: standard error, and only while a debugger is
// attached, so that a host's own output stays clean.
bool DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
}

void DebuggerOutput(const std::string& text) {
    if (DebuggerAttached()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

// Appends count units to the file under the file lock; returns false when
// the writer was abandoned and must not write.
bool WriteToFile(Shared& s, const char16_t* text, std::size_t count, bool fromWriter) {
    std::lock_guard<std::timed_mutex> guard(s.fileLock);
    if (fromWriter && s.abandoned.load()) return false;
    const int fd = C_BasicLog_LogOut_File::OpenForAppend(s.path, s.minSize, s.maxSize, s.privateFile);
    if (fd < 0) return true;  // the lines are lost
    const int attempts = C_BasicLog_LogOut_File::AppendUnits(fd, text, count, fromWriter ? kMaxWriteAttempts : 1);
    close(fd);
    if (fromWriter && attempts > 1) {
        DebuggerOutput(port::Format(
            "\r\n--->>> P11 Log: Warning: Try to write to log, errs, anztries=%ld (HD full?)\r\n",
            static_cast<long>(attempts)));
    }
    return true;
}

void WriterThread(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    DebuggerOutput(port::Format(
        "*beginthread* tid=0x%08lx (pid=0x%08lx) C_BasicLog_LogOut_File_Delayed(filename=%s)\r\n",
        static_cast<unsigned long>(syscall(SYS_gettid)), static_cast<unsigned long>(getpid()),
        s.configuredName.c_str()));
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s.bufferLock);
            if (s.stopRequested && s.used[0] == 0 && s.used[1] == 0) {
                s.ended = true;
                s.swapped.notify_all();
                return;
            }
        }
        for (int round = 0; round < 2; ++round) {
            std::uint32_t other;
            std::uint32_t count;
            {
                std::lock_guard<std::mutex> lock(s.bufferLock);
                other = 1 - s.current;
                count = s.used[other];
            }
            // No producer touches the other buffer, so it is read unlocked.
            bool keepGoing = true;
            if (count != 0) keepGoing = WriteToFile(s, s.buffers[other].get(), count, true);
            std::lock_guard<std::mutex> lock(s.bufferLock);
            s.used[other] = 0;
            s.current = other;
            s.producerWaiting = false;
            s.swapped.notify_all();
            if (!keepGoing) {
                s.used[0] = s.used[1] = 0;
                s.ended = true;
                return;
            }
        }
        // The pause between rounds ends early for a stop, and for a producer
        // that waits for room, so a burst of lines is not held to two
        // buffers per pause.
        std::unique_lock<std::mutex> lock(s.bufferLock);
        s.wakeWriter.wait_for(lock, kTick, [&] { return s.stopRequested || s.producerWaiting; });
    }
}

// Every output whose writer may still hold queued lines, for the exit handler.
struct LiveOutputs {
    std::mutex lock;
    std::set<C_BasicLog_LogOut_File_Delayed*> outputs;
};

LiveOutputs& Live() {
    static LiveOutputs* live = new LiveOutputs;  // never destroyed: used at exit
    return *live;
}

void StopAllWriters() {
    LiveOutputs& live = Live();
    std::lock_guard<std::mutex> lock(live.lock);
    for (auto* output : live.outputs) output->StopWriter();
}

void RegisterLive(C_BasicLog_LogOut_File_Delayed* output) {
    static std::once_flag once;
    LiveOutputs& live = Live();
    // Registered after the list exists, so the handler runs before anything
    // constructed earlier is destroyed; a library's handler runs when it is
    // unloaded.
    std::call_once(once, [] { std::atexit(StopAllWriters); });
    std::lock_guard<std::mutex> lock(live.lock);
    live.outputs.insert(output);
}

void UnregisterLive(C_BasicLog_LogOut_File_Delayed* output) {
    LiveOutputs& live = Live();
    std::lock_guard<std::mutex> lock(live.lock);
    live.outputs.erase(output);
}

}  // namespace

std::uint32_t C_BasicLog_LogOut_File_Delayed::BufferCharacters(int level) {
    switch (level) {
        case 5:
            return 262144;
        case 6:
            return 524288;
        case 7:
        case 8:
        case 9:
            return 2097152;
        default:
            return 131072;
    }
}

C_BasicLog_LogOut_File_Delayed::C_BasicLog_LogOut_File_Delayed(const std::string& name, int level,
                                                               std::uint32_t minSize,
                                                               std::uint32_t maxSize,
                                                               const std::string& password)
    : C_BasicLog_LogOut_File(name, level, minSize, maxSize, password) {
    auto shared = std::make_shared<Shared>();
    const std::uint32_t characters = BufferCharacters(level);
    for (auto& buffer : shared->buffers) buffer.reset(new (std::nothrow) char16_t[characters]());
    if (!shared->buffers[0] || !shared->buffers[1]) return;  // writes synchronously
    shared->capacity[0] = shared->capacity[1] = characters;
    shared->configuredName = name;
    shared->path = FileName();
    shared->minSize = MinSize();
    shared->maxSize = MaxSize();
    shared->privateFile = PrivateFile();
    try {
        writer_ = std::make_unique<std::thread>(WriterThread, shared);
    } catch (const std::system_error&) {
        return;  // no thread: writes synchronously
    }
    shared_ = std::move(shared);
    RegisterLive(this);
}

C_BasicLog_LogOut_File_Delayed::~C_BasicLog_LogOut_File_Delayed() {
    UnregisterLive(this);
    if (!writer_) return;
    if (!InOwnerProcess()) {
        // A forked child has no writer thread; the handle is not ours.
        (void)writer_.release();
        LeaveForNextRun();
        return;
    }
    if (StopWriter()) return;
    // The writer did not end in time. It keeps its own reference to the
    // buffers and, once it notices, leaves the file alone. If it is inside a
    // write now, the working file stays for the next run.
    shared_->abandoned.store(true);
    if (shared_->fileLock.try_lock_for(kTick))
        shared_->fileLock.unlock();
    else
        LeaveForNextRun();
    writer_->detach();
    writer_.reset();
}

bool C_BasicLog_LogOut_File_Delayed::StopWriter(unsigned timeoutMs) {
    if (!writer_) return true;
    if (!InOwnerProcess()) return false;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(shared_->bufferLock);
        shared_->stopRequested = true;
        shared_->wakeWriter.notify_all();
        // A writer that already failed to end once is not waited for again.
        const auto wait = shared_->stopTimedOut ? std::chrono::milliseconds(0)
                                                : std::chrono::milliseconds(timeoutMs);
        ended = shared_->swapped.wait_for(lock, wait, [&] { return shared_->ended; });
        if (!ended) shared_->stopTimedOut = true;
    }
    if (ended) {
        writer_->join();
        writer_.reset();
    }
    return ended;
}

std::uint32_t C_BasicLog_LogOut_File_Delayed::Capacity() const {
    return shared_ ? shared_->capacity[0] : 0;
}

bool C_BasicLog_LogOut_File_Delayed::WriterRunning() const {
    if (!writer_) return false;
    std::lock_guard<std::mutex> lock(shared_->bufferLock);
    return !shared_->ended;
}

void C_BasicLog_LogOut_File_Delayed::WriteLine(int level, std::string_view line) {
    if (!shared_) {
        C_BasicLog_LogOut_File::WriteLine(level, line);
        return;
    }
    Shared& s = *shared_;
    scratch_ = port::Utf8ToUtf16(line);
    scratch_ += u"\r\n";
    const auto length = static_cast<std::uint32_t>(scratch_.size());

    std::unique_lock<std::mutex> lock(s.bufferLock);
    for (;;) {
        if (s.ended) break;
        if (length >= s.capacity[s.current]) {
            // Never fits a buffer: written directly once everything queued
            // before it is in the file, so the order is kept.
            if (s.used[0] == 0 && s.used[1] == 0) break;
        } else if (s.used[s.current] + length < s.capacity[s.current]) {
            std::memcpy(s.buffers[s.current].get() + s.used[s.current], scratch_.data(),
                        length * sizeof(char16_t));
            s.used[s.current] += length;
            return;
        }
        s.producerWaiting = true;
        s.wakeWriter.notify_one();
        s.swapped.wait_for(lock, kTick);
    }
    lock.unlock();
    WriteToFile(s, scratch_.data(), scratch_.size(), false);
}
