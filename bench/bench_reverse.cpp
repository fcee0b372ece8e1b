// Cost of taking a REVERSE response into play from the input history: priming a convolver on the
// reverse worker (per response length and rate), and the audio thread's reverse stage per
// 128-sample chunk while it plays and while it catches up on the input since the priming
// (core_percent: the share of one core real-time playback takes).
#include "reverbs/reverse/ReverseReverb.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
std::vector<float> noise (size_t n, float amplitude)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> v (n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

juce::AudioBuffer<float> response (double rate, double seconds)
{
    const int n = (int) (rate * seconds);
    juce::AudioBuffer<float> r (2, n);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto v = noise ((size_t) n, 0.01f);
        std::copy (v.begin(), v.end(), r.getWritePointer (ch));
    }
    return r;
}
} // namespace

// Arguments: response length in seconds, rate in kHz. The worker primes with the response
// length plus two tail periods of input.
static void BM_ReversePrime (benchmark::State& state)
{
    const double rate = 1000.0 * (double) state.range (1);
    nimbrel::dsp::ReverseConvolver c;
    c.prepare (rate, 512);
    c.loadImpulseResponse (response (rate, (double) state.range (0)));
    c.waitForImpulseResponse (5000, true, true, nullptr);
    const auto past = noise ((size_t) c.primeSpan(), 0.3f);
    for (auto _ : state)
        c.prime (past.data(), (int) past.size());
}
BENCHMARK (BM_ReversePrime)->Args ({ 1, 48 })->Args ({ 5, 48 })->Args ({ 20, 48 })->Args ({ 20, 96 })
    ->Unit (benchmark::kMillisecond);

// Arguments: response length in seconds, rate in kHz, and 0 to play or 1 to catch up (twice the
// chunk of older input before the chunk itself).
static void BM_ReverseStageChunk (benchmark::State& state)
{
    const double rate = 1000.0 * (double) state.range (1);
    constexpr int block = 128;
    nimbrel::dsp::ReverseConvolver c;
    c.prepare (rate, block);
    c.loadImpulseResponse (response (rate, (double) state.range (0)));
    c.waitForImpulseResponse (5000, true, true, nullptr);
    const auto in = noise (3 * block, 0.3f);
    std::vector<float> l (block), r (block);
    const int feeds = state.range (2) == 0 ? 1 : 3;
    for (auto _ : state)
        for (int k = 0; k < feeds; ++k)
        {
            c.process (in.data() + k * block, l.data(), r.data(), block);
            benchmark::DoNotOptimize (l.data());
        }
    const double audioSeconds = (double) state.iterations() * block / rate;
    state.counters["core_percent"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_ReverseStageChunk)->Args ({ 5, 48, 0 })->Args ({ 5, 48, 1 })->Args ({ 20, 96, 0 })->Args ({ 20, 96, 1 });
// The tail's transforms, one forward and one inverse of 8192 points: JUCE's fallback FFT (argument
// 0) against the lane version with the same output (1).
static void BM_TailTransformPair (benchmark::State& state)
{
    constexpr int n = nimbrel::dsp::ReverseTailConvolver::kFftSize;
    const auto x = noise ((size_t) n, 0.3f);
    std::vector<float> work ((size_t) (2 * n)), re ((size_t) n), im ((size_t) n), out ((size_t) n);
    juce::dsp::FFT reference (13);
    nimbrel::dsp::MatchedFft matched (13);
    for (auto _ : state)
    {
        if (state.range (0) == 0)
        {
            std::copy (x.begin(), x.end(), work.begin());
            std::fill (work.begin() + n, work.end(), 0.0f);
            reference.performRealOnlyForwardTransform (work.data(), true);
            std::fill (work.begin() + n + 2, work.end(), 0.0f);
            reference.performRealOnlyInverseTransform (work.data());
        }
        else
        {
            matched.forward (x.data(), re.data(), im.data());
            matched.inverse (re.data(), im.data(), out.data(), n / 2, n / 2);
        }
        benchmark::DoNotOptimize (work.data());
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (BM_TailTransformPair)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
