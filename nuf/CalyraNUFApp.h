// The module's application object: the settings reader, the logger and the
// keyboard hook in one object, created when the plug-in is
// loaded and destroyed when it is unloaded. InitInstance sets the registry
// profile, the configuration files, the language resource library and the
// logger; a false result leaves the plug-in loaded but inert (CreateCommunity
// then returns null). Used on the host's UI thread; the loader calls
// InitInstance and ExitInstance.
#pragma once

#include <string>

#include "nuf/KxHook.h"
#include "nuf/KxIniParser.h"
#include "nuf/KxLogger.h"
#include "port/module/Module.h"

// The logger reads its settings through the application's own settings
// reader; this base exists before the logger is constructed.
class CCalyraNUFAppSettings : public CKxLoggerSettingsOf<KxIniParser> {
public:
    explicit CCalyraNUFAppSettings(KxIniParser& reader) : CKxLoggerSettingsOf<KxIniParser>(reader) {}
};

// The logger's hot key word goes to the hook through an adapter that exists
// before the logger and goes after it.
class CCalyraNUFApp : public KxIniParser,
                      private CCalyraNUFAppSettings,
                      private CKxHookLoggerWords,
                      public CKxLogger,
                      public CKxHook {
public:
    CCalyraNUFApp();
    ~CCalyraNUFApp() override;
    CCalyraNUFApp(const CCalyraNUFApp&) = delete;
    CCalyraNUFApp& operator=(const CCalyraNUFApp&) = delete;

    // The settings reader's operations (the logger's adapter has its own).
    using KxIniParser::GetInt;
    using KxIniParser::GetString;

    bool InitInstance();
    int ExitInstance();
    bool IsInitialized() const { return initialized_; }

    // Makes a loaded library the module's resource library, with three log
    // lines naming it and its version.
    void SetResourceHandle(port::ModuleHandle library);

    // The configuration file list into the log (the logger's operation).
    void LogSettingsFiles() override { KxIniParser::LogSettingsFiles(); }

    // The file names of the sibling products' configuration files that are
    // searched in the host's folder (entries 2 to 4 of the search order).
    static constexpr const char* kSkinFile = "bitmaps/default/skin.cfg";
    static constexpr const char* kPlayerFile = "player.cfg";
    static constexpr const char* kEncoderFile = "encoder.cfg";

private:
    void AddConfigurationFiles();
    bool LoadLanguageLibrary();
    void UpdateApplicationName();

    bool initialized_ = false;
    port::ModuleHandle resourceLibrary_ = nullptr;
    int messageBoxDepth_ = 0;
};

// The application object while one exists (null before and after).
CCalyraNUFApp* KxApp();
