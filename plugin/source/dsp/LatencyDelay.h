#pragma once

#include "dsp/RingRuns.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace nimbrel::dsp
{
// Fixed stereo delay of `length` samples (double precision, so a delayed signal is
// bit-exact). Aligns the dry path with the wet path's lookahead delay.
class LatencyDelay
{
public:
    // Allocates; not for the audio thread.
    void prepare (int lengthSamples)
    {
        length = lengthSamples > 0 ? lengthSamples : 0;
        left.assign ((size_t) length + 1, 0.0);
        right.assign ((size_t) length + 1, 0.0);
        held.assign ((size_t) length, 0.0);
        pos = 0;
    }

    void reset() noexcept
    {
        std::fill (left.begin(), left.end(), 0.0);
        std::fill (right.begin(), right.end(), 0.0);
        pos = 0;
    }

    // Each sample goes into the ring and the one written length samples earlier comes out; moved in
    // spans: the first min(n, length) outputs from the ring, the rest from this chunk's input.
    void process (double* l, double* r, int n) noexcept
    {
        if (length <= 0 || left.empty() || n <= 0)
            return;
        const int size = length + 1;
        const int head = std::min (n, length);
        const int oldest = pos + 1 == size ? 0 : pos + 1;
        const int first = std::max (0, n - size);
        const int at = (int) ((pos + (long long) first) % size);
        for (auto [x, ring] : { std::pair<double*, std::vector<double>*> { l, &left }, { r, &right } })
        {
            double* const line = ring->data();
            ringRuns (size, oldest, head, [&] (int p, int offset, int count)
                      { std::copy (line + p, line + p + count, held.begin() + offset); });
            ringRuns (size, at, n - first, [&] (int p, int offset, int count)
                      { std::copy (x + first + offset, x + first + offset + count, line + p); });
            if (n > head)
                std::memmove (x + head, x, (size_t) (n - head) * sizeof (double));
            std::copy (held.begin(), held.begin() + head, x);
        }
        pos = (int) ((pos + (long long) n) % size);
    }

    int getLength() const noexcept { return length; }

private:
    std::vector<double> left, right;
    std::vector<double> held;   // a chunk's first outputs, read before the ring is written
    int length = 0, pos = 0;
};
} // namespace nimbrel::dsp
