/*
 * Checks the message, dialog and bitmap resources that each built language library carries, read
 * through the port layer. The tests that need a language put a ScopedLanguageLibrary on the stack.
 * While it lives, lookups by bare number read that library, and when it dies the previously
 * current one is back. Expected contents stand in tables at the top of the tests or in Messages(),
 * so a new message or control needs a row there to be covered. Message texts are compared by their
 * printf conversions, because the wording differs between languages but the arguments passed to
 * them do not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "port/module/Module.h"
#include "port/module/Resources.h"
#include "port/text/Text.h"
#include "resources/ResourceIds.h"
#include "support/ScopedLanguageLibrary.h"

namespace {

// Every language library the build makes ("en,de,..."); each must pass.
std::vector<std::string> Languages() {
    std::vector<std::string> codes;
    std::string list = KX_LANGUAGE_CODES;
    // The bound is <= so that a start equal to the size is still handled; the last piece sets
    // start to size + 1, which ends the loop. For "en,de" the pieces begin at 0 and 3, and start
    // then becomes 6 with a size of 5.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        // An empty piece, as from a doubled or trailing comma, has comma equal to start and is
        // dropped, so no library with an empty code is asked for.
        if (comma > start) codes.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return codes;
}

// The printf conversions of a format, in order: "%-5ld" -> "ld".
std::vector<std::string> Conversions(const std::string& format) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        // An escaped percent sign takes no argument. The index stands on the second sign here, so
        // the loop's own increment moves past both.
        if (i < format.size() && format[i] == '%') continue;
        // Flags, width and precision are skipped because they do not change the argument's type:
        // "0x%08lx" gives "lx".
        while (i < format.size() &&
               std::string("-+ #0123456789.*").find(format[i]) != std::string::npos)
            ++i;
        std::string conversion;
        while (i < format.size() && std::string("hlLqjzt").find(format[i]) != std::string::npos) {
            conversion += format[i++];
        }
        // A format that ends inside a conversion still adds an entry, perhaps an empty one. The
        // comparison with the expected list then fails instead of overlooking the broken tail.
        if (i < format.size()) conversion += format[i];
        result.push_back(conversion);
    }
    return result;
}

// One message number with the conversions its text must hold, in argument order. An empty list
// means that the text takes no arguments.
struct MessageRow {
    std::uint32_t id;
    std::vector<std::string> conversions;
};

// The table is built on the first call and shared by the tests, which rely on its fixed order to
// match up texts from two languages.
const std::vector<MessageRow>& Messages() {
    static const std::vector<MessageRow> rows = {
        {IDS_NUF_ERROR_DEFAULT, {}},
        {IDS_APPLICATION_NAME, {}},
        {IDS_XML_ERROR, {}},
        {IDS_XML_PARSER_MISSING, {}},
        {IDS_SERVER_REJECTED, {"s"}},
        {IDS_NUF_ERROR_DETAILS, {"s", "lx", "s", "ld"}},
        {IDS_LOG_SAVED, {}},
        {IDS_UPLOAD_PROGRESS, {"s"}},
        {IDS_UPLOAD_PROGRESS_DETAILS, {"s", "s", "s", "s"}},
        {IDS_ERROR_DEFAULT, {}},
        {IDS_ERROR_DETAILS, {"s", "lx", "s", "ld"}},
        {IDS_OFFLINE, {}},
        {IDS_LOGIN_NOTE, {}},
    };
    return rows;
}

TEST(LanguageLibrary, EveryMessageIsThereWithItsArguments) {
    const std::vector<std::string> languages = Languages();
    // Without this check an empty or shortened language list would let the loop below pass while
    // testing little or nothing.
    for (const char* required : {"en", "de"}) {
        EXPECT_NE(std::find(languages.begin(), languages.end(), required), languages.end())
            << required;
    }
    for (const std::string& language : Languages()) {
        kxtest::ScopedLanguageLibrary library(language);
        for (const auto& row : Messages()) {
            SCOPED_TRACE(language + " message " + std::to_string(row.id));
            std::string text = port::LoadMessage(row.id);
            EXPECT_FALSE(text.empty());
            // The order counts as well as the types. A translation that swapped "%s" and "%lx"
            // would make the formatter read a pointer as a number and a number as a pointer.
            EXPECT_EQ(Conversions(text), row.conversions) << text;
        }
    }
}

TEST(LanguageLibrary, LanguagesReallyDiffer) {
    // Each language is loaded in a block of its own, so the English library is no longer current
    // when the German one is read. The texts are kept as strings and outlast both libraries.
    std::vector<std::string> english, german;
    {
        kxtest::ScopedLanguageLibrary library("en");
        for (const auto& row : Messages()) english.push_back(port::LoadMessage(row.id));
    }
    {
        kxtest::ScopedLanguageLibrary library("de");
        for (const auto& row : Messages()) german.push_back(port::LoadMessage(row.id));
    }
    // Both lists were filled by walking Messages() in order, so index i is the same message in
    // each.
    for (std::size_t i = 0; i < Messages().size(); ++i) {
        if (Messages()[i].id == IDS_APPLICATION_NAME) continue;  // a name, not translated
        SCOPED_TRACE("message " + std::to_string(Messages()[i].id));
        EXPECT_NE(english[i], german[i]);
    }
}

TEST(LanguageLibrary, DetailsLinesFormatTheirArgumentsInOrder) {
    for (const std::string& language : Languages()) {
        kxtest::ScopedLanguageLibrary library(language);
        for (std::uint32_t id : {IDS_NUF_ERROR_DETAILS, IDS_ERROR_DETAILS}) {
            SCOPED_TRACE(language + " message " + std::to_string(id));
            std::string format = port::LoadMessage(id);
            // Conversions() drops the zero flag and the width, so the exact spelling is checked
            // here. It is what makes the code appear as eight hexadecimal digits.
            EXPECT_NE(format.find("0x%08lx"), std::string::npos) << format;
            // The argument types must fit the conversions "s", "lx", "s", "ld", hence the UL and L
            // suffixes.
            std::string text =
                port::Format(format.c_str(), "17.0.1.5", 0x800F1B32UL, "KxHttpFile.cpp", 1234L);
            std::size_t version = text.find("17.0.1.5");
            std::size_t code = text.find("0x800f1b32");
            std::size_t file = text.find("KxHttpFile.cpp");
            std::size_t line = text.find("1234");
            // npos is the largest size_t value. Once line is known to be found, the three
            // less-than checks below can hold only if version, code and file were found too.
            ASSERT_NE(line, std::string::npos) << text;
            EXPECT_LT(version, code);
            EXPECT_LT(code, file);
            EXPECT_LT(file, line);
        }
    }
}

TEST(LanguageLibrary, MissingNumberOrNoLibraryReadsEmpty) {
    // The test starts from the state in which no library is current, so it also notices a library
    // left current by an earlier test in the same process.
    ASSERT_EQ(port::ResourceLibrary(), nullptr);
    EXPECT_EQ(port::LoadMessage(IDS_NUF_ERROR_DEFAULT), "");
    EXPECT_FALSE(port::LoadDialogTemplate(IDD_BROWSER));
    EXPECT_FALSE(port::LoadBitmap(IDB_SECURE));
    {
        kxtest::ScopedLanguageLibrary library("en");
        EXPECT_FALSE(port::LoadMessage(IDS_NUF_ERROR_DEFAULT).empty());
        // A number that the loaded library does not hold reads as empty text, the same result as
        // with no library at all.
        EXPECT_EQ(port::LoadMessage(3), "");
        EXPECT_EQ(port::LoadMessage(IDD_BROWSER), "");  // a dialog's number, not a message
        // Numbers are looked up within one kind of resource: a message's number finds no dialog,
        // and a dialog's number finds no bitmap.
        EXPECT_FALSE(port::LoadDialogTemplate(IDS_NUF_ERROR_DEFAULT));
        EXPECT_FALSE(port::LoadBitmap(IDD_BROWSER));
    }
    // The module's own binary holds no resources.
    EXPECT_EQ(port::LoadMessage(port::Module::Current().OwnHandle(), IDS_NUF_ERROR_DEFAULT), "");
    // A library without a resource table.
    std::string error;
    // This handle is loaded directly and not through a scope object, so the test itself must free
    // it at the end.
    port::ModuleHandle plain = port::Module::Current().LoadLibrary(KX_VERSION_FIXTURE, &error);
    ASSERT_NE(plain, nullptr) << error;
    EXPECT_EQ(port::ResourceTableOf(plain), nullptr);
    EXPECT_EQ(port::LoadMessage(plain, IDS_NUF_ERROR_DEFAULT), "");
    port::Module::Current().FreeLibrary(plain);
}

TEST(LanguageLibrary, CurrentLibrarySwitchesAndComesBack) {
    kxtest::ScopedLanguageLibrary english("en");
    const std::string englishText = port::LoadMessage(IDS_ERROR_DEFAULT);
    {
        // The nested scope covers the outer one without unloading it. The English handle therefore
        // stays usable inside the block, and the end of the block must bring back English, not the
        // state with no library.
        kxtest::ScopedLanguageLibrary german("de");
        EXPECT_EQ(port::ResourceLibrary(), german.Handle());
        EXPECT_NE(port::LoadMessage(IDS_ERROR_DEFAULT), englishText);
        // A given handle reads that library whatever is current.
        EXPECT_EQ(port::LoadMessage(english.Handle(), IDS_ERROR_DEFAULT), englishText);
    }
    EXPECT_EQ(port::ResourceLibrary(), english.Handle());
    EXPECT_EQ(port::LoadMessage(IDS_ERROR_DEFAULT), englishText);
}

// A control that a dialog must contain, with the kind it must have. Position and text are left to
// the translation.
struct ControlRow {
    std::uint32_t id;
    KxControlKind kind;
};

// Checks the layout of all controls first, then that the expected ones exist. Controls beyond the
// expected list are allowed. A failed ASSERT leaves only this function, so the calling test goes
// on with its next dialog.
void ExpectDialog(const port::DialogTemplate& dialog, const std::vector<ControlRow>& expected) {
    EXPECT_FALSE(dialog.caption.empty());
    std::set<std::uint32_t> named;
    for (const auto& control : dialog.controls) {
        SCOPED_TRACE("control " + std::to_string(control.id));
        // Controls with the unnamed number may repeat, since nothing looks them up. Any other
        // number must be unique, or FindControl could not tell two controls apart.
        if (control.id != KX_CONTROL_UNNAMED) {
            EXPECT_TRUE(named.insert(control.id).second) << "twice";
        }
        EXPECT_GE(control.x, 0);
        EXPECT_GE(control.y, 0);
        EXPECT_GT(control.width, 0);
        EXPECT_GT(control.height, 0);
        // The far edges may touch the dialog's border but not cross it: in a dialog 200 wide, a
        // control at x 150 may be at most 50 wide.
        EXPECT_LE(control.x + control.width, dialog.width);
        EXPECT_LE(control.y + control.height, dialog.height);
    }
    for (const auto& row : expected) {
        SCOPED_TRACE("control " + std::to_string(row.id));
        const port::DialogControl* control = dialog.FindControl(row.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->kind, row.kind);
        // Only buttons and check boxes must carry a text of their own; a slider, an edit field or
        // a picture may have none.
        bool needsLabel = row.kind == KX_CONTROL_BUTTON || row.kind == KX_CONTROL_DEFAULT_BUTTON ||
                          row.kind == KX_CONTROL_CHECKBOX;
        if (needsLabel) {
            EXPECT_FALSE(control->text.empty());
        }
    }
}

TEST(LanguageLibrary, DialogTemplatesHoldTheirControls) {
    const std::vector<ControlRow> browser = {
        {IDC_BROWSER_FRAME, KX_CONTROL_FRAME},  {IDC_BROWSER_STATUS, KX_CONTROL_STATIC},
        {IDC_BROWSER_SECURE, KX_CONTROL_IMAGE}, {IDC_BROWSER_CHECK, KX_CONTROL_CHECKBOX},
        {IDC_BROWSER_CLOSE, KX_CONTROL_BUTTON},
    };
    const std::vector<ControlRow> settings = {
        {IDC_BUFFER_SLIDER, KX_CONTROL_SLIDER},    {IDC_BUFFER_SIZE, KX_CONTROL_EDIT},
        {IDC_RETRIES, KX_CONTROL_NUMBER},          {IDC_TIMEOUT, KX_CONTROL_NUMBER},
        {IDC_CALLBACK_TIMEOUT, KX_CONTROL_NUMBER}, {IDC_VERIFY_HTTPS, KX_CONTROL_CHECKBOX},
        {IDC_RECEIVE_TIMEOUT, KX_CONTROL_NUMBER},  {IDC_SETTINGS_OK, KX_CONTROL_DEFAULT_BUTTON},
        {IDC_SETTINGS_CANCEL, KX_CONTROL_BUTTON},
    };
    for (const std::string& language : Languages()) {
        SCOPED_TRACE(language);
        kxtest::ScopedLanguageLibrary library(language);
        auto browserDialog = port::LoadDialogTemplate(IDD_BROWSER);
        ASSERT_TRUE(browserDialog);
        // The style is a set of bits, so the flag is tested with a mask and other bits may be set
        // beside it.
        EXPECT_TRUE(browserDialog->style & KX_DIALOG_RESIZABLE);
        ExpectDialog(*browserDialog, browser);
        auto settingsDialog = port::LoadDialogTemplate(IDD_INTERNET_SETTINGS);
        ASSERT_TRUE(settingsDialog);
        ExpectDialog(*settingsDialog, settings);
        const port::DialogControl* bytes = settingsDialog->FindControl(IDC_BUFFER_SIZE);
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(bytes->style & KX_CONTROL_READONLY);  // shown, never read back
    }
}

TEST(LanguageLibrary, PadlockBitmap) {
    for (const std::string& language : Languages()) {
        SCOPED_TRACE(language);
        kxtest::ScopedLanguageLibrary library(language);
        auto bitmap = port::LoadBitmap(IDB_SECURE);
        ASSERT_TRUE(bitmap);
        // Four bytes make one pixel. The alpha loop below relies on this size, so a mismatch ends
        // the test. The first factor is a size_t, which keeps the product from being computed in a
        // narrower type.
        ASSERT_EQ(bitmap->rgba.size(), std::size_t{bitmap->width} * bitmap->height * 4);
        // It fits the picture control of the browser dialog.
        auto dialog = port::LoadDialogTemplate(IDD_BROWSER);
        ASSERT_TRUE(dialog);
        const port::DialogControl* image = dialog->FindControl(IDC_BROWSER_SECURE);
        ASSERT_NE(image, nullptr);
        EXPECT_LE(static_cast<int>(bitmap->width), image->width);
        EXPECT_LE(static_cast<int>(bitmap->height), image->height);
        // A picture on a transparent ground: both kinds of pixel occur.
        std::size_t transparent = 0, opaque = 0;
        // Alpha is the fourth byte of each pixel, so the indexes run 3, 7, 11 and so on. A bitmap
        // of two pixels has 8 bytes and is read at 3 and 7.
        for (std::size_t i = 3; i < bitmap->rgba.size(); i += 4) {
            if (bitmap->rgba[i] == 0) ++transparent;
            if (bitmap->rgba[i] == 255) ++opaque;
        }
        EXPECT_GT(transparent, 0u);
        EXPECT_GT(opaque, 0u);
        // The two counts together must cover the whole picture, which rules out half-transparent
        // pixels.
        EXPECT_EQ(transparent + opaque, std::size_t{bitmap->width} * bitmap->height);
    }
}

}  // namespace
