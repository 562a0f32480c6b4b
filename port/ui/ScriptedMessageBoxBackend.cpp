#include "port/ui/ScriptedMessageBoxBackend.h"

namespace port {

int ScriptedMessageBoxBackend::Show(const MessageBoxRequest& request) {
    Box box;
    box.caption = request.caption;
    box.text = request.text;
    box.type = request.type;
    if (!answers_.empty()) {
        box.answer = answers_.front();
        answers_.pop_front();
        box.scripted = true;
    } else {
        box.answer = MessageBoxDefaultAnswer(request.type);
    }
    // Recorded before onShow, so boxes nested inside come after their parent.
    boxes_.push_back(box);
    if (onShow) onShow(box);
    return box.answer;
}

}  // namespace port
