// calyra-upload: a command-line host of the community plug-in. It loads the
// plug-in the way a video editor does (dlopen, CreateCommunity, the virtual
// table), answers the host interfaces on the terminal and runs one task.
// Exit codes: 0 success, 1 the plug-in reported a failure, 2 usage error,
// 3 the plug-in could not be loaded or created no community.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CheckCommand.h"
#include "Commands.h"
#include "Console.h"
#include "CredentialSource.h"
#include "DecryptLogCommand.h"
#include "HostObject.h"
#include "Interrupt.h"
#include "LanguageCode.h"
#include "PluginLibrary.h"
#include "Terminal.h"
#include "TerminalProgress.h"

#ifndef CALYRA_UPLOAD_VERSION
#error "the build defines CALYRA_UPLOAD_VERSION"
#endif

namespace {

constexpr char kProductName[] = "Calyra Upload";

// The keys must match the names that the --verbose option accepts and the default in Options,
// since main looks the value up with at(), which throws for an unknown key.
const std::map<std::string, std::int32_t> kVerbosity = {
    {"none", KX_HOSTLOG_NONE},
    {"error", KX_HOSTLOG_ERRORS},
    {"debug", KX_HOSTLOG_DEBUG},
    {"all", KX_HOSTLOG_EVERYTHING},
};

// A variable that is set but empty counts as not set.
std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Ties a relative path to the current working directory. The . and .. parts are folded by text
// alone, so symbolic links are not resolved; if the directory cannot be found out, the path comes
// back as given.
std::string Absolute(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// The parser writes straight into these fields, so the object must live until parsing is over. An
// empty string means that the option was not given, and main then picks the fallback.
struct Options {
    std::string plugin;
    std::vector<std::string> configFiles;
    std::string language;
    std::string verbosity = "error";
    std::string resourceLibrary;
    std::string user;
    std::string passwordFile;
    bool noCategories = false;
    std::string checkUrl;
    host::UploadRequest upload;
};

}  // namespace

// Runs in an order that matters: parse, handle the log command, gather credentials and settings,
// load the library, build the host's objects, create the community, run one command. The terminal,
// progress and credentials are built before the host object that uses them, and so are destroyed
// after it. The community is released before the library is unloaded, as its code lives there.
int main(int argc, char** argv) {
    using namespace host;
    Options options;

    CLI::App app{std::string(kProductName) + ": publish videos with the community plug-in", "calyra-upload"};
    app.set_version_flag("--version", std::string("calyra-upload (") + kProductName + ") " + CALYRA_UPLOAD_VERSION);
    app.add_option("--plugin", options.plugin, "The plug-in library (default: calyranuf_u.so next to this program)");
    app.add_option("--config", options.configFiles,
                   "A configuration file for the plug-in; repeatable, the last one is searched first")
        ->check(CLI::ExistingFile);
    app.add_option("--language", options.language, "Language code such as en or de-AT (default: from LC_ALL/LANG)")
        ->transform(CLI::Validator(
            [](std::string& value) -> std::string {
                // CLI11 takes a returned text as the error and an empty one as success. The value
                // is changed in place, so de_at is stored as de-AT.
                const auto code = NormalizeLanguageCode(value);
                if (!code) return "not a language code like en or de-AT: " + value;
                value = *code;
                return {};
            },
            "CODE"));
    app.add_option("--verbose", options.verbosity, "Plug-in log lines on standard error: none, error, debug, all")
        ->check(CLI::IsMember({"none", "error", "debug", "all"}));
    app.add_option("--resource-library", options.resourceLibrary,
                   "The plug-in's language library (a file name in its folder)");
    app.add_option("--user", options.user, "User name for the login (or KLIPVAART_USER)");
    app.add_option("--password-file", options.passwordFile,
                   "File whose first line is the password (or KLIPVAART_PASSWORD)")
        ->check(CLI::ExistingFile);
    // Exactly one command must be given, which the chain of tests at the end of main relies on.
    app.require_subcommand(1, 1);
    // Options of the program may also follow the command.
    app.fallthrough();

    CLI::App* info = app.add_subcommand("info", "Show the service's names, pages, state and languages");
    info->add_flag("--no-categories", options.noCategories, "Do not fetch the category list from the service");
    CLI::App* categories = app.add_subcommand("categories", "List the service's categories");
    CLI::App* upload = app.add_subcommand("upload", "Upload a video file");
    upload->add_option("FILE", options.upload.filePath, "The video file")->required()->check(CLI::ExistingFile);
    upload->add_option("--title", options.upload.title, "Title of the video")->required();
    upload->add_option("--description", options.upload.description, "Description of the video");
    upload->add_option("--tags", options.upload.tags, "Tags, separated by commas or spaces");
    upload->add_option("--category", options.upload.categoryId, "Category id (see the categories command)");
    CLI::App* website = app.add_subcommand("open-website", "Open the service's login page in the web browser");
    DecryptLogRequest decrypt;
    CLI::App* decryptLog = AddDecryptLogCommand(app, decrypt);
    CLI::App* check = app.add_subcommand("check", "Check the connection to the service as the plug-in does");
    check->add_option("URL", options.checkUrl, "The URL to check (default: the service's API URL)");

    try {
        app.parse(argc, argv);
        // Thrown inside the try block so that too many files are reported and end with the same
        // exit code as the parser's own errors.
        if (options.configFiles.size() > kHostConfigFileBufferCount)
            throw CLI::ValidationError("--config", "at most " + std::to_string(kHostConfigFileBufferCount) +
                                                       " configuration files");
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version as a ParseError too; exit prints their text and
        // returns 0 for them, so they end as success.
        return app.exit(error) == 0 ? kExitSuccess : kExitUsage;
    }

    Console& console = Console::Standard();
    // Reading a saved log needs no plug-in.
    if (*decryptLog) return RunDecryptLogCommand(decrypt, console);

    ScriptedCredentials scripted;
    // The command line wins over the environment. When neither names a user, the value stays
    // empty.
    scripted.userName = options.user.empty() ? Environment("KLIPVAART_USER") : options.user;
    // A password file replaces the environment variable: KLIPVAART_PASSWORD is read only when no
    // file is given, and an unreadable file ends the program instead of falling back to it.
    if (!options.passwordFile.empty()) {
        std::string password, error, warning;
        if (!ReadPasswordFile(options.passwordFile, password, error, warning)) {
            console.WriteLine("calyra-upload: " + error);
            return kExitUsage;
        }
        if (!warning.empty()) console.WriteLine("calyra-upload: warning: " + warning);
        scripted.password = std::move(password);
    } else {
        scripted.password = Environment("KLIPVAART_PASSWORD");
    }

    HostSettings settings;
    for (const std::string& file : options.configFiles) settings.configFiles.push_back(Absolute(file));
    // Both sources give the same form: the option went through NormalizeLanguageCode while
    // parsing, and the environment goes through it here.
    settings.languageCode = options.language.empty() ? LanguageFromEnvironment() : options.language;
    settings.resourceLibrary = options.resourceLibrary;
    settings.logMode = kVerbosity.at(options.verbosity);

    const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath(OwnBinaryPath()) : options.plugin;
    std::string loadError;
    // A failed load is not final yet, because the check command can go on without the library.
    std::unique_ptr<PluginLibrary> library = PluginLibrary::Open(pluginPath, loadError);
    // The check needs no plug-in: without one it checks the default URL.
    const auto runCheck = [&](const std::string& url) {
        // The comparison relies on the KX_HOSTLOG values being ordered by detail.
        return RunCheck({url, settings.configFiles, settings.logMode >= KX_HOSTLOG_DEBUG}, stdout, console);
    };
    // Dereferencing a CLI11 command tells whether it was given on the command line. This test has
    // to come before the general one below, which ends the program.
    if (!library && *check) {
        console.WriteLine("calyra-upload: " + loadError);
        return runCheck(options.checkUrl.empty() ? kDefaultCheckUrl : options.checkUrl);
    }
    if (!library) {
        console.WriteLine("calyra-upload: " + loadError);
        return kExitNoPlugin;
    }

    // Null when standard input is no terminal. The credentials get only the raw pointer, so this
    // owner must outlive them.
    std::unique_ptr<Terminal> terminal = Terminal::Open();
    CredentialSource credentials(std::move(scripted), terminal.get(), console);
    // CancelRequested is handed over as the callback, which is how a Ctrl-C noted by the signal
    // handler becomes E_ABORT in TerminalProgress::Set.
    TerminalProgress progress(console, CancelRequested);
    HostObject hostObject(settings, console, progress, credentials);

    const std::uint32_t flags = options.noCategories ? std::uint32_t{KX_COMMUNITY_NO_CATEGORIES} : 0u;
    IKxCommunity* community = nullptr;
    // An exception thrown by the entry ends in the same exit code as a null result, since either
    // way there is no community to work with. The second handler takes types that do not derive
    // from std::exception.
    try {
        community = library->Entry()(hostObject.Identity(), flags);
    } catch (const std::exception& error) {
        console.WriteLine(std::string("calyra-upload: the plug-in failed to create its community: ") + error.what());
        return kExitNoPlugin;
    } catch (...) {
        console.WriteLine("calyra-upload: the plug-in failed to create its community");
        return kExitNoPlugin;
    }
    if (!community) {
        console.WriteLine("calyra-upload: the plug-in " + library->Path() + " created no community object");
        return kExitNoPlugin;
    }
    // The host's own reference, paired with the Release after the command; it keeps the community
    // alive while the command runs.
    community->AddRef();

    // Counts as a failure until a command has returned its own code.
    int exitCode = kExitPluginFailure;
    // A std::exception from a command becomes an exit code here, so that the flush, the release
    // and the unloading below still take place.
    try {
        if (*info)
            exitCode = RunInfo(*community, stdout, console);
        else if (*categories)
            exitCode = RunCategories(*community, stdout, console);
        else if (*upload) {
            options.upload.filePath = Absolute(options.upload.filePath);
            exitCode = RunUpload(*community, hostObject.Identity(), options.upload, stdout, console);
        } else if (*website)
            exitCode = RunOpenWebsite(*community, stdout, console);
        else if (*check)
            exitCode = runCheck(options.checkUrl.empty() ? CheckUrlFromApiUrl(community->GetApiUrl()) : options.checkUrl);
    } catch (const std::exception& error) {
        console.WriteLine(std::string("calyra-upload: the plug-in failed: ") + error.what());
        exitCode = kExitPluginFailure;
    }
    // Standard output is buffered when it goes to a file or a pipe. The flush gets the command's
    // results out before the release and the unloading run plug-in code again.
    std::fflush(stdout);

    community->Release();
    // Asked only after the Release, when the community may have given back what it held. One
    // reference is the host's own, so a count of 3 is reported as 2.
    if (hostObject.References() != 1 && settings.logMode >= KX_HOSTLOG_DEBUG)
        console.WriteLine("calyra-upload: the plug-in still holds " + std::to_string(hostObject.References() - 1) +
                          " reference(s) to the host");
    // Unloads explicitly while the host object still exists, since a plug-in that kept a reference
    // could still use it during its own cleanup.
    library.reset();
    return exitCode;
}
