/*
 * Replaces the global allocation operators with malloc-based ones that count calls made while the
 * calling thread is armed. Throwing and nothrow forms go through two shared helpers, one plain and
 * one aligned, and the matching deletes hand the memory back to free.
 */
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace alloctest
{
// One flag per thread, so arming the test thread leaves allocations on other threads uncounted.
thread_local bool armed = false;
std::atomic<int> allocations { 0 };
} // namespace alloctest

namespace
{
void* countedAlloc (std::size_t size)
{
    if (alloctest::armed)
        alloctest::allocations.fetch_add (1, std::memory_order_relaxed);
    // malloc may return null for zero bytes, while operator new must return a real pointer; asking
    // for one byte makes null mean failure only.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
{
    if (alloctest::armed)
        alloctest::allocations.fetch_add (1, std::memory_order_relaxed);
    // aligned_alloc wants a supported alignment and, in the C11 wording, a size that is a multiple
    // of it. The alignment is raised to at least a pointer's size and the size rounded up: 20
    // bytes at alignment 16 become (20 + 15) / 16 * 16 = 32.
    const auto a = std::max ((std::size_t) align, sizeof (void*));
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The helper throws on exhaustion, but this form must report it as null. The attempt has been
    // counted by then.
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t align) { return countedAlignedAlloc (size, align); }
void* operator new[] (std::size_t size, std::align_val_t align) { return countedAlignedAlloc (size, align); }
// Memory from malloc and aligned_alloc is released the same way, so the size and alignment
// arguments of the overloads below can be ignored.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
