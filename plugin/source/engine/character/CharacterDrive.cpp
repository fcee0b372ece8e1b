/*
 * Sends a chosen frequency band of a stereo chunk through tape or tube saturation and adds the
 * remainder back afterwards. process() filters each sample, leaves the part to be driven in the
 * caller's buffers and the remainder in bandRest, runs processCore() on those buffers, then sums
 * the two. prepare() has to come first, because it sizes the buffers; a chunk longer than it
 * allowed for is returned unchanged. Two mixes persist between chunks: bandMix fades from the full
 * signal to the band, and modeMix fades from tape to tube. Both snap to their targets on the first
 * chunk after a reset.
 */
#include "engine/character/CharacterDrive.h"
#include "dsp/CpuClones.h"
#include "dsp/StereoLanes.h"
#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kSqrt2 = 1.4142135623730951;
} // namespace

void CharacterDrive::prepare (double rate, int chunk)
{
    sampleRate = rate;
    maxChunk = std::max (1, chunk);
    // NaN compares unequal to everything, so the first glide step after this redesigns the filters
    // for the new sample rate.
    designedLogFreq = std::numeric_limits<double>::quiet_NaN();
    tapeDrive.prepare (rate);
    tubeDrive.prepare (rate, maxChunk);
    bandMixStep = 1.0 / std::max (1.0, 0.02 * rate);
    // The glide advances once per 16 samples, hence the 16 in the exponent: the time constant
    // stays 20 ms, and at 48 kHz each step covers about 1.65 % of the remaining distance.
    bandLogCoef = 1.0 - std::exp (-16.0 / (0.02 * rate));
    modeStep = 1.0 / std::max (1.0, 0.02 * rate);
    bandRest.assign ((size_t) maxChunk, nimbrel::lanes::Double2 {});
    tubeScratchL.assign ((size_t) maxChunk, 0.0);
    tubeScratchR.assign ((size_t) maxChunk, 0.0);
    reset();
}

void CharacterDrive::reset() noexcept
{
    tapeDrive.reset();
    tubeDrive.reset();
    bandFilters = {};
    latencyRing.fill (nimbrel::lanes::Double2 {});
    latencyIndex = 0;
    bandSnap = true;
    modeSnap = true;
}

void CharacterDrive::designFilters (double freqHz) noexcept
{
    // The cutoff is held between 20 Hz and 0.45 of the sample rate, which keeps the tangent below
    // away from its pole at half the rate.
    const double w = freqHz < 20.0 ? 20.0 * kPi : kPi * std::min (0.45 * sampleRate, freqHz);
    const double g = std::tan (w / sampleRate);
    a1 = 1.0 / (1.0 + g * (g + kSqrt2));
    a2 = g * a1;
    a3 = g * a2;
    g1 = g / (1.0 + g);
}

