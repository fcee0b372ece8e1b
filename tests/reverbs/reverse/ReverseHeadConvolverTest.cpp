#include "reverbs/reverse/ReverseHeadConvolver.h"
#include "ReverseTestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using nimbrel::dsp::ReverseHeadConvolver;
using reversetest::noise;

namespace
{
// 44.1 kHz: there JUCE plays a unit impulse until its first load, as the head does (at other
// rates it resamples its default impulse, never heard in the plug-in).
constexpr double kRate = 44100.0;

juce::AudioBuffer<float> response (int length, unsigned seed)
{
    juce::AudioBuffer<float> r (2, length);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto v = noise (length, seed + 7 * (unsigned) ch, 0.05f);
        std::copy (v.begin(), v.end(), r.getWritePointer (ch));
    }
    return r;
}

struct Pair
{
    // JUCE's loader thread works through one queue in order: once a marker convolution on the
    // same queue has its response, every engine asked for before it is built.
    juce::dsp::ConvolutionMessageQueue queue;
    juce::dsp::Convolution juce { juce::dsp::Convolution::Latency { 0 }, queue };
    juce::dsp::Convolution marker { juce::dsp::Convolution::Latency { 0 }, queue };
    int markerLength = 1;
    ReverseHeadConvolver head;
    std::vector<float> jl, jr, hl, hr;

    void prepare (int maxBlock)
    {
        juce.prepare ({ kRate, (juce::uint32) maxBlock, 2 });
        marker.prepare ({ kRate, (juce::uint32) maxBlock, 2 });
        head.prepare (kRate, maxBlock);
    }

    bool loaderDone()
    {
        juce::AudioBuffer<float> m (1, ++markerLength);
        m.clear();
        marker.loadImpulseResponse (std::move (m), kRate, juce::dsp::Convolution::Stereo::no,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        juce::AudioBuffer<float> none (1, 1);
        juce::dsp::AudioBlock<float> block (none.getArrayOfWritePointers(), 1, 0);
        while (marker.getCurrentIRSize() != markerLength && std::chrono::steady_clock::now() < end)
        {
            marker.process (juce::dsp::ProcessContextReplacing<float> (block));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return marker.getCurrentIRSize() == markerLength;
    }

    void load (const juce::AudioBuffer<float>& r)
    {
        juce.loadImpulseResponse (juce::AudioBuffer<float> (r), kRate, juce::dsp::Convolution::Stereo::yes,
                                  juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        head.load (r);
    }

    void run (const float* in, int n)
    {
        jl.assign (in, in + n);
        jr.assign (in, in + n);
        float* channels[2] { jl.data(), jr.data() };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        juce.process (juce::dsp::ProcessContextReplacing<float> (block));
        hl.assign ((size_t) n, 0.0f);
        hr.assign ((size_t) n, 0.0f);
        head.process (in, hl.data(), hr.data(), n);
    }

    // Until JUCE's loader thread has built the engine and its convolution has taken it over.
    bool takeOver (int length)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (juce.getCurrentIRSize() != length && std::chrono::steady_clock::now() < end)
        {
            run (nullptr, 0);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        run (nullptr, 0);
        return juce.getCurrentIRSize() == length && head.getCurrentIRSize() == length;
    }
};
} // namespace

// The head stands in for juce::dsp::Convolution only because it gives the same bits, through
// partial blocks, the small-block partitioning, responses shorter than a partition, the crossfades
// of new responses (one taken over while another crossfade runs only after it) and a reset.
TEST (ReverseHeadConvolver, PlaysJuceConvolutionBitForBit)
{
    struct Case
    {
        const char* name;
        int maxBlock, length;
        std::vector<int> chunks;
        int seconds100;  // input length in hundredths of a second
    };
    const Case cases[] { { "512 blocks", 512, 8192 + 5, { 512 }, 60 },
                         { "partial blocks", 512, 8192 + 17, { 37, 512, 1, 300 }, 60 },
                         { "333 blocks", 333, 8192 + 2, { 333, 100 }, 50 },
                         { "128 blocks", 128, 8192 + 9, { 128, 50 }, 50 },
                         { "short response", 512, 100, { 512, 64 }, 40 },
                         { "single samples", 1, 300, { 1 }, 15 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Pair p;
        p.prepare (c.maxBlock);
        const int total = (int) (kRate * c.seconds100 / 100);
        const auto in = noise (total, 3, 0.5f);
        const auto a = response (c.length, 1), b = response (c.length + 1, 2), z = response (c.length + 2, 3);
        const int loadB = total / 3, loadZ = loadB + 500, resetAt = 2 * total / 3;

        p.load (a);
        ASSERT_TRUE (p.takeOver (a.getNumSamples()));
        size_t k = 0;
        for (int at = 0; at < total;)
        {
            const int n = std::min (c.chunks[k++ % c.chunks.size()], total - at);
            if (at <= loadB && loadB < at + n)
            {
                p.load (b);
                ASSERT_TRUE (p.takeOver (b.getNumSamples()));
            }
            if (at <= loadZ && loadZ < at + n)
            {
                // Taken over by both only when B's crossfade has ended, some blocks on.
                p.load (z);
                ASSERT_TRUE (p.loaderDone());
            }
            if (at <= resetAt && resetAt < at + n)
            {
                p.juce.reset();
                p.head.reset();
            }
            p.run (in.data() + at, n);
            ASSERT_EQ (std::memcmp (p.jl.data(), p.hl.data(), sizeof (float) * (size_t) n), 0) << "left, block at " << at;
            ASSERT_EQ (std::memcmp (p.jr.data(), p.hr.data(), sizeof (float) * (size_t) n), 0) << "right, block at " << at;
            at += n;
        }
        EXPECT_EQ (p.juce.getCurrentIRSize(), z.getNumSamples());
        EXPECT_EQ (p.head.getCurrentIRSize(), z.getNumSamples());
        p.head.drainRetired();
    }
}
