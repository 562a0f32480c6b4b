/*
 * Starts log4cplus for this module, picks its configuration and ends its use again. Initialize
 * creates the library's initialiser first, then derives the file name from the executable's path
 * and hands it to Configure. The flag is raised only after that, and Shutdown lowers it.
 */
#include "kxlog4cplus/kxlog4cplusinitializer.h"

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "port/module/Module.h"

namespace kxlog4cplus {
namespace {

// Shutdown does not reset this flag, so a later Initialize does not start the library again.
std::once_flag g_once;
std::atomic<bool> g_initialized{false};
// Kept until the module is unloaded; log4cplus counts its initialisers, so a
// host that uses log4cplus itself keeps it running.
std::unique_ptr<log4cplus::Initializer> g_initializer;

bool IsReadableFile(const std::string& file) {
    // With an error code the test reports a missing path as false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    std::ifstream in(file);
    return in.good();
}

}  // namespace

std::string KxLog4CPlus::ConfigFileFor(const std::string& executablePath) {
    if (executablePath.empty()) return "log4cplus.cfg";
    std::filesystem::path path(executablePath);
    // Only the last extension is replaced: "/opt/host/player.bin" gives
    // "/opt/host/player.log.cfg", and "player" gives "player.log.cfg".
    path.replace_extension(".log.cfg");
    return path.string();
}

bool KxLog4CPlus::Configure(const std::string& file) {
    try {
        if (!IsReadableFile(file)) {
            log4cplus::BasicConfigurator::doConfigure();
            return false;
        }
        log4cplus::PropertyConfigurator::doConfigure(file);
        const log4cplus::Logger logger = log4cplus::Logger::getInstance("kxlog4cplus");
        if (logger.isEnabledFor(log4cplus::TRACE_LOG_LEVEL)) {
            logger.forcedLog(log4cplus::TRACE_LOG_LEVEL, "log4cplus: Logging configured using \n" + file,
                             __FILE__, __LINE__, "kxlog4cplus::KxLog4CPlus::Initialize");
        }
        return true;
    } catch (...) {
        // False therefore means either the basic configuration or one that threw.
        return false;
    }
}

void KxLog4CPlus::Initialize() {
    std::call_once(g_once, [] {
        try {
            g_initializer = std::make_unique<log4cplus::Initializer>();
        } catch (...) {
            // Returning normally marks the once flag as used, so a failed start is not tried again
            // and IsInitialized stays false.
            return;
        }
        Configure(ConfigFileFor(port::Module::Current().ExecutablePath()));
        g_initialized = true;
    });
}

bool KxLog4CPlus::IsInitialized() { return g_initialized.load(); }

void KxLog4CPlus::Shutdown() {
    // The last initialiser going stops log4cplus's worker threads, which must
    // not outlive the unloaded module.
    try {
        g_initializer.reset();
    } catch (...) {
    }
    g_initialized = false;
}

}  // namespace kxlog4cplus
