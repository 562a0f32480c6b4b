// The host's log sink: the plug-in asks it for the level the host wants and
// hands it finished log lines as NUL-terminated UTF-16 text. Called from any
// thread that logs; the host must not block for long.
#pragma once

#include <cstdint>

#include "calyranuf/Com.h"

// {BE4F0673-680C-4729-B527-D49752E78A23}
inline constexpr IID IID_IKxHostLogSink{0xBE4F0673, 0x680C, 0x4729,
                                        {0xB5, 0x27, 0xD4, 0x97, 0x52, 0xE7, 0x8A, 0x23}};

// Level codes of GetLogLevel.
enum : std::int32_t {
    KX_HOSTLOG_NONE = 0,
    KX_HOSTLOG_ERRORS = 1,
    KX_HOSTLOG_DEBUG = 2,
    KX_HOSTLOG_EVERYTHING = 3,
};

class IKxHostLogSink : public IUnknown {
public:
    virtual HRESULT GetLogLevel(std::int32_t* code) = 0;
    virtual HRESULT WriteLogLine(const char16_t* line) = 0;

protected:
    ~IKxHostLogSink() = default;
};
