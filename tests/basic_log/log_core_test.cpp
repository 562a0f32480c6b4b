/*
 * Checks the log core by writing through it and reading back the lines that a CaptureOut received.
 * The fixture makes its own log object the module's global log, so both direct calls and the LOG_
 * macros end up in the same output. The tests go from the layout of one line through splitting,
 * depth, filtering, hex dumps and long texts to traced locks and concurrent writers. Many compare
 * fixed columns, so a change to the prefix width affects several of them.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "basic_log/BasicLog.h"
#include "basic_log/KxTracedLock.h"
#include "tests/basic_log/CaptureOut.h"

namespace {

// Installs a log object writing to a CaptureOut as the module's log.
class LogCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The global is saved and put back in TearDown(), since log_ dies with the fixture and the
        // pointer would otherwise dangle.
        previous_ = g_pBasicLog;
        g_pBasicLog = &log_;
    }
    void TearDown() override { g_pBasicLog = previous_; }

    // Declared before log_, which holds its address; members are destroyed in reverse order, so
    // the output outlives the log.
    CaptureOut out_{LOG_DEBUG};
    C_BasicLog_Log log_{&out_};
    C_BasicLog_Log* previous_ = nullptr;
};

// The sequence number fills the first ten columns, padded with zeros.
unsigned long Sequence(const std::string& line) { return std::stoul(line.substr(0, 10)); }

}  // namespace

TEST_F(LogCoreTest, FullPrefixLayoutColumnByColumn) {
    Printf(&log_, LOG_DEBUG, "hello %d", 42);
    Printf(&log_, LOG_INFO, "second");
    ASSERT_EQ(out_.lines.size(), 2u);
    const std::string& first = out_.lines[0];
    // sequence (11), level (12), stamp (32), [pid:0xtid], tab, text
    const std::regex layout(
        R"(^\d{10} LOG_DEBUG   \d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2}\.\d{3} ###### {2}\[\d+:0x[0-9a-f]{8,}\]\thello 42$)");
    EXPECT_TRUE(std::regex_match(first, layout)) << first;
    // Columns: 10 digits and a space make 11, the level name and a space make 12, so the stamp
    // starts at 23. Date and time with their spaces take 24 columns, so the difference field
    // starts at 47. With its 8 columns the bracket falls on 55.
    EXPECT_EQ(first.substr(11, 12), "LOG_DEBUG   ");
    EXPECT_EQ(first[54], ' ');
    EXPECT_EQ(first[55], '[');
    // The next line within ten seconds shows a difference or eight spaces.
    const std::string field = out_.lines[1].substr(47, 7);
    // The time between the two messages is not under the test's control, so both forms are
    // accepted: a sign, one digit, a point, three digits and a space, or seven spaces. Both are 7
    // wide.
    EXPECT_TRUE(std::regex_match(field, std::regex(R"((\+\d\.\d{3} | {7}))"))) << field;
    EXPECT_EQ(Sequence(out_.lines[1]), Sequence(first) + 1);
    EXPECT_EQ(out_.lines[1].substr(11, 12), "LOG_INFO    ");
}

TEST_F(LogCoreTest, LevelNames) {
    const struct {
        int level;
        const char* name;
    } rows[] = {{0, "LOG_EMERG  "}, {3, "LOG_ERR    "}, {4, "LOG_WARNING"}, {10, "LOG_DEBUG4 "},
                {11, "UNKNOWN    "}, {-1, "UNKNOWN    "}, {255, "UNKNOWN    "}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.level);
        EXPECT_STREQ(LogLevelName(r.level), r.name);
        EXPECT_EQ(std::string(LogLevelName(r.level)).size(), 11u);
    }
}

TEST_F(LogCoreTest, LineSplittingAndContinuationPrefix) {
    const struct {
        const char* name;
        const char* message;
        std::vector<std::string> texts;
    } rows[] = {
        {"cr lf", "a\r\nb", {"a ", "b"}},
        {"trailing lf", "x\n", {"x", ""}},
        {"empty", "", {""}},
        {"three lines", "1\n2\n3", {"1", "2", "3"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        out_.lines.clear();
        Printf(&log_, LOG_DEBUG, "%s", r.message);
        ASSERT_EQ(out_.lines.size(), r.texts.size());
        for (std::size_t i = 0; i < r.texts.size(); ++i) {
            const std::string& line = out_.lines[i];
            // Guards the column access below: substr(47, 7) needs a line that reaches past the
            // prefix.
            ASSERT_GT(line.size(), 56u);
            // Cuts after the first tab instead of using CaptureOut::Text(), because at depth 0
            // there is exactly one tab and the rest must match to the character.
            EXPECT_EQ(line.substr(line.find('\t') + 1), r.texts[i]);
            if (i > 0) {
                EXPECT_EQ(line.substr(47, 7), std::string(7, ' '));
            }
            // Continuation lines keep the sequence number of their message.
            EXPECT_EQ(line.substr(0, 10), out_.lines[0].substr(0, 10));
        }
    }
}

TEST_F(LogCoreTest, DepthIndentsAndMaxDepthSuppresses) {
    Printf(&log_, LOG_DEBUG, "top");
    {
        // The title is written at the outer depth and the indent grows after it. Depth 0 shows one
        // tab, so the title has one and "inside" has two. The end of the scope brings the depth
        // back for "after".
        LogBlock block(LOG_DEBUG, &log_, "block %s", "title");
        Printf(&log_, LOG_DEBUG, "inside");
    }
    Printf(&log_, LOG_DEBUG, "after");
    ASSERT_EQ(out_.lines.size(), 4u);
    auto tabs = [](const std::string& l) {
        const auto start = l.find('\t');
        return l.find_first_not_of('\t', start) - start;
    };
    EXPECT_EQ(tabs(out_.lines[0]), 1u);
    EXPECT_EQ(tabs(out_.lines[1]), 1u);
    EXPECT_EQ(tabs(out_.lines[2]), 2u);
    EXPECT_EQ(tabs(out_.lines[3]), 1u);

    // With a maximum depth of 2, a message at depth 1 is written and one at depth 2 is dropped, so
    // the limit itself is already too deep.
    CaptureOut shallow(LOG_DEBUG, LOG_FLAGS_ALL, 2);
    C_BasicLog_Log log(&shallow);
    log.IncDepth();
    Printf(&log, LOG_DEBUG, "depth 1");
    log.IncDepth();
    Printf(&log, LOG_DEBUG, "depth 2");
    log.DecDepth();
    log.DecDepth();
    log.DecDepth();  // never below 0
    EXPECT_EQ(log.Depth(), 0u);
    ASSERT_EQ(shallow.lines.size(), 1u);
    EXPECT_NE(shallow.lines[0].find("depth 1"), std::string::npos);
}

TEST_F(LogCoreTest, FilteredMessageGoesToCapturedTextAndTakesSequence) {
    Printf(&log_, LOG_DEBUG, "before");
    std::string captured;
    // LogV() takes a va_list, so this small variadic wrapper builds one and passes the string that
    // receives the text.
    auto capture = [&](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        log_.LogV(LOG_DEBUG2, fmt, args, &captured);
        va_end(args);
    };
    capture("filtered %d", 8);
    Printf(&log_, LOG_DEBUG2, "dropped");
    Printf(&log_, LOG_DEBUG, "after");
    ASSERT_EQ(out_.lines.size(), 2u);
    EXPECT_EQ(captured, "filtered 8");
    // The output stops at LOG_DEBUG, so neither LOG_DEBUG2 message is written. Just one of the two
    // uses up a number: if "before" has n, "after" has n + 2.
    EXPECT_EQ(Sequence(out_.lines[1]), Sequence(out_.lines[0]) + 2);
}

TEST_F(LogCoreTest, LogBlockRepeatsFilteredTitleWithExitText) {
    {
        LogBlock block(LOG_DEBUG2, &log_, "opening %d", 1);
        // The title was filtered when the block opened. Setting an exit text at LOG_ERR makes the
        // block write the title late, also at LOG_ERR, so the error does not appear without its
        // context.
        block.SetExitText(LOG_ERR, "failed with 0x%08lx", 0x80004005UL);
    }
    ASSERT_EQ(out_.lines.size(), 2u);
    EXPECT_EQ(CaptureOut::Text(out_.lines[0]), "opening 1");
    EXPECT_EQ(CaptureOut::Text(out_.lines[1]), "failed with 0x80004005");
    EXPECT_EQ(out_.levels[0], LOG_ERR);

    out_.lines.clear();
    { LogBlock quiet(LOG_DEBUG2, &log_, "no exit text"); }
    EXPECT_TRUE(out_.lines.empty());
    { LogBlock nullLog(LOG_DEBUG, nullptr, "nothing"); }
}

TEST_F(LogCoreTest, BlockedOrMissingOutputWritesNothing) {
    out_.blocked = 1;
    Printf(&log_, LOG_ERR, "blocked");
    EXPECT_TRUE(out_.lines.empty());
    out_.blocked = 0;
    // DetachOutput() hands back the output it removed. From then on even LOG_ERR counts as
    // disabled, until SetOutput() attaches one again.
    EXPECT_EQ(log_.DetachOutput(), &out_);
    Printf(&log_, LOG_ERR, "no output");
    EXPECT_EQ(log_.IsLevelEnabled(LOG_ERR), 0);
    Printf(nullptr, LOG_ERR, "null log");
    EXPECT_TRUE(out_.lines.empty());
    log_.SetOutput(&out_);
    EXPECT_EQ(log_.IsLevelEnabled(LOG_DEBUG), 1);
    EXPECT_EQ(log_.IsLevelEnabled(LOG_DEBUG2), 0);
}

TEST_F(LogCoreTest, HexDump) {
    const unsigned char three[] = {0x41, 0x0A, 0x42};
    log_.HexDump(LOG_DEBUG, "Data: %ld bytes", three, sizeof three, false, false);
    ASSERT_EQ(out_.lines.size(), 2u);
    EXPECT_EQ(CaptureOut::Text(out_.lines[0]), "Data: 3 bytes");
    // A dump line is a four-digit offset, a text column 16 wide and the hex bytes. "A.B" takes 3
    // columns, so 13 spaces follow; 0x0A is not printable and shows as a point.
    EXPECT_EQ(CaptureOut::Text(out_.lines[1]), "0000: A.B" + std::string(13, ' ') + " 41 0a 42");

    out_.lines.clear();
    unsigned char seventeen[17];
    for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<unsigned char>(0x30 + i);
    // Bytes 0x30 to 0x3F fill the first line; the 17th starts a second one at offset 0x0010. 0xE9
    // is shown as the UTF-8 form of é, two bytes but one column, so 15 spaces follow.
    seventeen[16] = 0xE9;
    log_.HexDump(LOG_DEBUG, "%ld", seventeen, sizeof seventeen, false, false);
    ASSERT_EQ(out_.lines.size(), 3u);
    EXPECT_EQ(CaptureOut::Text(out_.lines[1]).substr(0, 22), "0000: 0123456789:;<=>?");
    EXPECT_EQ(CaptureOut::Text(out_.lines[2]), "0010: \xC3\xA9" + std::string(15, ' ') + " e9");
    // The dump lines are one level deeper than the header.
    EXPECT_EQ(out_.lines[1].find("\t\t0000"), out_.lines[1].find('\t'));

    const struct {
        const char* name;
        const void* data;
        bool hideData, hideCount;
        const char* header;
        const char* body;
    } rows[] = {
        {"hidden", three, true, true, "n=0", "<data>"},
        {"hidden null", nullptr, true, false, "n=3", "NULL"},
        {"null", nullptr, false, false, "n=3", "NULL"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        out_.lines.clear();
        log_.HexDump(LOG_DEBUG, "n=%ld", r.data, 3, r.hideData, r.hideCount);
        ASSERT_EQ(out_.lines.size(), 2u);
        EXPECT_EQ(CaptureOut::Text(out_.lines[0]), r.header);
        EXPECT_EQ(CaptureOut::Text(out_.lines[1]), r.body);
    }
    out_.lines.clear();
    log_.HexDump(LOG_DEBUG2, "%ld", three, 3, false, false);
    EXPECT_TRUE(out_.lines.empty());
}

TEST_F(LogCoreTest, LogWriteCutsIntoPieces) {
    kxlog::WritePieces(LOG_DEBUG, std::string(12000, 'x'));
    // 12000 characters are cut into 5120, 5120 and the remaining 1760.
    ASSERT_EQ(out_.lines.size(), 3u);
    EXPECT_EQ(CaptureOut::Text(out_.lines[0]).size(), 5120u);
    EXPECT_EQ(CaptureOut::Text(out_.lines[1]).size(), 5120u);
    EXPECT_EQ(CaptureOut::Text(out_.lines[2]).size(), 1760u);

    out_.lines.clear();
    LOG_WRITE("traced text");
    ASSERT_EQ(out_.lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(CaptureOut::Text(out_.lines[0]),
                                 std::regex(R"(LOG_WRITE\[File: .*log_core_test\.cpp, Line: \d+\])")));
    EXPECT_EQ(CaptureOut::Text(out_.lines[1]), "traced text");
    EXPECT_EQ(out_.levels[0], LOG_DEBUG);

    // A piece boundary never splits a character.
    out_.lines.clear();
    // These sizes fit a limit of 5120 counted in UTF-16 units, not bytes. Here 5118 + 1 + 1 makes
    // 5120 units, which is one piece although it has 5121 bytes. Below, 5119 + 2 makes 5121 units,
    // so the four-byte character moves whole into a second piece.
    kxlog::WritePieces(LOG_DEBUG, std::string(5118, 'a') + "\xC3\xA9" + "z");
    ASSERT_EQ(out_.lines.size(), 1u);
    out_.lines.clear();
    kxlog::WritePieces(LOG_DEBUG, std::string(5119, 'a') + "\xF0\x9F\x98\x80");
    ASSERT_EQ(out_.lines.size(), 2u);
    EXPECT_EQ(CaptureOut::Text(out_.lines[1]), "\xF0\x9F\x98\x80");
}

TEST_F(LogCoreTest, LogWriteErrorAppendsSystemText) {
    // Must stand directly before the macro, as any library call in between could change errno.
    errno = ENOENT;
    LOG_WRITE_ERROR_2();
    ASSERT_GE(out_.lines.size(), 2u);
    EXPECT_EQ(out_.levels[0], LOG_ERR);
    EXPECT_NE(out_.lines[0].find("LOG_WRITE_ERROR_2[File: "), std::string::npos);
    EXPECT_EQ(CaptureOut::Text(out_.lines[1]), "No such file or directory");

    // The fallback supplies the text for 12002, while EACCES keeps the system's text although a
    // fallback is set.
    kxlog::SetErrorTextFallback([](int e) { return e == 12002 ? std::string("timed out") : std::string(); });
    EXPECT_EQ(kxlog::SystemErrorText(12002), "timed out");
    EXPECT_EQ(kxlog::SystemErrorText(EACCES), "Permission denied");
    // The fallback is shared by the whole process, so it is removed again for the tests that
    // follow.
    kxlog::SetErrorTextFallback(nullptr);
}

TEST_F(LogCoreTest, MacrosDoNothingWithoutLog) {
    g_pBasicLog = nullptr;
    LOG_WRITE("nothing");
    LOG_WRITE_ERROR_2();
    EXPECT_TRUE(out_.lines.empty());
}

TEST_F(LogCoreTest, LongMessageIsCut) {
    Printf(&log_, LOG_DEBUG, "%s", std::string(100000, 'y').c_str());
    ASSERT_EQ(out_.lines.size(), 1u);
    // The exact cut is left open: the whole line must stay below kMaxMessage, yet more than 30000
    // characters of the text must survive. The message stays one line.
    EXPECT_LT(out_.lines[0].size(), C_BasicLog_Log::kMaxMessage);
    EXPECT_GT(CaptureOut::Text(out_.lines[0]).size(), 30000u);
}

TEST_F(LogCoreTest, TracedLockLogsItsSteps) {
    // Lets the lock's own trace lines through; the fixture's default of LOG_DEBUG would filter the
    // more detailed levels.
    out_.SetLevel(LOG_DEBUG4);
    CKxCriticalSection section;
    {
        // The last argument makes the constructor take the lock at once. The inner scope ends
        // before the checks, so the destructor's UNLOCKED and DESTRUCTED lines are already
        // captured. The given path is logged as a bare file name.
        CKxTracedLock lock(__FILE__, 77, &section, true);
        EXPECT_TRUE(lock.IsLocked());
        Printf(&log_, LOG_DEBUG, "while locked");
    }
    std::vector<std::string> texts;
    for (const auto& l : out_.lines) texts.push_back(CaptureOut::Text(l));
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(\*locking\* CONSTRUCTING \(pObj=0x[0-9a-f]{8,}\) file=log_core_test\.cpp, 77)")))
        << texts[0];
    EXPECT_NE(texts[1].find("*locking* REQUESTED"), std::string::npos);
    EXPECT_NE(texts[1].find("(constructed log_core_test.cpp, 77)"), std::string::npos);
    EXPECT_NE(texts[2].find("*locking* LOCKED"), std::string::npos);
    EXPECT_EQ(texts[3], "while locked");
    EXPECT_NE(texts[4].find("*locking* UNLOCKED"), std::string::npos);
    EXPECT_NE(texts[5].find("*locking* DESTRUCTED"), std::string::npos);
    EXPECT_EQ(log_.Depth(), 0u);
    // The lock is free again.
    EXPECT_TRUE(section.Lock(0));
    section.Unlock();
}

TEST_F(LogCoreTest, TracedLockTimeoutFails) {
    out_.SetLevel(LOG_DEBUG4);
    CKxCriticalSection section;
    // The other thread holds the lock from before the attempt until after it.
    std::promise<void> held, tried;
    std::thread holder([&] {
        section.Lock();
        held.set_value();
        tried.get_future().wait();
        section.Unlock();
    });
    held.get_future().wait();
    {
        // Built with false, so nothing is locked yet and the timed attempt below is the first one.
        // Its failure must also leave the destructor with nothing to unlock.
        CKxTracedLock lock(__FILE__, __LINE__, &section, false);
        EXPECT_FALSE(lock.Lock(__FILE__, __LINE__, 10));
        EXPECT_FALSE(lock.IsLocked());
    }
    // Has to come before join(): the holder waits for it, and joining first would block forever.
    tried.set_value();
    holder.join();
    bool failedLogged = false;
    for (const auto& l : out_.lines) failedLogged |= l.find("*locking* FAILED") != std::string::npos;
    EXPECT_TRUE(failedLogged);
}

TEST_F(LogCoreTest, ConcurrentMessagesStayWholeAndOrdered) {
    constexpr int kThreads = 8, kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) Printf(g_pBasicLog, LOG_DEBUG, "t%d i%d\nsecond", t, i);
        });
    for (auto& th : threads) th.join();
    // 8 threads with 500 messages of two lines each give 8000 lines.
    ASSERT_EQ(out_.lines.size(), static_cast<std::size_t>(2 * kThreads * kPerThread));
    // Steps over one message at a time. Its two lines must be neighbours with the same number, and
    // each message must have the number after the one before it. This fails if another thread's
    // line slips in between, or if numbers are given out in a different order from the writing.
    for (std::size_t i = 0; i < out_.lines.size(); i += 2) {
        EXPECT_EQ(CaptureOut::Text(out_.lines[i + 1]), "second");
        EXPECT_EQ(out_.lines[i].substr(0, 10), out_.lines[i + 1].substr(0, 10));
        if (i > 0) {
            EXPECT_EQ(Sequence(out_.lines[i]), Sequence(out_.lines[i - 2]) + 1);
        }
    }
}
