// Every stage switched on through the processor's parameters: only finite samples at the
// common rates, and no allocation on the audio thread. Every global operator new in this
// binary is counted while a test has armed the counter on its own thread.
#include "WiringTestSupport.h"
#include "core/NimbrelProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

using alloctest::allocations;
using alloctest::armed;
using alloctest::Armed;



using namespace wiringtest;

namespace
{
struct Host
{
    std::unique_ptr<NimbrelProcessor> proc = std::make_unique<NimbrelProcessor>();

    void set (const juce::String& id, float raw) { proc->parameters.getRawParameterValue (id)->store (raw); }

    void prepare (double rate, int block)
    {
        proc->setPlayConfigDetails (2, 2, rate, block);
        proc->prepareToPlay (rate, block);
    }

    // Shimmer both ways, tube drive, the MIREL stage, derez, ducker, pre-delay, filters, tilt
    // and both pans.
    void everyStageOn()
    {
        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "mix", 0.6f }, { "ascend", 0.6f }, { "descend", 0.5f }, { "shimmer", 0.7f }, { "drive", 0.8f },
                 { "drive_mode", 1.0f }, { "mirel", 0.7f }, { "derez", 0.5f }, { "ducking_amount", 0.6f },
                 { "predelay", 40.0f }, { "hpf_freq", 120.0f }, { "lpf_freq", 9000.0f }, { "tilt_eq", 4.0f },
                 { "wet_pan_x", 0.4f }, { "source_pan_x", -0.3f }, { "expanse", 2.0f } })
            set (id, value);
    }
};
} // namespace

TEST (EveryStage, OnlyFiniteSamplesAtEachRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        Host h;
        h.everyStageOn();
        h.prepare (rate, 512);
        juce::MidiBuffer midi;
        auto buf = noiseBuffer (2, (int) (1.2 * rate), 9, 0.8f, 0, (int) (0.4 * rate));
        for (int p = 0; p < buf.getNumSamples(); p += 512)
        {
            // the routing moves through every position while the signal plays
            h.set ("shimmer_path", (float) ((p / 8192) % 2));
            h.set ("char_pos", (float) ((p / 16384) % 3));
            juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), 2, p, std::min (512, buf.getNumSamples() - p));
            h.proc->processBlock (view, midi);
        }
        EXPECT_TRUE (allFinite (buf));
        EXPECT_GT (rms (buf, 0, (int) (0.5 * rate), (int) (0.8 * rate)), 1e-4); // the tail plays on
        EXPECT_LT (buf.getMagnitude (0, buf.getNumSamples()), 1.5f);
    }
}

TEST (EveryStage, AudioThreadAllocatesNothing)
{
    struct Case { double rate; int prepared; int host; };
    for (const auto c : { Case { 44100, 512, 512 }, Case { 48000, 256, 1024 }, Case { 96000, 64, 100 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, prepared " << c.prepared << ", host " << c.host);
        Host h;
        h.everyStageOn();
        h.prepare (c.rate, c.prepared);
        juce::MidiBuffer midi;
        const int blocks = 24;
        auto input = noiseBuffer (2, blocks * c.host, 21, 0.7f);

        allocations = 0;
        for (int k = 0; k < blocks; ++k)
        {
            // dimension moves start fresh MIREL voices; the on flags, drive mode, routing and
            // a reset (which restarts the chorus) exercise every fade
            h.set ("dimension", 1.0f + 0.3f * (float) (k % 4));
            h.set ("drive_mode", (float) (k / 4 % 2));
            h.set ("character_on", k % 5 == 3 ? 0.0f : 1.0f);
            h.set ("shimmer_on", k % 7 == 4 ? 0.0f : 1.0f);
            h.set ("reverb_type", k == 12 ? 1.0f : 0.0f);
            h.set ("shimmer_path", (float) (k % 2));
            h.set ("char_pos", (float) (k % 3));
            if (k == 9)
                h.proc->resetRequested = true;
            juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 2, k * c.host, c.host);
            const Armed a;
            h.proc->processBlock (block, midi);
        }
        EXPECT_EQ (allocations.load(), 0);
        EXPECT_TRUE (allFinite (input));
    }
}

TEST (DefaultSettings, TheProcessorPlaysAReverbTail)
{
    const double rate = 48000;
    Host h;
    h.prepare (rate, 512);
    juce::MidiBuffer midi;
    auto buf = impulseBuffer (2, (int) (3.0 * rate), 1000, 0.5f);
    for (int p = 0; p < buf.getNumSamples(); p += 512)
    {
        juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), 2, p, std::min (512, buf.getNumSamples() - p));
        h.proc->processBlock (view, midi);
    }
    ASSERT_TRUE (allFinite (buf));
    // the dry impulse, then a tail that is still audible half a second later and has died away
    // by the end (EXPANSE 2.4 s by default)
    const double early = rms (buf, 0, (int) (0.1 * rate), (int) (0.3 * rate));
    const double later = rms (buf, 0, (int) (0.6 * rate), (int) (0.8 * rate));
    const double end = rms (buf, 0, (int) (2.8 * rate), (int) (3.0 * rate));
    EXPECT_GT (later, 1e-4);
    EXPECT_LT (later, early);
    EXPECT_LT (toDb (end, kDbFloor), toDb (early, kDbFloor) - 40.0);
    EXPECT_GT (rt60 (buf, 2000, rate, -5.0, -25.0), 1.0);
    EXPECT_LT (rt60 (buf, 2000, rate, -5.0, -25.0), 5.0);
}