NIMBREL_CLONES void CharacterDrive::process (double* left, double* right, int n, const DriveSettings& s) noexcept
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

    // With no band latched the mix is at zero, so the new band can be taken at once without a
    // jump.
    if (latchedBand == 0)
    {
        latchedBand = s.band;
        latchedSlope = s.slope12;
    }

    // A request that differs from the latched band or slope aims the mix at zero. Going from
    // low-pass to high-pass therefore fades the low-pass out first, swaps at the end of the chunk
    // where the mix reaches zero, and fades the high-pass in from the next chunk.
    const double target = (s.band != 0 && s.band == latchedBand && s.slope12 == latchedSlope) ? 1.0 : 0.0;
    const double logTarget = std::log (s.freqHz);
    nimbrel::lanes::Double2* const rest = bandRest.data();

    // Both channels in the two lanes of one register, each lane rounding as the scalar code did.
    using namespace nimbrel::lanes;
    auto& fl = bandFilters[0];
    auto& fr = bandFilters[1];
    Double2 ic1a = pair (fl.stage1.ic1, fr.stage1.ic1), ic2a = pair (fl.stage1.ic2, fr.stage1.ic2);
    Double2 ic1b = pair (fl.stage2.ic1, fr.stage2.ic1), ic2b = pair (fl.stage2.ic2, fr.stage2.ic2);
    Double2 onePole = pair (fl.onePole, fr.onePole);
    const int band = latchedBand;
    const bool slope12 = latchedSlope != 0;
    // The glide and coefficients in locals: the stores to the channels could alias the
    // members, which made every sample load them again.
    double mix = bandMix, logFreq = bandLogFreq;
    // A settled mix stays where it is for the whole chunk (it steps toward its target and stops
    // there), and so does its shape.
    const bool mixSettled = mix == target;
    // Smoothstep flattens both ends of the fade: a mix of 0.25 gives 0.15625, while 0, 0.5 and 1
    // map to themselves.
    double shaped = mix * mix * (3.0 - 2.0 * mix);
    const double mixStep = bandMixStep, logCoef = bandLogCoef;
    double a1 = this->a1, a2 = this->a2, a3 = this->a3, g1 = this->g1;
    // One trapezoidal state-variable step of both band stages: returns its band-pass and
    // low-pass states.
    auto svfStep = [&a1, &a2, &a3] (Double2& ic1, Double2& ic2, Double2 in) noexcept
    {
        const Double2 v3 = in - ic2;
        const Double2 v1 = a1 * ic1 + a2 * v3;
        const Double2 v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return std::pair<Double2, Double2> { v1, v2 };
    };
    for (int i = 0; i < n; ++i)
    {
        if ((i & 15) == 0)
        {
            logFreq += (logTarget - logFreq) * logCoef;
            // Once the glide has settled the design repeats itself: skip its exp and tan.
            if (logFreq != designedLogFreq)
            {
                designFilters (std::exp (logFreq));
                designedLogFreq = logFreq;
                a1 = this->a1; a2 = this->a2; a3 = this->a3; g1 = this->g1;
            }
        }
        if (! mixSettled)
        {
            // The min and max land exactly on the target, which the equality test behind
            // mixSettled relies on.
            mix = mix < target ? std::min (target, mix + mixStep) : std::max (target, mix - mixStep);
            shaped = mix * mix * (3.0 - 2.0 * mix);
        }
        const Double2 x = pair (left[i], right[i]);

        const auto [q1, q2] = svfStep (ic1a, ic2a, x);
        const Double2 bp1 = kSqrt2 * q1;
        const Double2 lp = q2;
        const Double2 hp = x - kSqrt2 * q1 - q2;
        // The second stage filters the first one's band-pass output, which steepens both skirts.
        // All the filters run whichever band is chosen, so their states are current when the latch
        // changes.
        const Double2 bp2 = kSqrt2 * svfStep (ic1b, ic2b, bp1).first;
        const Double2 r = (x - onePole) * g1;
        const Double2 y = onePole + r;
        onePole = y + r;
        Double2 bandSignal = x;
        switch (band)
        {
            case 1: bandSignal = slope12 ? lp : y; break;
            case 2: bandSignal = slope12 ? bp2 : bp1; break;
            case 3: bandSignal = slope12 ? hp : x - y; break;
            default: break;
        }
        // At shaped 0 the drive gets all of x and the rest is zero; at 1 it gets just the band.
        // The two parts add up to x at every point of the fade.
        const Double2 driveIn = x - shaped * (x - bandSignal);
        rest[i] = x - driveIn;
        left[i] = driveIn[0];
        right[i] = driveIn[1];
    }
    bandMix = mix;
    bandLogFreq = logFreq;
    fl.stage1 = { ic1a[0], ic2a[0] };
    fr.stage1 = { ic1a[1], ic2a[1] };
    fl.stage2 = { ic1b[0], ic2b[0] };
    fr.stage2 = { ic1b[1], ic2b[1] };
    fl.onePole = onePole[0];
    fr.onePole = onePole[1];
    // The old filter is inaudible at zero mix, so this is the moment to swap. It also latches band
    // 0 after a fade to off, which lets the next chunk take the early path.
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
    // processCore() moves modeMix, so its values before and after are kept to fade the remainder
    // over the same chunk.
    const double m0 = modeMix;
    processCore (left, right, n, s);
    const double m1 = modeMix;

    const int delay = tubeDrive.getPathDelaySamples();
    // A mode at rest makes every step of the fade m0 + 0: no division per sample.
    const bool modeSteady = m1 == m0;
    const double steadyW = m0 + 0.0;
    for (int j = 0; j < n; ++j)
    {
        const double w = modeSteady ? steadyW : m0 + (j + 1) * (m1 - m0) / n;
        // The mask wraps negative indices too: index 2 with a delay of 5 gives -3 & 15 = 13. The
        // ring holds 16 samples, so the delay must stay below 16.
        const int readIndex = (latencyIndex - delay) & 15;
        latencyRing[(size_t) latencyIndex] = rest[j];
        const Double2 y = rest[j] * (1.0 - w) + latencyRing[(size_t) readIndex] * w;
        left[j] += y[0];
        right[j] += y[1];
        latencyIndex = (latencyIndex + 1) & 15;
    }
}

void CharacterDrive::processCore (double* left, double* right, int n, const DriveSettings& s) noexcept
{
    // Checked again because this method is public and the scratch buffers hold no more than
    // maxChunk samples.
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

    // The path about to fade in has not been running, so its state dates from its last use and is
    // cleared before it becomes audible.
    if (modeMix <= 0.0)
        tubeDrive.reset();
    if (modeMix >= 1.0)
        tapeDrive.reset();

    // The tape drive works in place, so the tube path needs its copy of the input before that
    // call.
    std::copy (left, left + n, tubeScratchL.begin());
    std::copy (right, right + n, tubeScratchR.begin());
    tapeDrive.setDrive (d0, d1);
    tapeDrive.process (left, right, n);
    tubeDrive.setDrive (d1);
    tubeDrive.process (tubeScratchL.data(), tubeScratchR.data(), n);

    const bool rising = modeMix < target;
    for (int i = 0; i < n; ++i)
    {
        // Stepping from the current value lets a mode change reversed halfway turn round without a
        // jump; the clamp ends the fade exactly at 0 or 1, where the single-path branches above
        // take over.
        modeMix = std::clamp (rising ? modeMix + modeStep : modeMix - modeStep, 0.0, 1.0);
        left[i] += (tubeScratchL[(size_t) i] - left[i]) * modeMix;
        right[i] += (tubeScratchR[(size_t) i] - right[i]) * modeMix;
    }
}
