/*
 * Drives a stereo chunk in place, either whole or only in one frequency band. process() splits
 * each sample into a part to drive and a remainder, sends the first through processCore(), which
 * runs the tape drive, the tube drive or a crossfade of both, then adds the remainder back,
 * delayed to match the tube path. Band and mode changes move in 20 ms ramps, while the first chunk
 * after reset() takes its settings at once. prepare() must come first, since it sizes the scratch
 * buffers.
 */
#include "engine/CharacterDrive.h"
#include <algorithm>
#include <cmath>

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kSqrt2 = 1.4142135623730951;
} // namespace

void CharacterDrive::prepare (double rate, int chunk)
{
    sampleRate = rate;
    maxChunk = std::max (1, chunk);
    tapeDrive.prepare (rate);
    tubeDrive.prepare (rate, maxChunk);
    // At 48 kHz this is 1/960 per sample, a 20 ms fade; the lower bound of 1 keeps a step from
    // exceeding the whole fade.
    bandMixStep = 1.0 / std::max (1.0, 0.02 * rate);
    // Used once per 16 samples, hence the 16: at 48 kHz each update covers about 0.0165 of the
    // remaining distance.
    bandLogCoef = 1.0 - std::exp (-16.0 / (0.02 * rate));
    modeStep = 1.0 / std::max (1.0, 0.02 * rate);
    bandRestL.assign ((size_t) maxChunk, 0.0);
    bandRestR.assign ((size_t) maxChunk, 0.0);
    tubeScratchL.assign ((size_t) maxChunk, 0.0);
    tubeScratchR.assign ((size_t) maxChunk, 0.0);
    reset();
}

void CharacterDrive::reset() noexcept
{
    tapeDrive.reset();
    tubeDrive.reset();
    bandFilters = {};
    for (auto& ring : latencyRing)
        ring.fill (0.0);
    latencyIndex = 0;
    bandSnap = true;
    modeSnap = true;
}

void CharacterDrive::designFilters (double freqHz) noexcept
{
    // The cap at 0.45 of the sample rate keeps the tangent's argument below pi/2, where it would
    // blow up.
    const double w = freqHz < 20.0 ? 20.0 * kPi : kPi * std::min (0.45 * sampleRate, freqHz);
    const double g = std::tan (w / sampleRate);
    a1 = 1.0 / (1.0 + g * (g + kSqrt2));
    a2 = g * a1;
    a3 = g * a2;
    g1 = g / (1.0 + g);
}

