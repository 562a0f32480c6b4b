/*
 * Checks the exception classes CKxException and CKxNUFException, the reporting built on them and
 * the formatter for their messages. An exception takes its message from the language library by
 * number and its details line from the module's version, and the NUF class also logs when it is
 * created or changed. The fixture supplies English texts, a scripted message box and a captured
 * log, so the tests can read what was shown and written. Tests that replace the module, the
 * resource library, the application name or the message box hook put them back before they end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "nuf/KxException.h"
#include "port/module/Module.h"
#include "port/ui/ScriptedMessageBoxBackend.h"
#include "support/ScopedLanguageLibrary.h"
#include "support/ScopedLog.h"
#include "support/TempHome.h"

namespace {

constexpr std::uint32_t kFail = 0x80004005u;  // E_FAIL

// English texts, a scripted message box and a captured log for every test.
class ExceptionTest : public ::testing::Test {
protected:
    kxtest::ScopedLanguageLibrary english_{"en"};
    // Must stay ahead of useBoxes_, which is built from it. Members are destroyed in reverse
    // order, so the backend outlives its registration.
    port::ScriptedMessageBoxBackend boxes_;
    port::ScopedMessageBoxBackend useBoxes_{boxes_};
    kxtest::ScopedLog log_{LOG_DEBUG};
};

}  // namespace

TEST_F(ExceptionTest, MessageFromTheResourceAndTheDetailsLine) {
    // The folders are cut from the source path. Number 79 selects a text with one placeholder,
    // which "busy" fills on a line of its own.
    CKxNUFException e("/build/src/nuf/KxHttpFile.cpp", 1380, kFail, 79, "busy");
    EXPECT_EQ(e.FileName(), "KxHttpFile.cpp");
    EXPECT_EQ(e.Line(), 1380);
    EXPECT_EQ(e.Code(), kFail);
    EXPECT_TRUE(e.IsDetailed());
    EXPECT_EQ(e.Message(), "The Klipvaart server turned the request down:\nbusy");
    // ProductVersion " 17, 0, 1, 5" of this module reads 17.0.1.5.
    EXPECT_EQ(e.DetailsLine(), "Version 17.0.1.5, error 0x80004005 in KxHttpFile.cpp, line 1380");
    EXPECT_EQ(e.ErrorText(), e.Message() + "\n" + e.DetailsLine());

    // The other class: its own resources and the fixed file version.
    CKxException k("x/y/MimeFilter.cpp", 7, 0x12, 0);
    EXPECT_EQ(k.Message(), "An unexpected error occurred.");
    EXPECT_EQ(k.DetailsLine(), "Version 4.3.2.1, code 0x00000012 in MimeFilter.cpp, line 7");
}

TEST_F(ExceptionTest, DefaultMessagesAndMissingPieces) {
    struct Row {
        const char* name;
        std::uint32_t messageId;
        const char* expected;
    } rows[] = {
        {"default", 0, "The Klipvaart upload ran into an error."},
        {"a number the library lacks", 4711, ""},
        {"missing argument", 79, "The Klipvaart server turned the request down:\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A null file name is accepted and reads as empty. An unknown number gives an empty
        // message, not the default one, and a missing argument leaves its place empty while the
        // line break before it stays.
        CKxNUFException e(nullptr, 0, 1, r.messageId);
        EXPECT_EQ(e.Message(), r.expected);
        EXPECT_EQ(e.FileName(), "");
    }
}

TEST_F(ExceptionTest, WithoutLanguageLibraryOrVersionTheTextsStayEmptyOrNa) {
    // Stands in for the module and names a plain text file as its binary, in which no version can
    // be found.
    struct Unversioned : port::ModuleWrapper {
        std::string path;
        std::string OwnPath() override { return path; }
    } unversioned;
    kxtest::TempHome home;
    unversioned.path = kxtest::WriteFile(home.Sub("plain.so"), "no version here");
    // The path is set before the module comes into use. Being declared last, useModule is
    // destroyed first, while the module and its file still exist.
    port::ScopedModule useModule(unversioned);
    // The version falls back to "n/a" for both classes.
    EXPECT_EQ(CKxNUFException("a.cpp", 1, 2, 0).DetailsLine(),
              "Version n/a, error 0x00000002 in a.cpp, line 1");
    EXPECT_EQ(CKxException("a.cpp", 1, 2, 0).DetailsLine(),
              "Version n/a, code 0x00000002 in a.cpp, line 1");

    // The old library is restored by hand at the end of the test. The checks in between are
    // EXPECTs, which do not leave the test early, so that line is reached.
    const port::ModuleHandle previous = port::SetResourceLibrary(nullptr);
    CKxNUFException e("a.cpp", 1, 2, 79, "x");
    EXPECT_EQ(e.Message(), "");
    // Without a message the whole text is empty; no line break or details line is left over.
    EXPECT_EQ(e.ErrorText(), "");
    port::SetResourceLibrary(previous);
}

TEST_F(ExceptionTest, ThrowIsLoggedOnceAndChangesAfterwards) {
    // Creating the object is enough to write the log entry; no throw statement is involved.
    CKxNUFException e("/src/KxKlipvaart.cpp", 42, kFail, 79, "busy");
    ASSERT_EQ(log_.Count("THROW EXCEPTION"), 1);
    // The captured log holds one entry per line of the message, so the text with "busy" arrives as
    // two entries and only the first carries the heading.
    const auto texts = log_.Texts();
    const std::regex line(
        R"(THROW EXCEPTION \(this=[0-9a-f]{8,}\) KxKlipvaart\.cpp, 42, 0x80004005, The Klipvaart server turned the request down:)");
    EXPECT_TRUE(std::regex_match(texts[0], line)) << texts[0];
    EXPECT_EQ(texts[1], "busy");  // the message's second line
    EXPECT_EQ(log_.Levels()[0], LOG_ERR);
    char address[32];
    // Builds the address the way the log writes it: at least eight hexadecimal digits, filled with
    // zeros, so 0x1234 would read 00001234 while longer addresses keep all their digits.
    std::snprintf(address, sizeof address, "this=%08lx",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&e)));
    EXPECT_NE(texts[0].find(address), std::string::npos);

    // Switching to the default text adds one entry about the change and must not repeat the one
    // about the throw.
    e.SetMessage(0);
    EXPECT_EQ(log_.Count("THROW EXCEPTION"), 1);
    ASSERT_EQ(log_.Count("CHANGE EXCEPTION"), 1);
    EXPECT_EQ(log_.Texts().back(), std::string("CHANGE EXCEPTION (") + address +
                                       ") NewError='The Klipvaart upload ran into an error.'");
    EXPECT_EQ(e.Message(), "The Klipvaart upload ran into an error.");

    // The plain class logs neither.
    CKxException quiet("a.cpp", 1, 1, 0);
    quiet.SetMessage(79, "x");
    // The two entries are the throw and the change of the first exception, so the plain class has
    // added none, although its message did change.
    EXPECT_EQ(log_.Count("EXCEPTION"), 2);
    EXPECT_EQ(quiet.Message(), "The Klipvaart server turned the request down:\nx");
}

TEST_F(ExceptionTest, GetErrorMessageCutsToTheCapacity) {
    CKxException e("a.cpp", 1, 1, 0);
    const std::string full = e.ErrorText();
    // Makes sure that a capacity of 10 really cuts the text; a shorter one would pass the next
    // checks without any cut.
    ASSERT_GT(full.size(), 10u);
    char buffer[64];
    std::memset(buffer, 'Z', sizeof buffer);
    // The capacity includes the closing zero: nine characters and the zero fill buffer[0] to
    // buffer[9], and buffer[10] must keep its 'Z'.
    ASSERT_TRUE(e.GetErrorMessage(buffer, 10));
    EXPECT_EQ(std::string(buffer), full.substr(0, 9));
    EXPECT_EQ(buffer[10], 'Z');  // nothing written past the capacity
    // With no room even for the closing zero the call reports failure.
    EXPECT_FALSE(e.GetErrorMessage(buffer, 0));
    ASSERT_TRUE(e.GetErrorMessage(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), full.substr(0, sizeof buffer - 1));

    // A cut never splits a character: "\xC3\xBC" is two bytes.
    CKxNUFException umlaut("a.cpp", 1, 1, 79, "gr\xC3\xBCn");
    const std::string text = umlaut.ErrorText();
    const std::size_t at = text.find("\xC3\xBC");
    ASSERT_NE(at, std::string::npos);
    char small[80] = {};
    // Also keeps the larger capacity below, at + 3, within the 80 bytes of the array.
    ASSERT_LT(at + 2, sizeof small);
    // The first line has 45 characters, then come the line break and "gr", so at is 48. Capacity
    // 50 leaves 49 bytes for text, which would end inside the character, so the cut moves back to
    // 48. Capacity 51 leaves 50 bytes and the character fits.
    ASSERT_TRUE(umlaut.GetErrorMessage(small, at + 2));  // room for one byte of it
    EXPECT_EQ(std::string(small), text.substr(0, at));
    ASSERT_TRUE(umlaut.GetErrorMessage(small, at + 3));  // room for both
    EXPECT_EQ(std::string(small), text.substr(0, at + 2));
}

TEST_F(ExceptionTest, MessagesAreCutTo4095Characters) {
    const std::string reply(5000, 'r');
    // Uncut, the message would have 45 + 1 + 5000 = 5046 characters. The cut to 4095 therefore
    // keeps the whole first line and drops the end of the reply.
    CKxNUFException e("a.cpp", 1, 1, 79, reply);
    EXPECT_EQ(e.Message().size(), CKxException::kMessageCapacity - 1);
    EXPECT_EQ(e.Message().substr(0, 45), "The Klipvaart server turned the request down:");
}

TEST_F(ExceptionTest, ReportNUFErrorShowsAndDestroys) {
    port::SetApplicationName("Calyra Upload");
    // Code 0 stands for no error: nothing is shown or logged, even though a message number and an
    // argument are given.
    ReportNUFError("/src/KxHttpFile.cpp", 10, 0, 79, "not shown");
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_EQ(log_.Count("THROW EXCEPTION"), 0);

    ReportNUFError("/src/KxHttpFile.cpp", 10, kFail, 79, "shown");
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    const auto& box = boxes_.Boxes()[0];
    EXPECT_EQ(box.type, MB_OK);
    EXPECT_EQ(box.caption, "Calyra Upload");
    EXPECT_EQ(box.text,
              "The Klipvaart server turned the request down:\nshown\n"
              "Version 17.0.1.5, error 0x80004005 in KxHttpFile.cpp, line 10");
    EXPECT_EQ(log_.Count("THROW EXCEPTION"), 1);
    port::SetApplicationName("");
}

TEST_F(ExceptionTest, ReportNUFErrorSwallowsExceptionsRaisedWhileShowing) {
    int hookCalls = 0;
    // The hook takes the place of the message box and raises both kinds in turn: first a framework
    // exception thrown as a pointer, then a standard one thrown by value. Neither may leave
    // ReportNUFError.
    port::SetMessageBoxHook([&](const std::string&, UINT, UINT) -> int {
        ++hookCalls;
        if (hookCalls == 1) throw new CKxNUFException("hook.cpp", 1, 1, 0);
        throw std::runtime_error("not a framework exception");
    });
    EXPECT_NO_THROW(ReportNUFError("a.cpp", 1, 1, 0));
    EXPECT_NO_THROW(ReportNUFError("a.cpp", 1, 1, 0));
    // Two calls show that the first exception did not keep the second report from reaching the
    // hook.
    EXPECT_EQ(hookCalls, 2);
    // The hook refers to the local hookCalls, so it must be removed before this function ends.
    port::SetMessageBoxHook({});
}

TEST_F(ExceptionTest, ThrownAsPointerReportedAndDeleted) {
    try {
        // Framework exceptions are thrown as pointers to heap objects and caught through the base
        // class. The catcher owns the object and ends it with Delete().
        throw new CKxNUFException("a.cpp", 5, kFail, 0);
    } catch (CException* e) {
        EXPECT_TRUE(e->IsOnHeap());
        // The queued answer is what the scripted box returns, so ReportError has to hand the
        // user's choice back to its caller.
        boxes_.QueueAnswer(IDRETRY);
        EXPECT_EQ(e->ReportError(MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION), IDRETRY);
        e->Delete();
    }
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].type, MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION);
    CKxException onStack("a.cpp", 1, 1, 0);
    EXPECT_FALSE(onStack.IsOnHeap());
    onStack.Delete();  // does nothing for an object on the stack
    EXPECT_EQ(onStack.Code(), 1u);
}

// The argument's own type decides how it is written, not the letter in the format: 42 for %s gives
// "42" and the text "12" for %d gives "12". Conversions that are not carried out, such as %y and
// %n, are copied as they stand and use up no argument, so "%y%s" with "x" gives "%yx".
TEST(MessageFormatting, TypedArgumentsFillAnyFormatSafely) {
    struct Row {
        const char* name;
        const char* format;
        KxMessageArgs args;
        const char* expected;
    } rows[] = {
        {"details line",
         "Version %s, error 0x%08lx in %s, line %ld",
         {"17.0.1.5", 0x80004005u, "a.cpp", 42L},
         "Version 17.0.1.5, error 0x80004005 in a.cpp, line 42"},
        {"number for %s", "[%s]", {42}, "[42]"},
        {"text for %d", "[%d]", {"12"}, "[12]"},
        {"negative", "%d/%u", {-3, 3u}, "-3/3"},
        {"missing arguments write nothing", "a%sb%dc", {}, "abc"},
        {"surplus arguments are ignored", "%s", {"x", "y"}, "x"},
        {"width, precision, flags",
         "[%-5s|%5.2f|%+d|%#x]",
         {"ab", 3.14159, 7, 255},
         "[ab   | 3.14|+7|0xff]"},
        {"star width", "[%*d]", {4, 7}, "[   7]"},
        {"64-bit length", "%I64d %lld %zu", {1ll << 40, -1ll, 5u}, "1099511627776 -1 5"},
        {"percent", "100%% %s", {"sure"}, "100% sure"},
        {"%n is never executed", "a%nb", {1}, "a%nb"},
        {"unknown conversion", "%y%s", {"x"}, "%yx"},
        {"trailing percent", "50%", {}, "50%"},
        {"character", "%c%c", {0xE9, "xyz"}, "\xC3\xA9x"},
        {"wide texts read as texts", "%ls and %S", {"one", "two"}, "one and two"},
    };
    // Further cases by number: a star takes its width from the arguments, so 4 and 7 give three
    // spaces and "7". For %c the number 0xE9 becomes the UTF-8 bytes C3 A9, and a text gives its
    // first character. 1ll << 40 is 1099511627776, which shows that 64-bit values are not cut to
    // 32.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FormatMessageArgs(r.format, r.args), r.expected);
    }
}
