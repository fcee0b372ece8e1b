#pragma once

// Every test binary links one replacement of the global allocation functions: while a thread
// has `armed` set, each operator new it calls is counted in `allocations`. Tests arm it around
// the audio path to prove that path never allocates.
#include <atomic>

namespace alloctest
{
extern thread_local bool armed;
extern std::atomic<int> allocations;

// Arms the counter on this thread for its lifetime.
struct Armed
{
    Armed() noexcept { armed = true; }
    ~Armed() { armed = false; }
};

// Counts from zero the allocations this thread makes over its lifetime.
struct Counting
{
    Counting() noexcept { allocations = 0; armed = true; }
    ~Counting() { armed = false; }
    int count() const { return allocations.load(); }
};
} // namespace alloctest
