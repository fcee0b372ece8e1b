// Cost of the reverb-type slots: one HALL slot, and both slots running HALL as during a
// crossfade, as a share of one core in real-time playback.
#include "reverbs/ReverbTypes.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using nimbrel::dsp::ReverbTypes;

void runSlots (benchmark::State& state, double rate, int block, bool crossfade)
{
    ReverbTypes types;
    types.prepare (rate, block);
    types.route (1, true);
    if (crossfade)
    {
        // Slot B plays a second hall, as it does while one type's tail rings under another.
        auto& b = types.slotB;
        b.type = 1;
        b.state = ReverbTypes::Slot::Active;
        b.inGain = b.inTarget = 1.0;
        b.makeupDb = 2.8;
    }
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
        if (crossfade)
            types.runSlot (types.slotB, knobs, nullptr, inL.data(), inR.data(), outL.data(), outR.data(), block);
        benchmark::DoNotOptimize (outL.data());
    }
    const double audioSeconds = (double) state.iterations() * block / rate;
    state.SetItemsProcessed ((int64_t) state.iterations() * block);
    // CPU seconds per 100 s of audio: the share of one core real-time playback takes, in percent.
    state.counters["core_percent"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_HallSlot48k (benchmark::State& s) { runSlots (s, 48000.0, (int) s.range (0), false); }
static void BM_HallCrossfade48k (benchmark::State& s) { runSlots (s, 48000.0, (int) s.range (0), true); }
static void BM_HallSlot96k (benchmark::State& s) { runSlots (s, 96000.0, (int) s.range (0), false); }
BENCHMARK (BM_HallSlot48k)->Arg (64)->Arg (512);
BENCHMARK (BM_HallCrossfade48k)->Arg (64)->Arg (512);
BENCHMARK (BM_HallSlot96k)->Arg (512);

BENCHMARK_MAIN();
