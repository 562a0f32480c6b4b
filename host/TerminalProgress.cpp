/*
 * Shows progress either as a redrawn status line or as plain lines, depending on whether the
 * console is interactive. Begin resets the state, Set and SetText change it, and all three end in
 * Draw, which uses RenderProgressLine for the interactive form. Set is also the point where a
 * cancel request is noticed, after the new value is drawn.
 */
#include "TerminalProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

constexpr std::size_t kBarCells = 30;

std::size_t TerminalWidth() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Cuts UTF-8 text to at most `columns` characters (one column each).
std::string CutToColumns(const std::string& text, std::size_t columns) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes start no character. The cut therefore falls on the first byte of the
        // character that is one too many, never inside one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters == columns) return text.substr(0, i);
        ++characters;
    }
    return text;
}

}  // namespace

std::string RenderProgressLine(std::int32_t percent, std::int32_t range, const std::string& text,
                               std::size_t width) {
    // Keeps the divisions below from dividing by zero.
    if (range <= 0) range = 100;
    percent = std::clamp(percent, 0, range);
    const int shown = static_cast<int>(static_cast<std::int64_t>(percent) * 100 / range);
    // The product is taken in 64 bits so that a large range cannot overflow it. 5 of 8 fills 18 of
    // the 30 cells and shows 62%, both rounded down.
    const std::size_t filled = static_cast<std::size_t>(static_cast<std::int64_t>(percent) * kBarCells / range);
    std::string line = "[" + std::string(filled, '#') + std::string(kBarCells - filled, ' ') + "]";
    char number[16];
    std::snprintf(number, sizeof number, " %3d%%", shown);
    line += number;
    // Bar and number take 37 columns and the gap two, so a width of 79 leaves 40 for the text. The
    // test also keeps the unsigned subtraction from wrapping in a narrow window.
    if (!text.empty() && width > line.size() + 2) line += "  " + CutToColumns(text, width - line.size() - 2);
    return line;
}

TerminalProgress::TerminalProgress(Console& console, std::function<bool()> cancelled)
    : console_(console), cancelled_(std::move(cancelled)) {}

HRESULT TerminalProgress::Begin(std::int32_t range) {
    active_ = true;
    range_ = range > 0 ? range : 100;
    percent_ = 0;
    // Matches no tenth, so the first plain line, 0%, is written at once.
    lastTenth_ = -1;
    text_.clear();
    Draw();
    return S_OK;
}

HRESULT TerminalProgress::Set(std::int32_t percent) {
    percent_ = std::clamp(percent, 0, range_);
    Draw();
    if (cancelled_ && cancelled_()) return E_ABORT;
    return S_OK;
}

HRESULT TerminalProgress::SetText(const std::string& text) {
    text_ = text;
    Draw();
    return S_OK;
}

HRESULT TerminalProgress::End() {
    if (active_) console_.EndStatus();
    active_ = false;
    return S_OK;
}

void TerminalProgress::Draw() {
    if (console_.Interactive()) {
        console_.SetStatus(RenderProgressLine(percent_, range_, text_, TerminalWidth() - 1));
        return;
    }
    // 37 of 100 gives tenth 3 and the line "progress: 30%"; 38 and 39 give 3 again and write
    // nothing.
    const std::int32_t tenth = static_cast<std::int32_t>(static_cast<std::int64_t>(percent_) * 10 / range_);
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    console_.WriteLine("progress: " + std::to_string(tenth * 10) + "%");
}

}  // namespace host
