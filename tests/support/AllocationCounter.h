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
} // namespace alloctest
