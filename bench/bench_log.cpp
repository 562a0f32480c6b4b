// Log core throughput: a full-prefix message into the ring buffer, and the
// cost of a message filtered out by level.
#include <benchmark/benchmark.h>

#include "basic_log/BasicLog.h"
#include "basic_log/LogOutMultiplier.h"
#include "basic_log/LogOutRingBuffer.h"

static void BM_LogIntoRingBuffer(benchmark::State& state) {
    C_BasicLog_LogOut_RingBuffer ring;
    C_BasicLog_LogOut_Multiplier multi;
    multi.Add(&ring);
    C_BasicLog_Log log(&multi);
    long i = 0;
    for (auto _ : state) Printf(&log, LOG_DEBUG, "request %ld sent to %s, status %d", ++i, "api.example.test", 200);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogIntoRingBuffer);

static void BM_LogFilteredByLevel(benchmark::State& state) {
    C_BasicLog_LogOut_RingBuffer ring;
    C_BasicLog_LogOut_Multiplier multi;
    multi.Add(&ring);
    C_BasicLog_Log log(&multi);
    long i = 0;
    for (auto _ : state) Printf(&log, LOG_DEBUG4, "request %ld sent to %s, status %d", ++i, "api.example.test", 200);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFilteredByLevel);

BENCHMARK_MAIN();
