// Running SPRING must not allocate: every global operator new in this binary is counted while armed.
#include "reverbs/SpringUnit.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
// The flag is per thread, so allocations made by other threads while the test thread is armed are
// not counted. The counter itself is shared and atomic.
thread_local bool armed = false;
std::atomic<int> allocations { 0 };

void* countedAlloc (std::size_t size)
{
    if (armed)
        allocations.fetch_add (1);
    // malloc may return null for a size of zero, which would look like a failure here, so one byte
    // is requested instead.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (SpringAllocation, ProcessingAndChangingControlsAllocatesNothing)
{
    nimbrel::coil::Unit unit;
    unit.prepare (44100.0, 512);
    // The buffers and prepare() allocate, so both come before arming.
    std::vector<float> l (512, 0.1f), r (512, -0.1f);
    nimbrel::coil::UnitParams p;
    allocations = 0;
    armed = true;
    for (int block = 0; block < 20; ++block)
    {
        // The controls move with each block: chirp runs from 0 to 3.8, tone from -1 to 0.9, decay
        // from 0.5 to 4.3.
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
    // Disarmed before the check, so that anything the test framework allocates stays out of the
    // count.
    armed = false;
    EXPECT_EQ (allocations.load(), 0);
    auto* probe = new int (1);
    delete probe;
}
