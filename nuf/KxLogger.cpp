/*
 * Runs the module's log: a fan-out passes each line to an in-memory ring buffer and, when a file
 * is configured, to a log file. The constructor publishes the log through g_pBasicLog with only
 * the ring buffer behind it; Init then sizes the buffer, calls Start and registers the hot-key
 * word. Start and Stop are counted, and only the first Start and the last Stop build or tear down
 * the outputs, under loggerLock_. LogSystemInfo writes a description of host, system and libraries
 * into whatever outputs are attached.
 */
#include "nuf/KxLogger.h"

#include <unistd.h>

#include <cinttypes>
#include <fstream>
#include <string>

#include "basic_log/KxTracedLock.h"
#include "basic_log/LogOutFileDelayed.h"
#include "nuf/KxSystemInfo.h"
#include "nuf/KxSystemManager.h"
#include "nuf/KxVersion.h"
#include "port/inet/InetSession.h"
#include "port/module/Module.h"
#include "port/module/Resources.h"
#include "port/shell/SystemFacts.h"
#include "port/xml/XmlRegistry.h"

namespace {

constexpr const char* kRule = "---------------------------------------------------------";

// The internet options of the information block, in the order they are
// logged, with their numbers.
struct InternetOption {
    const char* name;
    // Numbers may repeat: 5 and 6 each stand under two names, so the same value can be logged
    // twice.
    std::uint32_t number;
};
constexpr InternetOption kInternetOptions[] = {
    {"INTERNET_OPTION_CALLBACK", 1},
    {"INTERNET_OPTION_CONNECT_RETRIES", 3},
    {"INTERNET_OPTION_CONNECT_TIME", 55},
    {"INTERNET_OPTION_CONNECT_TIMEOUT", 2},
    {"INTERNET_OPTION_CONNECTED_STATE", 50},
    {"INTERNET_OPTION_CONTEXT_VALUE", 45},
    {"INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT", 6},
    {"INTERNET_OPTION_CONTROL_SEND_TIMEOUT", 5},
    {"INTERNET_OPTION_DATAFILE_NAME", 33},
    {"INTERNET_OPTION_ERROR_MASK", 62},
    {"INTERNET_OPTION_EXTENDED_ERROR", 24},
    {"INTERNET_OPTION_HTTP_VERSION", 59},
    {"INTERNET_OPTION_READ_BUFFER_SIZE", 12},
    {"INTERNET_OPTION_RECEIVE_TIMEOUT", 6},
    {"INTERNET_OPTION_REQUEST_FLAGS", 23},
    {"INTERNET_OPTION_REQUEST_PRIORITY", 58},
    {"INTERNET_OPTION_SECONDARY_CACHE_KEY", 53},
    {"INTERNET_OPTION_SECURITY_CERTIFICATE", 35},
    {"INTERNET_OPTION_SECURITY_CERTIFICATE_STRUCT", 32},
    {"INTERNET_OPTION_SECURITY_FLAGS", 31},
    {"INTERNET_OPTION_SECURITY_KEY_BITNESS", 36},
    {"INTERNET_OPTION_SEND_TIMEOUT", 5},
    {"INTERNET_OPTION_SETTINGS_CHANGED", 39},
    {"INTERNET_OPTION_URL", 34},
    {"INTERNET_OPTION_USER_AGENT", 41},
    {"INTERNET_OPTION_USERNAME", 28},
    {"INTERNET_OPTION_VERSION", 40},
    {"INTERNET_OPTION_WRITE_BUFFER_SIZE", 13},
};

// The numbers of a kernel release text: "6.1.0-18-amd64" gives 6, 1, 0.
void ReleaseNumbers(const std::string& release, long numbers[3]) {
    // Cleared first, so parts the text lacks stay 0: "6.1" gives 6, 1, 0.
    numbers[0] = numbers[1] = numbers[2] = 0;
    const char* p = release.c_str();
    for (int i = 0; i < 3 && *p != '\0'; ++i) {
        char* end = nullptr;
        numbers[i] = std::strtol(p, &end, 10);
        // Stops when no digits were read or when something other than a dot follows. In
        // "6.1.0-18-amd64" the dots lead on to 1 and 0, and the "-" ends the parse before 18.
        if (end == p || *end != '.') break;
        p = end + 1;
    }
}

// Bytes of the address space a process may use and has in use: its limit
// (RLIMIT_AS) or the architecture's user address space, and its size.
void VirtualMemory(std::uint64_t& total, std::uint64_t& used) {
    // The total follows from the pointer size alone: 2^47 bytes (128 TiB) for 64-bit code, 2^31 (2
    // GiB) for 32-bit code.
    total = sizeof(void*) == 8 ? (std::uint64_t{1} << 47) : (std::uint64_t{1} << 31);
    used = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Skips the 7 characters of "VmSize:"; strtoull then passes over the blanks and stops at
        // the unit. The kernel reports kB, so 12345 becomes 12641280 bytes. If the file cannot be
        // read, used stays 0.
        if (line.rfind("VmSize:", 0) == 0) used = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
}

}  // namespace

