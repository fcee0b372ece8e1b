#pragma once

#include <algorithm>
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
        pos = 0;
    }

    void reset() noexcept
    {
        std::fill (left.begin(), left.end(), 0.0);
        std::fill (right.begin(), right.end(), 0.0);
        pos = 0;
    }

    void process (double* l, double* r, int n) noexcept
    {
        if (length <= 0 || left.empty())
            return;
        const int size = length + 1;
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) pos] = l[i];
            right[(size_t) pos] = r[i];
            int rd = pos - length;
            if (rd < 0)
                rd += size;
            l[i] = left[(size_t) rd];
            r[i] = right[(size_t) rd];
            if (++pos == size)
                pos = 0;
        }
    }

    int getLength() const noexcept { return length; }

private:
    std::vector<double> left, right;
    int length = 0, pos = 0;
};
} // namespace nimbrel::dsp
