/*
 * Hands out zero-mapped delay memory by moving an offset through a list of large blocks, so one
 * buffer's space can't be given back alone; a rewind or release frees all of it at once.
 * FloatBuffer draws on that store, or on its own heap array, and clears just what may hold old
 * data.
 */
#include "reverbs/SlotMemory.h"

#include "dsp/ZeroedPages.h"

#include <algorithm>
#include <cstring>

namespace nimbrel::dsp
{
namespace
{
constexpr std::size_t kBlockBytes = std::size_t (2) << 20;
constexpr std::size_t kAlign = 64;

std::size_t roundUp (std::size_t v, std::size_t to) noexcept { return (v + to - 1) / to * to; }
} // namespace

SlotMemory::~SlotMemory() { release(); }

void SlotMemory::release() noexcept
{
    for (auto& b : blocks)
        unmapZeroedPages (b.base, b.bytes);
    blocks.clear();
    current = 0;
}

void SlotMemory::rewind() noexcept
{
    for (auto& b : blocks)
        b.used = 0;
    current = 0;
    neededBytes = neededLeft = 0;
}

std::size_t SlotMemory::reservedBytes() const noexcept
{
    std::size_t total = 0;
    for (const auto& b : blocks)
        total += b.bytes;
    return total;
}

float* SlotMemory::take (std::size_t count, bool* zeroed)
{
    const std::size_t bytes = roundUp (std::max<std::size_t> (count, 1) * sizeof (float), kAlign);
    // Counts the requests against imaginary fresh blocks, apart from the real ones: 1.5 MB then 1
    // MB needs two blocks, 4 MB, even where a larger kept block holds both.
    if (neededLeft < bytes)
    {
        neededBytes += roundUp (bytes, kBlockBytes);
        neededLeft = roundUp (bytes, kBlockBytes);
    }
    neededLeft -= bytes;

    while (current < blocks.size() && blocks[current].bytes - blocks[current].used < bytes)
        ++current;
    if (current == blocks.size())
    {
        Block b;
        b.bytes = roundUp (bytes, kBlockBytes);
        // Growing the list first means push_back can't throw and leak the block just mapped.
        blocks.reserve (blocks.size() + 1);
        b.base = mapZeroedPages (b.bytes, true);
        blocks.push_back (b);
    }
    auto& b = blocks[current];
    auto* p = static_cast<float*> (static_cast<void*> (static_cast<char*> (b.base) + b.used));
    // touched survives a rewind, so bytes handed out before report false and the caller must clear
    // them.
    if (zeroed != nullptr)
        *zeroed = b.used >= b.touched;
    b.used += bytes;
    b.touched = std::max (b.touched, b.used);
    return p;
}

void FloatBuffer::assign (SlotMemory* memory, std::size_t n)
{
    bool zeroed = false;
    if (memory != nullptr)
    {
        ptr = memory->take (n, &zeroed);
        own.reset();
        ownCapacity = 0;
    }
    else
    {
        if (own == nullptr || ownCapacity < n)
        {
            own.reset (new float[std::max<std::size_t> (n, 1)]);
            ownCapacity = n;
        }
        ptr = own.get();
    }
    count = n;
    if (! zeroed)
        std::memset (ptr, 0, n * sizeof (float));
}
} // namespace nimbrel::dsp
