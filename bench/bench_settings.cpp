// Settings and registry costs: a GetString with nine configuration files and
// a registry write-back (target: well under a millisecond), and the raw
// registry reads and writes below it. The registry is a fresh database in a
// temporary folder; the configuration files are real files there.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nuf/KxIniParser.h"
#include "port/registry/Registry.h"

using namespace port;

namespace {

// A temporary folder holding the registry database and nine configuration
// files of a realistic size; the registry override points Default() there.
class SettingsWorld {
public:
    SettingsWorld() {
        std::string templ = (std::filesystem::temp_directory_path() / "kxbench-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        root_ = templ;
        registry_ = std::make_unique<ScopedRegistryOverride>(root_ + "/calyra/registry.db");
        for (int i = 0; i < 9; ++i) {
            const std::string path = root_ + "/cfg" + std::to_string(i) + ".ini";
            std::ofstream out(path);
            out << "[install]\nUserDataDir=Product " << i << "\nlanguage=DE\n";
            out << "[calyranuf-overrides]\n";
            for (int k = 0; k < 20; ++k) out << "logging*key" << k << "=" << k << "\n";
            out << "[WEB]\nProgramText=Video Studio\n";
            for (int k = 0; k < 20; ++k) out << "filler" << k << "=some value of the file\n";
            parser.AddFile(path, i % 2 == 0);
        }
        // A non-empty unnamed profile value turns write-back on.
        parser.WriteProfileString("", "", "1");
    }
    ~SettingsWorld() {
        registry_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Registry& Reg() { return registry_->Get(); }

    KxIniParser parser;

private:
    std::string root_;
    std::unique_ptr<ScopedRegistryOverride> registry_;
};

// The usual case: no override anywhere, the value written back is already there.
void BM_GetStringNineFilesWriteBack(benchmark::State& state) {
    SettingsWorld world;
    for (auto _ : state) {
        benchmark::DoNotOptimize(world.parser.GetString("community", "enabled", "kv", false));
    }
}
BENCHMARK(BM_GetStringNineFilesWriteBack)->Unit(benchmark::kMicrosecond);

// Worst case: every read writes a key that is not yet in the registry.
void BM_GetStringNineFilesWriteBackNewKey(benchmark::State& state) {
    SettingsWorld world;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            world.parser.GetString("community", "key" + std::to_string(n++), "default", false));
    }
}
BENCHMARK(BM_GetStringNineFilesWriteBackNewKey)->Unit(benchmark::kMicrosecond);

void BM_GetIntOverrideInLastFile(benchmark::State& state) {
    SettingsWorld world;
    for (auto _ : state)
        benchmark::DoNotOptimize(world.parser.GetInt("logging", "key19", 3, false));
}
BENCHMARK(BM_GetIntOverrideInLastFile)->Unit(benchmark::kMicrosecond);

void BM_RegistryQueryValue(benchmark::State& state) {
    SettingsWorld world;
    HKEY key{};
    world.Reg().CreateKey(HKEY_CURRENT_USER, "Software\\Calyra\\CalyraNUF\\main", &key, nullptr);
    world.Reg().SetValue(key, RegValue::String("localization", "calyranuf-en.so"));
    RegValue value;
    for (auto _ : state)
        benchmark::DoNotOptimize(world.Reg().QueryValue(key, "localization", &value));
}
BENCHMARK(BM_RegistryQueryValue)->Unit(benchmark::kMicrosecond);

void BM_RegistryOpenKeyPath(benchmark::State& state) {
    SettingsWorld world;
    HKEY key{};
    world.Reg().CreateKey(HKEY_CURRENT_USER, "Software\\Calyra\\CalyraNUF\\main", &key, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(world.Reg().CreateKey(
            HKEY_CURRENT_USER, "Software\\Calyra\\CalyraNUF\\main", &key, nullptr));
}
BENCHMARK(BM_RegistryOpenKeyPath)->Unit(benchmark::kMicrosecond);

// Each write changes the value, so each is a real commit.
void BM_RegistrySetDword(benchmark::State& state) {
    SettingsWorld world;
    HKEY key{};
    world.Reg().CreateKey(HKEY_CURRENT_USER, "Software\\Calyra\\CalyraNUF\\Internet_Settings", &key,
                          nullptr);
    DWORD n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(world.Reg().SetValue(key, RegValue::Dword("ConnectTimeout", n++)));
}
BENCHMARK(BM_RegistrySetDword)->Unit(benchmark::kMicrosecond);

// The user data store's four 1,024-byte values.
void BM_RegistrySetBinary1024(benchmark::State& state) {
    SettingsWorld world;
    HKEY key{};
    world.Reg().CreateKey(
        HKEY_CURRENT_USER,
        "Software\\Calyra\\{D91A2B21-9F76-4687-8CD2-3BCD1EA2B35A}\\calyra\\klipvaart", &key,
        nullptr);
    std::vector<std::uint8_t> bytes(1024);
    std::uint8_t n = 0;
    for (auto _ : state) {
        bytes[0] = n++;
        benchmark::DoNotOptimize(
            world.Reg().SetValue(key, "{1EA0D72D-B1A0-4faf-A377-9A17F19A38FF}", REG_BINARY, bytes));
    }
}
BENCHMARK(BM_RegistrySetBinary1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
