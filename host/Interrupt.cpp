/*
 * Turns SIGINT into a flag that running code polls through CancelRequested. The constructor clears
 * the flag and installs the handler, and the destructor puts the saved action back. That action
 * sits in one global, so instances must not overlap.
 */
#include "Interrupt.h"

#include <atomic>
#include <csignal>

namespace host {

namespace {

std::atomic<bool> g_cancel{false};
struct sigaction g_previous;

void OnInterrupt(int signal) {
    // exchange returns the old value, so the first signal only sets the flag.
    if (g_cancel.exchange(true)) {
        // Second Ctrl-C: the default action (terminate).
        ::sigaction(signal, &g_previous, nullptr);
        ::raise(signal);
    }
}

}  // namespace

CancelOnInterrupt::CancelOnInterrupt() {
    g_cancel = false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &g_previous);
}

CancelOnInterrupt::~CancelOnInterrupt() { ::sigaction(SIGINT, &g_previous, nullptr); }

bool CancelRequested() { return g_cancel.load(); }

}  // namespace host
