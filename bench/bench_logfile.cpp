// File output throughput: lines per second that logging threads get through
// the delayed output (they only copy into its buffers; its writer thread
// writes), next to the plain output that writes every line itself. The
// module's default size limits apply (cut back from 20 MiB to 10 MiB). The
// files go to a temporary folder that is removed afterwards.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "basic_log/BasicLog.h"
#include "basic_log/LogOutFile.h"
#include "basic_log/LogOutFileDelayed.h"

namespace {

constexpr std::uint32_t kMinSize = 10485760;
constexpr std::uint32_t kMaxSize = 20971520;

std::string TempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "kxbench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) return ".";
    return templ;
}

struct Fixture {
    std::string folder = TempFolder();
    std::unique_ptr<C_BasicLog_LogOut_File> output;
    std::unique_ptr<C_BasicLog_Log> log;
    ~Fixture() {
        log.reset();
        output.reset();  // the delayed writer writes what is queued
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Fixture* g_fixture = nullptr;

template <class Output>
void BM_LinesIntoFile(benchmark::State& state) {
    if (state.thread_index() == 0) {
        g_fixture = new Fixture;
        g_fixture->output = std::make_unique<Output>(g_fixture->folder + "/bench.log", LOG_DEBUG,
                                                     kMinSize, kMaxSize);
        g_fixture->log = std::make_unique<C_BasicLog_Log>(g_fixture->output.get());
    }
    long i = 0;
    for (auto _ : state) {
        Printf(g_fixture->log.get(), LOG_DEBUG, "request %ld sent to %s, status %d", ++i,
               "api.example.test", 200);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete g_fixture;
        g_fixture = nullptr;
    }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_LinesIntoFile, C_BasicLog_LogOut_File_Delayed)
    ->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LinesIntoFile, C_BasicLog_LogOut_File)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
