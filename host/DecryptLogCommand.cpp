/*
 * RunDecryptLogCommand settles the password and calls RunDecryptLog, which looks at the first
 * bytes of the file and sends it either straight to DecryptOne or to DecryptArchive, which unpacks
 * the .CRP entries and calls DecryptOne for each. Intermediate data passes through fixed file
 * names in one TemporaryFolder, and the text is collected in memory, so the output is opened only
 * after the last entry succeeded. ReadStart, DecryptOne and DecryptArchive describe a failure in a
 * Failure and return false; RunDecryptLog prints it and returns its exit code.
 */
#include "DecryptLogCommand.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "Commands.h"
#include "basic_log/LogCrypt.h"
#include "basic_log/LogOutFile.h"
#include "port/text/Text.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// An archive entry larger than this is no log of the plug-in (whose files
// stay below 32 MiB) and is not unpacked.
constexpr zip_uint64_t kMaxEntryBytes = 512ull * 1024 * 1024;

// Exit code and message travel together, so the place that finds the problem chooses both. The
// message leaves out the program name, which RunDecryptLog puts in front.
struct Failure {
    int exitCode;
    std::string message;
};

// A private folder for the intermediate files, removed with everything in it.
class TemporaryFolder {
public:
    // mkdtemp replaces the X characters in place and creates the folder with access for its owner
    // alone. An unset or empty TMPDIR falls back to /tmp. On failure path_ stays empty, which the
    // user of the object must test through Path().
    TemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/calyra-decrypt-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryFolder() {
        // An empty path_ means that no folder was created. The error_code overload reports a
        // failed removal without throwing a filesystem error out of the destructor.
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The size test comes first because the subtraction would wrap around for a text shorter than end.
bool EndsWithNoCase(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && port::EqualsNoCase(text.substr(text.size() - end.size()), end);
}

// ok turns false when the file cannot be opened. An empty file is no error: inserting no
// characters marks text as failed, not in, so ok stays true and the result is empty.
std::string ReadAll(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ok = in.good() || in.eof();
    return text.str();
}

// The first bytes of the file; a Failure when it cannot be read.
bool ReadStart(const std::string& path, std::string& start, Failure& failure) {
    std::error_code ec;
    // A folder can be opened for reading and fails only at the read, so it is told apart here to
    // give a clearer message.
    if (fs::is_directory(path, ec)) {
        failure = {kExitLogUnreadable, path + " is a folder, not a log file"};
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = {kExitLogUnreadable, "cannot read " + path + ": " + std::strerror(errno)};
        return false;
    }
    // Four bytes are all that IsZipArchive looks at. A shorter file gives fewer and an empty one
    // none; neither counts as an archive, so both go on to DecryptOne.
    char buffer[4];
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // Saved at once, because close may change errno before the message is built.
    const int error = errno;
    close(fd);
    if (n < 0) {
        failure = {kExitLogUnreadable, "cannot read " + path + ": " + std::strerror(error)};
        return false;
    }
    start.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// PK 03 04 starts an archive with entries, PK 05 06 one without. The empty kind is accepted too,
// so that it can be reported as holding no log instead of as a wrong password.
bool IsZipArchive(const std::string& start) {
    return start.size() >= 4 && start[0] == 'P' && start[1] == 'K' &&
           ((start[2] == '\x03' && start[3] == '\x04') || (start[2] == '\x05' && start[3] == '\x06'));
}

// Decrypts one ".CRP" file into text; what went wrong names `label`.
bool DecryptOne(const std::string& crp, const std::string& label, const std::string& password,
                const std::string& folder, std::string& text, Failure& failure) {
    // One name serves every entry of an archive, since the file is removed as soon as it is read.
    // What a failed decryption may leave behind goes with the folder.
    const std::string plain = folder + "/plain.LOG";
    const int result = DecryptFile(password, crp, plain);
    switch (result) {
        case kLogCryptOk:
            break;
        case kLogCryptWrongPassword:
            failure = {kExitLogWrongPassword,
                       "wrong password for " + label + " (or it is not an encrypted log file)"};
            return false;
        case kLogCryptDamaged:
            failure = {kExitLogDamaged,
                       label + " is damaged: it was changed or cut off after it was written, its content "
                               "cannot be trusted"};
            return false;
        default:
            failure = {kExitLogUnreadable, "cannot read " + label};
            return false;
    }
    bool ok = false;
    const std::string bytes = ReadAll(plain, ok);
    std::error_code ec;
    fs::remove(plain, ec);
    if (!ok) {
        failure = {kExitLogUnreadable, "cannot read the decrypted text of " + label};
        return false;
    }
    text = LogBytesToText(bytes);
    return true;
}

// Copies one archive entry into a file of the temporary folder.
bool UnpackEntry(zip_t* archive, zip_uint64_t index, const std::string& target) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return false;
    // The declared size turns away a large entry before any unpacking. It can be absent or wrong,
    // so the loop below also counts the bytes it really gets.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxEntryBytes) return false;
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (entry == nullptr) return false;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(64 * 1024);
    zip_uint64_t total = 0;
    bool ok = out.good();
    while (ok) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        // A negative count is an error; zero is the end of the entry and leaves ok as it is.
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += static_cast<zip_uint64_t>(n);
        // The block that crosses the limit is still written, so the file can exceed it by at most
        // one buffer of 64 KiB before the loop stops.
        if (total > kMaxEntryBytes) ok = false;
        out.write(buffer.data(), n);
        ok = ok && out.good();
    }
    zip_fclose(entry);
    // Closing writes out what is still buffered, so the stream is tested once more afterwards; a
    // full disk may show only here.
    out.close();
    return ok && out.good();
}

bool DecryptArchive(const std::string& path, const std::string& password, const std::string& folder,
                    std::string& text, Failure& failure) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        failure = {kExitLogDamaged, path + " is a damaged archive"};
        return false;
    }
    // zip_discard closes the archive without writing anything back, and the owner runs it on every
    // return below.
    std::unique_ptr<zip_t, decltype(&zip_discard)> closer(archive, zip_discard);
    // The entries are collected before the first is unpacked, because their number decides whether
    // the "==> name <==" lines are written.
    std::vector<std::pair<zip_uint64_t, std::string>> logs;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name != nullptr && EndsWithNoCase(name, ".CRP")) logs.emplace_back(static_cast<zip_uint64_t>(i), name);
    }
    if (logs.empty()) {
        failure = {kExitLogUnreadable, path + " holds no encrypted log (.CRP)"};
        return false;
    }
    for (const auto& [index, name] : logs) {
        const std::string label = path + " (" + name + ")";
        const std::string crp = folder + "/entry.CRP";
        if (!UnpackEntry(archive, index, crp)) {
            failure = {kExitLogDamaged, "cannot unpack " + label + ": the archive is damaged"};
            return false;
        }
        std::string one;
        const bool ok = DecryptOne(crp, label, password, folder, one, failure);
        // The unpacked file is removed before the result is tested, which frees the name for the
        // next entry. One failed entry ends the whole run; text may then hold earlier entries, but
        // RunDecryptLog does not write it.
        std::error_code ec;
        fs::remove(crp, ec);
        if (!ok) return false;
        if (logs.size() > 1) text += "==> " + name + " <==\n";
        text += one;
    }
    return true;
}

