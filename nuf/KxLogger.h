// The logger of the module application: owns the module's one log object
// (g_pBasicLog points at it from construction to destruction), the ring
// buffer that always receives the log, the fan-out output in front of them,
// and the file output while it is started. Reads its settings (section
// "logging") through the settings reader it is given, and registers the
// hot key word that saves the log with the keyboard hook it is given.
//
// Start and Stop are counted and serialised by the logger's lock; everything
// else runs on the UI thread. The settings reader and the hot key registry
// must outlive the logger. Missing settings take their defaults; a file
// output that cannot write loses its lines quietly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "basic_log/BasicLog.h"
#include "basic_log/KxCriticalSection.h"
#include "basic_log/LogOutFile.h"
#include "basic_log/LogOutMultiplier.h"
#include "basic_log/LogOutRingBuffer.h"

class CKxLogger {
public:
    // What the logger reads its settings through: the settings reader, with
    // write-back off. CKxLoggerSettingsOf adapts a reader with the usual
    // GetString / GetInt (section, key, default, alwaysWriteBack).
    class Settings {
    public:
        virtual ~Settings() = default;
        virtual std::string GetString(const char* section, const char* key,
                                      const std::string& defaultValue) = 0;
        virtual int GetInt(const char* section, const char* key, int defaultValue) = 0;
    };
    // The keyboard hook's words as the logger uses them: the registered word
    // runs the hook's save-log command.
    class HotKeyWords {
    public:
        virtual ~HotKeyWords() = default;
        virtual void RegisterSaveLogWord(const std::string& word) = 0;
        virtual void UnregisterWord(const std::string& word) = 0;
    };

    static constexpr const char* kSection = "logging";
    // The key of the password that encrypts log files, and its default.
    static constexpr const char* kPasswordKey = "logpassword";

    // hotKeys may be null (no hot key word is registered).
    explicit CKxLogger(Settings& settings, HotKeyWords* hotKeys = nullptr);
    virtual ~CKxLogger();
    CKxLogger(const CKxLogger&) = delete;
    CKxLogger& operator=(const CKxLogger&) = delete;

    // Sizes the ring buffer, starts the file output (when "logfile" is set)
    // and registers the hot key word. The arguments are the defaults of the
    // settings "logfile", "loglevel", "logdelayed", "logminsize", "logmaxsize".
    void Init(const std::string& defaultFile, int defaultLevel, int defaultDelayed,
              int defaultMinSize, int defaultMaxSize);
    // Counted: the file output is created by the first Start and closed
    // (encrypted and zipped per its mode) by the Stop that matches it.
    void Start(const std::string& defaultFile, int defaultLevel, int defaultDelayed,
               int defaultMinSize, int defaultMaxSize);
    void Stop();

    // Writes the block of host, system and user facts at level 6.
    virtual void LogSystemInfo();
    // Writes the list of configuration files; nothing here.
    virtual void LogSettingsFiles() {}

    C_BasicLog_Log& Log() { return log_; }
    C_BasicLog_LogOut_RingBuffer& RingBuffer() { return ringBuffer_; }
    C_BasicLog_LogOut_Multiplier& FanOut() { return fanOut_; }
    // The file output while started with a file; null otherwise.
    C_BasicLog_LogOut_File* FileOutput() { return fileOutput_.get(); }
    bool IsStarted() const { return started_ != nullptr; }
    std::uint32_t StartCount() const { return startCount_; }
    const std::string& MagicWord() const { return magicWord_; }
    // The password every part of the module encrypts and decrypts log files
    // with (setting "logpassword", default "QUILT").
    std::string LogPassword();

private:
    Settings& settings_;
    HotKeyWords* hotKeys_;

    C_BasicLog_LogOut_RingBuffer ringBuffer_;
    C_BasicLog_Log log_;
    C_BasicLog_LogOut* started_ = nullptr;
    C_BasicLog_LogOut_Multiplier fanOut_;
    std::unique_ptr<C_BasicLog_LogOut_File> fileOutput_;
    CKxCriticalSection loggerLock_;
    std::uint32_t startCount_ = 0;
    std::string magicWord_;
};

// Adapts a settings reader whose GetString and GetInt take (section, key,
// default, alwaysWriteBack).
template <class Reader>
class CKxLoggerSettingsOf : public CKxLogger::Settings {
public:
    explicit CKxLoggerSettingsOf(Reader& reader) : reader_(reader) {}
    std::string GetString(const char* section, const char* key,
                          const std::string& defaultValue) override {
        return reader_.GetString(section, key, defaultValue, false);
    }
    int GetInt(const char* section, const char* key, int defaultValue) override {
        return reader_.GetInt(section, key, defaultValue, false);
    }

private:
    Reader& reader_;
};
