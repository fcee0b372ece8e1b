/*
 * Creating an object zeroes the shared allocation count and arms it; destroying the object disarms
 * it without clearing the count.
 */
#include "StageSignals.h"
#include "support/AllocationCounter.h"

namespace stages_a
{
AllocationCounter::AllocationCounter() { alloctest::allocations = 0; alloctest::armed = true; }
AllocationCounter::~AllocationCounter() { alloctest::armed = false; }
long AllocationCounter::count() const { return alloctest::allocations.load(); }
}
