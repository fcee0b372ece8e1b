// Cost of one MIREL voice: seconds of stereo audio rendered per second of CPU, and the
// share of one core that real-time playback takes.
#include "mirel/ExpanseCalibration.h"
#include "mirel/VaneReverb.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
void runVoice (benchmark::State& state, double rate)
{
    constexpr int block = 512;
    VaneReverb voice;
    voice.prepareForRender (rate, block);
    nimbrel::dsp::voiceReverb (voice, 2.4f, 2.0f, 0.64f, 1.0f, 0.5f, 1.0f, nimbrel::dsp::ShortDecay {}, nullptr);

    std::vector<double> noiseL (block), noiseR (block), l (block), r (block);
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    for (int i = 0; i < block; ++i) { noiseL[(size_t) i] = dist (rng); noiseR[(size_t) i] = dist (rng); }

    for (auto _ : state)
    {
        l = noiseL;
        r = noiseR;
        voice.process (l.data(), r.data(), block);
        benchmark::DoNotOptimize (l.data());
    }
    const double audioSeconds = (double) state.iterations() * block / rate;
    // Seconds of stereo audio per second of CPU, and the percentage of one core real time takes.
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["core_percent"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_MirelVoice48k (benchmark::State& state) { runVoice (state, 48000.0); }
static void BM_MirelVoice44k (benchmark::State& state) { runVoice (state, 44100.0); }
static void BM_MirelVoice96k (benchmark::State& state) { runVoice (state, 96000.0); }
BENCHMARK (BM_MirelVoice48k);
BENCHMARK (BM_MirelVoice44k);
BENCHMARK (BM_MirelVoice96k);

BENCHMARK_MAIN();
