#include "engine/character/DriveEffect.h"
// The four-lane curve and its exp and tanh are always inlined, so the 32-byte vectors never cross
// a call and GCC's note on their calling convention does not apply.
#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif
#include "dsp/CpuClones.h"
#include "dsp/LaneMath.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double kTwoPi = 6.283185307179586;

constexpr double kTrim[21] = { 1.0257, 1.0268, 1.0292, 1.0351, 1.0447, 1.058,  1.0777,
                               1.1041, 1.1389, 1.1844, 1.2417, 1.3107, 1.3948, 1.4928,
                               1.6051, 1.7318, 1.8728, 2.0277, 2.1979, 2.3796, 2.5734 };

// The saturation curve of one sample pair (V = two lanes) or two (V = four lanes).
template <typename V, typename I>
__attribute__ ((always_inline)) inline V driveCurve (V x, double gain, double bend, double invGain) noexcept
{
    const V u = gain * x;
    const I positive = u >= 0.0;
    // t / 1.0 is t exactly: one division serves both sides.
    const V s = nimbrel::lanes::tanhLanes<V, I> (positive ? u : 1.15 * u) / (positive ? V {} + 1.0 : V {} + 1.15);
    return (s - bend * (1.0 - nimbrel::lanes::expLanes<V, I> (-u * u * 0.5))) * invGain;
}

// Two samples per instruction where the processor has AVX2: the same operations lane for lane
// (GCC's AVX2 target brings no fused multiply-add), so the result does not depend on the machine.
#if defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__)
 #define NIMBREL_DRIVE_AVX2 1
typedef double Double4 __attribute__ ((vector_size (32)));
typedef std::int64_t Int4 __attribute__ ((vector_size (32)));

const bool kDriveHasAvx2 = [] { __builtin_cpu_init(); return __builtin_cpu_supports ("avx2") != 0; }();

__attribute__ ((target ("avx2"))) int driveCurveAvx2 (const double* left, const double* right, int from, int end, double gain,
                                                      double bend, double invGain, nimbrel::lanes::Double2* curved) noexcept
{
    int i = from;
    for (; i + 1 < end; i += 2)
    {
        const Double4 y = driveCurve<Double4, Int4> (Double4 { left[i], right[i], left[i + 1], right[i + 1] }, gain, bend, invGain);
        std::memcpy (curved + (i - from), &y, sizeof (y));
    }
    return i;
}

// Four samples per instruction where the processor has AVX-512F. It has fused multiply-adds:
// contraction stays off here, so every build rounds alike.
typedef double Double8 __attribute__ ((vector_size (64)));
typedef std::int64_t Int8 __attribute__ ((vector_size (64)));

const bool kDriveHasAvx512Run = [] { __builtin_cpu_init(); return __builtin_cpu_supports ("avx512f") != 0; }();
bool driveWide = kDriveHasAvx512Run;

__attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) int
    driveCurveAvx512 (const double* left, const double* right, int from, int end, double gain, double bend, double invGain,
                      nimbrel::lanes::Double2* curved) noexcept
{
    int i = from;
    for (; i + 3 < end; i += 4)
    {
        const Double8 x { left[i], right[i], left[i + 1], right[i + 1], left[i + 2], right[i + 2], left[i + 3], right[i + 3] };
        const Double8 y = driveCurve<Double8, Int8> (x, gain, bend, invGain);
        std::memcpy (curved + (i - from), &y, sizeof (y));
    }
    return i;
}
#endif
} // namespace

void DriveEffect::prepare (double rate) noexcept
{
    sampleRate = rate;
    dcCoef = std::exp (-kTwoPi * 30.0 / rate);
    toneDrive = std::numeric_limits<double>::quiet_NaN();
    reset();
}

void DriveEffect::reset() noexcept
{
    drive = driveStart = driveEnd = 0.0;
    gain = invGain = trim = 1.0;
    toneCoef = 0.0;
    toneL = toneR = 0.0;
    dcInL = dcOutL = dcInR = dcOutR = 0.0;
}

double DriveEffect::satTrimForAmount (double d) noexcept
{
    const double x = 20.0 * std::clamp (d, 0.0, 1.0);
    const int k = std::min ((int) x, 19);
    return kTrim[k] + (kTrim[k + 1] - kTrim[k]) * (x - k);
}

void DriveEffect::setCoefficients (double d) noexcept
{
    drive = d;
    gain = 1.0 + 11.0 * d * d;
    invGain = 1.0 / gain;
    trim = satTrimForAmount (d);
    // The drive holds still in all but a few blocks: its exp and pow run only when it moves.
    if (! (d == toneDrive))
    {
        toneDrive = d;
        toneFor = std::exp (-kTwoPi * 20000.0 * std::pow (0.3, d) / sampleRate);
    }
    toneCoef = toneFor;
}

void DriveEffect::setDrive (double start, double end) noexcept
{
    driveStart = start;
    driveEnd = end;
    setCoefficients (start);
}

NIMBREL_CLONES void DriveEffect::process (double* left, double* right, int n) noexcept
{
    if (left == nullptr || right == nullptr || n < 1)
        return;

    for (int block = 0; block < n; block += 32)
    {
        if (driveStart != driveEnd)
            setCoefficients (n < 2 ? driveStart : driveStart + (driveEnd - driveStart) * block / n);

        const double bend = (gain - 1.0) * 0.08 / 11.0;
        const int end = std::min (n, block + 32);

        // Both channels in the lanes of one register; the curve's exp and tanh come from
        // LaneMath (within 4.3e-16 of the library's) instead of four library calls per sample.
        // The curve depends on no earlier sample, so it runs first for the whole span.
        using namespace nimbrel::lanes;
        Double2 curved[32];
        int i = block;
#if NIMBREL_DRIVE_AVX2
        if (driveWide)
            i = driveCurveAvx512 (left, right, block, end, gain, bend, invGain, curved);
        if (kDriveHasAvx2)
            i = driveCurveAvx2 (left, right, i, end, gain, bend, invGain, curved + (i - block));
#endif
        for (; i < end; ++i)
            curved[i - block] = driveCurve<Double2, Int2> (pair (left[i], right[i]), gain, bend, invGain);
        Double2 tone = pair (toneL, toneR), dcIn = pair (dcInL, dcInR), dcOut = pair (dcOutL, dcOutR);
        for (i = block; i < end; ++i)
        {
            const Double2 y = curved[i - block];
            tone = (1.0 - toneCoef) * y + toneCoef * tone;
            const Double2 o = tone - dcIn + dcCoef * dcOut;
            dcIn = tone;
            dcOut = o;
            const Double2 out = o * trim;
            left[i] = out[0];
            right[i] = out[1];
        }
        toneL = tone[0]; toneR = tone[1];
        dcInL = dcIn[0]; dcInR = dcIn[1];
        dcOutL = dcOut[0]; dcOutR = dcOut[1];
    }
}

void DriveEffect::useWideCurves (bool wide) noexcept
{
#if NIMBREL_DRIVE_AVX2
    driveWide = wide && kDriveHasAvx512Run;
#else
    (void) wide;
#endif
}
