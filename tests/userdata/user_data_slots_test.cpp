/*
 * Calls the user data store through numbered vtable slots instead of its C++ methods, so a change
 * in the order of the virtual functions shows up even if everything still compiles. The types
 * given to CallSlot must match the method in that slot. The reference count carries over from step
 * to step, and the object is freed last.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nuf/KxUserData.h"
#include "support/TempHome.h"
#include "support/VtableSlot.h"

namespace {

using kxtest::CallSlot;

// The store's operations sit in the slots its interface names; the
// destructor takes two (complete and deleting) under the Itanium ABI.
TEST(UserDataSlots, OperationsSitInTheirSlots) {
    kxtest::TempHome home;
    // A void pointer keeps no type, so the cast to the interface must come first to make it point
    // at the interface's own vtable.
    void* store = static_cast<IKxUserData*>(new CKxUserData);

    void* out = nullptr;
    EXPECT_EQ((CallSlot<HRESULT, const IID*, void**>(store, 0, &IID_IKxUserData, &out)), S_OK);
    EXPECT_EQ(out, store);
    // The new object has 1 reference and the query makes it 2, so AddRef gives 3. The two releases
    // lead back to 1.
    EXPECT_EQ((CallSlot<ULONG>(store, 1)), 3u) << "AddRef after the query's reference";
    EXPECT_EQ((CallSlot<ULONG>(store, 2)), 2u) << "Release";
    EXPECT_EQ((CallSlot<ULONG>(store, 2)), 1u);

    EXPECT_EQ((CallSlot<HRESULT, void*, CredentialsRecord*, int, const char*, const char*, std::uint32_t>(
                  store, 3, nullptr, nullptr, 0, "klipvaart", nullptr, 1)),
              E_INVALIDARG)
        << "LoadRecord";
    EXPECT_EQ((CallSlot<HRESULT, void*, const char*>(store, 4, nullptr, "klipvaart")), E_FAIL)
        << "DeleteRecord of nothing stored";
    EXPECT_EQ((CallSlot<HRESULT, void*, const CredentialsRecord*, const char*>(store, 5, nullptr, nullptr,
                                                                                "klipvaart")),
              E_INVALIDARG)
        << "SaveRecord";
    EXPECT_EQ((CallSlot<HRESULT>(store, 6)), E_FAIL);
    EXPECT_EQ((CallSlot<HRESULT>(store, 7)), E_FAIL);
    char name[128] = {};
    EXPECT_EQ((CallSlot<HRESULT, std::uint32_t, char*, std::uint32_t>(store, 8, 16u, name, 128u)), S_OK);
    EXPECT_STREQ(name, "klipvaart") << "GetSlotName";
    EXPECT_EQ((CallSlot<HRESULT>(store, 9)), E_FAIL);
    std::string text;
    // A reference parameter is passed as an address under this ABI, hence the pointer type in the
    // slot call.
    CallSlot<void, std::string*>(store, 12, &text);
    EXPECT_EQ(text, "calyra") << "GetVendorName";
    text = "x";
    CallSlot<void, std::string*>(store, 13, &text);
    EXPECT_EQ(text, "") << "GetEmptyText";
    CallSlot<void>(store, 14);
    CallSlot<void>(store, 15);
    std::uint32_t id = 0;
    EXPECT_EQ((CallSlot<HRESULT, const char*, std::uint32_t*>(store, 16, "KLIPVAART", &id)), S_OK);
    EXPECT_EQ(id, 16u) << "GetSlotId";

    CallSlot<void>(store, 11);  // the deleting destructor frees the object
}

}  // namespace
