// The audio path must not allocate: every global operator new in this test binary is
// counted while a test has armed the counter on its own thread around processBlock.
#include "EngineTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <new>

using alloctest::allocations;
using alloctest::armed;
using alloctest::Armed;



using namespace enginetest;

TEST (AudioAllocation, CounterSeesAnAllocation)
{
    allocations = 0;
    {
        const Armed a;
        int* volatile p = new int (3); // volatile: the pair may not be elided
        delete p;
    }
    EXPECT_EQ (allocations.load(), 1);
}

TEST (AudioAllocation, StereoRenderingAllocatesNothing)
{
    struct Case { double rate; int prepared; int host; };
    for (const auto c : { Case { 44100, 512, 512 }, Case { 48000, 256, 1024 }, Case { 96000, 64, 100 },
                          Case { 44100, 1, 7 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, prepared " << c.prepared << ", host " << c.host);
        Host h;
        h.prepare (c.rate, c.prepared);
        juce::MidiBuffer midi;
        auto input = noiseBuffer (2, 8 * c.host, 21);
        input.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());

        allocations = 0;
        for (int k = 0; k < 8; ++k)
        {
            // Moving controls, routing and a reset request exercise the fades and the reset.
            h.set ("mix", 0.1f * (float) k);
            h.set ("output_gain", k % 2 == 0 ? kUnityGain : 0.5f);
            h.set ("reverb_on", (float) (k % 2));
            h.proc->rackOrder = NimbrelProcessor::computeRackOrder ((float) (k % 2), (float) (k % 3));
            if (k == 5)
                h.proc->resetRequested = true;
            juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 2, k * c.host, c.host);
            const Armed a;
            h.proc->processBlock (block, midi);
        }
        EXPECT_EQ (allocations.load(), 0);
    }
}
