// The number of threads of the test process, for tests that check that a
// library's threads end with it. A joined thread stays listed in
// /proc/self/task for a moment after the join returns (the kernel wakes the
// joiner before it removes the task), so a check right after an unload
// waits, within a bound, for the count to come down.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace kxtest {

// Threads listed in /proc/self/task now.
inline int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The thread count once it is at most `expected`, or the last count seen
// when `bound` passes first.
inline int ThreadCountSettledAt(int expected, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int n = ThreadCount();
    while (n > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        n = ThreadCount();
    }
    return n;
}

}  // namespace kxtest
