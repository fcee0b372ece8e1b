/*
 * Turns a stereo block into spring reverb at a lower internal rate. The input is saturated in
 * place, lowpassed and thinned to about 24 kHz. It then feeds one CoilLine per channel and, beside
 * them, two allpass banks that give a dispersed attack; the mix is equalised, soft-limited and
 * interpolated back over the input. prepare has to run first, as it sizes the buffers that process
 * cuts its sub-blocks to. The first sub-block after a reset takes its controls at once; later ones
 * earn time credit for workStep, which redesigns piece by piece, and finished designs ramp in over
 * a sub-block.
 */
#include "reverbs/spring/SpringUnit.h"

#include "dsp/CpuClones.h"
#include "dsp/LaneMath.h"
#include "dsp/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel::coil
{
namespace
{
constexpr double kPi = 3.141592653589793;

// Second-order lowpass by the bilinear transform, with unity gain at 0 Hz. qDivisor is twice the
// Q, so 1.5 means a Q of 0.75. Only coefficients are written; the state in z1 and z2 stays as it
// was.
void lowpass (Unit::Biquad& b, double fc, double rate, double qDivisor) noexcept
{
    const double w0 = 2.0 * kPi * fc / rate, c = std::cos (w0), alpha = std::sin (w0) / qDivisor;
    b.b0 = b.b2 = (1.0 - c) / 2.0 / (1.0 + alpha);
    b.b1 = (1.0 - c) / (1.0 + alpha);
    b.a1 = -2.0 * c / (1.0 + alpha);
    b.a2 = (1.0 - alpha) / (1.0 + alpha);
}

// A left and a right section with the same step, run side by side in two double lanes: each
// lane rounds as the section's own process() does.
using nimbrel::lanes::Double2;
struct SectionPair
{
    Double2 b0, b1, b2, a1, a2, z1, z2;

    template <typename S>
    __attribute__ ((always_inline)) void load (const S& l, const S& r) noexcept
    {
        b0 = Double2 { l.b0, r.b0 };
        b1 = Double2 { l.b1, r.b1 };
        b2 = Double2 { l.b2, r.b2 };
        a1 = Double2 { l.a1, r.a1 };
        a2 = Double2 { l.a2, r.a2 };
        z1 = Double2 { l.z1, r.z1 };
        z2 = Double2 { l.z2, r.z2 };
    }
    // Hands back the state alone. A caller that changes coefficients in the lanes, as process does
    // for the tone shelf's ramp, has to copy those back itself.
    template <typename S>
    __attribute__ ((always_inline)) void store (S& l, S& r) const noexcept
    {
        l.z1 = z1[0];
        r.z1 = z1[1];
        l.z2 = z2[0];
        r.z2 = z2[1];
    }
    // Transposed direct form II. The order matters: z1 takes the old z2 before z2 is overwritten.
    __attribute__ ((always_inline)) Double2 process (Double2 x) noexcept
    {
        const Double2 y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Both channels' Chebyshev filters, as Cheby1::process does each.
template <int N>
struct ChebyPair
{
    SectionPair sections[N];
    Double2 gain;

    // Works on copies, so the filters passed in stay at their old state until store is called
    // after the loop.
    __attribute__ ((always_inline)) ChebyPair (const torsion::Cheby1<N>& l, const torsion::Cheby1<N>& r) noexcept
    {
        for (int k = 0; k < N; ++k)
            sections[k].load (l.sections[k], r.sections[k]);
        gain = Double2 { l.gain, r.gain };
    }
    __attribute__ ((always_inline)) void store (torsion::Cheby1<N>& l, torsion::Cheby1<N>& r) const noexcept
    {
        for (int k = 0; k < N; ++k)
            sections[k].store (l.sections[k], r.sections[k]);
    }
    __attribute__ ((always_inline)) Double2 process (Double2 x) noexcept
    {
        for (auto& s : sections)
            x = s.process (x);
        // The gain belongs to the whole cascade and is applied once, after the last section.
        return x * gain;
    }
};
} // namespace

namespace
{
using torsion::Lanes8;
// Integer lanes as wide as the float lanes, so that a cast between the two reinterprets the bits
// and a comparison's result can select floats.
typedef int32_t Int8 __attribute__ ((vector_size (32)));

// tanhf on eight lanes, each lane taking the steps the C library's scalar code takes for it
// (fdlibm's tanhf over its expm1f, whose argument here is -2|x| below |x| = 1 and 2|x| from
// there to 22), so every lane rounds as the library does.
__attribute__ ((always_inline)) inline void tanhfLanes (Lanes8& v) noexcept
{
    const Lanes8 x = v;
    // With the sign bit cleared, the bits of floats order as integers just as the magnitudes do.
    // The range tests below therefore compare bit patterns: 0x3f800000 is 1.0f, and infinities and
    // NaNs come out above 0x7f7fffff.
    const Int8 jx = (Int8) (x), ix = jx & 0x7fffffff;
    const Lanes8 ax = (Lanes8) (ix);
    const Int8 large = ix >= 0x3f800000;
    // For x = 0.5 this gives a = -1, for x = 2 it gives a = 4. The sign of x is left out here and
    // put back at the end.
    const Lanes8 a = large ? ax + ax : ax * -2.0f;

    // expm1f (a): a in (-2, 0) or [2, 44).
    const Int8 ha = (Int8) (a) & 0x7fffffff;
    const Int8 negative = (Int8) (a) < 0;
    const Int8 zeroK = ha <= 0x3eb17218;                           // |a| <= ln2 / 2 (or below 2^-25)
    const Int8 oneK = (ha > 0x3eb17218) & (ha < 0x3f851592);      // ln2 / 2 < |a| < 1.5 ln2
    const Lanes8 half = negative ? Lanes8 {} - 0.5f : Lanes8 {} + 0.5f;
    // The conversion truncates towards zero, so adding half with the sign of a rounds to the
    // nearest integer: a = 4 gives 5.77 + 0.5 = 6.27, so k = 6.
    const Int8 roundedK = __builtin_convertvector (1.4426950216e+00f * a + half, Int8);
    const Int8 k = zeroK ? Int8 {} : (oneK ? (negative ? Int8 {} - 1 : Int8 {} + 1) : roundedK);
    const Lanes8 kf = __builtin_convertvector (k, Lanes8);
    // ln 2 in two parts. The low bits of ln2Hi are zero, so k * ln2Hi is exact for the values of k
    // met here, and ln2Lo brings in the remainder.
    const Lanes8 ln2Hi = (Lanes8) (Int8 {} + 0x3f317180), ln2Lo = (Lanes8) (Int8 {} + 0x3717f7d1);
    const Lanes8 hi = oneK ? (negative ? a + ln2Hi : a - ln2Hi) : a - kf * ln2Hi;
    const Lanes8 lo = oneK ? (negative ? -ln2Lo : ln2Lo) : kf * ln2Lo;
    const Lanes8 xr = zeroK ? a : hi - lo;
    // What rounding lost in hi - lo. It is carried into ek, without which the last bits would
    // differ from the library's.
    const Lanes8 c = (hi - xr) - lo;

    const Lanes8 hfx = 0.5f * xr;
    const Lanes8 hxs = xr * hfx;
    const Lanes8 q1 = (Lanes8) (Int8 {} + (int32_t) 0xbd088889), q2 = (Lanes8) (Int8 {} + 0x3ad00d01);
    const Lanes8 q3 = (Lanes8) (Int8 {} + (int32_t) 0xb8a670cd), q4 = (Lanes8) (Int8 {} + 0x36867e54);
    const Lanes8 q5 = (Lanes8) (Int8 {} + (int32_t) 0xb457edbb);
    // Horner's order is part of the result: regrouping the terms would round differently from the
    // scalar code.
    const Lanes8 r1 = 1.0f + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    const Lanes8 t = 3.0f - r1 * hfx;
    const Lanes8 e = hxs * ((r1 - t) / (6.0f - xr * t));

    // From here every case is worked out for all lanes, and the selection at em1 picks one for
    // each lane.
    const Lanes8 atZero = xr - (xr * e - hxs);
    const Lanes8 ek = (xr * (e - c) - c) - hxs;
    const Lanes8 atMinusOne = 0.5f * (xr - ek) - 0.5f;
    const Lanes8 atOne = xr < -0.25f ? -2.0f * (ek - (xr + 0.5f)) : 1.0f + 2.0f * (xr - ek);
    // Added to a float's bits, this raises its exponent by k, which multiplies it by 2^k: for k =
    // 6, by 64.
    const Int8 shiftK = k << 23;
    // k <= -2 or k > 56: exp (a) - 1 from exp (a) as 1 - (e - x) scaled.
    const Lanes8 atFar = (Lanes8) ((Int8) (1.0f - (ek - xr)) + shiftK) - 1.0f;
    // 2 <= k < 23: t = 1 - 2^-k.
    const Int8 kNear = k < 0 ? Int8 {} : (k > 22 ? Int8 {} + 22 : k);
    // With k = 2 the bits are 0x3f800000 - 0x400000 = 0x3f400000, which is 0.75 = 1 - 2^-2. The
    // clamp in kNear keeps the shift count valid in lanes that take another case.
    const Lanes8 tNear = (Lanes8) (0x3f800000 - ((Int8 {} + 0x1000000) >> kNear));
    const Lanes8 atNear = (Lanes8) ((Int8) (tNear - (ek - xr)) + shiftK);
    // 23 <= k <= 56: t = 2^-k.
    const Int8 kMid = k < 23 ? Int8 {} + 23 : (k > 56 ? Int8 {} + 56 : k);
    // Builds 2^-k straight from its exponent field, again from a clamped k so that the other lanes
    // hold a valid float.
    const Lanes8 tMid = (Lanes8) ((0x7f - kMid) << 23);
    const Lanes8 atMid = (Lanes8) ((Int8) ((xr - (ek + tMid)) + 1.0f) + shiftK);
    // The first test that holds wins. Below 2^-25 the argument is its own expm1, so that test has
    // to come before k == 0, which would hold as well.
    const Lanes8 em1 = ha < 0x33000000 ? a
                       : k == 0      ? atZero
                       : k == -1     ? atMinusOne
                       : k == 1      ? atOne
                       : (k <= -2) | (k > 56) ? atFar
                       : k < 23      ? atNear
                                     : atMid;

    // Both forms are tanh |x|, written to suit the sign of a. For x = 0.5, em1 = exp (-1) - 1 =
    // -0.632 and zSmall = 0.632 / 1.368 = 0.462.
    const Lanes8 zLarge = 1.0f - 2.0f / (em1 + 2.0f);
    const Lanes8 zSmall = -em1 / (em1 + 2.0f);
    // From |x| = 22 on the result rounds to 1, and em1 is ignored.
    const Lanes8 z = ix > 0x41afffff ? 1.0f - (Lanes8) (Int8 {} + 0x0da24260) : (large ? zLarge : zSmall);
    const Lanes8 signed_ = jx < 0 ? -z : z;
    const Lanes8 inverse = 1.0f / x;
    // The special cases override the rest: an infinity gives 0 + 1 or 0 - 1, a NaN stays a NaN, a
    // zero keeps its sign, and below 2^-55 the curve is x itself to float precision.
    v = ix > 0x7f7fffff ? (jx < 0 ? inverse - 1.0f : inverse + 1.0f)
           : ix == 0       ? x
           : ix < 0x24000000 ? x * (1.0f + x)
                             : signed_;
}
} // namespace

// (float) (2 tanh (y / 2)) on both lanes, as (float) (2.0 * std::tanh (0.5 * y)) gives it. The
// curve here is within 1e-15 of tanh (relative; measured), the library's within two units of
// the last place: both round to the same float unless the curve lies within 1e-13 of a rounding
// edge between two floats, and there (about one sample in 10^5) the library is asked.
__attribute__ ((always_inline)) inline void outputCurve (Double2 y, float& l, float& r) noexcept
{
    using nimbrel::lanes::Int2;
    const Double2 a = 0.5 * y;
    // Clearing the sign bit gives |a|; the sign returns when curve is formed.
    const Double2 m = (Double2) ((Int2) a & INT64_MAX);
    // expm1 (z), z = -2 |a|: its Taylor series to z^13 where |z| < 0.34 (the usual case; in
    // Estrin's order, four multiply-adds deep), exp (z) - 1 beyond (there exp (z) <= 0.71, so the
    // subtraction loses at most two bits).
    const Double2 z = -2.0 * m;
    const Double2 z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const Double2 series
        = z
          * (((1.0 + z * 0.5) + z2 * (1.0 / 6.0 + z * (1.0 / 24.0)))
             + z4 * ((1.0 / 120.0 + z * (1.0 / 720.0)) + z2 * (1.0 / 5040.0 + z * (1.0 / 40320.0)))
             + z8
                   * ((1.0 / 362880.0 + z * (1.0 / 3628800.0)) + z2 * (1.0 / 39916800.0 + z * (1.0 / 479001600.0))
                      + z4 * (1.0 / 6227020800.0)));
    Double2 u = series;
    // exp is worked out only if a lane needs it, but the choice is still made lane by lane, so a
    // sample's result does not depend on the one beside it. Written as a negated test, it also
    // sends a NaN this way.
    if (! (m[0] < 0.17 && m[1] < 0.17))
        u = m < 0.17 ? series : nimbrel::lanes::exp (z) - 1.0;
    // With u = exp (-2m) - 1 this is tanh (m), as in zSmall above.
    const Double2 t = -u / (u + 2.0);
    const Double2 curve = 2.0 * (a < 0.0 ? -t : t);
    // The float nearest the curve and its neighbours (the float magnitudes' bits +-1), and the
    // rounding edges halfway to them.
    typedef float Float2 __attribute__ ((vector_size (8)));
    typedef int32_t Int2f __attribute__ ((vector_size (8)));
    const Double2 v = (Double2) ((Int2) curve & INT64_MAX);
    const Float2 f = __builtin_convertvector (v, Float2);
    const Int2f bits = (Int2f) f;
    const Double2 near = __builtin_convertvector (f, Double2);
    // Both neighbours are needed because floats are not evenly spaced across a power of two: at
    // 1.0 the lower rounding edge is 1 - 2^-25, the upper one 1 + 2^-24.
    const Double2 below = __builtin_convertvector ((Float2) (bits - 1), Double2);
    const Double2 above = __builtin_convertvector ((Float2) (bits + 1), Double2);
    const Double2 margin = 1e-13 * v;
    // A lane passes only if it is clear of both edges by the margin. Zero is ruled out because its
    // bits less one are no neighbouring float; a NaN fails the comparisons. Either goes to the
    // library.
    const Int2 safe = (v - (near + below) / 2.0 > margin) & ((near + above) / 2.0 - v > margin)
                      & __builtin_convertvector (bits != 0, Int2);
    l = curve[0] < 0.0 ? -f[0] : f[0];
    r = curve[1] < 0.0 ? -f[1] : f[1];
    if (! safe[0])
        l = (float) (2.0 * std::tanh (0.5 * y[0]));
    if (! safe[1])
        r = (float) (2.0 * std::tanh (0.5 * y[1]));
}

NIMBREL_CLONES void shapeOutput (const double* y, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 2 <= n; i += 2)
        outputCurve (Double2 { y[i], y[i + 1] }, out[i], out[i + 1]);
    // An odd last sample runs beside a zero, whose result is dropped.
    if (i < n)
    {
        float unused;
        outputCurve (Double2 { y[i], 0.0 }, out[i], unused);
    }
}

// Replaces x by 1.6 tanh (x / 1.6): quiet samples pass nearly unchanged, the output stays within
// 1.6 either way, and 1.6 itself becomes about 1.22.
NIMBREL_CLONES void saturateInput (float* x, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Lanes8 v;
        torsion::loadLanes (v, x + i);
        v /= 1.6f;
        tanhfLanes (v);
        torsion::storeLanes (x + i, 1.6f * v);
    }
    if (i < n)
    {
        // The last one to seven samples go through the same lane code from a zero-padded copy, so
        // nothing past x + n is read or written.
        alignas (32) float rest[8] {};
        std::copy (x + i, x + n, rest);
        Lanes8 v;
        torsion::loadLanes (v, rest);
        v /= 1.6f;
        tanhfLanes (v);
        torsion::storeLanes (rest, 1.6f * v);
        std::copy (rest, rest + (n - i), x + i);
    }
}

// Left, then right. They share only the 6000 Hz band edge; the other dispersion, tone and seed
// values set the two channels' echoes apart.
const torsion::Voicing Unit::kLineVoicings[2] {
    { 6602.0, 6000.0, 4000.0, 1.15, 0xA1A1A1A1ull },
    { 6337.0, 6000.0, 5200.0, 0.87, 0xB1B1B1B1ull },
};

void Unit::prepare (double fs, int maxBlock)
{
    hostRate = fs;
    // The whole-number ratio that brings the line rate nearest to the design: 48000 gives 2 and a
    // line rate of 24000, 44100 gives 2 and 22050, and 32000 gives 1, where no resampling is done.
    factor = (int32_t) std::max<long> (1, std::lround (fs / 24000.0));
    lineRate = fs / factor;
    // The two spare elements are what process takes off again to find its sub-block length: 512 at
    // a factor of 2 gives 258 here and sub-blocks of 512 there.
    bufferLength = std::max (maxBlock, 1) / factor + 2;

    const double deltas[4] { 90.0, 137.507764, -137.507764, 271.755960 };
    for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 4; ++q)
        {
            const double theta = r * deltas[q] * kPi / 180.0;
            // The cosine, and four places on the sine, of the angle by which modulation output r
            // turns oscillator q. Process then needs one oscillator pair per q for all four
            // outputs.
            modPhases[r][q] = r == 0 ? 1.0 : std::cos (theta);
            modPhases[r][4 + q] = r == 0 ? 0.0 : std::sin (theta);
        }
    for (auto* v : { &decimatedL, &decimatedR, &outputL, &outputR, &chirpL, &chirpR, &delayedL, &delayedR })
        v->assign ((size_t) bufferLength, 0.0f);
    modulation.assign ((size_t) bufferLength * 4, 0.0f);

    const double inputFc = std::min (0.44 * lineRate, 6000.0);
    left.prepare (lineRate, kLineVoicings[0], Ends { 29.786718, 38.080735, 2.0, 0.4 });
    // Sections 0 and 1 run in series on the left, 2 and 3 on the right. The corner is the same and
    // the Qs are about 0.54 and 1.31, which together make a fourth-order lowpass.
    lowpass (inputLp[0], inputFc, lineRate, 1.082392200292394);
    lowpass (inputLp[1], inputFc, lineRate, 2.6131259297527527);
    right.prepare (lineRate, kLineVoicings[1], Ends { 30.813282, 38.919265, 2.0, 0.4 });
    lowpass (inputLp[2], inputFc, lineRate, 1.082392200292394);
    lowpass (inputLp[3], inputFc, lineRate, 2.6131259297527527);

    attackHz = 6469.5;
    attackOmega = 2.0 * kPi * attackHz / lineRate;
    // The first figure is 96 % of the line's Nyquist frequency over attackHz: at 24 kHz, 11520 /
    // 6469.5 = 1.78, so the limit of 0.86 holds.
    attackTarget.build (std::min (0.96 * kPi / attackOmega, 0.86));
    for (auto& b : attackBanks)
        b.prepare (128);
    // Room for both banks' designs: bank k's start at 128 * k, matching the 128 sections each bank
    // is prepared for.
    attackA1.assign (256, 0.0f);
    attackA2.assign (256, 0.0f);

    // 8.6 ms: 206 samples at 24 kHz. At least 1, since process takes its index modulo this length.
    preDelayLength = (int32_t) std::max<long> (1, std::lround (0.0086 * lineRate));
    preDelayL.assign ((size_t) preDelayLength, 0.0f);
    preDelayR.assign ((size_t) preDelayLength, 0.0f);

    // Designed at the host rate but kept below half the line rate, so the same corner serves
    // before the samples are thinned out and after they are spread again.
    const double fc = std::min (0.435 * lineRate, 9600.0);
    downL.lowpass (fc, hostRate);
    upL.lowpass (fc, hostRate);
    downR.lowpass (fc, hostRate);
    upR.lowpass (fc, hostRate);

    {
        const double t = std::tan (kPi * std::min (0.45 * lineRate, 72.0) / lineRate);
        for (Biquad* b : { &highPassL, &highPassR })
        {
            *b = Biquad {};
            // A first-order highpass held in a biquad, hence b2 and a2 at zero. It is -1 and 1 in
            // balance at 0 Hz, so a constant offset is removed.
            b->b0 = 1.0 / (1.0 + t);
            b->b1 = -1.0 / (1.0 + t);
            b->a1 = (t - 1.0) / (t + 1.0);
            b->b2 = b->a2 = 0.0;
        }
        const double w0 = 2.0 * kPi * std::min (0.45 * lineRate, 620.0) / lineRate;
        // As A is below 1, this peaking section is a dip: its gain at the centre is A * A = 0.63,
        // about -4 dB at 620 Hz.
        const double A = 0.7943282347242815, alpha = std::sin (w0) / 2.4, c = std::cos (w0);
        for (Biquad* b : { &presenceL, &presenceR })
        {
            b->b0 = (1.0 + alpha * A) / (1.0 + alpha / A);
            b->b1 = b->a1 = -2.0 * c / (1.0 + alpha / A);
            b->b2 = (1.0 - alpha * A) / (1.0 + alpha / A);
            b->a2 = (1.0 - alpha / A) / (1.0 + alpha / A);
        }
        for (Biquad* b : { &lowPassL, &lowPassR })
            lowpass (*b, std::min (0.45 * lineRate, 5900.0), lineRate, 1.5);
    }

    // Both values lie outside the ranges process clamps to, so the first sub-block designs the
    // attack banks and the tone shelf whatever the controls are.
    chirpCache = -1.0;
    toneCache = 1e9;
    resetAll();
}

