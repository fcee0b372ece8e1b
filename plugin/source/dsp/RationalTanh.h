#pragma once

namespace nimbrel
{
// The rational part of the tanh approximation, for doubles and for vectors of doubles (every
// lane rounds as the scalar does); callers clamp to +-1 beyond |v| >= 9.
template <typename V>
#if defined (__GNUC__)
__attribute__ ((always_inline))
#endif
inline V rationalTanhRatio (V v) noexcept
{
    const V v2 = v * v;
    const V num = 0.9999999858673968
                + v2 * (0.1339089681322983
                + v2 * (0.0035072564685465703
                + v2 * (2.0798869755798456e-05
                + v2 * 1.3613403376799837e-08)));
    const V den = 1.0
                + v2 * (0.4672421697855748
                + v2 * (0.025921516086398935
                + v2 * (0.0003304621363884513
                + v2 * 7.883357168135541e-07)));
    return v * num / den;
}

// Rational approximation of tanh used by the tape and heat curves; +-1 beyond |v| >= 9.
inline double rationalTanh (double v) noexcept
{
    if (v >= 9.0)
        return 1.0;
    if (v <= -9.0)
        return -1.0;
    return rationalTanhRatio (v);
}
} // namespace nimbrel
