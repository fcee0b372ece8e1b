#pragma once

#include "dsp/StereoLanes.h"

namespace nimbrel::lanes
{
// N biquad sections (transposed direct form II) of a left and a right channel, each channel in
// its lane with its own coefficients, so both run as one with the same rounding as alone. S is
// any section record with b0, b1, b2, a1, a2, s1, s2; the states stay in the lanes while a
// block runs and go back to the records with save().
template <int N>
struct SectionLanes
{
    Double2 b0[N], b1[N], b2[N], a1[N], a2[N], s1[N], s2[N];

    template <typename S>
    SectionLanes (const S* left, const S* right) noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            b0[k] = pair (left[k].b0, right[k].b0), b1[k] = pair (left[k].b1, right[k].b1);
            b2[k] = pair (left[k].b2, right[k].b2), a1[k] = pair (left[k].a1, right[k].a1);
            a2[k] = pair (left[k].a2, right[k].a2);
            s1[k] = pair (left[k].s1, right[k].s1), s2[k] = pair (left[k].s2, right[k].s2);
        }
    }

    Double2 run (Double2 x) noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            const Double2 y = b0[k] * x + s1[k];
            s1[k] = b1[k] * x - a1[k] * y + s2[k];
            s2[k] = b2[k] * x - a2[k] * y;
            x = y;
        }
        return x;
    }

    template <typename S>
    void save (S* left, S* right) const noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            left[k].s1 = s1[k][0], right[k].s1 = s1[k][1];
            left[k].s2 = s2[k][0], right[k].s2 = s2[k][1];
        }
    }
};
} // namespace nimbrel::lanes