// Clears signal state and pending ramps but keeps the coefficients. Setting fresh makes the next
// sub-block apply its controls directly, as there is no sound to ramp from.
void Unit::resetAll() noexcept
{
    left.clear();
    right.clear();
    for (auto& b : attackBanks)
        b.clearState();
    std::fill (preDelayL.begin(), preDelayL.end(), 0.0f);
    std::fill (preDelayR.begin(), preDelayR.end(), 0.0f);
    preDelayIndex = 0;
    for (auto& b : inputLp)
        b.z1 = b.z2 = 0.0;
    downL.reset();
    downR.reset();
    upL.reset();
    upR.reset();
    for (Biquad* b : { &highPassL, &highPassR, &presenceL, &presenceR, &lowPassL, &lowPassR, &toneShelfL, &toneShelfR })
        b->z1 = b->z2 = 0.0;
    lfo.restart();
    phase = 0;
    fresh = true;
    // Drops a half-done attack redesign. chirpCache moves only when a design is complete, so
    // process sees the difference and designs afresh.
    attackStep = -1;
    attackRamp = shelfRamp = false;
    stepCredit = 0.0;
}

// Writes only to the design arrays, in the bank's own half, so a bank that is playing is untouched
// until rampTo or setCoefficients. The scale is in line samples: at 24 kHz, 727 for bank 0 and 924
// for bank 1.
void Unit::designAttack (int bank, double chirp) noexcept
{
    const double scale = (bank == 0 ? 0.0303 : 0.0385) * lineRate;
    double dc = 0.0;
    const int count = torsion::designDispersion (attackTarget, scale, chirp, attackOmega, 128, attackA1.data() + 128 * bank,
                                                 attackA2.data() + 128 * bank, dc, 0.5);
    attackCounts[bank] = std::min (count, 128);
}

