// Cost of the character stages that run in every engine by default, one stereo instance each,
// 48 kHz, 128-sample blocks: core_percent is the share of one core real-time playback takes.
#include "engine/character/MasterWow.h"
#include "engine/character/MirelEffect.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

// The fixed seed gives each benchmark the same input on every run; left and right take alternate
// draws, so the channels differ.
struct Noise
{
    std::vector<double> l, r;
    Noise() : l (kBlock), r (kBlock)
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<double> d (-0.3, 0.3);
        for (int i = 0; i < kBlock; ++i) { l[(size_t) i] = d (rng); r[(size_t) i] = d (rng); }
    }
};

void setCounters (benchmark::State& state)
{
    // Call this after the timing loop, when the iteration count is final. For example, 37500
    // iterations of 128 samples at 48 kHz are 100 s of audio, so the counter holds 1; divided by
    // CPU time and inverted, 2 s of CPU reads as 2 percent.
    const double audioSeconds = (double) state.iterations() * kBlock / kRate;
    state.counters["core_percent"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_MirelEffect (benchmark::State& state)
{
    MirelEffect effect;
    effect.setSeed (12345);
    effect.prepare (kRate, kBlock);
    // The arguments are hundredths: 50 gives 0.5 and 100 gives 1.0.
    const double amount = 0.01 * (double) state.range (0);
    effect.setAmount (amount, amount);
    effect.setHiss (0.3, 0.3);
    effect.setSaturation (0.5, 0.5);
    Noise in;
    std::vector<double> l (kBlock), r (kBlock);
    for (auto _ : state)
    {
        // Processing overwrites l and r, so each pass starts from fresh noise rather than the last
        // output. The sizes match, so the timed copy needs no allocation.
        l = in.l;
        r = in.r;
        effect.process (l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize (l.data());
    }
    setCounters (state);
}
BENCHMARK (BM_MirelEffect)->Arg (50)->Arg (100);

static void BM_MasterWow (benchmark::State& state)
{
    MasterWow wow;
    const double phases[3] { 0.1, 0.2, 0.3 };
    wow.setVoice (phases, 77u);
    wow.prepare (kRate);
    wow.setDepth (0.5);
    wow.setRate (0.8);
    wow.setRandom (0.5);
    Noise in;
    std::vector<double> l (kBlock), r (kBlock);
    for (auto _ : state)
    {
        // Without this reload the wow would process its own output again on each pass.
        l = in.l;
        r = in.r;
        wow.processStereo (l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize (l.data());
    }
    setCounters (state);
}
BENCHMARK (BM_MasterWow);

BENCHMARK_MAIN();
