// Running SPRING must not allocate: every global operator new in this binary is counted while armed.
#include "reverbs/spring/SpringUnit.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

using alloctest::allocations;
using alloctest::armed;
using alloctest::Armed;



TEST (SpringAllocation, ProcessingAndChangingControlsAllocatesNothing)
{
    nimbrel::coil::Unit unit;
    unit.prepare (44100.0, 512);
    std::vector<float> l (512, 0.1f), r (512, -0.1f);
    nimbrel::coil::UnitParams p;
    // The count is cleared and armed only after the unit, buffers and parameters exist, so their
    // own allocations stay out of it.
    allocations = 0;
    armed = true;
    for (int block = 0; block < 20; ++block)
    {
        // Controls move on each block so that any recalculation they cause happens while counting;
        // by block 19 chirp is 3.8 and tone 0.9.
        p.chirp = 0.2f * (float) block;
        p.tone = -1.0f + 0.1f * (float) block;
        p.decay = 0.5f + 0.2f * (float) block;
        p.diffusion = 0.05f * (float) block;
        p.modAmount = 60.0f;
        p.modDepth = 0.5f;
        p.modRate = 0.7f;
        unit.process (l.data(), r.data(), 512, p);
    }
    unit.resetAll();
    // Disarmed before the expectation, since the test framework may allocate for itself.
    armed = false;
    EXPECT_EQ (allocations.load(), 0);
    auto* probe = new int (1);
    delete probe;
}
