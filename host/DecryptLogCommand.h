// decrypt-log: turns a log file that the plug-in saved encrypted (".CRP", or
// a ".ZIP" archive holding ".CRP" files) back into readable UTF-8 text, for
// the people who read users' logs. The kind of file is told by its content,
// not its name. The decrypted UTF-16 text loses its byte-order mark, and its
// CR LF line ends become LF. An archive with several ".CRP" files gives them
// one after the other, each after a "==> name <==" line.
//
// The decryption is the plug-in's own (basic_log/LogCrypt), linked into the
// host; archives are read with libzip. Intermediate files live in a private
// temporary folder that is removed afterwards. Nothing is written to the
// output unless the whole file decrypted and verified.
#pragma once

#include <cstdio>
#include <string>

#include "Console.h"

namespace CLI {
class App;
}

namespace host {

// Exit codes of decrypt-log (0 success and 2 usage as every command).
inline constexpr int kExitLogUnreadable = 4;     // missing, unreadable, or no log in it
inline constexpr int kExitLogWrongPassword = 5;  // the password does not fit
inline constexpr int kExitLogDamaged = 6;        // changed or cut file
inline constexpr int kExitLogOutputFailed = 7;   // the text cannot be written

struct DecryptLogRequest {
    std::string file;
    std::string output;    // empty: standard output (out)
    std::string password;  // UTF-8
};

// The password when neither --password nor this environment variable is
// given: the plug-in's default.
inline constexpr const char* kLogPasswordVariable = "CALYRA_LOG_PASSWORD";

// Adds "decrypt-log FILE [--output OUT] [--password TEXT]" to the program's
// command line, filling request when it is parsed.
CLI::App* AddDecryptLogCommand(CLI::App& app, DecryptLogRequest& request);
// Runs the parsed command: the password from --password, else from
// CALYRA_LOG_PASSWORD, else the plug-in's default; the text on standard output.
int RunDecryptLogCommand(DecryptLogRequest request, Console& console);

// Decrypts request.file and writes the text to request.output or out;
// messages go to console. Returns the exit code.
int RunDecryptLog(const DecryptLogRequest& request, std::FILE* out, Console& console);

// UTF-16 LE bytes (with or without a byte-order mark) as UTF-8 text with LF
// line ends; a last odd byte is dropped, broken surrogates become U+FFFD.
std::string LogBytesToText(const std::string& bytes);

}  // namespace host
