// Message-box backend for tests: answers come from a queue the test fills,
// and every box is recorded with its caption, text, type and answer. With the
// queue empty a box takes its default button (and counts as unscripted).
// `onShow` runs while a box is "open", so a test can raise a nested box or
// change state at that moment. Single-threaded, like the boxes themselves.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "port/ui/MessageBox.h"

namespace port {

class ScriptedMessageBoxBackend : public MessageBoxBackend {
public:
    struct Box {
        std::string caption;
        std::string text;
        UINT type = MB_OK;
        int answer = 0;
        bool scripted = false;  // the answer came from the queue
    };

    void QueueAnswer(int answer) { answers_.push_back(answer); }
    int Show(const MessageBoxRequest& request) override;

    const std::vector<Box>& Boxes() const { return boxes_; }
    std::size_t PendingAnswers() const { return answers_.size(); }
    void Clear() {
        boxes_.clear();
        answers_.clear();
    }

    std::function<void(const Box&)> onShow;

private:
    std::deque<int> answers_;
    std::vector<Box> boxes_;
};

}  // namespace port
