// What one language gives its language resource library: the message texts
// and the captions and labels of the two dialogs. Everything else (numbers,
// kinds and places of the controls, the bitmap) is shared by all languages in
// LanguageLibrary.cpp. A language is one Texts_<code>.cpp that defines
// kLanguageTexts; texts are UTF-8 and stay valid for the library's life.
#pragma once

#include <cstdint>

#include "port/module/ResourceTable.h"

struct BrowserDialogTexts {
    const char* caption;   // window title until the module sets its own
    const char* checkBox;  // label of the check box
    const char* close;     // the close button
};

struct SettingsDialogTexts {
    const char* caption;
    const char* bufferSize;       // label before the buffer slider (unit KB)
    const char* bytes;            // unit after the buffer size in bytes
    const char* retries;          // connect retries
    const char* timeout;          // connect time-out (ms)
    const char* callbackTimeout;  // interval between progress notifications (ms)
    const char* receiveTimeout;   // receive time-out (ms)
    const char* verifyHttps;      // check box: one-time https check
    const char* ok;
    const char* cancel;
};

struct LanguageTexts {
    const KxResourceString* messages;
    std::uint32_t messageCount;
    BrowserDialogTexts browser;
    SettingsDialogTexts settings;
};

// Defined by the language's Texts_<code>.cpp.
extern const LanguageTexts kLanguageTexts;
