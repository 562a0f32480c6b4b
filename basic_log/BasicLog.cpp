/*
 * Composes log messages and writes them to the attached output line by line. Printf, LogBlock,
 * HexDump and WritePieces lead to LogV, which checks the output's block, level and depth settings,
 * builds a prefix, formats into a reused buffer and passes the text on one line at a time. Output,
 * depth, buffers and time stamps belong to the log object and are guarded by its recursive lock;
 * the sequence counter and process id are process-wide atomics. IncDepth and DecDepth must be
 * paired, as HexDump and LogBlock do.
 */
#include "basic_log/BasicLog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

C_BasicLog_Log* g_pBasicLog = nullptr;

namespace {

// The module-wide line sequence counter: one number per composed message.
std::atomic<std::uint32_t> g_sequence{0};

// Width of the time-difference field inside the full prefix, which only the
// first line of a message shows.
constexpr std::size_t kDiffFieldPos = 47;
// With sequence, level and time all shown, the field starts at 47: 10+1 for the sequence, 11+1 for
// the level, 19 for date and time, 4 for ".mmm" and one space.
constexpr std::size_t kDiffFieldLen = 7;

// Digits come out lowest first and are appended in reverse. Width is a minimum: 7 with width 3
// gives "007", while a longer number is written in full.
void AppendDecimal(std::string& out, unsigned long value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}

// Pads to 8 digits but never truncates: 0x1a2b gives "00001a2b", and a larger value simply takes
// more digits.
void AppendHex8(std::string& out, unsigned long value) {
    static const char kHex[] = "0123456789abcdef";
    char digits[20];
    int n = 0;
    do {
        digits[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int i = n; i < 8; ++i) out += '0';
    while (n > 0) out += digits[--n];
}

// Length of the longest prefix of text no longer than max bytes that does
// not end inside a UTF-8 sequence.
std::size_t CutAtCharacter(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text.size();
    // text[n] is the first byte dropped, so the cut moves back while that is a continuation byte.
    // "aé" is 3 bytes; with max 2 the cut falls on 0xA9, steps back to the lead byte 0xC3 and
    // returns 1.
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Process and thread ids, asked of the kernel once (a system call per line
// would cost more than the rest of the line); a forked child asks again.
std::atomic<unsigned long> g_pid{0};
thread_local unsigned long t_tid = 0;
// The process id t_tid was fetched under. A forked child inherits both values, and the mismatch
// with its new id makes ThreadId ask again.
thread_local unsigned long t_tidPid = 0;

unsigned long ProcessId() {
    unsigned long pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static std::once_flag once;
        // Registered before the id is first stored, so a child forked later starts with 0 and not
        // with its parent's id.
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); }); });
        pid = static_cast<unsigned long>(getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

unsigned long ThreadId() {
    const unsigned long pid = ProcessId();
    if (t_tid == 0 || t_tidPid != pid) {
        t_tid = static_cast<unsigned long>(syscall(SYS_gettid));
        t_tidPid = pid;
    }
    return t_tid;
}

std::mutex g_fallbackMutex;
kxlog::ErrorTextFallback g_fallback = nullptr;

}  // namespace

C_BasicLog_Log::C_BasicLog_Log(C_BasicLog_LogOut* output) : output_(output) {
    message_.reserve(1024);
    line_.reserve(1024);
}

C_BasicLog_Log::~C_BasicLog_Log() = default;

