/*
 * Allocates blocks whose pages are already zero and in memory. On Linux it maps anonymous pages,
 * optionally trims them to a huge-page boundary and then populates them; elsewhere it clears
 * aligned heap memory. A block must go back through unmapZeroedPages with the byte count it was
 * requested with, because the Linux build derives the mapped length from it.
 */
#include "dsp/ZeroedPages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined (__linux__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace nimbrel::dsp
{
namespace
{
constexpr std::size_t kHugePage = std::size_t (2) << 20;
} // namespace

#if defined (__linux__)
void* mapZeroedPages (std::size_t bytes, bool hugePages)
{
    const std::size_t page = (std::size_t) sysconf (_SC_PAGESIZE);
    const std::size_t length = (bytes + page - 1) / page * page;
    // The extra 2 MB guarantees an aligned start somewhere in the mapping: a 3 MB request maps 5
    // MB and gives the spare 2 MB back from the ends.
    const std::size_t slack = hugePages ? kHugePage : 0;
    void* raw = mmap (nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    auto* base = static_cast<char*> (raw);
    if (hugePages)
    {
        // Trim the mapping to a 2 MB boundary so that huge pages can back it.
        const auto address = (std::uintptr_t) base;
        auto* aligned = reinterpret_cast<char*> ((address + kHugePage - 1) & ~(std::uintptr_t) (kHugePage - 1));
        if (aligned > base)
            munmap (base, (std::size_t) (aligned - base));
        const std::size_t tail = (std::size_t) (base + length + slack - (aligned + length));
        if (tail > 0)
            munmap (aligned + length, tail);
        base = aligned;
        // Whole 2 MB stretches are advised, so a 5 MB block gets the advice for its first 4 MB.
        if (length >= kHugePage)
            madvise (base, length & ~(kHugePage - 1), MADV_HUGEPAGE);
    }
 #if defined (MADV_POPULATE_WRITE)
    // One call maps every page instead of one fault per page.
    if (madvise (base, length, MADV_POPULATE_WRITE) == 0)
        return base;
 #endif
    // Fallback when the kernel does not populate the range: one write per page is enough to bring
    // it in.
    for (std::size_t i = 0; i < length; i += page)
        base[i] = 0;
    return base;
}

void unmapZeroedPages (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    const std::size_t page = (std::size_t) sysconf (_SC_PAGESIZE);
    munmap (block, (bytes + page - 1) / page * page);
}
#else
void* mapZeroedPages (std::size_t bytes, bool hugePages)
{
    void* p = nullptr;
    const std::size_t alignment = hugePages ? kHugePage : 64;
    if (posix_memalign (&p, alignment, bytes == 0 ? 1 : bytes) != 0 || p == nullptr)
        throw std::bad_alloc();
    std::memset (p, 0, bytes);
    return p;
}

void unmapZeroedPages (void* block, std::size_t) noexcept { std::free (block); }
#endif
} // namespace nimbrel::dsp
