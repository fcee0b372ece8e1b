#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/Measure.h"
#include "support/Signals.h"

// The wet-path stage tests' allocation counter; their signal makers and measurers are the shared ones.
namespace stages_a
{
using namespace nimbrel::test;

// Counts heap allocations on this thread while armed (defined in AllocationCounter.cpp).
struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();
    long count() const;
};

} // namespace stages_a
