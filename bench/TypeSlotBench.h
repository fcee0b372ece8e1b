// Cost of reverb-type slots on noise, as a share of one core in real-time playback.
#pragma once

#include "reverbs/ReverbTypes.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace typebench
{
// Slot A plays `type`; with `crossfade`, slot B plays the same type too, as it does while one
// type's tail rings under another.
inline void runTypeSlots (benchmark::State& state, int type, double rate, int block, bool crossfade = false)
{
    nimbrel::dsp::ReverbTypes types;
    types.prepare (rate, block);
    types.route (type, true);
    if (crossfade)
    {
        auto& b = types.slotB;
        b.type = type;
        b.state = nimbrel::dsp::ReverbTypes::Slot::Active;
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
} // namespace typebench
