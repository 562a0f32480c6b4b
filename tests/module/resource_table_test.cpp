// Tables that a broken or foreign library could hand over, fed to the readers
// through a loader double, so each damage is one row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "port/module/Module.h"
#include "port/module/Resources.h"

namespace {

// The table function takes no argument, so the table of the current test reaches it through this
// global.
const KxResourceTable* g_table = nullptr;
const KxResourceTable* TableFunction() { return g_table; }

// Only the address matters: it gives FakeHandle a value that is not null and belongs to no loaded
// library.
char g_handleTarget;
port::ModuleHandle FakeHandle() { return reinterpret_cast<port::ModuleHandle>(&g_handleTarget); }

// Stands in for a library that exports a resource table. The readers ask the current module for
// the table symbol, get TableFunction, and through it whatever g_table points to. Other handles
// and symbols still go to the real loader.
struct TableLoader : port::ModuleWrapper {
    void* GetProcAddress(port::ModuleHandle module, const char* symbol) override {
        if (module == FakeHandle() && std::strcmp(symbol, KX_RESOURCE_TABLE_SYMBOL) == 0) {
            return reinterpret_cast<void*>(&TableFunction);
        }
        return ModuleWrapper::GetProcAddress(module, symbol);
    }
};

const std::uint8_t kPixels[2 * 2 * 4] = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255, 10, 11, 12, 0};
// String 2 and the control below have null texts, which the readers must turn into empty strings.
const KxResourceString kStrings[] = {{1, "one"}, {2, nullptr}};
const KxResourceControl kControls[] = {{7, KX_CONTROL_BUTTON, 0, nullptr, 1, 2, 3, 4}};
// Dialog 11 claims nine controls but has no array, so a reader that trusted the count would follow
// a null pointer.
const KxResourceDialog kDialogs[] = {{10, 0, "caption", 50, 60, 1, kControls},
                                     {11, 0, nullptr, 5, 5, 9, nullptr}};

// Returns a fresh copy each time, so a test can spoil one field without touching another's table.
// The arrays behind it are shared and constant.
KxResourceTable GoodTable() {
    return {
        sizeof(KxResourceTable), KX_RESOURCE_TABLE_VERSION, 2, kStrings, 2, kDialogs, 0, nullptr};
}

class ResourceTableTest : public ::testing::Test {
protected:
    TableLoader loader;
    // Declared after loader and so destroyed before it; the override is gone before the object it
    // refers to.
    port::ScopedModule scope{loader};
    // g_table points at a table local to the test body, which no longer exists at this point.
    void TearDown() override { g_table = nullptr; }
};

TEST_F(ResourceTableTest, TablesThatAreNotUnderstoodReadAsEmpty) {
    struct Row {
        const char* name;
        KxResourceTable table;
        bool answerNull;
    } rows[] = {
        {"newer version",
         [] {
             auto t = GoodTable();
             t.version = 2;
             return t;
         }(),
         false},
        {"version 0",
         [] {
             auto t = GoodTable();
             t.version = 0;
             return t;
         }(),
         false},
        {"size too small",
         [] {
             auto t = GoodTable();
             t.size = 8;
             return t;
         }(),
         false},
        {"function answers null", GoodTable(), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_table = row.answerNull ? nullptr : &row.table;
        EXPECT_EQ(port::ResourceTableOf(FakeHandle()), nullptr);
        // String 1 and dialog 10 do exist in the good table, so empty answers here come from
        // rejecting the table and not from a failed lookup.
        EXPECT_EQ(port::LoadMessage(FakeHandle(), 1), "");
        EXPECT_FALSE(port::LoadDialogTemplate(FakeHandle(), 10));
    }
}

TEST_F(ResourceTableTest, MissingPiecesOfAGoodTable) {
    KxResourceTable table = GoodTable();
    g_table = &table;
    EXPECT_EQ(port::LoadMessage(FakeHandle(), 1), "one");
    EXPECT_EQ(port::LoadMessage(FakeHandle(), 2), "");  // null text
    auto dialog = port::LoadDialogTemplate(FakeHandle(), 10);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->caption, "caption");
    ASSERT_EQ(dialog->controls.size(), 1u);
    EXPECT_EQ(dialog->controls[0].text, "");
    EXPECT_EQ(dialog->controls[0].height, 4);
    // A count without an array gives a dialog without controls.
    auto empty = port::LoadDialogTemplate(FakeHandle(), 11);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->controls.empty());
    EXPECT_EQ(empty->caption, "");
    // Counts without arrays at the table level.
    table.strings = nullptr;
    table.dialogs = nullptr;
    // The counts for strings and dialogs are still 2, and the bitmap pointer was null from the
    // start. Each kind now has a count without an array, and the lookups must check the pointer.
    table.bitmapCount = 4;
    EXPECT_EQ(port::LoadMessage(FakeHandle(), 1), "");
    EXPECT_FALSE(port::LoadDialogTemplate(FakeHandle(), 10));
    EXPECT_FALSE(port::LoadBitmap(FakeHandle(), 1));
}

TEST_F(ResourceTableTest, BitmapsMustCoverTheirPixels) {
    // A 2 by 2 bitmap needs 2 * 2 * 4 = 16 bytes, so 16 are accepted and 15 are not. With both
    // sides 0x80000000 the product is 2^64, which wraps to 0 even in 64 bits; a plain
    // multiplication would then find 16 bytes plenty.
    struct Row {
        const char* name;
        KxResourceBitmap bitmap;
        bool readable;
    } rows[] = {
        {"whole", {5, KX_BITMAP_RGBA8, 2, 2, sizeof kPixels, kPixels}, true},
        {"data one byte short", {5, KX_BITMAP_RGBA8, 2, 2, sizeof kPixels - 1, kPixels}, false},
        {"sides overflow 32 bits",
         {5, KX_BITMAP_RGBA8, 0x80000000u, 0x80000000u, sizeof kPixels, kPixels},
         false},
        {"no pixels", {5, KX_BITMAP_RGBA8, 0, 2, sizeof kPixels, kPixels}, false},
        {"unknown format", {5, 77, 2, 2, sizeof kPixels, kPixels}, false},
        {"no data", {5, KX_BITMAP_RGBA8, 2, 2, sizeof kPixels, nullptr}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KxResourceTable table = GoodTable();
        table.bitmapCount = 1;
        table.bitmaps = &row.bitmap;
        g_table = &table;
        auto bitmap = port::LoadBitmap(FakeHandle(), 5);
        // Stops the test on a mismatch, so the contents are compared only for the row that should
        // be readable.
        ASSERT_EQ(bitmap.has_value(), row.readable);
        if (bitmap) {
            EXPECT_EQ(bitmap->width, 2u);
            EXPECT_EQ(bitmap->rgba,
                      std::vector<std::uint8_t>(std::begin(kPixels), std::end(kPixels)));
        }
    }
}

}  // namespace
