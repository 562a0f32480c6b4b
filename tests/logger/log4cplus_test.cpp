/*
 * Checks how KxLog4CPlus names a log4cplus configuration file, applies it and falls back when it
 * cannot. The logger hierarchy is shared by the whole process, so the fixture resets it before and
 * after each test to keep levels and appenders from leaking. Configure is judged by its return
 * value and by what it leaves behind: text in a file appender's file, or a root logger with a
 * single console appender.
 */
#include <gtest/gtest.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <filesystem>
#include <string>

#include "kxlog4cplus/kxlog4cplusinitializer.h"
#include "support/TempHome.h"

using kxlog4cplus::KxLog4CPlus;

namespace {

class Log4cplusSetUp : public ::testing::Test {
protected:
    kxtest::TempHome home;
    void SetUp() override {
        // Initialize comes before the reset, so any configuration it leaves in the hierarchy is
        // gone when the test body calls Configure.
        KxLog4CPlus::Initialize();
        EXPECT_TRUE(KxLog4CPlus::IsInitialized());
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    }
    void TearDown() override { log4cplus::Logger::getDefaultHierarchy().resetConfiguration(); }

    static bool RootIsBasic() {
        log4cplus::Logger root = log4cplus::Logger::getRoot();
        const auto appenders = root.getAllAppenders();
        // The size is tested before appenders[0] is read, so a root without appenders gives false
        // instead of an access past the end.
        return root.getLogLevel() == log4cplus::DEBUG_LOG_LEVEL && appenders.size() == 1 &&
               dynamic_cast<log4cplus::ConsoleAppender*>(appenders[0].get()) != nullptr;
    }
};

}  // namespace

TEST_F(Log4cplusSetUp, FileIsNamedAfterTheExecutable) {
    // Only an extension of the file name is dropped: "VideoEditor.bin" loses ".bin", while the dot
    // in "my.editor" belongs to a folder and stays.
    struct Row {
        const char* executable;
        const char* file;
    } rows[] = {
        {"/opt/editor/bin/VideoEditor", "/opt/editor/bin/VideoEditor.log.cfg"},
        {"/opt/editor/bin/VideoEditor.bin", "/opt/editor/bin/VideoEditor.log.cfg"},
        {"/opt/my.editor/run", "/opt/my.editor/run.log.cfg"},
        {"", "log4cplus.cfg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.executable);
        EXPECT_EQ(KxLog4CPlus::ConfigFileFor(row.executable), row.file);
    }
}

TEST_F(Log4cplusSetUp, PropertiesFileConfiguresAndTracesThroughKxLogger) {
    const std::string out = home.Sub("log4cplus-out.txt");
    // The root passes only ERROR, yet the TRACE line arrives: the level set on kxlog4cplus
    // decides, and the root's appender takes what that logger lets through.
    const std::string cfg = kxtest::WriteFile(home.Sub("Editor.log.cfg"),
        "log4cplus.rootLogger=ERROR, A\n"
        "log4cplus.logger.kxlog4cplus=TRACE\n"
        "log4cplus.appender.A=log4cplus::FileAppender\n"
        "log4cplus.appender.A.File=" + out + "\n"
        "log4cplus.appender.A.layout=log4cplus::PatternLayout\n"
        "log4cplus.appender.A.layout.ConversionPattern=%p|%c|%M|%m%n\n");
    EXPECT_TRUE(KxLog4CPlus::Configure(cfg));
    EXPECT_FALSE(RootIsBasic());
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();  // closes the file
    EXPECT_EQ(kxtest::ReadFile(out),
              "TRACE|kxlog4cplus|kxlog4cplus::KxLog4CPlus::Initialize|log4cplus: Logging configured using \n" +
                  cfg + "\n");
}

TEST_F(Log4cplusSetUp, NoTraceLineWhenTraceIsOff) {
    const std::string out = home.Sub("quiet.txt");
    const std::string cfg = kxtest::WriteFile(home.Sub("Quiet.log.cfg"),
        "log4cplus.rootLogger=DEBUG, A\n"
        "log4cplus.appender.A=log4cplus::FileAppender\n"
        "log4cplus.appender.A.File=" + out + "\n");
    // kxlog4cplus has no level of its own here and inherits DEBUG from the root, which drops the
    // TRACE line.
    EXPECT_TRUE(KxLog4CPlus::Configure(cfg));
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    EXPECT_EQ(kxtest::ReadFile(out), "");
}

TEST_F(Log4cplusSetUp, MissingFileOrFolderGivesBasicConfiguration) {
    std::filesystem::create_directories(home.Sub("Folder.log.cfg"));
    for (const std::string& cfg : {home.Sub("Missing.log.cfg"), home.Sub("Folder.log.cfg")}) {
        SCOPED_TRACE(cfg);
        // Without this reset the second path could pass on the basic configuration left by the
        // first.
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        EXPECT_FALSE(KxLog4CPlus::Configure(cfg));
        EXPECT_TRUE(RootIsBasic());
    }
}
