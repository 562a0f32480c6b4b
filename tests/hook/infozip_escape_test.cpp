// Packing a log archive stops when the user holds the Escape key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "basic_log/InfoZip.h"
#include "port/ui/ScriptedKeyboard.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// OnProgress looks at the key on each call and answers E_ABORT while Escape is down. Zip then
// returns false and leaves no archive behind.
TEST(InfoZipEscapeTest, TheEscapeKeyCancelsPacking) {
    kxtest::TempHome home;
    const std::string file = kxtest::WriteFile(home.Sub("trace.CRP"), std::string(256 * 1024, 'x'));
    port::ScriptedKeyboard keyboard;
    port::ScopedKeyboardBackend scoped(keyboard);

    CInfoZip zip;
    EXPECT_EQ(zip.OnProgress(10, 1, 10), S_OK);
    keyboard.Press(VK_ESCAPE);
    EXPECT_EQ(zip.OnProgress(20, 2, 10), E_ABORT);
    EXPECT_FALSE(zip.Zip(home.Sub("held.ZIP"), {file}));
    EXPECT_FALSE(fs::exists(home.Sub("held.ZIP")));

    // The cancelled run leaves no mark on the object: once the key is up, the same CInfoZip packs
    // the same file.
    keyboard.Release(VK_ESCAPE);
    EXPECT_EQ(zip.OnProgress(30, 3, 10), S_OK);
    EXPECT_TRUE(zip.Zip(home.Sub("released.ZIP"), {file}));
    EXPECT_TRUE(fs::exists(home.Sub("released.ZIP")));
}

}  // namespace
