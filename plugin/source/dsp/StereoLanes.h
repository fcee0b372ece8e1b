#pragma once

// dsp/: small signal-processing pieces that every other folder may use (vector lanes, lane maths,
// smoothers, ramps, limiters, delays, the chorus, the direction panner); they use nothing else of
// ours.

#include "dsp/RationalTanh.h"

#include <cstdint>

// Two doubles processed side by side, one lane per channel: stereo stages whose channels are
// independent run both at once with the same operations, so each lane rounds exactly as the
// scalar code did. Plain SSE2 on x86_64; GCC and Clang vector extensions.
namespace nimbrel::lanes
{
typedef double Double2 __attribute__ ((vector_size (16)));
typedef std::int64_t Mask2 __attribute__ ((vector_size (16)));

inline Double2 pair (double a, double b) noexcept { return Double2 { a, b }; }
inline Double2 splat (double v) noexcept { return Double2 { v, v }; }

inline Double2 select (Mask2 m, Double2 a, Double2 b) noexcept { return m ? a : b; }

inline Double2 abs (Double2 v) noexcept { return (Double2) ((Mask2) v & INT64_MAX); }

// std::min (a, b) and std::max (a, b) per lane, with the same tie and NaN rules.
inline Double2 min (Double2 a, Double2 b) noexcept { return select (b < a, b, a); }
inline Double2 max (Double2 a, Double2 b) noexcept { return select (a < b, b, a); }

// nimbrel::rationalTanh per lane.
inline Double2 rationalTanh (Double2 v) noexcept
{
    return select (v >= 9.0, splat (1.0), select (v <= -9.0, splat (-1.0), rationalTanhRatio (v)));
}
} // namespace nimbrel::lanes
