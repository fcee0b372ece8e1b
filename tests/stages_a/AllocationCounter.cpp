/*
 * Replaces the global operator new and delete so that allocations made on a thread are counted
 * between the construction and destruction of an AllocationCounter there.
 */
#include "StageSignals.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local long allocations = 0;

void* countedAlloc (std::size_t size)
{
    if (armed)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
}

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace stages_a
{
// Flag and count are shared by the whole thread, so counters must not be nested: an inner one
// resets the count and disarms the outer.
AllocationCounter::AllocationCounter() { allocations = 0; armed = true; }
AllocationCounter::~AllocationCounter() { armed = false; }
long AllocationCounter::count() const { return allocations; }
}
