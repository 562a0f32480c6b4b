// The parts of calyra-upload one by one: text conversion into record fields,
// language codes from options and locales, the progress line, result texts,
// the upload record, where the plug-in is looked for, and the host object's
// answers to the plug-in (values, resource name, log sink, interfaces).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CapturedConsole.h"
#include "Commands.h"
#include "Console.h"
#include "CredentialSource.h"
#include "HResultText.h"
#include "HostObject.h"
#include "HostText.h"
#include "LanguageCode.h"
#include "PluginLibrary.h"
#include "TerminalProgress.h"
#include "support/TempHome.h"

namespace {

using namespace host;


TEST(HostText, Utf8AndUtf16) {
    // The way back has its own column because malformed UTF-8 does not survive the round trip: its
    // bytes return as the encoded replacement character EF BF BD.
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string utf16;
        std::string back;
    };
    // Each byte that cannot be decoded gives one U+FFFD, so the cut sequence E2 82 becomes two of
    // them. The overlong C0 AF also becomes two and must not turn into a slash. The character
    // outside the BMP takes two UTF-16 units, a surrogate pair.
    const Row rows[] = {
        {"ascii", "Holiday", u"Holiday", "Holiday"},
        {"umlaut", "K\xC3\xB6ln", u"K\u00F6ln", "K\xC3\xB6ln"},
        {"outside the BMP", "\xF0\x9F\x8E\xA5", u"\U0001F3A5", "\xF0\x9F\x8E\xA5"},
        {"stray continuation byte", "a\x80z", u"a\uFFFDz", "a\xEF\xBF\xBDz"},
        {"truncated sequence", "a\xE2\x82", u"a\uFFFD\uFFFD", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ToUtf16(row.utf8), row.utf16);
        EXPECT_EQ(ToUtf8(row.utf16), row.back);
    }
    // An unpaired surrogate from the plug-in is replaced, not passed on.
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

TEST(HostText, CopyToFieldCutsAtCapacityMinusOne) {
    struct Row {
        const char* name;
        std::string text;
        // Capacity in UTF-16 units, with the terminator counted in.
        std::size_t units;
        std::u16string stored;
        bool whole;
    };
    // The border row in numbers: "ab" and the pair need 2 + 2 units and the terminator a fifth.
    // With 4 units only the first half of the pair would fit, so the pair is dropped whole and the
    // result is false.
    const Row rows[] = {
        {"fits with its terminator", "abcd", 5, u"abcd", true},
        {"one unit too long", "abcde", 5, u"abcd", false},
        {"empty", "", 5, u"", true},
        // "ab" then a pair: in 4 units only "ab" and the terminator fit whole.
        {"surrogate pair at the border", "ab\xF0\x9F\x8E\xA5", 4, u"ab", false},
        {"surrogate pair fits", "ab\xF0\x9F\x8E\xA5", 5, u"ab\U0001F3A5", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two units more than the call is told about, all set to '#'. Zeros inside the field must
        // therefore come from the call, and the unit right behind it reveals a write past the end.
        std::vector<char16_t> field(row.units + 2, u'#');
        EXPECT_EQ(CopyToField(row.text, field.data(), row.units), row.whole);
        EXPECT_EQ(std::u16string(field.data()), row.stored);
        // The whole field is zeroed behind the text, nothing beyond it touched.
        for (std::size_t i = row.stored.size(); i < row.units; ++i) EXPECT_EQ(field[i], 0) << i;
        EXPECT_EQ(field[row.units], u'#');
    }
}

TEST(HostText, FromFieldStopsAtCapacityWithoutTerminator) {
    // Deliberately without a terminator, so the capacity alone has to stop the reading.
    const char16_t field[4] = {u'a', u'b', u'c', u'd'};
    EXPECT_EQ(FromField(field, 4), "abcd");
    EXPECT_EQ(FromField(field, 2), "ab");
    EXPECT_EQ(FromWide(nullptr), "");
}

TEST(LanguageCode, FromTheCommandLine) {
    struct Row {
        const char* text;
        std::optional<std::string> code;
    };
    // The language part is two or three letters and comes out in lower case. An optional region
    // follows '-' or '_': two letters, returned in upper case, or three digits as in es-419.
    // Whatever is left over, as in "de-AT-x", makes the whole code invalid instead of being cut
    // off.
    const Row rows[] = {
        {"de", "de"},       {"DE", "de"},        {"de-AT", "de-AT"}, {"de-at", "de-AT"},
        {"de_AT", "de-AT"}, {"es-419", "es-419"}, {"fil", "fil"},     {"", std::nullopt},
        {"d", std::nullopt}, {"deut", std::nullopt}, {"de-", std::nullopt}, {"de-AUT", std::nullopt},
        {"de-A1", std::nullopt}, {"1e", std::nullopt}, {"de-AT-x", std::nullopt},
    };
    for (const Row& row : rows) {
        // The quotes keep the empty text visible in a failure message.
        SCOPED_TRACE(std::string("'") + row.text + "'");
        EXPECT_EQ(NormalizeLanguageCode(row.text), row.code);
    }
}

TEST(LanguageCode, FromLocaleNames) {
    struct Row {
        const char* name;
        std::optional<std::string> code;
    };
    // The encoding after '.' and the modifier after '@' are dropped before the code is formed. C
    // and POSIX name no language and count as English, whereas an unreadable name gives no value,
    // which leaves the fallback to the caller.
    const Row rows[] = {
        {"de_AT.UTF-8", "de-AT"},    {"de_AT.UTF-8@euro", "de-AT"}, {"en_US", "en-US"},
        {"fr", "fr"},                {"sr_RS@latin", "sr-RS"},      {"C", "en"},
        {"POSIX", "en"},             {"C.UTF-8", "en"},             {"garbage!", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LanguageFromLocaleName(row.name), row.code);
    }
}

TEST(LanguageCode, FromTheEnvironmentInTheCLibrarysOrder) {
    // A null pointer means the variable is unset, an empty string that it is set to nothing. The
    // second row needs that difference: an empty LC_ALL must not hide LC_MESSAGES.
    struct Row {
        const char* name;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* code;
    };
    // The last row is where an unreadable locale name ends up as "en", although
    // LanguageFromLocaleName itself returns nothing for such a name.
    const Row rows[] = {
        {"LC_ALL wins", "de_AT.UTF-8", "fr_FR", "en_GB", "de-AT"},
        {"empty LC_ALL is skipped", "", "fr_FR.UTF-8", "en_GB", "fr-FR"},
        {"LANG alone", nullptr, nullptr, "pt_BR.UTF-8", "pt-BR"},
        {"nothing set", nullptr, nullptr, nullptr, "en"},
        {"not a locale", nullptr, nullptr, "???", "en"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::pair<const char*, const char*> vars[] = {
            {"LC_ALL", row.lcAll}, {"LC_MESSAGES", row.lcMessages}, {"LANG", row.lang}};
        for (const auto& [variable, value] : vars) {
            // The environment belongs to the whole process, so each row sets or removes all three
            // variables; otherwise a value from the row before would decide the result.
            if (value)
                setenv(variable, value, 1);
            else
                unsetenv(variable);
        }
        EXPECT_EQ(LanguageFromEnvironment(), row.code);
    }
    // Removed again so that the last row's values do not reach tests that run later in the same
    // process.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

TEST(TerminalProgress, RenderedLine) {
    struct Row {
        const char* name;
        int percent;
        // The value that stands for 100 percent; zero is taken as 100.
        int range;
        std::string text;
        std::size_t width;
        std::string line;
    };
    const std::string empty30(30, ' ');
    const std::string full30(30, '#');
    // The bar has 30 cells and the filled part is rounded down: 25 percent of 30 is 7.5 and gives
    // 7 marks. Bar, brackets and percentage take 37 columns and the gap before the text 2, so a
    // width of 42 leaves room for "abc". At width 41 two characters fit, here four bytes, because
    // columns are counted and not bytes. At 39 nothing fits and the gap goes too.
    const Row rows[] = {
        {"start", 0, 100, "", 80, "[" + empty30 + "]   0%"},
        {"half", 50, 100, "", 80, "[" + std::string(15, '#') + std::string(15, ' ') + "]  50%"},
        {"done", 100, 100, "", 80, "[" + full30 + "] 100%"},
        {"beyond the range is clamped", 250, 100, "", 80, "[" + full30 + "] 100%"},
        {"negative is clamped", -5, 100, "", 80, "[" + empty30 + "]   0%"},
        {"other range", 5, 10, "", 80, "[" + std::string(15, '#') + std::string(15, ' ') + "]  50%"},
        {"no range means 100", 25, 0, "", 80, "[" + std::string(7, '#') + std::string(23, ' ') + "]  25%"},
        {"text", 100, 100, "Done", 80, "[" + full30 + "] 100%  Done"},
        {"text cut to the width", 0, 100, "abcdefghij", 42, "[" + empty30 + "]   0%  abc"},
        {"cut at a character boundary", 0, 100, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 41, "[" + empty30 + "]   0%  \xC3\xA4\xC3\xB6"},
        {"no room for text", 0, 100, "abc", 39, "[" + empty30 + "]   0%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RenderProgressLine(row.percent, row.range, row.text, row.width), row.line);
    }
}

TEST(TerminalProgress, PipeGetsALinePerTenthAndCancelFails) {
    CapturedConsole console;
    bool cancel = false;
    // The callback captures the flag by reference, so setting cancel further down takes effect at
    // the next Set.
    TerminalProgress progress(console.Get(), [&] { return cancel; });
    EXPECT_EQ(progress.Begin(100), S_OK);
    // A line appears only when a new tenth is reached: 1, 5 and 9 stay within the 0% that Begin
    // wrote, and 15 within 10%. The jump from 20 to 55 writes just 50%, the tenth reached, without
    // making up for 30 and 40.
    for (int p : {1, 5, 9, 10, 15, 20, 55}) EXPECT_EQ(progress.Set(p), S_OK);
    cancel = true;
    // The step is still reported before the cancellation is returned, which is why the expected
    // output ends in 60%. End then adds no line of its own.
    EXPECT_EQ(progress.Set(60), E_ABORT);
    EXPECT_EQ(progress.End(), S_OK);
    EXPECT_EQ(console.Text(), "progress: 0%\nprogress: 10%\nprogress: 20%\nprogress: 50%\nprogress: 60%\n");
}

TEST(TerminalProgress, TerminalRedrawsOneStatusLineUnderLogLines) {
    CapturedConsole console(true);
    TerminalProgress progress(console.Get(), nullptr);
    progress.Begin(100);
    progress.Set(50);
    // The text brings its own CR LF, yet the search below expects a single line feed between it
    // and the redrawn bar.
    console.Get().WriteLine("a log line\r\n");
    progress.End();
    const std::string text = console.Text();
    // The log line clears the bar, stands on its own line, and the bar comes back.
    const std::size_t log = text.find("\r\033[Ka log line\n[");
    // An assertion that stops the test, because the next search starts at this position.
    ASSERT_NE(log, std::string::npos) << text;
    EXPECT_NE(text.find(" 50%", log), std::string::npos);
    // End has to leave the cursor on a fresh line, or whatever is printed next would continue the
    // bar.
    EXPECT_EQ(text.back(), '\n');
}

TEST(HResultText, NamesAndTexts) {
    struct Row {
        HRESULT code;
        const char* text;
    };
    // A known code gives number, name and text. 0x800C2EFD has no name here, but its low 16 bits,
    // 0x2EFD, are the 12029 in the text. A code that fits neither case is shown as the bare
    // number. The casts are needed because HRESULT is signed and these literals exceed its
    // positive range.
    const Row rows[] = {
        {S_OK, "0x00000000 S_OK: The operation completed successfully"},
        {E_INVALIDARG, "0x80070057 E_INVALIDARG: One or more arguments are invalid"},
        {KX_E_UPLOAD_FAILED, "0x800F1B3A KX_E_UPLOAD_FAILED: The upload was not confirmed by the service"},
        {KX_E_LOGIN_FAILED, "0x800F1B62 KX_E_LOGIN_FAILED: The login was declined"},
        {static_cast<HRESULT>(0x800C2EFD), "0x800C2EFD: internet error 12029"},
        {static_cast<HRESULT>(0x80041234), "0x80041234"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(DescribeResult(row.code), row.text);
    }
}

TEST(UploadRecordFill, FieldsPathAndCuts) {
    auto record = std::make_unique<UploadRecord>();
    std::string error, warning;
    UploadRequest request{"/videos/Holiday.mp4", "My trip", "Fun", "beach;sea", 5};
    ASSERT_TRUE(FillUploadRecord(request, *record, error, warning));
    // The record started out zeroed, so the size must have been set by FillUploadRecord.
    EXPECT_EQ(record->size, sizeof(UploadRecord));
    EXPECT_EQ(std::u16string(record->title), u"My trip");
    EXPECT_EQ(std::u16string(record->description), u"Fun");
    EXPECT_EQ(std::u16string(record->tags), u"beach;sea");
    EXPECT_EQ(record->categoryId, 5);
    EXPECT_EQ(std::u16string(record->filePath), u"/videos/Holiday.mp4");
    EXPECT_TRUE(warning.empty());

    request.title = std::string(300, 't');
    // An overlong title is no failure: it is cut to leave room for the terminator, and the warning
    // names the field. The path below is treated more strictly.
    ASSERT_TRUE(FillUploadRecord(request, *record, error, warning));
    EXPECT_EQ(std::u16string(record->title).size(), kUploadTitleUnits - 1);
    EXPECT_NE(warning.find("title"), std::string::npos);

    // A path that does not fit is refused: a cut path names another file.
    request.filePath = "/" + std::string(kUploadPathUnits, 'p');
    EXPECT_FALSE(FillUploadRecord(request, *record, error, warning));
    EXPECT_NE(error.find("too long"), std::string::npos);
}

TEST(PasswordFile, FirstLineAndPermissions) {
    kxtest::TempHome home;
    struct Row {
        const char* name;
        std::string content;
        mode_t mode;
        std::string password;
        bool warns;
    };
    // The password ends at the first line break, and a CR before it is dropped too. Spaces belong
    // to the password and must not be trimmed. Permissions that let others read the file bring a
    // warning but do not stop the reading.
    const Row rows[] = {
        {"line break", "s3cret\n", 0600, "s3cret", false},
        {"CR LF", "s3cret\r\nsecond line\n", 0600, "s3cret", false},
        {"no line break", "s3cret", 0600, "s3cret", false},
        {"spaces kept", " s3 cret \n", 0600, " s3 cret ", false},
        {"readable by others", "s3cret\n", 0644, "s3cret", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = kxtest::WriteFile(home.Sub("password"), row.content);
        // Set explicitly in each row, since the mode of a newly created file depends on the umask
        // and all rows use the same path.
        chmod(path.c_str(), row.mode);
        std::string password, error, warning;
        ASSERT_TRUE(ReadPasswordFile(path, password, error, warning));
        EXPECT_EQ(password, row.password);
        EXPECT_EQ(!warning.empty(), row.warns);
        // The warning may speak about the file but must not quote the password.
        EXPECT_EQ(warning.find(row.password), std::string::npos);
    }
    std::string password, error, warning;
    EXPECT_FALSE(ReadPasswordFile(home.Sub("missing"), password, error, warning));
    EXPECT_FALSE(error.empty());
}

TEST(PluginPath, NextToTheBinaryThenInstalled) {
    kxtest::TempHome home;
    namespace fs = std::filesystem;
    // Only the path matters: the binary itself is never created, so the lookup cannot depend on
    // its existence.
    const std::string binary = home.Sub("prefix/bin/calyra-upload");
    const std::string beside = home.Sub("prefix/bin/calyranuf_u.so");
    const std::string installed = home.Sub("prefix/lib/calyranuf/calyranuf_u.so");
    fs::create_directories(home.Sub("prefix/bin"));

    EXPECT_EQ(DefaultPluginPath(binary), beside) << "nothing there: the first place is named";
    kxtest::WriteFile(installed, "x");
    // The installed copy is created first on purpose. It is chosen while it stands alone, and once
    // the one beside the binary exists as well, that one must win.
    EXPECT_EQ(DefaultPluginPath(binary), installed);
    kxtest::WriteFile(beside, "x");
    EXPECT_EQ(DefaultPluginPath(binary), beside);
}

// The host object as the plug-in meets it.
class HostObjectTest : public ::testing::Test {
protected:
    // Replaces the host of an earlier call, so a reference from before is dangling after the next
    // Make. Console, progress and credentials are shared by all hosts of a test, and so is the
    // captured text.
    HostObject& Make(HostSettings settings) {
        host_ = std::make_unique<HostObject>(std::move(settings), console_.Get(), progress_, credentials_);
        return *host_;
    }

    // The order of the members matters: progress_ and credentials_ are built from console_, and
    // host_, which is given all three, comes last and is therefore destroyed first.
    CapturedConsole console_;
    TerminalProgress progress_{console_.Get(), nullptr};
    CredentialSource credentials_{ScriptedCredentials{}, nullptr, console_.Get()};
    std::unique_ptr<HostObject> host_;
};

// Buffers as the plug-in passes them: zeroed memory of a given capacity.
struct ValueBuffers {
    // The capacity is in bytes, two for each UTF-16 unit: 520 bytes are 260 units. One more unit
    // is allocated and stays zero unless the host writes past the capacity.
    ValueBuffers(std::size_t count, std::uint32_t capacity) : memory(count, std::vector<char16_t>(capacity / 2 + 1, 0)) {
        for (auto& block : memory) records.push_back({capacity, block.data()});
        // Pointers are taken in a second loop, once records has its final size; a push_back after
        // that could move the elements and leave the pointers dangling. For the same reason a
        // ValueBuffers must not be copied: the copy would still point into the original.
        for (auto& record : records) pointers.push_back(&record);
    }
    std::string Text(std::size_t i) const { return FromField(memory[i].data(), memory[i].size()); }
    std::vector<std::vector<char16_t>> memory;
    std::vector<HostValueBuffer> records;
    std::vector<HostValueBuffer*> pointers;
};

TEST_F(HostObjectTest, ConfigurationFilesInOrderWithinTheOfferedBuffers) {
    // 305 characters, too many for the 260 units of a buffer below.
    const std::string longPath = "/" + std::string(300, 'x') + ".ini";
    HostObject& host = Make({{"/etc/a.ini", longPath, "/home/u/b.ini", "/home/u/c.ini"}, "de-AT", "", 1});

    ValueBuffers all(10, 520);
    // Goes both ways: on the call the number of buffers offered, afterwards the number filled.
    std::uint32_t count = 10;
    EXPECT_EQ(host.GetValues(KX_HOSTINFO_CONFIG_FILES, all.pointers.data(), &count), S_OK);
    ASSERT_EQ(count, 3u) << "the path that does not fit is left out, not cut";
    EXPECT_EQ(all.Text(0), "/etc/a.ini");
    EXPECT_EQ(all.Text(1), "/home/u/b.ini");
    EXPECT_EQ(all.Text(2), "/home/u/c.ini");
    EXPECT_NE(console_.Text().find("too long"), std::string::npos);

    // With two buffers the overlong path must not use up a slot: a.ini and b.ini are returned, and
    // c.ini is dropped without an error.
    ValueBuffers two(2, 520);
    count = 2;
    EXPECT_EQ(host.GetValues(KX_HOSTINFO_CONFIG_FILES, two.pointers.data(), &count), S_OK);
    EXPECT_EQ(count, 2u) << "never more than the plug-in passed";
    EXPECT_EQ(two.Text(1), "/home/u/b.ini");
}

TEST_F(HostObjectTest, LanguageCodeAndOtherKinds) {
    struct Row {
        const char* name;
        std::string language;
        std::int32_t kind;
        std::uint32_t offered;
        std::uint32_t capacity;
        HRESULT result;
        std::uint32_t count;
        std::string text;
    };
    // Having nothing to give, or no buffer to put it in, is a success with count 0. The small
    // buffer fails because "de-AT" with its terminator needs 6 units, 12 bytes, and 8 are offered;
    // nothing of it may be left in the buffer.
    const Row rows[] = {
        {"language", "de-AT", KX_HOSTINFO_LANGUAGE, 1, 260, S_OK, 1, "de-AT"},
        {"no language", "", KX_HOSTINFO_LANGUAGE, 1, 260, S_OK, 0, ""},
        {"no buffer offered", "de", KX_HOSTINFO_LANGUAGE, 0, 260, S_OK, 0, ""},
        {"buffer too small", "de-AT", KX_HOSTINFO_LANGUAGE, 1, 8, E_INVALIDARG, 0, ""},
        {"unknown kind", "de", 7, 1, 260, E_INVALIDARG, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostObject& host = Make({{}, row.language, "", 1});
        ValueBuffers buffers(1, row.capacity);
        // Set anew for each row, as GetValues overwrites it.
        std::uint32_t count = row.offered;
        EXPECT_EQ(host.GetValues(row.kind, buffers.pointers.data(), &count), row.result);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(buffers.Text(0), row.text);
    }
    EXPECT_EQ(Make({}).GetValues(KX_HOSTINFO_LANGUAGE, nullptr, nullptr), E_POINTER);
}

TEST_F(HostObjectTest, ResourceFileName) {
    struct Row {
        const char* name;
        std::string library;
        HRESULT result;
        std::string text;
    };
    const Row rows[] = {
        {"none", "", S_OK, ""},
        {"named", "calyranuf-de.so", S_OK, "calyranuf-de.so"},
        {"too long", std::string(300, 'n'), E_INVALIDARG, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostObject& host = Make({{}, "", row.library, 1});
        // One unit more than the call is told about, filled with '#'. An empty text is thus proof
        // that the host wrote a terminator, also where no name is set and where the name is
        // refused.
        std::vector<char16_t> buffer(261, u'#');
        EXPECT_EQ(host.NUF_GetResourceFileName(buffer.data(), 260), row.result);
        EXPECT_EQ(FromField(buffer.data(), 261), row.text);
        EXPECT_EQ(buffer[260], u'#') << "nothing written past the capacity";
    }
}

TEST_F(HostObjectTest, LogSinkLevelAndLines) {
    struct Row {
        std::int32_t mode;
        bool written;
    };
    // The level reported is the mode from the settings, unchanged. A line that is not wanted is
    // dropped with S_OK, so the plug-in does not see an error for it.
    for (const Row& row : {Row{KX_HOSTLOG_NONE, false}, Row{KX_HOSTLOG_ERRORS, true}, Row{KX_HOSTLOG_EVERYTHING, true}}) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        CapturedConsole console;
        // Built with a console of its own, so each row compares only the text it wrote itself.
        HostObject host({{}, "", "", row.mode}, console.Get(), progress_, credentials_);
        std::int32_t level = -1;
        EXPECT_EQ(host.GetLogLevel(&level), S_OK);
        EXPECT_EQ(level, row.mode);
        EXPECT_EQ(host.WriteLogLine(u"12:00:00 E upload failed \u00e9\r\n"), S_OK);
        EXPECT_EQ(console.Text(), row.written ? "12:00:00 E upload failed \xC3\xA9\n" : "");
    }
    EXPECT_EQ(Make({}).WriteLogLine(nullptr), E_POINTER);
}

TEST_F(HostObjectTest, AnswersEveryHostInterfaceAndCountsReferences) {
    HostObject& host = Make({{}, "", "", KX_HOSTLOG_DEBUG});
    IUnknown* identity = host.Identity();
    struct Row {
        const char* name;
        IID iid;
        void* expected;
    };
    // With several base classes each interface has its own address inside the object. The casts
    // compute the address for each, and QueryInterface must return exactly that one, because the
    // caller gets a plain void pointer and uses it as the interface it asked for.
    const Row rows[] = {
        {"IUnknown", IID_IUnknown, identity},
        {"IKxHostInfo", IID_IKxHostInfo, static_cast<IKxHostInfo*>(&host)},
        {"IKxHostResources", IID_IKxHostResources, static_cast<IKxHostResources*>(&host)},
        {"IKxHostLogSink", IID_IKxHostLogSink, static_cast<IKxHostLogSink*>(&host)},
        {"IKxHostProgress", IID_IKxHostProgress, static_cast<IKxHostProgress*>(&host)},
        {"IKxHostLoginDialog", IID_IKxHostLoginDialog, static_cast<IKxHostLoginDialog*>(&host)},
        {"IKxHostLoginPrompt", IID_IKxHostLoginPrompt, static_cast<IKxHostLoginPrompt*>(&host)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* object = nullptr;
        ASSERT_EQ(identity->QueryInterface(row.iid, &object), S_OK);
        EXPECT_EQ(object, row.expected);
        // One reference is the host's own, the second comes from the query. Releasing through the
        // returned interface must lower the same count, whichever interface it is.
        EXPECT_EQ(host.References(), 2u);
        static_cast<IUnknown*>(object)->Release();
        EXPECT_EQ(host.References(), 1u);
    }
    // Starts as a non-null value to show that a failed query clears the output.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(identity->QueryInterface(IID_IKxCommunity, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(identity->QueryInterface(IID_IKxHostInfo, nullptr), E_POINTER);
    // Neither of the failed queries may have added a reference.
    EXPECT_EQ(host.References(), 1u);

    // Reached through the interface the plug-in got: the log sink's level.
    void* sink = nullptr;
    identity->QueryInterface(IID_IKxHostLogSink, &sink);
    std::int32_t level = -1;
    static_cast<IKxHostLogSink*>(sink)->GetLogLevel(&level);
    EXPECT_EQ(level, KX_HOSTLOG_DEBUG);
    // Gives back the reference taken by the query for the sink.
    static_cast<IKxHostLogSink*>(sink)->Release();

    // The user data callback is found by a run-time cast, not by an id.
    EXPECT_EQ(dynamic_cast<IKxUserDataCB*>(identity), static_cast<IKxUserDataCB*>(&host));
}

}  // namespace
