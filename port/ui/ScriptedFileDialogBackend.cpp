/*
 * Plays back one queued answer per dialog, reporting a picked file type before it returns the
 * name.
 */
#include "port/ui/ScriptedFileDialogBackend.h"

namespace port {

std::optional<std::string> ScriptedFileDialogBackend::Show(const FileDialogRequest& request,
                                                           FileDialogEvents& events) {
    shown_.push_back({request, !answers_.empty()});
    if (onShow) onShow(request);
    if (answers_.empty()) return std::nullopt;
    // Copied, not referenced, because pop_front destroys the queued entry.
    const Answer answer = answers_.front();
    answers_.pop_front();
    if (!answer.accept) return std::nullopt;
    if (answer.typeIndex >= 0) events.TypeChanged(answer.typeIndex);
    return answer.name;
}

}  // namespace port
