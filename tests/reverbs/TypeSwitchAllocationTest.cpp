// Switching reverb types must not allocate on the audio thread: every global operator new
// in this binary is counted while a test has armed the counter around processBlock.
#include "../engine/EngineTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>

using alloctest::allocations;
using alloctest::armed;
using alloctest::Armed;



using namespace enginetest;

TEST (TypeSwitchAllocation, CounterSeesAnAllocation)
{
    allocations = 0;
    {
        const Armed a;
        int* volatile p = new int (3); // volatile: the pair may not be elided
        delete p;
    }
    EXPECT_EQ (allocations.load(), 1);
}

TEST (TypeSwitchAllocation, SwitchingTypesAllocatesNothing)
{
    Host h;
    h.prepare (48000.0, 256);
    juce::MidiBuffer midi;
    auto input = noiseBuffer (2, 256 * 40, 9);
    // Every type, a third type while both slots are busy, back again, a reset in between.
    const int types[] { 1, 1, 2, 3, 3, 0, 1, 6, 4, 5, 1, 2, 1, 0, 3, 3 };
    allocations = 0;
    for (int k = 0; k < 40; ++k)
    {
        h.set ("reverb_type", (float) types[k % 16]);
        h.set ("expanse", 0.5f + 0.3f * (float) (k % 5));
        if (k == 20)
            h.proc->resetRequested = true;
        juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 2, k * 256, 256);
        const Armed a;
        h.proc->processBlock (block, midi);
    }
    EXPECT_EQ (allocations.load(), 0);
}
