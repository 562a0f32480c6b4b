// The log object: turns a printf-style message into finished, prefixed lines
// and hands them to its one output. One object for the module, reached through
// g_pBasicLog (null until the logger exists; every call checks it). Any thread
// may log; one message at a time is composed and written under the lock, so
// lines reach the output whole and in sequence order. Logging never fails
// towards its caller.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "basic_log/BasicLogOut.h"
#include "basic_log/KxCriticalSection.h"
#include "port/text/Text.h"

class C_BasicLog_Log {
public:
    explicit C_BasicLog_Log(C_BasicLog_LogOut* output = nullptr);
    virtual ~C_BasicLog_Log();
    C_BasicLog_Log(const C_BasicLog_Log&) = delete;
    C_BasicLog_Log& operator=(const C_BasicLog_Log&) = delete;

    // The main entry. capturedText (may be null): when the level is filtered
    // out, the formatted message is stored there instead of being written.
    virtual void LogV(int level, const char* format, va_list args, std::string* capturedText)
        KX_PRINTF(3, 0);
    // Header line through the caller's format (one argument: the byte count,
    // or 0 with hideCount), then 16 bytes a line, or "<data>" with hideData.
    virtual void HexDump(int level, const char* format, const void* data, std::size_t count,
                         bool hideData, bool hideCount);

    int IsLevelEnabled(int level);
    void IncDepth();
    void DecDepth();
    unsigned Depth();
    // Replaces the output (null detaches); the old one is returned, not deleted.
    C_BasicLog_LogOut* SetOutput(C_BasicLog_LogOut* output);
    C_BasicLog_LogOut* DetachOutput() { return SetOutput(nullptr); }

    // Lines longer than this many bytes are cut (at a character boundary).
    static constexpr std::size_t kMaxMessage = 32768;

private:
    void AppendTimeStamp(std::string& prefix);

    C_BasicLog_LogOut* output_;
    unsigned depth_ = 0;
    CKxCriticalSection lock_;
    std::int64_t lastTime_ = 0;  // 100-ns units of the previous line's stamp
    // Working buffers, reused under the lock.
    std::string message_;
    std::string line_;
    // Broken-down local time of the last second seen, so localtime runs once
    // a second and not once a line.
    std::int64_t cachedSecond_ = -1;
    char cachedDate_[64] = {};
};

// The module's one log object; null while no logger exists.
extern C_BasicLog_Log* g_pBasicLog;

// Logs through log (nothing when it is null).
void Printf(C_BasicLog_Log* log, int level, const char* format, ...) KX_PRINTF(3, 4);

// Everything logged while a block lives is indented one tab deeper. With an
// exit text set, the destructor writes the opening message again (if it was
// filtered out when the block began) and the exit text, at the block's level.
class LogBlock {
public:
    LogBlock(int level, C_BasicLog_Log* log, const char* format, ...) KX_PRINTF(4, 5);
    ~LogBlock();
    LogBlock(const LogBlock&) = delete;
    LogBlock& operator=(const LogBlock&) = delete;

    void SetExitText(int level, const char* format, ...) KX_PRINTF(3, 4);

private:
    C_BasicLog_Log* log_;
    int level_;
    std::string exitText_;
    std::string capturedText_;
};

namespace kxlog {

// Implementation of the macros below; exceptions are caught by the macros.
void LogWrite(const char* file, int line, std::string_view text);
void LogWriteError(const char* file, int line, int error);
// Cuts text into pieces of 5,120 characters and writes each with "%s".
void WritePieces(int level, std::string_view text);
// The text for a system error number; when the system has none, the text the
// registered fallback gives (the internet layer's error texts).
std::string SystemErrorText(int error);
using ErrorTextFallback = std::string (*)(int error);
void SetErrorTextFallback(ErrorTextFallback fallback);

}  // namespace kxlog

// Text of the caller's choice at level 7, with the source position.
#define LOG_WRITE(text)                                                  \
    do {                                                                 \
        if (g_pBasicLog) {                                               \
            try {                                                        \
                ::kxlog::LogWrite(__FILE__, __LINE__, (text));           \
            } catch (...) {                                              \
            }                                                            \
        }                                                                \
    } while (0)

// The calling thread's last system error (errno) and its text at level 3.
#define LOG_WRITE_ERROR_2()                                              \
    do {                                                                 \
        const int kxSavedErrno_ = errno;                                 \
        if (g_pBasicLog) {                                               \
            try {                                                        \
                ::kxlog::LogWriteError(__FILE__, __LINE__, kxSavedErrno_); \
            } catch (...) {                                              \
            }                                                            \
        }                                                                \
    } while (0)

// An XML node as a block of indented lines at level 7. Needs LogXml from the
// XML helpers in scope at the call site.
#define LOG_WRITE_XML(node)                                                        \
    do {                                                                           \
        if (g_pBasicLog) {                                                         \
            try {                                                                  \
                LogXml(::port::Format("LOG_WRITE_XML[File: %s Line: %d]\n", __FILE__, \
                                      __LINE__),                                   \
                       (node));                                                    \
            } catch (...) {                                                        \
            }                                                                      \
        }                                                                          \
    } while (0)
