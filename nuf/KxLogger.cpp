#include "nuf/KxLogger.h"

#include <unistd.h>

#include <cinttypes>
#include <fstream>
#include <string>

#include "basic_log/KxTracedLock.h"
#include "basic_log/LogOutFileDelayed.h"
#include "nuf/KxGlobalSystem.h"
#include "nuf/KxVersion.h"
#include "port/module/Module.h"
#include "port/module/Resources.h"
#include "port/shell/SystemFacts.h"

namespace {

constexpr const char* kRule = "---------------------------------------------------------";

// The numbers of a kernel release text: "6.1.0-18-amd64" gives 6, 1, 0.
void ReleaseNumbers(const std::string& release, long numbers[3]) {
    numbers[0] = numbers[1] = numbers[2] = 0;
    const char* p = release.c_str();
    for (int i = 0; i < 3 && *p != '\0'; ++i) {
        char* end = nullptr;
        numbers[i] = std::strtol(p, &end, 10);
        if (end == p || *end != '.') break;
        p = end + 1;
    }
}

// Bytes of the address space a process may use and has in use: its limit
// (RLIMIT_AS) or the architecture's user address space, and its size.
void VirtualMemory(std::uint64_t& total, std::uint64_t& used) {
    total = sizeof(void*) == 8 ? (std::uint64_t{1} << 47) : (std::uint64_t{1} << 31);
    used = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) used = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
}

}  // namespace

CKxLogger::CKxLogger(Settings& settings, HotKeyWords* hotKeys)
    : settings_(settings), hotKeys_(hotKeys), log_(&fanOut_) {
    fanOut_.Add(&ringBuffer_);
    g_pBasicLog = &log_;
}

CKxLogger::~CKxLogger() {
    if (started_ != nullptr) {
        Printf(&log_, LOG_ERR, "APPL-ERR: There are %ld open object instances when freeing the DLL",
               static_cast<long>(startCount_));
        startCount_ = 1;
        Stop();
    }
    if (hotKeys_ != nullptr && !magicWord_.empty()) hotKeys_->UnregisterWord(magicWord_);
    if (g_pBasicLog == &log_) g_pBasicLog = nullptr;
}

std::string CKxLogger::LogPassword() {
    return settings_.GetString(kSection, kPasswordKey, C_BasicLog_LogOut_File::kDefaultPassword);
}

void CKxLogger::Init(const std::string& defaultFile, int defaultLevel, int defaultDelayed,
                     int defaultMinSize, int defaultMaxSize) {
    // A size that is not positive would ask for an absurd buffer; the ring
    // buffer keeps its own size then.
    const int size = settings_.GetInt(kSection, "ringbufsize",
                                      static_cast<int>(C_BasicLog_LogOut_RingBuffer::kDefaultSize));
    ringBuffer_.SetSize(size > 0 ? static_cast<std::size_t>(size)
                                 : C_BasicLog_LogOut_RingBuffer::kDefaultSize);
    ringBuffer_.SetLevel(settings_.GetInt(kSection, "ringbufloglevel", LOG_EVERYTHING));
    Start(defaultFile, defaultLevel, defaultDelayed, defaultMinSize, defaultMaxSize);
    magicWord_ = settings_.GetString(kSection, "hook_magic", "log");
    if (hotKeys_ != nullptr && !magicWord_.empty()) hotKeys_->RegisterSaveLogWord(magicWord_);
}

void CKxLogger::Start(const std::string& defaultFile, int defaultLevel, int defaultDelayed,
                      int defaultMinSize, int defaultMaxSize) {
    KX_TRACED_LOCK(lock, &loggerLock_);
    ++startCount_;
    if (started_ != nullptr) return;
    const std::string file = settings_.GetString(kSection, "logfile", defaultFile);
    const int delayed = settings_.GetInt(kSection, "logdelayed", defaultDelayed);
    const int level = settings_.GetInt(kSection, "loglevel", defaultLevel);
    const auto minSize = static_cast<std::uint32_t>(settings_.GetInt(kSection, "logminsize", defaultMinSize));
    const auto maxSize = static_cast<std::uint32_t>(settings_.GetInt(kSection, "logmaxsize", defaultMaxSize));
    if (!file.empty()) {
        const std::string password = LogPassword();
        if (delayed != 0)
            fileOutput_ = std::make_unique<C_BasicLog_LogOut_File_Delayed>(file, level, minSize, maxSize, password);
        else
            fileOutput_ = std::make_unique<C_BasicLog_LogOut_File>(file, level, minSize, maxSize, password);
        // The log's lock keeps lines of other threads out while the list changes.
        C_BasicLog_LogOut* previous = log_.DetachOutput();
        fanOut_.Add(fileOutput_.get());
        if (previous != nullptr) log_.SetOutput(previous);
    }
    started_ = &fanOut_;
    log_.SetOutput(&fanOut_);
}

