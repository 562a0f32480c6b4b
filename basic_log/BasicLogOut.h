// The output interface every log output implements, and the log levels.
// Lines reach an output finished (prefix and text, UTF-8, no terminator);
// the output converts them to its own form (UTF-16 for files, the ring
// buffer and the host). Outputs are called under the log object's lock.
#pragma once

#include <string_view>

enum : int {
    LOG_EMERG = 0,
    LOG_ALERT = 1,
    LOG_CRIT = 2,
    LOG_ERR = 3,
    LOG_WARNING = 4,
    LOG_NOTICE = 5,
    LOG_INFO = 6,
    LOG_DEBUG = 7,
    LOG_DEBUG2 = 8,
    LOG_DEBUG3 = 9,
    LOG_DEBUG4 = 10,
    LOG_EVERYTHING = 255,
};

// Prefix parts chosen by GetFlags.
enum : unsigned {
    LOG_FLAG_SEQUENCE = 1,
    LOG_FLAG_LEVEL = 2,
    LOG_FLAG_TIME = 4,
    LOG_FLAG_PROCESS = 8,
    LOG_FLAGS_ALL = 15,
};

// The 11-character name printed for a level ("UNKNOWN    " outside 0..10).
const char* LogLevelName(int level);

class C_BasicLog_LogOut {
public:
    virtual ~C_BasicLog_LogOut() = default;
    // Non-zero: nothing at all is to be written through this output now.
    virtual int IsBlocked() = 0;
    // Writes one finished line when level <= GetLevel(); every output filters
    // here and implements WriteLine.
    virtual void Write(int level, std::string_view line);
    // Lines are written only while the nesting depth is below this value.
    virtual unsigned GetMaxDepth() = 0;
    // A message of level L is wanted when L <= GetLevel().
    virtual int GetLevel() = 0;
    virtual void SetLevel(int level) = 0;
    // The prefix parts; the module-wide flag word (all four) by default.
    virtual unsigned GetFlags();

protected:
    // Stores or forwards a line that passed the level filter.
    virtual void WriteLine(int level, std::string_view line) = 0;
};