CKxLogger::CKxLogger(Settings& settings, HotKeyWords* hotKeys)
    : settings_(settings), hotKeys_(hotKeys), log_(&fanOut_) {
    // The ring buffer stays in the fan-out across Start and Stop, so it collects lines logged
    // before Init and keeps its place when the file goes.
    fanOut_.Add(&ringBuffer_);
    g_pBasicLog = &log_;
}

CKxLogger::~CKxLogger() {
    // Still started means that some Start had no matching Stop. The message has to go out before
    // Stop, which detaches the outputs.
    if (started_ != nullptr) {
        Printf(&log_, LOG_ERR, "APPL-ERR: There are %ld open object instances when freeing the DLL",
               static_cast<long>(startCount_));
        // Forces the count to 1 so that the single Stop below reaches 0 and closes the file,
        // however many calls are outstanding.
        startCount_ = 1;
        Stop();
    }
    // The hot-key object is only borrowed, so it must outlive this logger.
    if (hotKeys_ != nullptr && !magicWord_.empty()) hotKeys_->UnregisterWord(magicWord_);
    // Cleared only if it still points here, so a log that took over the global pointer in the
    // meantime is left alone.
    if (g_pBasicLog == &log_) g_pBasicLog = nullptr;
}

std::string CKxLogger::LogPassword() {
    return settings_.GetString(kSection, kPasswordKey, C_BasicLog_LogOut_File::kDefaultPassword);
}

// Counts as one Start, so it needs one Stop of its own. The settings take precedence over the
// defaults passed in.
void CKxLogger::Init(const std::string& defaultFile, int defaultLevel, int defaultDelayed,
                     int defaultMinSize, int defaultMaxSize) {
    // A size that is not positive would ask for an absurd buffer; the ring
    // buffer keeps its own size then.
    const int size = settings_.GetInt(kSection, "ringbufsize",
                                      static_cast<int>(C_BasicLog_LogOut_RingBuffer::kDefaultSize));
    ringBuffer_.SetSize(size > 0 ? static_cast<std::size_t>(size)
                                 : C_BasicLog_LogOut_RingBuffer::kDefaultSize);
    // The buffer has a level of its own, apart from the file's "loglevel", so it can hold more
    // detail than the file.
    ringBuffer_.SetLevel(settings_.GetInt(kSection, "ringbufloglevel", LOG_EVERYTHING));
    Start(defaultFile, defaultLevel, defaultDelayed, defaultMinSize, defaultMaxSize);
    // Kept in a member because the destructor must unregister the very word registered here. An
    // empty setting turns the hot key off.
    magicWord_ = settings_.GetString(kSection, "hook_magic", "log");
    if (hotKeys_ != nullptr && !magicWord_.empty()) hotKeys_->RegisterSaveLogWord(magicWord_);
}