void CharacterDrive::process (double* left, double* right, int n, const DriveSettings& s) noexcept
{
    if (left == nullptr || right == nullptr || n < 1 || n > maxChunk)
        return;

    if (bandSnap)
    {
        latchedBand = s.band;
        latchedSlope = s.slope12;
        bandMix = s.band != 0 ? 1.0 : 0.0;
        bandLogFreq = std::log (s.freqHz);
        bandSnap = false;
    }

    if (s.band == 0 && bandMix <= 0.0)
    {
        processCore (left, right, n, s);
        return;
    }

    // No band is latched only while bandMix is 0, so a new one can be adopted without a jump.
    if (latchedBand == 0)
    {
        latchedBand = s.band;
        latchedSlope = s.slope12;
    }

    // A changed band or slope first fades the latched filter out; the swap after the loop waits
    // for a mix of 0, and the next chunk fades the new filter in.
    const double target = (s.band != 0 && s.band == latchedBand && s.slope12 == latchedSlope) ? 1.0 : 0.0;
    const double logTarget = std::log (s.freqHz);
    double* channels[2] = { left, right };
    double* rest[2] = { bandRestL.data(), bandRestR.data() };

    for (int i = 0; i < n; ++i)
    {
        // Counted from the chunk's start, so the coefficients are fresh before its first sample
        // whatever the chunk length.
        if ((i & 15) == 0)
        {
            bandLogFreq += (logTarget - bandLogFreq) * bandLogCoef;
            designFilters (std::exp (bandLogFreq));
        }

        bandMix = bandMix < target ? std::min (target, bandMix + bandMixStep)
                                   : std::max (target, bandMix - bandMixStep);
        const double shaped = bandMix * bandMix * (3.0 - 2.0 * bandMix);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto& st = bandFilters[(size_t) ch];
            const double x = channels[ch][i];

            auto svf = [this] (SvfState& f, double in, double& q1, double& q2) noexcept
            {
                const double q3 = in - f.ic2;
                q1 = a1 * f.ic1 + a2 * q3;
                q2 = f.ic2 + a2 * f.ic1 + a3 * q3;
                f.ic1 = 2.0 * q1 - f.ic1;
                f.ic2 = 2.0 * q2 - f.ic2;
            };

            double q1, q2;
            svf (st.stage1, x, q1, q2);
            // The sqrt(2) factor gives the band-pass unity gain at its centre and makes low, band
            // and high add up to x.
            const double bp1 = kSqrt2 * q1;
            const double lp = q2;
            const double hp = x - kSqrt2 * q1 - q2;
            double p1, p2;
            svf (st.stage2, bp1, p1, p2);
            const double bp2 = kSqrt2 * p1;
            const double r = (x - st.onePole) * g1;
            const double y = st.onePole + r;
            st.onePole = y + r;

            double band = x;
            switch (latchedBand)
            {
                case 1: band = latchedSlope != 0 ? lp : y; break;
                case 2: band = latchedSlope != 0 ? bp2 : bp1; break;
                case 3: band = latchedSlope != 0 ? hp : x - y; break;
                default: break;
            }

            // At shaped 0 the whole sample is driven, at 1 only the band; what is taken out goes
            // to rest, so the two still sum to x.
            const double driveIn = x - shaped * (x - band);
            rest[ch][i] = x - driveIn;
            channels[ch][i] = driveIn;
        }
    }

    if (bandMix <= 0.0 && (s.band != latchedBand || s.slope12 != latchedSlope))
    {
        latchedBand = s.band;
        latchedSlope = s.slope12;
    }

    // Snapping the mode here rather than inside the core keeps the first chunk after a
    // preparation from fading the bypassed band between its undelayed and delayed copies.
    if (modeSnap)
    {
        modeMix = s.tube ? 1.0 : 0.0;
        modeSnap = false;
    }
    const double m0 = modeMix;
    processCore (left, right, n, s);
    const double m1 = modeMix;

    const int delay = tubeDrive.getPathDelaySamples();
    for (int j = 0; j < n; ++j)
    {
        // Follows the core's tape/tube fade in a straight line, reaching m1 on the last sample.
        const double w = m0 + (j + 1) * (m1 - m0) / n;
        // The mask wraps negative indices: slot 2 with a delay of 5 reads slot 13. The delay must
        // stay within 15.
        const int readIndex = (latencyIndex - delay) & 15;
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& ring = latencyRing[(size_t) ch];
            ring[(size_t) latencyIndex] = rest[ch][j];
            channels[ch][j] += rest[ch][j] * (1.0 - w) + ring[(size_t) readIndex] * w;
        }
        latencyIndex = (latencyIndex + 1) & 15;
    }
}

void CharacterDrive::processCore (double* left, double* right, int n, const DriveSettings& s) noexcept
{
    if (left == nullptr || right == nullptr || n < 1 || n > maxChunk)
        return;

    const double d0 = std::clamp (s.driveStart, 0.0, 1.0);
    const double d1 = std::clamp (s.driveEnd, 0.0, 1.0);
    const double target = s.tube ? 1.0 : 0.0;
    if (modeSnap)
    {
        modeMix = target;
        modeSnap = false;
    }

    if (modeMix <= 0.0 && target == 0.0)
    {
        tapeDrive.setDrive (d0, d1);
        tapeDrive.process (left, right, n);
        return;
    }
    if (modeMix >= 1.0 && target == 1.0)
    {
        tubeDrive.setDrive (d1);
        tubeDrive.process (left, right, n);
        return;
    }

    // A drive that sat idle still holds state from old audio, so it is cleared before it fades in.
    // A fade reversed halfway resets neither.
    if (modeMix <= 0.0)
        tubeDrive.reset();
    if (modeMix >= 1.0)
        tapeDrive.reset();

    // Both drives work in place, so the tube's input must be copied before the tape overwrites it.
    std::copy (left, left + n, tubeScratchL.begin());
    std::copy (right, right + n, tubeScratchR.begin());
    tapeDrive.setDrive (d0, d1);
    tapeDrive.process (left, right, n);
    tubeDrive.setDrive (d1);
    tubeDrive.process (tubeScratchL.data(), tubeScratchR.data(), n);

    const bool rising = modeMix < target;
    for (int i = 0; i < n; ++i)
    {
        modeMix = std::clamp (rising ? modeMix + modeStep : modeMix - modeStep, 0.0, 1.0);
        left[i] += (tubeScratchL[(size_t) i] - left[i]) * modeMix;
        right[i] += (tubeScratchR[(size_t) i] - right[i]) * modeMix;
    }
}
