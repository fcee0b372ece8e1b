// Cost of one CHAMBER slot and one BLOOM slot at 48 kHz stereo as a share of one core in
// real-time playback.
#include "reverbs/ReverbTypes.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
void runType (benchmark::State& state, int type, double rate, int block)
{
    nimbrel::dsp::ReverbTypes types;
    types.prepare (rate, block);
    types.route (type, true);
    nimbrel::dsp::TypeKnobs knobs;
    knobs.expanse = 3.2f;
    knobs.dimension = 2.0f;
    knobs.modDepth = 0.5f;
    knobs.modRate = 0.5f;

    std::vector<double> inL ((size_t) block), inR ((size_t) block), outL ((size_t) block), outR ((size_t) block);
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    for (int i = 0; i < block; ++i) { inL[(size_t) i] = dist (rng); inR[(size_t) i] = dist (rng); }

    for (auto _ : state)
    {
        std::fill (outL.begin(), outL.end(), 0.0);
        std::fill (outR.begin(), outR.end(), 0.0);
        types.runSlot (types.slotA, knobs, nullptr, inL.data(), inR.data(), outL.data(), outR.data(), block);
        benchmark::DoNotOptimize (outL.data());
    }
    const double audioSeconds = (double) state.iterations() * block / rate;
    state.SetItemsProcessed ((int64_t) state.iterations() * block);
    state.counters["core_percent"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_ChamberSlot48k (benchmark::State& s) { runType (s, 3, 48000.0, (int) s.range (0)); }
static void BM_BloomSlot48k (benchmark::State& s) { runType (s, 6, 48000.0, (int) s.range (0)); }
static void BM_ChamberSlot96k (benchmark::State& s) { runType (s, 3, 96000.0, (int) s.range (0)); }
static void BM_BloomSlot96k (benchmark::State& s) { runType (s, 6, 96000.0, (int) s.range (0)); }
BENCHMARK (BM_ChamberSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_BloomSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_ChamberSlot96k)->Arg (512);
BENCHMARK (BM_BloomSlot96k)->Arg (512);
BENCHMARK_MAIN();
