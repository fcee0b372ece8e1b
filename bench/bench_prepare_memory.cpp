// Resident memory one engine holds after a preparation at 384 kHz and after preparing again at
// 48 kHz, against a fresh engine prepared at 48 kHz (MB above the process before the engine was
// built; glibc's free memory trimmed before each reading). A surround bus holds nine engines.
#include "engine/NimbrelEngine.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <malloc.h>
#include <memory>

namespace
{
double residentMB()
{
    malloc_trim (0);
    std::ifstream statm ("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / 1048576.0;
}

void BM_EngineMemoryAfter384kThen48k (benchmark::State& state)
{
    for (auto _ : state)
    {
        const double base = residentMB();
        {
            auto fresh = std::make_unique<NimbrelEngine>();
            fresh->prepare (48000.0, 512, 0);
            state.counters["fresh_48k_MB"] = residentMB() - base;
        }
        auto engine = std::make_unique<NimbrelEngine>();
        engine->prepare (384000.0, 512, 0);
        state.counters["at_384k_MB"] = residentMB() - base;
        engine->prepare (48000.0, 512, 0);
        state.counters["then_48k_MB"] = residentMB() - base;
    }
}
} // namespace

BENCHMARK (BM_EngineMemoryAfter384kThen48k)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