// Appends the local time and the gap since the previous stamp. It changes lastTime_ and the cached
// date, so the caller must hold lock_.
void C_BasicLog_Log::AppendTimeStamp(std::string& prefix) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::int64_t now = static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    // Both times are in 100-ns units, 10,000 to the millisecond. lastTime_ starts at 0, so the
    // first stamp shows as a long pause.
    const std::int64_t ms = (now - lastTime_) / 10000;
    lastTime_ = now;

    if (ts.tv_sec != cachedSecond_) {
        tm local{};
        const time_t seconds = ts.tv_sec;
        localtime_r(&seconds, &local);
        std::snprintf(cachedDate_, sizeof cachedDate_, "%02d.%02d.%04d %02d:%02d:%02d",
                      local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour,
                      local.tm_min, local.tm_sec);
        cachedSecond_ = ts.tv_sec;
    }
    prefix += cachedDate_;
    prefix += '.';
    AppendDecimal(prefix, static_cast<unsigned long>(ts.tv_nsec / 1000000), 3);
    // A clock that went backwards gives no meaningful difference: it is shown
    // like a long pause, which keeps the field 7 characters wide.
    if (ms >= 10000 || ms < 0) {
        prefix += " ###### ";
    } else if (ms == 0) {
        prefix += "        ";
    } else {
        // A gap of 1,234 ms becomes " +1.234 ". The limit of 10,000 ms above keeps the seconds to
        // one digit and the columns aligned.
        prefix += " +";
        AppendDecimal(prefix, static_cast<unsigned long>(ms / 1000), 1);
        prefix += '.';
        AppendDecimal(prefix, static_cast<unsigned long>(ms % 1000), 3);
        prefix += ' ';
    }
    prefix += ' ';
}

