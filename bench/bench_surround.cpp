// Cost of the whole processor as a host runs it: 48 kHz, 128-sample blocks, stereo noise at
// -20 dBFS into each output layout, default settings. x_realtime is seconds of audio per second
// of CPU on one core; core_percent the share of one core real-time playback takes.
#include "core/NimbrelProcessor.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

// Holding JUCE's initialiser here, not in main, shuts JUCE down with each benchmark's processor.
// It is declared before proc, so it is built first and destroyed last.
struct PreparedProcessor
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    NimbrelProcessor proc;

    explicit PreparedProcessor (const juce::AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (juce::AudioChannelSet::stereo());
        buses.outputBuses.add (output);
        // Layout, rate and block size are set first so that prepareToPlay finds them in place.
        proc.setBusesLayout (buses);
        proc.setRateAndBufferSizeDetails (kRate, kBlock);
        proc.prepareToPlay (kRate, kBlock);
    }
};

std::vector<float> makeNoise (int length)
{
    std::vector<float> noise ((size_t) length);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.1f, 0.1f); // about -20 dBFS peak
    for (auto& v : noise)
        v = d (rng);
    return noise;
}

void runLayout (benchmark::State& state, const juce::AudioChannelSet& output)
{
    PreparedProcessor p (output);
    const auto noise = makeNoise (1 << 16);
    juce::AudioBuffer<float> buffer (output.size(), kBlock);
    juce::MidiBuffer midi;
    size_t pos = 0;
    for (auto _ : state)
    {
        // Processing is in place: in layouts wider than stereo the channels above the first two
        // still hold the previous block's output.
        buffer.clear();
        // Channel 1 reads 4099 samples ahead, so the two inputs differ. The modulus keeps a start
        // at or below 65407, leaving room for 128 samples: pos 65408 wraps to 0.
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, noise.data() + ((pos + (size_t) ch * 4099) & 0xffff) % (noise.size() - kBlock), kBlock);
        pos += kBlock;
        p.proc.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double audioSeconds = (double) state.iterations() * kBlock / kRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // Inverting the rate turns speed into load: 10 s of audio in 0.2 s of CPU gives x_realtime 50,
    // and here 0.1 / 0.2 = 0.5, inverted to 2 percent.
    state.counters["core_percent"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void prepareLayout (benchmark::State& state, const juce::AudioChannelSet& output)
{
    for (auto _ : state)
    {
        // The processor is built and destroyed inside the timed loop, so the figure includes
        // teardown and JUCE's own start and shutdown.
        PreparedProcessor p (output);
        benchmark::DoNotOptimize (&p.proc);
    }
}
} // namespace

static void BM_Stereo48k (benchmark::State& s) { runLayout (s, juce::AudioChannelSet::stereo()); }
static void BM_Surround51_48k (benchmark::State& s) { runLayout (s, juce::AudioChannelSet::create5point1()); }
static void BM_Surround916_48k (benchmark::State& s) { runLayout (s, juce::AudioChannelSet::create9point1point6()); }
static void BM_Prepare916 (benchmark::State& s) { prepareLayout (s, juce::AudioChannelSet::create9point1point6()); }
BENCHMARK (BM_Stereo48k)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Surround51_48k)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Surround916_48k)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Prepare916)->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK_MAIN();