void CKxLogger::Start(const std::string& defaultFile, int defaultLevel, int defaultDelayed,
                      int defaultMinSize, int defaultMaxSize) {
    KX_TRACED_LOCK(lock, &loggerLock_);
    // Counted before the early return, so a nested Start also needs its own Stop: after Start,
    // Start, Stop the count is 1 and the file stays open.
    ++startCount_;
    if (started_ != nullptr) return;
    const std::string file = settings_.GetString(kSection, "logfile", defaultFile);
    const int delayed = settings_.GetInt(kSection, "logdelayed", defaultDelayed);
    const int level = settings_.GetInt(kSection, "loglevel", defaultLevel);
    const auto minSize = static_cast<std::uint32_t>(settings_.GetInt(kSection, "logminsize", defaultMinSize));
    const auto maxSize = static_cast<std::uint32_t>(settings_.GetInt(kSection, "logmaxsize", defaultMaxSize));
    // Without a file name no file output is made, and the ring buffer alone receives the lines.
    if (!file.empty()) {
        const std::string password = LogPassword();
        if (delayed != 0)
            fileOutput_ = std::make_unique<C_BasicLog_LogOut_File_Delayed>(file, level, minSize, maxSize, password);
        else
            fileOutput_ = std::make_unique<C_BasicLog_LogOut_File>(file, level, minSize, maxSize, password);
        // The log's lock keeps lines of other threads out while the list changes.
        C_BasicLog_LogOut* previous = log_.DetachOutput();
        // The fan-out gets a plain pointer while fileOutput_ keeps ownership, so Stop must remove
        // it before destroying the object.
        fanOut_.Add(fileOutput_.get());
        if (previous != nullptr) log_.SetOutput(previous);
    }
    // Serves as the "outputs are running" mark that Start, Stop and the destructor test.
    started_ = &fanOut_;
    // Needed after an earlier Stop, which left the log without an output, so there was nothing to
    // put back above.
    log_.SetOutput(&fanOut_);
}

void CKxLogger::Stop() {
    KX_TRACED_LOCK(lock, &loggerLock_);
    // Does not go below 0, so a surplus Stop cannot swallow a later Start.
    if (startCount_ > 0) --startCount_;
    if (startCount_ != 0 || started_ == nullptr) return;
    // Detaching comes first, so no line can reach the file output while it is removed and
    // destroyed. The ring buffer gets nothing from this log either until the next Start.
    log_.DetachOutput();
    // Lets the next Start read the settings afresh and build a new file output.
    started_ = nullptr;
    if (fileOutput_) {
        fanOut_.Remove(fileOutput_.get());
        fileOutput_.reset();  // its closing steps encrypt and zip the file
    }
}

