// The host's progress display for uploads: a bar with the percentage and the
// plug-in's text on the status line of the console (a terminal), or a line
// per tenth of the way when standard error is no terminal. A cancel request
// (Ctrl-C, see Interrupt.h) is answered with E_ABORT from SetProgress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Console.h"
#include "calyranuf/Com.h"

namespace host {

// The status line for percent of range: "[#####     ]  50%  text", the
// text cut (at a character boundary) so that the line fits width columns.
std::string RenderProgressLine(std::int32_t percent, std::int32_t range, const std::string& text,
                               std::size_t width);

class TerminalProgress {
public:
    // cancelled: asked at every SetProgress; true cancels the transfer.
    TerminalProgress(Console& console, std::function<bool()> cancelled);

    HRESULT Begin(std::int32_t range);
    HRESULT Set(std::int32_t percent);
    HRESULT End();
    HRESULT SetText(const std::string& text);

    // Calls seen, for the host's summary and its tests.
    bool Active() const { return active_; }
    std::int32_t LastPercent() const { return percent_; }

private:
    void Draw();

    Console& console_;
    std::function<bool()> cancelled_;
    bool active_ = false;
    std::int32_t range_ = 100;
    std::int32_t percent_ = 0;
    std::int32_t lastTenth_ = -1;
    std::string text_;
};

}  // namespace host
