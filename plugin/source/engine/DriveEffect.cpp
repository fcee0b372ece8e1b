/*
 * Saturates a stereo signal in place with an asymmetric curve, then darkens it, removes DC and
 * corrects the level. setDrive() gives the ramp for the coming chunk, and process() follows it in
 * steps of 32 samples, carrying the filter state across blocks and chunks. prepare() must run
 * first, as the filter coefficients depend on the sample rate.
 */
#include "engine/DriveEffect.h"
#include "engine/CpuClones.h"
#include "engine/LaneMath.h"
#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586;

constexpr double kTrim[21] = { 1.0257, 1.0268, 1.0292, 1.0351, 1.0447, 1.058,  1.0777,
                               1.1041, 1.1389, 1.1844, 1.2417, 1.3107, 1.3948, 1.4928,
                               1.6051, 1.7318, 1.8728, 2.0277, 2.1979, 2.3796, 2.5734 };
} // namespace

void DriveEffect::prepare (double rate) noexcept
{
    sampleRate = rate;
    dcCoef = std::exp (-kTwoPi * 30.0 / rate);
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
    // The cap at 19 keeps k + 1 inside the table when d is 1. For d = 0.33, x is 6.6 and the
    // result lies 0.6 of the way from entry 6 to entry 7.
    const int k = std::min ((int) x, 19);
    return kTrim[k] + (kTrim[k + 1] - kTrim[k]) * (x - k);
}

void DriveEffect::setCoefficients (double d) noexcept
{
    drive = d;
    gain = 1.0 + 11.0 * d * d;
    invGain = 1.0 / gain;
    trim = satTrimForAmount (d);
    // The low-pass cutoff falls from 20 kHz at no drive to 6 kHz at full drive.
    toneCoef = std::exp (-kTwoPi * 20000.0 * std::pow (0.3, d) / sampleRate);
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
        // With n = 128 and a ramp from 0 to 1 the blocks use 0, 0.25, 0.5 and 0.75; the end value
        // itself is left to the next chunk's start.
        if (driveStart != driveEnd)
            setCoefficients (n < 2 ? driveStart : driveStart + (driveEnd - driveStart) * block / n);

        const double bend = (gain - 1.0) * 0.08 / 11.0;
        const int end = std::min (n, block + 32);

        // Both channels in the lanes of one register; the curve's exp and tanh come from
        // LaneMath (within 4e-16 of the library's) instead of four library calls per sample.
        using namespace nimbrel::lanes;
        Double2 tone = pair (toneL, toneR), dcIn = pair (dcInL, dcInR), dcOut = pair (dcOutL, dcOutR);
        for (int i = block; i < end; ++i)
        {
            const Double2 u = gain * pair (left[i], right[i]);
            const Mask2 positive = u >= 0.0;
            const Double2 t = nimbrel::lanes::tanh (select (positive, u, 1.15 * u));
            // Dividing by 1.15 restores the slope at zero, so the halves join smoothly while the
            // negative one levels off near -0.87.
            const Double2 s = select (positive, t, t / 1.15);
            const Double2 y = (s - bend * (1.0 - nimbrel::lanes::exp (-u * u * 0.5))) * invGain;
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