// Does one step for whoever is due and returns false when there is nothing to do, which ends the
// loop in process.
bool Unit::workStep() noexcept
{
    // The lines take turns, so that both hand their designs over close together; the attack
    // banks follow.
    const bool leftBusy = left.redesigning(), rightBusy = right.redesigning();
    if (leftBusy && (! rightBusy || ! lastWasLeft))
    {
        lastWasLeft = true;
        return left.work();
    }
    if (rightBusy)
    {
        lastWasLeft = false;
        return right.work();
    }
    if (attackStep >= 0)
    {
        designAttack (attackStep, attackChirp);
        // One bank a step. Both ramps start together after the second, so the banks never play
        // designs for different chirps.
        if (++attackStep == 2)
        {
            for (int k = 0; k < 2; ++k)
                attackBanks[k].rampTo (attackA1.data() + 128 * k, attackA2.data() + 128 * k, attackCounts[k]);
            chirpCache = attackChirp;
            attackStep = -1;
            attackRamp = true;
        }
        return true;
    }
    return false;
}

NIMBREL_CLONES void Unit::process (float* L, float* R, int n, const UnitParams& prm) noexcept
{
    // Rounded down to whole multiples of factor, so that a sub-block cannot give more decimated
    // samples than the buffers hold.
    const int chunk = std::max (1, (bufferLength - 2) * factor);
    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min (chunk, n - start);
        float* inL = L + start;
        float* inR = R + start;

        const double d = std::clamp ((double) prm.decay, 0.1, 60.0);
        const double ch = std::clamp ((double) prm.chirp, 0.0, 5.0);
        const double t = std::clamp ((double) prm.tone, -1.0, 1.0);
        const double a = std::clamp ((double) prm.diffusion, 0.0, 1.5);
        const double e = std::clamp ((double) prm.echoes, 0.0, 2.0);
        const double w = std::clamp ((double) prm.wash, 0.0, 2.0);
        // Maps tone to a factor around 1, with a wider reach upwards: -1 gives 0.4, 0 gives 1 and
        // 1 gives 2.5.
        const double toneArg = 1.0 + (t > 0.0 ? 1.5 : 0.6) * t;
        if (fresh)
        {
            left.configure (d, a, ch, e, w, toneArg);
            right.configure (d, a, ch, e, w, toneArg);
        }
        else
        {
            left.follow (d, a, ch, e, w, toneArg);
            right.follow (d, a, ch, e, w, toneArg);
        }

        if (t != toneCache)
        {
            const double w0 = 2.0 * kPi * std::min (0.45 * lineRate, 3000.0) / lineRate;
            // A high shelf of -4t dB around 3 kHz: at t = 1 the top drops by 4 dB, at t = -1 it
            // rises by as much.
            const double A = std::pow (10.0, -4.0 * t / 40.0), c = std::cos (w0), sA = std::sqrt (A);
            const double alpha = (std::sin (w0) / 2.0) * std::sqrt (A + 1.0 / A + 2.0);
            const double a0 = (A + 1.0) - (A - 1.0) * c + 2.0 * sA * alpha;
            // Starts from the coefficients in use, which are written back after each sub-block, so
            // the ramp begins without a jump.
            shelfFrom = { toneShelfL.b0, toneShelfL.b1, toneShelfL.b2, toneShelfL.a1, toneShelfL.a2 };
            shelfTo = { A * ((A + 1.0) + (A - 1.0) * c + 2.0 * sA * alpha) / a0, -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0,
                        A * ((A + 1.0) + (A - 1.0) * c - 2.0 * sA * alpha) / a0, 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0,
                        ((A + 1.0) - (A - 1.0) * c - 2.0 * sA * alpha) / a0 };
            shelfRamp = ! fresh;
            if (! shelfRamp)
                for (Biquad* b : { &toneShelfL, &toneShelfR })
                {
                    b->b0 = shelfTo.b0;
                    b->b1 = shelfTo.b1;
                    b->b2 = shelfTo.b2;
                    b->a1 = shelfTo.a1;
                    b->a2 = shelfTo.a2;
                }
            toneCache = t;
        }

        // While a redesign runs, a further change waits: chirpCache then takes the chirp that was
        // designed, and the next comparison finds the difference.
        if (std::abs (ch - chirpCache) > 1e-4 && attackStep < 0)
        {
            attackChirp = ch;
            if (fresh)
            {
                for (int k = 0; k < 2; ++k)
                {
                    designAttack (k, ch);
                    attackBanks[k].setCoefficients (attackA1.data() + 128 * k, attackA2.data() + 128 * k, attackCounts[k]);
                }
                chirpCache = ch;
            }
            else
                attackStep = 0;
        }

        // Redesign steps as this sub-block's share of audio time allows; credit is not saved up
        // while there is nothing to do, so a drag never brings a burst of steps.
        stepCredit += (double) m / (kStepSeconds * hostRate);
        // Credit is tested first, so no step runs unpaid. A credit of 2.4 pays for two steps, and
        // 0.4 carries over if work remains.
        while (stepCredit >= 1.0 && workStep())
            stepCredit -= 1.0;
        if (! left.redesigning() && ! right.redesigning() && attackStep < 0)
            stepCredit = 0.0;

        attack = std::clamp (prm.attack, 0.0f, 2.0f);
        const double depth = std::clamp ((double) prm.modDepth, 0.0, 1.0);
        const double depthFrom = modDepthSamples;
        // The modulation amount is given in host samples: 10 of them at 48 kHz become 5 at a line
        // rate of 24 kHz.
        modDepthSamples = (prm.modAmount > 0.0f && depth > 0.0 && hostRate > 0.0)
                              ? prm.modAmount * depth * lineRate / hostRate
                              : 0.0;
        const bool depthRamp = ! fresh && depthFrom != modDepthSamples;
        lfo.setRate (prm.modRate, lineRate);
        // Cleared only here, after the lines, shelf, attack banks and depth have all tested it.
        fresh = false;

        // Kept so that the output stage can put its samples at the same host positions the input
        // stage took them from.
        const int startPhase = phase;
        int p = phase, nd = 0;
        {
            // The input stage in place: the sub-block's outputs overwrite it below.
            saturateInput (inL, m);
            if (inR != inL)
                saturateInput (inR, m);
            ChebyPair<5> down (downL, downR);
            for (int i = 0; i < m; ++i)
            {
                Double2 x { inL[i], inR[i] };
                if (factor >= 2)
                    x = down.process (x);
                // With a factor of 2 and m = 5, starting at phase 0 takes samples 0, 2 and 4,
                // while starting at phase 1 takes 1 and 3. The phase carries over, so the spacing
                // holds across sub-blocks.
                if (p == 0 && nd < bufferLength)
                {
                    decimatedL[(size_t) nd] = (float) x[0];
                    decimatedR[(size_t) nd] = (float) x[1];
                    ++nd;
                }
                if (++p == factor)
                    p = 0;
            }
            down.store (downL, downR);
        }
        phase = p;

        static constexpr double g[4] { 0.4, 0.3, 0.2, 0.1 };
        const bool ramping = depthRamp || shelfRamp || attackRamp || left.ramping() || right.ramping();
        // Ramps of what changed at this sub-block's start end on its last decimated sample.
        auto positionAt = [ramping, nd] (int j) { return ramping ? (double) (j + 1) / (double) nd : 1.0; };

        // First every decimated sample's inputs; then each line runs through them all in turn, so
        // that its rings stay in the cache from one tick to the next; then the outputs.
        SectionPair inputFirst, inputSecond;
        inputFirst.load (inputLp[0], inputLp[2]);
        inputSecond.load (inputLp[1], inputLp[3]);
        for (int j = 0; j < nd; ++j)
        {
            const double position = positionAt (j);
            const double depthNow = depthRamp ? depthFrom * (1.0 - position) + modDepthSamples * position : modDepthSamples;

            float* mods = modulation.data() + 4 * j;
            std::fill (mods, mods + 4, 0.0f);
            // The second test keeps the oscillators moving through the last sample of a fade to
            // zero, where depthNow itself is already 0. Without modulation they stand still.
            if (depthNow > 0.0 || (depthRamp && depthFrom > 0.0))
            {
                for (int r = 0; r < 4; ++r)
                {
                    double s = 0.0;
                    for (int q = 0; q < 4; ++q)
                        s += g[q] * (lfo.x[q] * modPhases[r][q] + lfo.y[q] * modPhases[r][4 + q]);
                    // The weights in g sum to 1, so with oscillators of unit length this runs from
                    // 0 to twice depthNow and only ever lengthens a line's delay.
                    mods[r] = (float) ((1.0 - s) * depthNow);
                }
                lfo.tick();
            }

            const Double2 filtered
                = inputSecond.process (inputFirst.process (Double2 { decimatedL[(size_t) j], decimatedR[(size_t) j] }));
            const float lIn = (float) filtered[0], rIn = (float) filtered[1];

            // Reading before writing at the same index makes the delay exactly preDelayLength
            // samples.
            const float dL = preDelayL[(size_t) preDelayIndex], dR = preDelayR[(size_t) preDelayIndex];
            preDelayL[(size_t) preDelayIndex] = lIn;
            preDelayR[(size_t) preDelayIndex] = rIn;
            preDelayIndex = (preDelayIndex + 1) % preDelayLength;

            decimatedL[(size_t) j] = lIn;
            decimatedR[(size_t) j] = rIn;
            if (attackRamp)
            {
                // Bank 0 takes the direct pair and bank 1 the delayed pair, left and right in the
                // first two lanes. A ramp needs its position for each sample, so this cannot wait
                // for the batch run below.
                float laneA[8] { lIn, rIn, 0, 0, 0, 0, 0, 0 };
                float laneB[8] { dL, dR, 0, 0, 0, 0, 0, 0 };
                torsion::AllpassBank* const bankList[2] { &attackBanks[0], &attackBanks[1] };
                float* const laneList[2] { laneA, laneB };
                const float at = (float) position;
                torsion::AllpassBank::processSideBySide (bankList, laneList, 2, &at);
                chirpL[(size_t) j] = laneA[0];
                chirpR[(size_t) j] = laneA[1];
                delayedL[(size_t) j] = laneB[0];
                delayedR[(size_t) j] = laneB[1];
            }
            else
            {
                chirpL[(size_t) j] = lIn;
                chirpR[(size_t) j] = rIn;
                delayedL[(size_t) j] = dL;
                delayedR[(size_t) j] = dR;
            }
        }
        inputFirst.store (inputLp[0], inputLp[2]);
        inputSecond.store (inputLp[1], inputLp[3]);
        // Without a ramp, the attack banks run through the sub-block's samples on their own.
        if (! attackRamp)
        {
            torsion::AllpassBank::runTwoLanesTogether (attackBanks[0], chirpL.data(), chirpR.data(), attackBanks[1],
                                                       delayedL.data(), delayedR.data(), nd);
        }
        for (int j = 0; j < nd; ++j)
        {
            // The late copy, dispersed by the other bank, is subtracted, so the attack is the
            // difference of two arrivals 8.6 ms apart.
            chirpL[(size_t) j] -= 0.86f * delayedL[(size_t) j];
            chirpR[(size_t) j] -= 0.86f * delayedR[(size_t) j];
        }

        // Each sample has four modulations: the left line reads the first two and the right line,
        // from an offset of 2, the last two.
        left.run (decimatedL.data(), outputL.data(), modulation.data(), nd, ramping);
        right.run (decimatedR.data(), outputR.data(), modulation.data() + 2, nd, ramping);

        SectionPair highPass, presence, lowPass, toneShelf;
        highPass.load (highPassL, highPassR);
        presence.load (presenceL, presenceR);
        lowPass.load (lowPassL, lowPassR);
        toneShelf.load (toneShelfL, toneShelfR);
        for (int j = 0; j < nd; ++j)
        {
            if (ramping && shelfRamp)
            {
                const double position = positionAt (j);
                // At position 1 this is exactly shelfTo, so the next sub-block carries on from the
                // finished design.
                toneShelf.b0 = nimbrel::lanes::splat (shelfFrom.b0 * (1.0 - position) + shelfTo.b0 * position);
                toneShelf.b1 = nimbrel::lanes::splat (shelfFrom.b1 * (1.0 - position) + shelfTo.b1 * position);
                toneShelf.b2 = nimbrel::lanes::splat (shelfFrom.b2 * (1.0 - position) + shelfTo.b2 * position);
                toneShelf.a1 = nimbrel::lanes::splat (shelfFrom.a1 * (1.0 - position) + shelfTo.a1 * position);
                toneShelf.a2 = nimbrel::lanes::splat (shelfFrom.a2 * (1.0 - position) + shelfTo.a2 * position);
            }
            const Double2 mixed { 0.28 * (outputL[(size_t) j] + attack * chirpL[(size_t) j]),
                                  0.28 * (outputR[(size_t) j] + attack * chirpR[(size_t) j]) };
            const Double2 y = toneShelf.process (lowPass.process (presence.process (highPass.process (mixed))));
            outputCurve (y, outputL[(size_t) j], outputR[(size_t) j]);
        }
        highPass.store (highPassL, highPassR);
        presence.store (presenceL, presenceR);
        lowPass.store (lowPassL, lowPassR);
        toneShelf.store (toneShelfL, toneShelfR);
        // store returned only the state; without this the ramp's end would be lost and the next
        // load would bring back the old shelf. Lane 0 serves both channels, whose coefficients are
        // equal.
        for (Biquad* b : { &toneShelfL, &toneShelfR })
        {
            b->b0 = toneShelf.b0[0];
            b->b1 = toneShelf.b1[0];
            b->b2 = toneShelf.b2[0];
            b->a1 = toneShelf.a1[0];
            b->a2 = toneShelf.a2[0];
        }

        // A very short sub-block may hold no decimated sample, such as a single host sample at
        // phase 1. The flags then stay set, and the attack and shelf ramps run in the next one.
        if (nd > 0)
        {
            attackRamp = shelfRamp = false;
            for (auto& b : attackBanks)
                b.rampCount = 0;
        }

        p = startPhase;
        int k = 0;
        ChebyPair<4> up (upL, upR);
        for (int i = 0; i < m; ++i)
        {
            Double2 v {};
            if (p == 0 && k < nd)
            {
                // The samples between are zeros, which cuts the level by factor; multiplying here
                // makes up for it before the filter smooths the gaps.
                v = Double2 { (double) outputL[(size_t) k] * factor, (double) outputR[(size_t) k] * factor };
                ++k;
            }
            if (++p == factor)
                p = 0;
            if (factor >= 2)
                v = up.process (v);
            inL[i] = (float) v[0];
            inR[i] = (float) v[1];
        }
        up.store (upL, upR);
    }
}
} // namespace nimbrel::coil
