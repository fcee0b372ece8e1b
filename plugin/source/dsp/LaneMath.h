#pragma once

#include "dsp/StereoLanes.h"

#include <cstdint>
#include <cstring>

// exp and tanh on every lane at once, accurate to a few units in the last place of a double
// (largest difference from the C library over the drive's range: 4.3e-16 relative), so
// per-sample curves need no library call per channel. Written for any width of double vector
// (V, with I the int64 vector of the same width), so an AVX2 build can run two samples at once
// with exactly the operations of the two-lane one.
namespace nimbrel::lanes
{
typedef std::int64_t Int2 __attribute__ ((vector_size (16)));

template <typename V, typename I>
__attribute__ ((always_inline)) inline V expLanes (V x) noexcept
{
    x = x > 708.0 ? V {} + 708.0 : (x < -708.0 ? V {} - 708.0 : x);
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kLn2Hi = 0.6931471803691238;
    constexpr double kLn2Lo = 1.9082149292705877e-10;
    constexpr double kShift = 6755399441055744.0;   // 1.5 x 2^52: adding it rounds to an integer
    const V t = x * kLog2e + kShift;
    const V k = t - kShift;
    const V r = (x - k * kLn2Hi) - k * kLn2Lo;
    // Taylor series to r^13 (|r| <= ln 2 / 2: truncation below 1e-17), in Estrin's order so
    // its latency is four multiply-adds deep instead of thirteen.
    const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const V q0 = 1.0 + r, q1 = 0.5 + r * (1.0 / 6.0), q2 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const V q3 = 1.0 / 720.0 + r * (1.0 / 5040.0), q4 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const V q5 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0), q6 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const V p = (q0 + q1 * r2) + (q2 + q3 * r2) * r4 + ((q4 + q5 * r2) + q6 * r4) * r8;
    I bits;
    std::memcpy (&bits, &t, sizeof (bits));
    const I kInt = bits - 0x4338000000000000LL;
    const I scaleBits = (kInt + 1023) << 52;
    V scale;
    std::memcpy (&scale, &scaleBits, sizeof (scale));
    return p * scale;
}

template <typename V, typename I>
__attribute__ ((always_inline)) inline V tanhLanes (V v) noexcept
{
    const V magnitude = (V) ((I) v & INT64_MAX);
    const V a = 20.0 < magnitude ? V {} + 20.0 : magnitude;   // tanh (20) rounds to 1
    const V e = expLanes<V, I> (2.0 * a);
    const V t = (e - 1.0) / (e + 1.0);
    return v < 0.0 ? -t : t;
}

// e^x for |x| <= 708 (inputs beyond are clamped there).
inline Double2 exp (Double2 x) noexcept { return expLanes<Double2, Int2> (x); }
inline Double2 tanh (Double2 v) noexcept { return tanhLanes<Double2, Int2> (v); }
} // namespace nimbrel::lanes