void CKxLogger::LogSystemInfo() {
    C_BasicLog_Log* log = &log_;
    // Tested once up front to save gathering all the facts below; without LOG_INFO even the
    // LOG_EMERG banner is left out.
    if (log->IsLevelEnabled(LOG_INFO) != 1) return;

    Printf(log, LOG_EMERG, "%s", "");
    Printf(log, LOG_EMERG, "%s", "");
    Printf(log, LOG_EMERG, "%s", kRule);
    Printf(log, LOG_EMERG, "%s", "   BEGIN OF LOGFILE");
    Printf(log, LOG_EMERG, "%s", kRule);
    Printf(log, LOG_EMERG, "%s", "");

    port::Module& module = port::Module::Current();
    const std::string host = module.ExecutablePath();
    // Has no braces of its own, so it lives until the method returns and the later sections are
    // written while it is open. The name goes through "%s" so that a percent sign in it is not
    // taken for a conversion.
    LogBlock hostBlock(LOG_INFO, log, "%s", GetProductName(host).c_str());
    Printf(log, LOG_INFO, "HOST-Appl   : %s", host.c_str());
    Printf(log, LOG_INFO, "HOST-Version: %s", GetProductVersion(host).c_str());
    Printf(log, LOG_INFO, "HOST-Loc-DLL : %s", module.ModulePath(port::ResourceLibrary()).c_str());
    LogSettingsFiles();

    {
        const port::OsFacts os = port::ReadOsFacts();
        long release[3];
        ReleaseNumbers(os.release, release);
        std::string version;
        GetOSVersionText(version);
        LogBlock block(LOG_INFO, log, "%s", "\r\nOS Version Info");
        // The kernel gives the version numbers; Linux has no platform id and
        // no service pack.
        Printf(log, LOG_INFO, "Windows Version : %ld.%ld", release[0], release[1]);
        // For a release "6.1.0-18-amd64" the line above shows 6.1 and this one 0.
        Printf(log, LOG_INFO, "Build number    : %ld", release[2]);
        Printf(log, LOG_INFO, "Plattform ID    : %ld", 0L);
        Printf(log, LOG_INFO, "CSD Version     : %s", os.version.c_str());
        Printf(log, LOG_INFO, "Service Pack    : %ld.%ld", 0L, 0L);
        Printf(log, LOG_INFO, "OS Version      : %s", version.c_str());
        Printf(log, LOG_INFO, "OS Product      : %s", GetOSProduct().c_str());
    }
    {
        const port::MemoryFacts memory = port::ReadMemoryFacts();
        std::uint64_t virtualTotal = 0;
        std::uint64_t virtualUsed = 0;
        VirtualMemory(virtualTotal, virtualUsed);
        // Linux can commit more than the limit, and the unsigned difference would then wrap to a
        // huge number. With a limit of 8 GiB and 9 GiB committed, 0 is reported.
        const std::uint64_t commitFree =
            memory.commitLimit > memory.committed ? memory.commitLimit - memory.committed : 0;
        LogBlock block(LOG_INFO, log, "%s", "\r\nHardware information");
        Printf(log, LOG_INFO, "CPU      : %s", GetCpuName().c_str());
        Printf(log, LOG_INFO, "RAM      : %s", GetPhysicalMemoryText().c_str());
        Printf(log, LOG_INFO, "There is  %ld%% of memory in use.", static_cast<long>(memory.loadPercent));
        // Rounds down, so 1023 bytes show as 0, and returns the signed 64-bit type that PRId64
        // expects.
        auto kbytes = [](std::uint64_t bytes) { return static_cast<std::int64_t>(bytes / 1024); };
        Printf(log, LOG_INFO, "There are %" PRId64 " total Kbytes of physical memory.", kbytes(memory.totalPhysical));
        Printf(log, LOG_INFO, "There are %" PRId64 " free Kbytes of physical memory.", kbytes(memory.availablePhysical));
        Printf(log, LOG_INFO, "There are %" PRId64 " total Kbytes of paging file.", kbytes(memory.commitLimit));
        Printf(log, LOG_INFO, "There are %" PRId64 " free Kbytes of paging file.", kbytes(commitFree));
        Printf(log, LOG_INFO, "There are %" PRId64 " total Kbytes of virtual memory.", kbytes(virtualTotal));
        Printf(log, LOG_INFO, "There are %" PRId64 " free Kbytes of virtual memory.",
               kbytes(virtualTotal > virtualUsed ? virtualTotal - virtualUsed : 0));
        Printf(log, LOG_INFO, "There are %" PRId64 " free Kbytes of extended memory.", kbytes(0));
    }
    {
        LogBlock block(LOG_INFO, log, "%s", "\r\nUser information");
        Printf(log, LOG_INFO, "Computer Name: %s", GetComputerNameText().c_str());
        Printf(log, LOG_INFO, "User Name    : %s", GetUserNameText().c_str());
    }
    {
        std::string version;
        std::string build;
        GetIEVersion(version, build);
        LogBlock block(LOG_INFO, log, "%s", "\r\nInternet Explorer Version");
        Printf(log, LOG_INFO, "IE-Version : %s", version.c_str());
        Printf(log, LOG_INFO, "Build      : %s", build.c_str());
    }
    LogIERegistry();
    {
        // The XML parser library this process actually uses, in place of the
        // system's parser files.
        LogBlock block(LOG_INFO, log, "%s", "\r\nMS XML Version");
        const std::string parser = port::XmlParserDescription();
        // Splits at the first blank: the name goes to the left column, padded to 13 characters,
        // and the rest to the right. Without a blank, npos + 1 would wrap to 0 and repeat the
        // whole text, hence the "n/a" branch.
        const std::size_t space = parser.find(' ');
        Printf(log, LOG_INFO, "%-13s : %s", parser.substr(0, space).c_str(),
               space == std::string::npos ? "n/a" : parser.substr(space + 1).c_str());
    }
    {
        // The values every new internet session starts with; options the
        // internet layer does not keep are left out.
        LogBlock block(LOG_INFO, log, "%s", "Internet Options Logging");
        // A plain port session rather than CKxInternetSession, so the dump shows values before the
        // module's own time-outs and retries are applied.
        port::InetSession session("");
        for (const auto& option : kInternetOptions) {
            // Declared inside the loop so that no value carries over from the option before.
            std::uint32_t value = 0;
            if (!session.QueryOption(option.number, value)) continue;
            log->HexDump(LOG_INFO, (std::string(option.name) + " (%ld bytes)").c_str(), &value,
                         sizeof value, false, false);
        }
    }
}
