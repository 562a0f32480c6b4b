/*
 * Exercises a log output that queues lines in memory and leaves the writing to a thread of its
 * own. Lines go in through Write or through Printf on a log, and the tests read the file back with
 * ReadLogFile to see what arrived. One test has several producers compete for the buffers; the
 * others deal with the buffer sizes and with the ways an output can end: destruction, an explicit
 * stop, process exit, and a writer that hangs while opening its file.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "basic_log/BasicLog.h"
#include "basic_log/LogOutFileDelayed.h"
#include "support/ProcessThreads.h"
#include "support/TempHome.h"
#include "tests/logfile/LogFileText.h"

using kxtest::LineSequence;
using kxtest::LineText;
using kxtest::ReadLogFile;

namespace {

class DelayedOutput : public ::testing::Test {
protected:
    kxtest::TempHome home;
};

}  // namespace

// Levels 5 and 6 double the capacity step by step, and 7 to 9 share the largest one. The other
// levels tried, 10 and 255 among them, get the smallest.
TEST_F(DelayedOutput, BufferSizeFollowsLevel) {
    struct Row {
        int level;
        std::uint32_t characters;
    } rows[] = {
        {0, 131072},  {3, 131072},  {4, 131072},  {5, 262144},   {6, 524288}, {7, 2097152},
        {8, 2097152}, {9, 2097152}, {10, 131072}, {255, 131072},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        C_BasicLog_LogOut_File_Delayed out(home.Sub("size.log"), row.level, 0, 0);
        EXPECT_EQ(out.Capacity(), row.characters);
        EXPECT_TRUE(out.WriterRunning());
    }
}

// Every message is three lines sent in one call, so the file can show whether messages were split,
// lost, repeated or reordered between threads.
TEST_F(DelayedOutput, EightThreadsLoseNoLineAndKeepMessagesTogether) {
    const std::string path = home.Sub("threads.log");
    // Level 3 gives the smallest buffers, so producers also meet full ones.
    auto* out = new C_BasicLog_LogOut_File_Delayed(path, LOG_ERR, 0, 0);
    C_BasicLog_Log log(out);
    constexpr int kThreads = 8;
    std::atomic<bool> stop{false};
    std::vector<int> sent(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            int n = 0;
            while (!stop.load()) {
                Printf(&log, LOG_ERR, "T%d M%d part 1\nT%d M%d part 2\nT%d M%d part 3", t, n, t, n, t, n);
                ++n;
            }
            // Each thread writes only its own element, and the vector is read after the joins, so
            // no lock is needed.
            sent[t] = n;
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto& thread : threads) thread.join();
    // The order matters: the producers have ended, then the log lets go of the output, then the
    // output is deleted, which writes what is still queued. The log itself lives until the end of
    // the test and must not be left with a deleted output.
    log.DetachOutput();
    delete out;

    const auto file = ReadLogFile(path);
    ASSERT_TRUE(file.hasMark);
    EXPECT_TRUE(file.endsAtLineEnd);
    EXPECT_EQ(file.strayLineBreaks, 0);
    long long total = 0;
    for (int n : sent) total += n;
    // Guards against a run in which too little was sent to prove anything.
    ASSERT_GT(total, 1000);
    ASSERT_EQ(file.lines.size(), static_cast<std::size_t>(total * 3));

    std::vector<int> next(kThreads, 0);
    long long previousSequence = -1;
    int failures = 0;
    // Steps from message to message, three lines at a time, and gives up after ten failures to
    // keep the report readable.
    for (std::size_t i = 0; i < file.lines.size() && failures < 10; i += 3) {
        int t = -1;
        int n = -1;
        const std::string first = LineText(file.lines[i]);
        // sscanf returns 2 once both numbers are read. The range check on t is needed because it
        // is used as an index into next.
        if (std::sscanf(first.c_str(), "T%d M%d part 1", &t, &n) != 2 || t < 0 || t >= kThreads) {
            ADD_FAILURE() << "line " << i << ": " << file.lines[i];
            ++failures;
            continue;
        }
        const long long sequence = LineSequence(file.lines[i]);
        // The sequence number counts messages, not lines: the three parts share one, and the next
        // message has the number after it. The first message may start at any number.
        if (previousSequence >= 0 && sequence != previousSequence + 1) {
            ADD_FAILURE() << "line " << i << " has sequence " << sequence << " after " << previousSequence;
            ++failures;
        }
        previousSequence = sequence;
        if (n != next[t]) {
            ADD_FAILURE() << "thread " << t << ": message " << n << " where " << next[t] << " was due";
            ++failures;
        }
        // Carrying on from the number found means that one lost message is reported once and not
        // for each later one.
        next[t] = n + 1;
        for (int part = 2; part <= 3; ++part) {
            const std::string& line = file.lines[i + part - 1];
            const std::string expected =
                "T" + std::to_string(t) + " M" + std::to_string(n) + " part " + std::to_string(part);
            if (LineText(line) != expected || LineSequence(line) != sequence) {
                ADD_FAILURE() << "line " << i + part - 1 << ": " << line << " where " << expected << " was due";
                ++failures;
            }
        }
    }
    // Catches messages missing at a thread's end, which the checks for gaps cannot see.
    EXPECT_EQ(next, sent);
}

TEST_F(DelayedOutput, DestructionWritesEverythingQueued) {
    const std::string path = home.Sub("queued.log");
    {
        // The inner scope destroys the output, and the file is read only after that, so all 20000
        // lines must have been written by then.
        C_BasicLog_LogOut_File_Delayed out(path, LOG_DEBUG, 0, 0);
        for (int i = 0; i < 20000; ++i) out.Write(LOG_DEBUG, "queued " + std::to_string(i));
    }
    auto file = ReadLogFile(path);
    ASSERT_EQ(file.lines.size(), 20000u);
    EXPECT_EQ(file.lines.front(), "queued 0");
    EXPECT_EQ(file.lines.back(), "queued 19999");

    // After an explicit stop, lines go to the file at once.
    {
        // A second output on the same path appends: its two lines follow the 20000 already there.
        C_BasicLog_LogOut_File_Delayed out(path, LOG_DEBUG, 0, 0);
        out.Write(LOG_DEBUG, "before the stop");
        EXPECT_TRUE(out.StopWriter());
        EXPECT_FALSE(out.WriterRunning());
        out.Write(LOG_DEBUG, "after the stop");
        // The file is read while the output still exists, so the second line cannot owe its place
        // to the destructor.
        file = ReadLogFile(path);
        ASSERT_EQ(file.lines.size(), 20002u);
        EXPECT_EQ(file.lines[20000], "before the stop");
        EXPECT_EQ(file.lines[20001], "after the stop");
    }
}

// The process ends with exit() while the writer still holds lines; the
// output is never destroyed.
TEST_F(DelayedOutput, ProcessExitWritesQueuedLines) {
    const std::string path = home.Sub("exit.log");
    constexpr int kLines = 30000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never deletes its objects and leaves through exit(), so what is still queued can
    // reach the file only through work done at process exit. The parent judges the result.
    if (child == 0) {
        auto* out = new C_BasicLog_LogOut_File_Delayed(path, LOG_DEBUG, 0, 0);
        auto* log = new C_BasicLog_Log(out);
        for (int i = 0; i < kLines; ++i) Printf(log, LOG_DEBUG, "exiting %d", i);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto file = ReadLogFile(path);
    ASSERT_EQ(file.lines.size(), static_cast<std::size_t>(kLines));
    // Samples every 997th line; the count above and the last line below cover the rest.
    for (int i = 0; i < kLines; i += 997) EXPECT_EQ(LineText(file.lines[i]), "exiting " + std::to_string(i));
    EXPECT_EQ(LineText(file.lines.back()), "exiting " + std::to_string(kLines - 1));
}

// True while a thread of this process waits in the open system call
// (/proc/self/task/<id>/syscall starts with the call's number).
bool SomeThreadIsOpening() {
    // The error_code forms are used because a thread may end while the directory is being read;
    // that must not throw.
    std::error_code error;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error)) {
        std::ifstream in(task->path() / "syscall");
        long number = -1;
        // A thread that is not blocked shows a word instead of a number, so the extraction fails
        // and the thread is skipped.
        if (in >> number && (number == SYS_openat || number == SYS_open)) return true;
    }
    return false;
}

// The file is a FIFO nobody reads, so the writer hangs in opening it, as it
// would on a dead network drive.
TEST_F(DelayedOutput, HungWriterIsLeftBehindWithItsBuffers) {
    const int threadsBefore = kxtest::ThreadCount();
    const std::string path = home.Sub("hung.log");
    // Opening a FIFO for writing blocks until someone opens it for reading, which holds the writer
    // for as long as the test wants.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto out = std::make_unique<C_BasicLog_LogOut_File_Delayed>(path, LOG_DEBUG, 0, 0);
    out->Write(LOG_DEBUG, "written once the drive answers");
    const auto opening = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // StopWriter must not be tried before the writer really hangs in open(), or it could succeed.
    while (!SomeThreadIsOpening() && std::chrono::steady_clock::now() < opening)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(SomeThreadIsOpening()) << "the writer is in open()";

    auto start = std::chrono::steady_clock::now();
    // The writer cannot finish within the 200 milliseconds, so the stop reports failure and the
    // thread goes on running.
    EXPECT_FALSE(out->StopWriter(200));
    EXPECT_TRUE(out->WriterRunning());
    out->Write(LOG_DEBUG, "dropped with the writer");
    // Destroying the output must not wait for the hung thread without limit; the stop and the
    // destruction together have to take less than three seconds.
    out.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(3));

    // The drive answers: the writer finishes its write into buffers that are
    // still there, then ends without writing again.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    // With O_NONBLOCK the reading side opens at once, and this is what releases the writer from
    // its own open().
    ASSERT_GE(fd, 0);
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool sawWriter = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
        char buf[4096];
        // On a FIFO without a writer, read returns 0 as well. The end is therefore accepted only
        // after some bytes have arrived; before that, the loop keeps polling until the deadline.
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<std::size_t>(n));
            sawWriter = true;
        } else if (n == 0 && sawWriter) {
            break;  // the writer closed the file
        }
    }
    close(fd);
    // Only the first message is expected, after the mark and as UTF-16 LE. The line logged after
    // the failed stop must not appear.
    std::string expected = "\xFF\xFE";
    for (char c : std::string("written once the drive answers\r\n")) {
        expected += c;
        expected += '\0';
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(kxtest::ThreadCountSettledAt(threadsBefore), threadsBefore) << "the writer ended";
}
