/*
 * Maps level numbers to fixed-width names and gives outputs their default behaviour: lines above
 * the output's level are dropped, the others go on to WriteLine.
 */
#include "basic_log/BasicLogOut.h"

const char* LogLevelName(int level) {
    static const char* const kNames[] = {
        "LOG_EMERG  ", "LOG_ALERT  ", "LOG_CRIT   ", "LOG_ERR    ", "LOG_WARNING", "LOG_NOTICE ",
        "LOG_INFO   ", "LOG_DEBUG  ", "LOG_DEBUG2 ", "LOG_DEBUG3 ", "LOG_DEBUG4 ",
    };
    if (level < 0 || level > 10) return "UNKNOWN    ";
    return kNames[level];
}

void C_BasicLog_LogOut::Write(int level, std::string_view line) {
    if (GetLevel() < level) return;
    WriteLine(level, line);
}

unsigned C_BasicLog_LogOut::GetFlags() { return LOG_FLAGS_ALL; }
