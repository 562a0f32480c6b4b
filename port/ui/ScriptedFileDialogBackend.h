// File dialog backend for tests: answers come from a queue the test fills
// (a name to accept, optionally after picking another file type, or a
// cancel), and every dialog shown is recorded with its request. With the
// queue empty a dialog is cancelled (and counts as unscripted). `onShow`
// runs while a dialog is "open", so a test can act at that moment (type
// keys, raise a box). Single-threaded, like the dialogs themselves.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "port/ui/FileDialog.h"

namespace port {

class ScriptedFileDialogBackend : public FileDialogBackend {
public:
    struct Shown {
        FileDialogRequest request;
        bool scripted = false;
    };

    // Accepts name; with typeIndex >= 0 the user first picks that file type.
    void QueueAccept(const std::string& name, int typeIndex = -1) { answers_.push_back({true, name, typeIndex}); }
    void QueueCancel() { answers_.push_back({false, {}, -1}); }

    std::optional<std::string> Show(const FileDialogRequest& request, FileDialogEvents& events) override;

    const std::vector<Shown>& Dialogs() const { return shown_; }
    std::size_t PendingAnswers() const { return answers_.size(); }

    std::function<void(const FileDialogRequest&)> onShow;

private:
    struct Answer {
        bool accept;
        std::string name;
        int typeIndex;
    };
    std::deque<Answer> answers_;
    std::vector<Shown> shown_;
};

}  // namespace port
