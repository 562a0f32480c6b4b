/*
 * Checks the small COM layer: result codes and their names, GUID parsing and formatting, and
 * reference counting through ComPtr. A hand-written IUnknown class exposes its count and reports
 * its own deletion, so the smart pointer's effect is visible at each step.
 */
#include <gtest/gtest.h>

#include "port/com/Guid.h"
#include "port/com/HResult.h"
#include "port/com/Unknown.h"

TEST(HResult, ValuesAndTests) {
    EXPECT_EQ(static_cast<std::uint32_t>(E_FAIL), 0x80004005u);
    EXPECT_EQ(static_cast<std::uint32_t>(KX_E_TRANSPORT), 0x800C04C6u);
    EXPECT_TRUE(FAILED(E_INVALIDARG));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_EQ(port::HResultName(KX_E_LOGIN_FAILED), "KX_E_LOGIN_FAILED");
    // A code without a known name is rendered as eight hexadecimal digits.
    EXPECT_EQ(port::HResultName(static_cast<HRESULT>(0x80001234u)), "0x80001234");
    // The error number fills the low word: 12002 is 0x2EE2.
    EXPECT_EQ(static_cast<std::uint32_t>(HResultFromInetError(12002)), 0x800C2EE2u);
}

TEST(Guid, RoundTripAndRejects) {
    auto g = port::GuidFromString("{6b29fc40-ca47-1067-b31d-00dd010662da}");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Data1, 0x6B29FC40u);
    EXPECT_EQ(g->Data4[7], 0xDA);
    EXPECT_EQ(port::GuidToString(*g), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    EXPECT_TRUE(port::GuidFromString("6B29FC40-CA47-1067-B31D-00DD010662DA"));
    // In turn: empty, one digit short, a missing hyphen with a trailing letter, a non-hexadecimal
    // digit, and the wrong brackets.
    for (const char* bad : {"", "{6B29FC40-CA47-1067-B31D-00DD010662D}", "6B29FC40CA47-1067-B31D-00DD010662DAx",
                            "{6B29FC40-CA47-1067-B31D-00DD010662DG}", "(6B29FC40-CA47-1067-B31D-00DD010662DA)"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(port::GuidFromString(bad));
    }
    auto a = port::NewGuid(), b = port::NewGuid();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(*a == *b);
    // The top four bits of Data3 carry the GUID version; 4 means random.
    EXPECT_EQ(a->Data3 >> 12, 4);
}

namespace {
class Counted : public IUnknown {
public:
    explicit Counted(int* deleted) : deleted_(deleted) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        ULONG c = --count_;
        if (c == 0) {
            ++*deleted_;
            delete this;
        }
        return c;
    }
    // Starts at 1 for the creator, which is why the test uses Attach: it takes over that reference
    // without adding another.
    ULONG count_ = 1;

private:
    virtual ~Counted() = default;
    int* deleted_;
};
}  // namespace

TEST(ComPtr, CountsAndReleases) {
    int deleted = 0;
    {
        auto p = port::ComPtr<Counted>::Attach(new Counted(&deleted));
        {
            port::ComPtr<Counted> copy = p;
            EXPECT_EQ(p->count_, 2u);
            // As goes through QueryInterface, whose AddRef raises the count from 2 to 3.
            auto unk = copy.As<IUnknown>();
            EXPECT_TRUE(unk);
            EXPECT_EQ(p->count_, 3u);
        }
        EXPECT_EQ(p->count_, 1u);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
}
