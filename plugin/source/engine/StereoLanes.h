#pragma once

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
    const Double2 v2 = v * v;
    const Double2 num = 0.9999999858673968
                      + v2 * (0.1339089681322983
                      + v2 * (0.0035072564685465703
                      + v2 * (2.0798869755798456e-05
                      + v2 * 1.3613403376799837e-08)));
    const Double2 den = 1.0
                      + v2 * (0.4672421697855748
                      + v2 * (0.025921516086398935
                      + v2 * (0.0003304621363884513
                      + v2 * 7.883357168135541e-07)));
    const Double2 r = v * num / den;
    return select (v >= 9.0, splat (1.0), select (v <= -9.0, splat (-1.0), r));
}
} // namespace nimbrel::lanes
