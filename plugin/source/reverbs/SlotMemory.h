#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace nimbrel::dsp
{
// Delay memory of the reverb-type units, carved from a few 2 MB blocks with huge pages advised
// where the system offers them. Clearing a freshly allocated 2.5 MB slot took ~600 page faults
// in 4 KiB pages; in 2 MB pages it takes two. Blocks come zeroed from the system, so memory
// taken for the first time needs no clearing. Blocks are kept across preparations and reused
// from the start by every preparation (rewind), so preparing again at the same rate allocates
// nothing; a preparation that needs less than they hold (a lower rate) gives them back (release).
class SlotMemory
{
public:
    SlotMemory() = default;
    ~SlotMemory();
    SlotMemory (const SlotMemory&) = delete;
    SlotMemory& operator= (const SlotMemory&) = delete;

    // Hands out memory from the first block again; every buffer taken before must be taken anew.
    void rewind() noexcept;
    // count floats, 64-byte aligned, contents unspecified unless zeroed comes back true (memory
    // never handed out before). Throws std::bad_alloc.
    float* take (std::size_t count, bool* zeroed = nullptr);

    // Whether the blocks hold more than fresh blocks would for what was taken since the rewind.
    bool holdsMoreThanNeeded() const noexcept { return reservedBytes() > neededBytes; }
    // Frees every block: every buffer taken before must be taken anew.
    void release() noexcept;

    std::size_t reservedBytes() const noexcept;

private:
    struct Block
    {
        void* base = nullptr;
        std::size_t bytes = 0, used = 0;
        std::size_t touched = 0;   // bytes from the start handed out at least once
    };
    std::vector<Block> blocks;
    std::size_t current = 0;
    // What fresh blocks would reserve for the requests since the rewind, and what the last of
    // them would have left.
    std::size_t neededBytes = 0, neededLeft = 0;
};

// n zeros in a unit's vector; a vector that held more (a preparation at a higher rate) gives
// the rest back, one that held exactly as much keeps its memory.
template <typename T>
void assignZeros (std::vector<T>& v, std::size_t n)
{
    v.assign (n, T {});
    v.shrink_to_fit();
}

// A zeroed float buffer of a unit: from a SlotMemory when the unit was given one, else its own
// heap block (kept while the size fits). Reads and writes like the std::vector it replaces.
class FloatBuffer
{
public:
    FloatBuffer() = default;
    FloatBuffer (const FloatBuffer&) = delete;
    FloatBuffer& operator= (const FloatBuffer&) = delete;

    // n zeros; memory may be null.
    void assign (SlotMemory* memory, std::size_t n);

    float& operator[] (std::size_t i) noexcept { return ptr[i]; }
    const float& operator[] (std::size_t i) const noexcept { return ptr[i]; }
    float* data() noexcept { return ptr; }
    const float* data() const noexcept { return ptr; }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    float* begin() noexcept { return ptr; }
    float* end() noexcept { return ptr + count; }
    const float* begin() const noexcept { return ptr; }
    const float* end() const noexcept { return ptr + count; }

private:
    float* ptr = nullptr;
    std::size_t count = 0;
    std::unique_ptr<float[]> own;
    std::size_t ownCapacity = 0;
};
} // namespace nimbrel::dsp
