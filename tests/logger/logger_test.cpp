/*
 * Runs CKxLogger from its settings to its output: the settings choose ring buffer size, levels,
 * log file and password, and messages printed to the global g_pBasicLog are read back from the
 * ring buffer or the file. Construction sets g_pBasicLog and it is null again after destruction,
 * so messages are printed only while a logger exists. The usual order is construct, Init, print,
 * Stop; delayed file output is read only after Stop.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "basic_log/LogCrypt.h"
#include "basic_log/LogOutFileDelayed.h"
#include "nuf/KxIniParser.h"
#include "nuf/KxLogger.h"
#include "port/text/Text.h"
#include "support/TempHome.h"
#include "tests/logfile/LogFileText.h"

using kxtest::LineText;
using kxtest::ReadLogFile;

namespace {

// Settings as the settings reader would answer them: a value when the test
// set one, else the caller's default. Records every key asked for.
class TableSettings : public CKxLogger::Settings {
public:
    // Looked up afresh at each call, so a test can change an entry while a logger is alive.
    std::map<std::string, std::string> values;  // "section/key" -> text
    std::vector<std::string> asked;

    std::string GetString(const char* section, const char* key, const std::string& def) override {
        const std::string name = std::string(section) + "/" + key;
        asked.push_back(name);
        const auto it = values.find(name);
        return it == values.end() ? def : it->second;
    }
    int GetInt(const char* section, const char* key, int def) override {
        const std::string name = std::string(section) + "/" + key;
        asked.push_back(name);
        const auto it = values.find(name);
        // The text goes through atoi: "-5" arrives as -5, and text that does not start with a
        // number as 0.
        return it == values.end() ? def : std::atoi(it->second.c_str());
    }
};

class RecordingHotKeys : public CKxLogger::HotKeyWords {
public:
    // Both kinds of event share one list, so a test can compare their order as well as their
    // number.
    std::vector<std::string> events;
    void RegisterSaveLogWord(const std::string& word) override { events.push_back("register " + word); }
    void UnregisterWord(const std::string& word) override { events.push_back("unregister " + word); }
};

// The texts in the ring buffer, without the lock tracing of level 10.
std::vector<std::string> RingLines(C_BasicLog_LogOut_RingBuffer& ring) {
    std::u16string text;
    // The lambda captures nothing and gets its target through c, which is the &text passed last.
    // assign copies the characters, so the splitting below does not depend on the buffer after
    // Dump returns.
    ring.Dump([](const char16_t* data, std::size_t n, void* c) { static_cast<std::u16string*>(c)->assign(data, n); },
              &text);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u"\r\n", start);
        // A last line without a line end runs to the end of the text. For "a\r\nb" the first round
        // finds end 1 and sets start to 3; the second takes end 4 and sets start to 6, which ends
        // the loop. A text that ends in a line break gives no extra empty line.
        if (end == std::u16string::npos) end = text.size();
        std::string line = LineText(port::Utf16ToUtf8(text.substr(start, end - start)));
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        if (line.rfind("*locking* ", 0) != 0) lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// Compares whole lines; a longer line that merely includes the text does not count.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line == text) return true;
    return false;
}

// A logger made in a test body goes on reading settings after its construction. As fixture
// members, settings and hotKeys outlive it.
class Logger : public ::testing::Test {
protected:
    kxtest::TempHome home;
    TableSettings settings;
    RecordingHotKeys hotKeys;

    void InitAsTheModuleDoes(CKxLogger& logger) { logger.Init("", 3, 1, 10485760, 20971520); }
};

}  // namespace

// Printing is allowed in all three phases, but only the line between Init and Stop can be read
// back: Init clears what came before, and after Stop the ring buffer reads as empty. The ring must
// therefore be read before Stop.
TEST_F(Logger, LogsIntoRingBufferFromConstruction) {
    {
        CKxLogger logger(settings, &hotKeys);
        EXPECT_EQ(g_pBasicLog, &logger.Log());
        Printf(g_pBasicLog, LOG_ERR, "before Init");
        InitAsTheModuleDoes(logger);  // empties the ring buffer
        Printf(g_pBasicLog, LOG_ERR, "after Init");
        EXPECT_TRUE(logger.IsStarted());
        EXPECT_EQ(logger.FileOutput(), nullptr);
        EXPECT_EQ(logger.MagicWord(), "log");
        // The exact comparison also rules out lines written by Init itself, apart from the lock
        // tracing that RingLines drops.
        EXPECT_EQ(RingLines(logger.RingBuffer()), std::vector<std::string>{"after Init"});
        logger.Stop();
        EXPECT_FALSE(logger.IsStarted());
        Printf(g_pBasicLog, LOG_ERR, "after Stop");
        EXPECT_TRUE(RingLines(logger.RingBuffer()).empty());
    }
    // Checked after the block, when the logger has been destroyed. The event list then shows that
    // the word was registered and released exactly once.
    EXPECT_EQ(g_pBasicLog, nullptr);
    EXPECT_EQ(hotKeys.events, (std::vector<std::string>{"register log", "unregister log"}));
}

TEST_F(Logger, RingBufferSizeAndLevelFromSettings) {
    // Sizes 1000, 0 and -5 all end at the default capacity of 3145728, while 8388608 is taken as
    // given. The debug line is kept at level 7, at 255 and by default, and dropped at 3 and 6.
    struct Row {
        const char* size;
        const char* level;
        std::size_t capacity;
        bool debugKept;
    } rows[] = {
        {nullptr, nullptr, 3145728, true},
        {"1000", "3", 3145728, false},
        {"8388608", "255", 8388608, true},
        {"-5", "7", 3145728, true},
        {"0", "6", 3145728, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size ? row.size : "default");
        settings.values.clear();
        // A null cell leaves its key out of the map, so the lookup returns the default passed by
        // the logger and the row tests that default.
        if (row.size) settings.values["logging/ringbufsize"] = row.size;
        if (row.level) settings.values["logging/ringbufloglevel"] = row.level;
        CKxLogger logger(settings);
        InitAsTheModuleDoes(logger);
        EXPECT_EQ(logger.RingBuffer().Capacity(), row.capacity);
        Printf(g_pBasicLog, LOG_DEBUG, "debug line");
        EXPECT_EQ(Contains(RingLines(logger.RingBuffer()), "debug line"), row.debugKept);
        logger.Stop();
    }
}

TEST_F(Logger, FileOutputFollowsSettings) {
    // Of these rows only "0" gives synchronous output; "1", "7" and a missing setting give the
    // delayed kind.
    struct Row {
        const char* delayed;
        bool isDelayed;
    } rows[] = {{"0", false}, {"1", true}, {nullptr, true}, {"7", true}};
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.delayed ? row.delayed : "default");
        // Each row writes a file of its own, so the last line of an earlier row cannot satisfy a
        // later one.
        const std::string path = home.Sub("out" + std::to_string(n++) + ".log");
        settings.values.clear();
        settings.values["logging/logfile"] = path;
        settings.values["logging/loglevel"] = "6";
        if (row.delayed) settings.values["logging/logdelayed"] = row.delayed;
        CKxLogger logger(settings);
        InitAsTheModuleDoes(logger);
        ASSERT_NE(logger.FileOutput(), nullptr);
        EXPECT_EQ(dynamic_cast<C_BasicLog_LogOut_File_Delayed*>(logger.FileOutput()) != nullptr, row.isDelayed);
        EXPECT_EQ(logger.FileOutput()->GetLevel(), 6);
        Printf(g_pBasicLog, LOG_INFO, "info line");
        // Printed after the info line on purpose: at level 6 it must be filtered out, so "info
        // line" has to remain the last line of the file.
        Printf(g_pBasicLog, LOG_DEBUG, "debug line");
        if (!row.isDelayed) {  // synchronous: in the file at once
            const auto lines = ReadLogFile(path).lines;
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(LineText(lines.back()), "info line");
        }
        logger.Stop();
        EXPECT_EQ(logger.FileOutput(), nullptr);
        // Stop must have written out what the delayed output still held, so from here both kinds
        // are checked alike.
        const auto lines = ReadLogFile(path).lines;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(LineText(lines.back()), "info line");
    }
}

// Init counts as a start. The count goes 1 after Init, 2 after Start, 1 and 0 after two Stops,
// stays 0 after the unmatched third, then goes to 1 and back to 0 for the second session.
TEST_F(Logger, StartAndStopAreCounted) {
    const std::string path = home.Sub("counted.log");
    settings.values["logging/logfile"] = path;
    settings.values["logging/logdelayed"] = "0";
    CKxLogger logger(settings);
    InitAsTheModuleDoes(logger);
    C_BasicLog_LogOut_File* first = logger.FileOutput();
    logger.Start("", 3, 1, 0, 0);
    EXPECT_EQ(logger.StartCount(), 2u);
    EXPECT_EQ(logger.FileOutput(), first);  // no second file output
    logger.Stop();
    EXPECT_TRUE(logger.IsStarted());
    Printf(g_pBasicLog, LOG_ERR, "still logging");
    logger.Stop();
    EXPECT_FALSE(logger.IsStarted());
    Printf(g_pBasicLog, LOG_ERR, "nothing any more");
    logger.Stop();  // unmatched: the count stays at 0
    EXPECT_EQ(logger.StartCount(), 0u);
    logger.Start("", 3, 1, 0, 0);
    Printf(g_pBasicLog, LOG_ERR, "second session");
    logger.Stop();
    // Lines with a negative LineSequence are left out so that only the printed messages are
    // compared. Finding both sessions in one file shows that a restart appends instead of
    // truncating.
    std::vector<std::string> texts;
    for (const auto& line : ReadLogFile(path).lines)
        if (kxtest::LineSequence(line) >= 0) texts.push_back(LineText(line));
    EXPECT_EQ(texts, (std::vector<std::string>{"still logging", "second session"}));
}

TEST_F(Logger, DestructionWithoutStopReportsAndClosesFile) {
    const std::string path = home.Sub("forgotten.log");
    settings.values["logging/logfile"] = path;
    {
        CKxLogger logger(settings);
        InitAsTheModuleDoes(logger);
        Printf(g_pBasicLog, LOG_ERR, "last words");
    }
    EXPECT_EQ(g_pBasicLog, nullptr);
    const auto lines = ReadLogFile(path).lines;
    // Must stop the test on a shorter file, because lines.size() - 2 is unsigned and would wrap
    // round to a huge index.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(LineText(lines[lines.size() - 2]), "last words");
    EXPECT_EQ(LineText(lines.back()), "APPL-ERR: There are 1 open object instances when freeing the DLL");
}

// Needs no Init. The same logger gives the new value after the change, so the password is looked
// up when asked for and not fixed at construction.
TEST_F(Logger, PasswordIsASetting) {
    CKxLogger logger(settings);
    EXPECT_EQ(logger.LogPassword(), "QUILT");
    settings.values["logging/logpassword"] = "OTHER";
    EXPECT_EQ(logger.LogPassword(), "OTHER");
}

namespace {

class LoggerWithFiles : public CKxLogger {
public:
    using CKxLogger::CKxLogger;
    // Leaves a known line that shows LogSystemInfo calls this method. It prints to its own Log()
    // and not to g_pBasicLog, so the line reaches this object's buffer even when a second logger
    // exists.
    void LogSettingsFiles() override { Printf(&Log(), LOG_INFO, "settings file: /etc/x.ini"); }
};

}  // namespace

TEST_F(Logger, SystemInfoBlockAtInfoLevel) {
    LoggerWithFiles logger(settings);
    InitAsTheModuleDoes(logger);
    logger.LogSystemInfo();
    const auto lines = RingLines(logger.RingBuffer());
    const std::vector<std::string> head = {
        "", "", "---------------------------------------------------------", "   BEGIN OF LOGFILE",
        "---------------------------------------------------------", ""};
    ASSERT_GT(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), head);
    EXPECT_TRUE(Contains(lines, "settings file: /etc/x.ini"));
    // The slash in the prefix demands an absolute path, and the line must also name this test
    // program.
    bool sawHost = false;
    for (const auto& line : lines)
        if (line.rfind("HOST-Appl   : /", 0) == 0 && line.find("logger_test") != std::string::npos) sawHost = true;
    EXPECT_TRUE(sawHost);
    // Each section title follows a line holding a single space.
    for (const char* title : {"OS Version Info", "Hardware information", "User information",
                              "Internet Explorer Version", "MS XML Version"}) {
        SCOPED_TRACE(title);
        std::size_t at = 0;
        while (at < lines.size() && lines[at] != title) ++at;
        ASSERT_LT(at, lines.size());
        // Guards lines[at - 1] below, which would wrap round if the title were the first line.
        ASSERT_GT(at, 0u);
        EXPECT_EQ(lines[at - 1], " ");
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("libxml2       : 2.", 0) == 0;
    })) << "the XML parser library in use is named with its version";
    bool sawCpu = false;
    bool sawMemory = false;
    for (const auto& line : lines) {
        if (line.rfind("CPU      : ", 0) == 0) sawCpu = true;
        // "There are " has 10 characters, so line.c_str() + 10 points at the number: "There are
        // 2048 total Kbytes..." is read as 2048.
        if (line.rfind("There are ", 0) == 0 && line.find(" total Kbytes of physical memory.") != std::string::npos &&
            std::atoll(line.c_str() + 10) > 0)
            sawMemory = true;
    }
    EXPECT_TRUE(sawCpu);
    EXPECT_TRUE(sawMemory);
    // The internet layer's session defaults, as 4-byte dumps (60,000 ms).
    std::size_t options = 0;
    while (options < lines.size() && lines[options] != "Internet Options Logging") ++options;
    ASSERT_LT(options + 2, lines.size());
    // The search starts at the section title, so the same option name in an earlier line would not
    // be taken.
    std::size_t timeout = options;
    while (timeout < lines.size() && lines[timeout] != "INTERNET_OPTION_CONNECT_TIMEOUT (4 bytes)") ++timeout;
    ASSERT_LT(timeout + 1, lines.size());
    // The dump shows the lowest byte first: 60 ea 00 00 is 0xea60, which is 60000.
    EXPECT_NE(lines[timeout + 1].find(" 60 ea 00 00"), std::string::npos) << lines[timeout + 1];

    // Below level 6 nothing at all is written.
    settings.values["logging/ringbufloglevel"] = "5";
    // The first logger is still alive here, so the check reads quiet's own ring buffer.
    LoggerWithFiles quiet(settings);
    InitAsTheModuleDoes(quiet);
    quiet.LogSystemInfo();
    EXPECT_TRUE(RingLines(quiet.RingBuffer()).empty());
}

// The way a user turns the log on: an override in a configuration file, read
// by the module's settings reader over the registry profile.
TEST_F(Logger, ConfigurationFileTurnsOnEncryptedLog) {
    const std::string name = home.Sub("logs/session.crp");
    // An override key holds section and key with an asterisk between them: "logging*loglevel=7"
    // answers a lookup of loglevel in section logging.
    const std::string cfg = kxtest::WriteFile(home.Sub("cfg/calyranuf.cfg"),
                                              "[calyranuf-overrides]\n"
                                              "logging*logfile=" + name + "\n"
                                              "logging*loglevel=7\n"
                                              "logging*logdelayed=1\n"
                                              "logging*logpassword=PLAID\n");
    // Made in advance so the test does not depend on the logger creating folders.
    std::filesystem::create_directories(home.Sub("logs"));
    KxIniParser parser;
    parser.AddFile(cfg, false);
    CKxLoggerSettingsOf<KxIniParser> reader(parser);
    {
        CKxLogger logger(reader);
        InitAsTheModuleDoes(logger);
        ASSERT_NE(logger.FileOutput(), nullptr);
        EXPECT_EQ(logger.FileOutput()->GetLevel(), 7);
        EXPECT_EQ(logger.LogPassword(), "PLAID");
        LOG_WRITE("traced at level 7");
        logger.Stop();
    }
    const std::string plain = home.Sub("session.txt");
    // Runs only after Stop, because with logdelayed=1 the line may not be in the file earlier.
    // Success also shows that the file was encrypted with the password from the configuration
    // file.
    ASSERT_EQ(DecryptFile("PLAID", name, plain), kLogCryptOk);
    bool found = false;
    for (const auto& line : ReadLogFile(plain).lines)
        if (LineText(line).find("traced at level 7") != std::string::npos) found = true;
    EXPECT_TRUE(found);
}
