// Ctrl-C handling of the host program. While an upload runs, an interrupt
// does not kill the process: it asks the plug-in to cancel (the progress
// display answers with a failure) so that the plug-in can end its transfer
// cleanly. A second interrupt ends the process at once.
#pragma once

namespace host {

// Installs the handler for its lifetime and restores the previous one.
class CancelOnInterrupt {
public:
    CancelOnInterrupt();
    ~CancelOnInterrupt();
    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;
};

// True once the user pressed Ctrl-C under a CancelOnInterrupt.
bool CancelRequested();

}  // namespace host
