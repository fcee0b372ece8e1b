#pragma once

#include <memory>

namespace nimbrel::dsp
{
// The shimmer's feedback ring. What the octave-up stage writes at a sample is read back a
// fixed `delay` later, whatever the lengths of the chunks in between (none may be longer than
// the delay): reading "one chunk back" by the current chunk's length would replay stale samples
// and click whenever the host's block size changes.
class ShimmerFeedbackRing
{
public:
    // Allocates; not for the audio thread.
    void prepare (int returnDelay)
    {
        int p = 1;
        while (p < returnDelay)
            p <<= 1;
        size = 2 * p;
        mask = size - 1;
        delay = returnDelay;
        left.reset (new double[(size_t) size]());
        right.reset (new double[(size_t) size]());
        write = 0;
    }

    void reset() noexcept
    {
        for (int i = 0; i < size; ++i)
            left[(size_t) i] = right[(size_t) i] = 0.0;
        write = 0;
    }

    // Sample i of the current chunk as written `delay` samples earlier; the slot the
    // current chunk will write at i is cleared so that a chunk that writes nothing leaves
    // silence behind.
    void take (int i, double& l, double& r) noexcept
    {
        const int rd = (write - delay + i) & mask;
        l = left[(size_t) rd];
        r = right[(size_t) rd];
        const int wr = (write + i) & mask;
        left[(size_t) wr] = right[(size_t) wr] = 0.0;
    }

    void put (int i, double l, double r) noexcept
    {
        const int wr = (write + i) & mask;
        left[(size_t) wr] = l;
        right[(size_t) wr] = r;
    }

    // What take() leaves in the ring for samples 0 .. n-1 of the chunk, without reading them.
    void clearAhead (int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const int wr = (write + i) & mask;
            left[(size_t) wr] = right[(size_t) wr] = 0.0;
        }
    }

    void advance (int n) noexcept { write = (write + n) & mask; }

    bool isPrepared() const noexcept { return size > 0; }
    int getSize() const noexcept { return size; }
    int getDelay() const noexcept { return delay; }
    int getWritePosition() const noexcept { return write; }

private:
    std::unique_ptr<double[]> left, right;
    int size = 0, mask = 0, delay = 0, write = 0;
};
} // namespace nimbrel::dsp
