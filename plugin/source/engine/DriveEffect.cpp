#include "engine/DriveEffect.h"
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
    const int k = std::min ((int) x, 19);
    return kTrim[k] + (kTrim[k + 1] - kTrim[k]) * (x - k);
}

void DriveEffect::setCoefficients (double d) noexcept
{
    drive = d;
    gain = 1.0 + 11.0 * d * d;
    invGain = 1.0 / gain;
    trim = satTrimForAmount (d);
    toneCoef = std::exp (-kTwoPi * 20000.0 * std::pow (0.3, d) / sampleRate);
}

void DriveEffect::setDrive (double start, double end) noexcept
{
    driveStart = start;
    driveEnd = end;
    setCoefficients (start);
}

void DriveEffect::process (double* left, double* right, int n) noexcept
{
    if (left == nullptr || right == nullptr || n < 1)
        return;

    for (int block = 0; block < n; block += 32)
    {
        if (driveStart != driveEnd)
            setCoefficients (n < 2 ? driveStart : driveStart + (driveEnd - driveStart) * block / n);

        const double bend = (gain - 1.0) * 0.08 / 11.0;
        const int end = std::min (n, block + 32);

        auto shape = [&] (double x, double& tone, double& dcIn, double& dcOut) noexcept
        {
            const double u = gain * x;
            const double s = u >= 0.0 ? std::tanh (u) : std::tanh (1.15 * u) / 1.15;
            const double y = (s - bend * (1.0 - std::exp (-u * u * 0.5))) * invGain;
            tone = (1.0 - toneCoef) * y + toneCoef * tone;
            const double o = tone - dcIn + dcCoef * dcOut;
            dcIn = tone;
            dcOut = o;
            return o * trim;
        };

        for (int i = block; i < end; ++i)
        {
            left[i] = shape (left[i], toneL, dcInL, dcOutL);
            right[i] = shape (right[i], toneR, dcInR, dcOutR);
        }
    }
}