bool WriteOutput(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return out.good();
}

}  // namespace

// Joins byte pairs, low byte first, into UTF-16 units and folds CR LF while doing so. The bytes FF
// FE 41 00 0D 00 0A 00 give "A" and one LF: the mark is skipped, and the LF overwrites the CR
// stored just before it. A CR without a following LF is kept.
std::string LogBytesToText(const std::string& bytes) {
    std::size_t start = 0;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') start = 2;
    std::u16string units;
    units.reserve((bytes.size() - start) / 2);
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        // Without the unsigned conversion a byte such as E4 could be sign-extended, and E4 00
        // would become FFE4 instead of 00E4.
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        const char16_t unit = static_cast<char16_t>(low | (high << 8));
        if (unit == u'\n' && !units.empty() && units.back() == u'\r')
            units.back() = u'\n';
        else
            units.push_back(unit);
    }
    return port::Utf16ToUtf8(units);
}

int RunDecryptLog(const DecryptLogRequest& request, std::FILE* out, Console& console) {
    const auto fail = [&console](const Failure& failure) {
        console.WriteLine("calyra-upload: " + failure.message);
        return failure.exitCode;
    };
    if (!request.output.empty()) {
        // equivalent compares the files themselves, so a link or another spelling of the same path
        // is caught too. An output that does not exist yet compares as false, and the run goes on.
        std::error_code ec;
        if (fs::equivalent(request.file, request.output, ec))
            return fail({kExitUsage, "the output " + request.output + " is the log file itself"});
    }
    Failure failure{0, {}};
    std::string start;
    if (!ReadStart(request.file, start, failure)) return fail(failure);
    // Lives until the function returns, so each exit below removes the folder.
    TemporaryFolder folder;
    if (folder.Path().empty())
        return fail({kExitLogOutputFailed, std::string("cannot create a temporary folder: ") + std::strerror(errno)});

    std::string text;
    const bool ok = IsZipArchive(start)
                        ? DecryptArchive(request.file, request.password, folder.Path(), text, failure)
                        : DecryptOne(request.file, request.file, request.password, folder.Path(), text, failure);
    if (!ok) return fail(failure);

    if (request.output.empty()) {
        // fwrite may only fill the stream's buffer, so the flush belongs to the test; otherwise a
        // full disk would go unnoticed and the run would report success.
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
            return fail({kExitLogOutputFailed, "cannot write the text to standard output"});
        return kExitSuccess;
    }
    if (!WriteOutput(request.output, text))
        return fail({kExitLogOutputFailed, "cannot write " + request.output + ": " + std::strerror(errno)});
    console.WriteLine("calyra-upload: " + request.file + " decrypted into " + request.output);
    return kExitSuccess;
}

// CLI11 keeps references to the fields of request and fills them while parsing, so request must
// outlive the parse. FILE has no dashes, which makes it a positional argument.
CLI::App* AddDecryptLogCommand(CLI::App& app, DecryptLogRequest& request) {
    CLI::App* command = app.add_subcommand(
        "decrypt-log", "Decrypt a log file the plug-in saved (.CRP, or a .ZIP holding one) into UTF-8 text");
    command->add_option("FILE", request.file, "The saved log file (.CRP or .ZIP)")->required();
    command->add_option("--output", request.output, "Write the text into this file (default: standard output)");
    command->add_option("--password", request.password,
                        std::string("The log password (default: $") + kLogPasswordVariable + ", else the plug-in's default)");
    return command;
}

int RunDecryptLogCommand(DecryptLogRequest request, Console& console) {
    // An empty --password counts as not given, and so does an empty variable, so an empty password
    // cannot be chosen this way.
    if (request.password.empty()) {
        const char* fromEnvironment = std::getenv(kLogPasswordVariable);
        request.password = fromEnvironment != nullptr && *fromEnvironment != '\0'
                               ? fromEnvironment
                               : C_BasicLog_LogOut_File::kDefaultPassword;
    }
    return RunDecryptLog(request, stdout, console);
}

}  // namespace host