// Builds the prefix once, formats the text, then writes one output line per text line, all under
// the lock because message_ and line_ are shared.
void C_BasicLog_Log::LogV(int level, const char* format, va_list args, std::string* capturedText) {
    std::lock_guard<CKxCriticalSection> guard(lock_);
    if (output_ == nullptr || output_->IsBlocked() != 0) return;
    const bool enabled = output_->GetLevel() >= level;
    if (!enabled && capturedText == nullptr) return;
    // Applies to captured messages too: at or beyond the depth limit capturedText stays untouched.
    if (depth_ >= output_->GetMaxDepth()) return;

    const unsigned flags = output_->GetFlags();
    std::string prefix;
    prefix.reserve(128);
    if (flags & LOG_FLAG_SEQUENCE) {
        // A message that is only captured also takes a number here, since the prefix is built
        // before the level decides where the text goes.
        AppendDecimal(prefix, g_sequence.fetch_add(1, std::memory_order_relaxed), 10);
        prefix += ' ';
    }
    if (flags & LOG_FLAG_LEVEL) {
        prefix += LogLevelName(level);
        prefix += ' ';
    }
    if (flags & LOG_FLAG_TIME) AppendTimeStamp(prefix);
    if (flags & LOG_FLAG_PROCESS) {
        prefix += '[';
        AppendDecimal(prefix, ProcessId(), 1);
        prefix += ":0x";
        AppendHex8(prefix, ThreadId());
        prefix += ']';
    }
    prefix.append(depth_ + 1, '\t');

    // Format into the reused buffer; grow once when the message is longer.
    if (format == nullptr) format = "";
    // Using the whole capacity lets most messages fit at the first attempt. The size passed on is
    // one larger because the string's own terminator slot takes the final zero.
    message_.resize(message_.capacity());
    va_list copy;
    // The first pass consumes the copy, leaving args unread for a possible second pass.
    va_copy(copy, args);
    int needed = std::vsnprintf(message_.data(), message_.size() + 1, format, copy);
    va_end(copy);
    // A formatting failure is treated as an empty message, so a line with just the prefix is
    // written.
    if (needed < 0) needed = 0;
    if (static_cast<std::size_t>(needed) > message_.size()) {
        // One byte more than the final cut keeps, so that CutAtCharacter can see whether a
        // character straddles the limit: 40,000 bytes needed are formatted as 32,768 and cut to at
        // most 32,767.
        const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(needed), kMaxMessage);
        message_.resize(size);
        std::vsnprintf(message_.data(), size + 1, format, args);
    }
    message_.resize(CutAtCharacter(
        std::string_view(message_.data(), std::min<std::size_t>(static_cast<std::size_t>(needed),
                                                                message_.size())),
        kMaxMessage - 1));

    if (!enabled) {
        *capturedText = message_;
        return;
    }

    std::size_t start = 0;
    bool first = true;
    // Runs at least once, so an empty message still gives a line, and "a\n" gives two, the second
    // with no text.
    for (;;) {
        const std::size_t end = message_.find('\n', start);
        const std::size_t stop = end == std::string::npos ? message_.size() : end;
        // Later lines keep the same sequence number and time; blanking with equal length keeps
        // their text aligned with the first.
        if (!first && prefix.size() >= kDiffFieldPos + kDiffFieldLen)
            prefix.replace(kDiffFieldPos, kDiffFieldLen, kDiffFieldLen, ' ');
        line_.assign(prefix);
        const std::size_t textStart = line_.size();
        line_.append(message_, start, stop - start);
        for (std::size_t i = textStart; i < line_.size(); ++i)
            if (line_[i] == '\r') line_[i] = ' ';
        // The prefix comes on top of a text that may already be at its limit, so the complete line
        // is cut again.
        if (line_.size() > kMaxMessage - 1) line_.resize(CutAtCharacter(line_, kMaxMessage - 1));
        output_->Write(level, line_);
        first = false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The format must take one long. A count of 0 with non-null, visible data writes the header alone.
void C_BasicLog_Log::HexDump(int level, const char* format, const void* data, std::size_t count,
                             bool hideData, bool hideCount) {
    if (IsLevelEnabled(level) != 1) return;
    Printf(this, level, format, hideCount ? 0L : static_cast<long>(count));
    IncDepth();
    if (hideData) {
        Printf(this, level, "%s", data != nullptr ? "<data>" : "NULL");
    } else if (data == nullptr) {
        Printf(this, level, "%s", "NULL");
    } else {
        static const char kHex[] = "0123456789abcdef";
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::string line;
        for (std::size_t offset = 0; offset < count; offset += 16) {
            const std::size_t n = std::min<std::size_t>(16, count - offset);
            line = port::Format("%04lx: ", static_cast<unsigned long>(offset));
            for (std::size_t i = 0; i < 16; ++i) {
                if (i >= n) {
                    // Fills the text column of a short last row so its hex column lines up: 20
                    // bytes give a second row with 4 characters and 12 spaces.
                    line += ' ';
                    continue;
                }
                const unsigned char b = bytes[offset + i];
                // Line feeds become dots as well; otherwise LogV would split the row.
                if (b < 0x20) {
                    line += '.';
                } else if (b < 0x80) {
                    line += static_cast<char>(b);
                } else {  // the character with that code, in UTF-8
                    // For example, 0xE9 becomes the two bytes 0xC3 0xA9.
                    line += static_cast<char>(0xC0 | (b >> 6));
                    line += static_cast<char>(0x80 | (b & 0x3F));
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned char b = bytes[offset + i];
                line += ' ';
                line += kHex[b >> 4];
                line += kHex[b & 0xF];
            }
            Printf(this, level, "%s", line.c_str());
        }
    }
    DecDepth();
}

int C_BasicLog_Log::IsLevelEnabled(int level) {
    std::lock_guard<CKxCriticalSection> guard(lock_);
    return output_ != nullptr && output_->GetLevel() >= level ? 1 : 0;
}

void C_BasicLog_Log::IncDepth() {
    std::lock_guard<CKxCriticalSection> guard(lock_);
    ++depth_;
}

void C_BasicLog_Log::DecDepth() {
    std::lock_guard<CKxCriticalSection> guard(lock_);
    // The depth is unsigned, so going below 0 would wrap to a huge value and LogV would drop every
    // message at its depth check.
    if (depth_ > 0) --depth_;
}

unsigned C_BasicLog_Log::Depth() {
    std::lock_guard<CKxCriticalSection> guard(lock_);
    return depth_;
}

C_BasicLog_LogOut* C_BasicLog_Log::SetOutput(C_BasicLog_LogOut* output) {
    // Waits until another thread's message is finished, so that message goes completely to the
    // previous output.
    std::lock_guard<CKxCriticalSection> guard(lock_);
    C_BasicLog_LogOut* previous = output_;
    output_ = output;
    return previous;
}

void Printf(C_BasicLog_Log* log, int level, const char* format, ...) {
    if (log == nullptr) return;
    va_list args;
    va_start(args, format);
    log->LogV(level, format, args, nullptr);
    va_end(args);
}

LogBlock::LogBlock(int level, C_BasicLog_Log* log, const char* format, ...)
    : log_(log), level_(level) {
    if (log_ == nullptr) return;
    va_list args;
    va_start(args, format);
    // Logged before the depth rises, so the opening message stands one tab outside the block's
    // contents.
    log_->LogV(level, format, args, &capturedText_);
    va_end(args);
    log_->IncDepth();
}

LogBlock::~LogBlock() {
    if (log_ == nullptr) return;
    try {
        // Lowered first, so the exit text lines up with the opening message.
        log_->DecDepth();
        if (!exitText_.empty()) {
            if (!capturedText_.empty()) Printf(log_, level_, "%s", capturedText_.c_str());
            Printf(log_, level_, "%s", exitText_.c_str());
        }
    } catch (...) {
    }
}

void LogBlock::SetExitText(int level, const char* format, ...) {
    // Also decides the level of the repeated opening message: with the output at 3, a block opened
    // at 7 stays silent, but an exit text at 3 brings out both.
    level_ = level;
    va_list args;
    va_start(args, format);
    exitText_ = port::FormatV(format, args);
    va_end(args);
}

namespace kxlog {

void WritePieces(int level, std::string_view text) {
    // Pieces of 5,120 characters counted in UTF-16 units; a piece never ends
    // inside a character.
    constexpr std::size_t kPiece = 5120;
    std::size_t start = 0;
    // The start == 0 test lets an empty text through once, as one empty message.
    while (start < text.size() || start == 0) {
        std::size_t units = 0;
        std::size_t i = start;
        while (i < text.size()) {
            const auto b = static_cast<unsigned char>(text[i]);
            const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
            const std::size_t w = len == 4 ? 2 : 1;
            // A character outside the basic plane counts as 2 units, so at 5,119 units it moves to
            // the next piece. 6,000 ASCII characters give pieces of 5,120 and 880.
            if (units + w > kPiece) break;
            units += w;
            i = std::min(text.size(), i + len);
        }
        const std::string piece(text.substr(start, i - start));
        Printf(g_pBasicLog, level, "%s", piece.c_str());
        if (i >= text.size()) break;
        start = i;
    }
}

void LogWrite(const char* file, int line, std::string_view text) {
    const std::string message = port::Format("LOG_WRITE[File: %s, Line: %d]\n", file, line) +
                                std::string(text);
    WritePieces(LOG_DEBUG, message);
}

void LogWriteError(const char* file, int line, int error) {
    const std::string message =
        port::Format("LOG_WRITE_ERROR_2[File: %s, Line: %d]\n%s", file, line, "") +
        SystemErrorText(error);
    WritePieces(LOG_ERR, message);
}

std::string SystemErrorText(int error) {
    char buffer[256];
    // This form of strerror_r returns the text's address, which need not be buffer, so the result
    // is what gets copied.
    std::string text = strerror_r(error, buffer, sizeof buffer);
    if (text.rfind("Unknown error", 0) == 0) {
        ErrorTextFallback fallback;
        {
            std::lock_guard<std::mutex> guard(g_fallbackMutex);
            // Copied out so that the fallback runs without the mutex held; an empty answer from it
            // keeps the system's text.
            fallback = g_fallback;
        }
        if (fallback != nullptr) {
            std::string other = fallback(error);
            if (!other.empty()) return other;
        }
    }
    return text;
}

void SetErrorTextFallback(ErrorTextFallback fallback) {
    std::lock_guard<std::mutex> guard(g_fallbackMutex);
    g_fallback = fallback;
}

}  // namespace kxlog
