#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/Measure.h"

// Signal makers for the wet-path stage tests.
namespace stages_a
{
using namespace nimbrel::test;

inline std::vector<double> sine (double hz, double rate, int n, double amplitude = 1.0)
{
    std::vector<double> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * std::sin (2.0 * kPi * hz * i / rate);
    return x;
}

inline std::vector<double> noise (int n, uint32_t seed = 1, double amplitude = 0.5)
{
    std::vector<double> x ((size_t) n);
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * ((double) (seed >> 8) / 8388608.0 - 1.0);
    }
    return x;
}

// Counts heap allocations on this thread while armed (defined in AllocationCounter.cpp).
struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();
    long count() const;
};

} // namespace stages_a