void CKxLogger::Stop() {
    KX_TRACED_LOCK(lock, &loggerLock_);
    if (startCount_ > 0) --startCount_;
    if (startCount_ != 0 || started_ == nullptr) return;
    log_.DetachOutput();
    started_ = nullptr;
    if (fileOutput_) {
        fanOut_.Remove(fileOutput_.get());
        fileOutput_.reset();  // its closing steps encrypt and zip the file
    }
}

void CKxLogger::LogSystemInfo() {
    C_BasicLog_Log* log = &log_;
    if (log->IsLevelEnabled(LOG_INFO) != 1) return;

    Printf(log, LOG_EMERG, "%s", "");
    Printf(log, LOG_EMERG, "%s", "");
    Printf(log, LOG_EMERG, "%s", kRule);
    Printf(log, LOG_EMERG, "%s", "   BEGIN OF LOGFILE");
    Printf(log, LOG_EMERG, "%s", kRule);
    Printf(log, LOG_EMERG, "%s", "");

    port::Module& module = port::Module::Current();
    const std::string host = module.ExecutablePath();
    LogBlock hostBlock(LOG_INFO, log, "%s", GetProductName(host).c_str());
    Printf(log, LOG_INFO, "HOST-Appl   : %s", host.c_str());
    Printf(log, LOG_INFO, "HOST-Version: %s", GetProductVersion(host).c_str());
    Printf(log, LOG_INFO, "HOST-Loc-DLL : %s", module.ModulePath(port::ResourceLibrary()).c_str());
    LogSettingsFiles();

    {
        const port::OsFacts os = port::ReadOsFacts();
        long release[3];
        ReleaseNumbers(os.release, release);
        LogBlock block(LOG_INFO, log, "%s", "\r\nOS Version Info");
        // The kernel gives the version numbers; there is no platform id or
        // service pack.
        Printf(log, LOG_INFO, "Windows Version : %ld.%ld", release[0], release[1]);
        Printf(log, LOG_INFO, "Build number    : %ld", release[2]);
        Printf(log, LOG_INFO, "Plattform ID    : %ld", 0L);
        Printf(log, LOG_INFO, "CSD Version     : %s", os.version.c_str());
        Printf(log, LOG_INFO, "Service Pack    : %ld.%ld", 0L, 0L);
        Printf(log, LOG_INFO, "OS Version      : %ld.%ld.%ld", release[0], release[1], release[2]);
        const std::string product =
            (os.prettyName.empty() ? os.sysName : os.prettyName) +
            (sizeof(void*) == 8 ? ", 64-Bit" : "");
        Printf(log, LOG_INFO, "OS Product      : %s", product.c_str());
    }
    {
        const port::MemoryFacts memory = port::ReadMemoryFacts();
        std::uint64_t virtualTotal = 0;
        std::uint64_t virtualUsed = 0;
        VirtualMemory(virtualTotal, virtualUsed);
        const std::uint64_t commitFree =
            memory.commitLimit > memory.committed ? memory.commitLimit - memory.committed : 0;
        LogBlock block(LOG_INFO, log, "%s", "\r\nHardware information");
        Printf(log, LOG_INFO, "CPU      : %s", port::CpuName().c_str());
        Printf(log, LOG_INFO, "RAM      : %s",
               FormatByteSize(static_cast<std::int64_t>(memory.totalPhysical)).c_str());
        Printf(log, LOG_INFO, "There is  %ld%% of memory in use.", static_cast<long>(memory.loadPercent));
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
        std::string computer = port::ComputerName();
        if (computer.empty()) computer = "n/a";
        LogBlock block(LOG_INFO, log, "%s", "\r\nUser information");
        Printf(log, LOG_INFO, "Computer Name: %s", computer.c_str());
        Printf(log, LOG_INFO, "User Name    : %s", port::UserName().c_str());
    }
}
