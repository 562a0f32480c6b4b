// The module's set-up of the log4cplus library, done once when the module is
// loaded and before anything logs: the library is initialised and configured
// from the properties file named after the host's executable
// ("<folder>/<title>.log.cfg"; "log4cplus.cfg" when the executable's path
// cannot be read), or with log4cplus's basic configuration (root logger at
// DEBUG on a console appender) when that file is missing, a folder or
// unreadable. The module's own diagnostics do not go through log4cplus.
// Call from the module's load-time function; thread-safe, never throws.
#pragma once

#include <string>

namespace kxlog4cplus {

class KxLog4CPlus {
public:
    // Initialises and configures once per load; later calls do nothing.
    static void Initialize();
    static bool IsInitialized();
    // Ends this module's use of log4cplus (from the unload-time function).
    static void Shutdown();

    // The properties file for an executable path (empty: "log4cplus.cfg").
    static std::string ConfigFileFor(const std::string& executablePath);
    // Applies the configuration from file (or the basic one, see above);
    // returns true when the file was used.
    static bool Configure(const std::string& file);
};

}  // namespace kxlog4cplus
