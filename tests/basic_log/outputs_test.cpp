/*
 * Checks the places where log lines can end up: a byte queue, a ring buffer built for UTF-16 text,
 * a multiplier that passes lines on to several outputs, and an output that hands them to a host.
 * The tests write lines of known length and level, then read the result back through a dump
 * callback, a capturing output or a fake host. The expected sizes follow from two bytes per UTF-16
 * unit plus the CR LF that the ring buffer appends. Reading empties the queue and the ring, so the
 * order of writes, dumps and count checks matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "basic_log/BasicLog.h"
#include "basic_log/LogOutByCallback.h"
#include "basic_log/LogOutMultiplier.h"
#include "basic_log/LogOutRingBuffer.h"
#include "tests/basic_log/CaptureOut.h"

namespace {

// The callback captures nothing, so its results travel through the context pointer. It replaces
// the text instead of appending, so the whole content is returned only if Dump delivers it in one
// call; the optional counter lets a test check exactly that.
std::u16string DumpAll(C_BasicLog_LogOut_RingBuffer& ring, int* calls = nullptr) {
    struct Ctx {
        std::u16string text;
        int calls = 0;
    } ctx;
    ring.Dump(
        [](const char16_t* data, std::size_t n, void* c) {
            auto* x = static_cast<Ctx*>(c);
            x->text.assign(data, n);
            ++x->calls;
        },
        &ctx);
    if (calls) *calls = ctx.calls;
    return ctx.text;
}

}  // namespace

TEST(RingBufferQueue, WrapsGrowsAndKeepsOrder) {
    CRingBufferQueue q;
    EXPECT_FALSE(q.Init(0));
    ASSERT_TRUE(q.Init(8));
    EXPECT_FALSE(q.Put(nullptr, 3));
    EXPECT_FALSE(q.Put("abc", 0));
    ASSERT_TRUE(q.Put("abcdef", 6));
    char out[16] = {};
    // Leaves "ef" in the queue. The next six bytes then fill the eight exactly, which must not
    // trigger growth.
    ASSERT_TRUE(q.Get(out, 4));
    EXPECT_EQ(std::string(out, 4), "abcd");
    ASSERT_TRUE(q.Put("ghijkl", 6));  // wraps: 2 stored + 6 = 8
    EXPECT_EQ(q.Capacity(), 8u);
    ASSERT_TRUE(q.Put("XYZ", 3));  // grows to 16, order kept across the wrap
    EXPECT_EQ(q.Capacity(), 16u);
    ASSERT_TRUE(q.Get(out, 100));  // cut to what is stored
    EXPECT_EQ(std::string(out, 11), "efghijklXYZ");
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_FALSE(q.Get(nullptr, 1));
    // Init with a smaller size keeps the capacity and empties the queue.
    q.Put("abc", 3);
    ASSERT_TRUE(q.Init(4));
    EXPECT_EQ(q.Capacity(), 16u);
    EXPECT_EQ(q.Count(), 0u);
}

TEST(RingBuffer, DropsOldestBytesWhenFull) {
    C_BasicLog_LogOut_RingBuffer ring(100);
    // 46 characters + CR LF = 96 bytes.
    ring.Write(LOG_DEBUG, std::string(46, 'a'));
    ASSERT_EQ(ring.StoredBytes(), 96u);
    // 96 + 24 would exceed the capacity by 20, yet 24 bytes go, as many as the new line needs.
    // That leaves 72 old bytes, which are 34 letters plus CR LF, and with the new 24 the total is
    // 96 again.
    ring.Write(LOG_DEBUG, "0123456789");  // 24 bytes: 24 old bytes go
    EXPECT_EQ(ring.StoredBytes(), 96u);
    EXPECT_EQ(ring.Capacity(), 100u);
    const std::u16string text = DumpAll(ring);
    EXPECT_EQ(text, std::u16string(34, u'a') + u"\r\n0123456789\r\n");
}

TEST(RingBuffer, LongLineGrowsStorageAndDumpEmpties) {
    C_BasicLog_LogOut_RingBuffer ring(100);
    ring.Write(LOG_DEBUG, "old");
    // 202 characters of two bytes each make 404. Doubling from 100 gives 200, 400 and then 800,
    // the first size that fits. The earlier line is gone from the dump although 800 bytes would
    // have held both.
    ring.Write(LOG_DEBUG, std::string(200, 'x'));  // 404 bytes
    EXPECT_EQ(ring.Capacity(), 800u);
    int calls = 0;
    EXPECT_EQ(DumpAll(ring, &calls), std::u16string(200, u'x') + u"\r\n");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(DumpAll(ring, &calls), u"");
    EXPECT_EQ(calls, 1);  // called with 0 characters
    // A null callback must be tolerated.
    ring.Dump(nullptr, nullptr);

    ring.Write(LOG_DEBUG, "kept?");
    // Asking for a smaller size discards the stored line but keeps the larger storage, as Init
    // does for the queue.
    ring.SetSize(10);
    EXPECT_EQ(ring.Capacity(), 800u);
    EXPECT_EQ(ring.StoredBytes(), 0u);
}

TEST(RingBuffer, LevelAndUtf16Content) {
    C_BasicLog_LogOut_RingBuffer ring(1000);
    EXPECT_EQ(ring.GetLevel(), 9);
    // The limit is inclusive: 10 lies above the level 9 and is dropped, while 9 itself is stored.
    ring.Write(10, "too detailed");
    // Six UTF-8 bytes holding two characters. The second lies outside the basic plane and becomes
    // a surrogate pair, so three UTF-16 units precede the CR LF.
    ring.Write(9, "\xC3\xA4\xF0\x9F\x98\x80");
    EXPECT_EQ(DumpAll(ring), u"\u00E4\U0001F600\r\n");
}

TEST(Multiplier, ForwardsByEachChildsLevel) {
    C_BasicLog_LogOut_Multiplier multi;
    // With no children there is nowhere to write, so the multiplier reports itself blocked and its
    // combined values are zero.
    EXPECT_EQ(multi.IsBlocked(), 1);
    EXPECT_EQ(multi.GetMaxDepth(), 0u);
    EXPECT_EQ(multi.GetLevel(), 0);
    EXPECT_EQ(multi.GetFlags(), 0u);

    C_BasicLog_LogOut_RingBuffer ring(1000);
    CaptureOut file(LOG_ERR, LOG_FLAGS_ALL, 100);
    multi.Add(&ring);
    multi.Add(&file);
    // The combined level is that of the most detailed child, so a line wanted by one of them gets
    // past the multiplier. Each child then filters again: level 5 reaches the ring but not the
    // file, level 3 reaches both.
    EXPECT_EQ(multi.GetLevel(), 9);
    EXPECT_EQ(multi.GetMaxDepth(), 255u);
    EXPECT_EQ(multi.GetFlags(), 15u);
    multi.Write(5, "notice");
    multi.Write(3, "error");
    EXPECT_EQ(file.lines, std::vector<std::string>{"error"});
    EXPECT_EQ(DumpAll(ring), u"notice\r\nerror\r\n");

    // One open child is enough to keep the multiplier open. Once the ring is removed, only the
    // blocked file remains and the answer turns to 1.
    file.blocked = 1;
    EXPECT_EQ(multi.IsBlocked(), 0);
    multi.Remove(&ring);
    EXPECT_EQ(multi.IsBlocked(), 1);
    multi.SetLevel(2);
    EXPECT_EQ(file.GetLevel(), 2);
}

namespace {

// A host answering a level code and recording the lines it receives.
class FakeHost : public IKxHostLogSink {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IKxHostLogSink || iid == IID_IUnknown) {
            *object = static_cast<IKxHostLogSink*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Only counts and never deletes, because the tests keep the host on the stack. Starting from
    // 1, a balanced user brings the count back to 1.
    ULONG Release() override { return --refs; }
    // Writes the code even when the result is a failure, so the "failing" row shows that code 2
    // counts for nothing unless the call succeeds.
    HRESULT GetLogLevel(std::int32_t* code) override {
        *code = levelCode;
        return levelResult;
    }
    HRESULT WriteLogLine(const char16_t* line) override {
        lines.emplace_back(line);
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
    std::int32_t levelCode = 0;
    HRESULT levelResult = S_OK;
    std::vector<std::u16string> lines;
};

}  // namespace

TEST(HostOutput, MapsHostCodesToLevels) {
    const struct {
        const char* name;
        std::int32_t code;
        HRESULT result;
        int level;
    } rows[] = {
        {"errors", 1, S_OK, 3},       {"debug", 2, S_OK, 7},   {"everything", 3, S_OK, 255},
        {"none", 0, S_OK, 0},         {"unknown", 9, S_OK, 0}, {"failing", 2, E_FAIL, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakeHost host;
        host.levelCode = r.code;
        host.levelResult = r.result;
        {
            // The output takes one reference on the host and returns it when destroyed; the inner
            // block ends its life before the count is checked again.
            C_LogOutByCallback out(&host);
            EXPECT_EQ(host.refs, 2u);
            EXPECT_EQ(out.GetLevel(), r.level);
            EXPECT_EQ(out.IsBlocked(), r.level == 0 ? 1 : 0);
            // Level 7 passes where the host's code maps to 7 or 255 and is held back at 3 and 0.
            // The host gets the text as UTF-16 without a line ending.
            out.Write(7, "line \xC3\xA4");
            EXPECT_EQ(host.lines.size(), r.level >= 7 ? 1u : 0u);
            EXPECT_EQ(out.GetFlags(), 10u);
            EXPECT_EQ(out.GetMaxDepth(), 50u);
        }
        EXPECT_EQ(host.refs, 1u);
        if (!host.lines.empty()) {
            EXPECT_EQ(host.lines[0], u"line \u00E4");
        }
    }
    C_LogOutByCallback noHost(nullptr);
    EXPECT_EQ(noHost.IsBlocked(), 1);
}

TEST(HostOutput, ThroughLogObjectUsesShortPrefix) {
    FakeHost host;
    // Code 2 maps to level 7, which lets LOG_INFO through.
    host.levelCode = 2;
    C_LogOutByCallback out(&host);
    C_BasicLog_Log log(&out);
    Printf(&log, LOG_INFO, "to the host");
    ASSERT_EQ(host.lines.size(), 1u);
    const std::string line = port::Utf16ToUtf8(host.lines[0]);
    // The level name is padded to twelve characters, so the bracket stands at index 12. The tail
    // is also twelve long: a tab and the eleven characters of the message.
    EXPECT_EQ(line.substr(0, 12), "LOG_INFO    ");
    EXPECT_EQ(line[12], '[');
    EXPECT_EQ(line.substr(line.size() - 12), "\tto the host");
}
