#pragma once

#include "dsp/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nimbrel::dsp
{
inline double onePole (double seconds, double sampleRate) noexcept
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

// One step of a peak follower: k env + (1 - k) e with k = rise where e > env, else fall, per lane.
// Both candidates are worked out and a mask picks one, so neither the compare nor a mispredicted
// branch sits on the chain from one step to the next (the same operations and result as picking k).
inline lanes::Double2 followPeak (lanes::Double2 env, lanes::Double2 e, double rise, double fall) noexcept
{
    const lanes::Double2 up = rise * env + (1.0 - rise) * e;
    const lanes::Double2 down = fall * env + (1.0 - fall) * e;
    return lanes::select (e > env, up, down);
}

inline double followPeak (double env, double e, double rise, double fall) noexcept
{
    return followPeak (lanes::splat (env), lanes::splat (e), rise, fall)[0];
}

// Gain law of the input and output gain controls: 66x - 60 dB, silence at or below 0.001.
// The threshold is compared in single precision, the control's own type, so that a control
// set to 0.001 is silent (0.001f lies just above the double 0.001).
inline double gainFromControl (float x) noexcept
{
    return x <= 0.001f ? 0.0 : std::pow (10.0, (66.0 * (double) x - 60.0) / 20.0);
}

// A peak limiter: a peak envelope pulls a smoothed gain toward ceiling / envelope. It bends
// peaks back toward the ceiling; it is not a hard clip. Each of the four movements has its own
// one-pole time constant.
struct PeakLimiter
{
    double ceiling = 1.0;
    double envelope = 0.0, envRise = 0.0, envFall = 0.0;
    double gain = 1.0, gainFall = 0.0, gainRise = 0.0;

    void prepare (double sampleRate, double ceilingIn, double envRiseSeconds, double envFallSeconds,
                  double gainFallSeconds, double gainRiseSeconds) noexcept
    {
        ceiling = ceilingIn;
        envRise = onePole (envRiseSeconds, sampleRate);
        envFall = onePole (envFallSeconds, sampleRate);
        gainFall = onePole (gainFallSeconds, sampleRate);
        gainRise = onePole (gainRiseSeconds, sampleRate);
        reset();
    }

    void reset() noexcept
    {
        envelope = 0.0;
        gain = 1.0;
    }

    // Returns the gain for a sample pair whose larger magnitude is peak.
    double next (double peak) noexcept
    {
        envelope = followPeak (envelope, peak, envRise, envFall);
        const double t = envelope > ceiling ? ceiling / envelope : 1.0;
        const double kg = gain > t ? gainFall : gainRise;
        gain = kg * gain + (1.0 - kg) * t;
        return gain;
    }

    // next (0) n times. A limiter at rest (no envelope, unit gain) stays exactly at rest on
    // silence: kg + (1 - kg) is exactly 1 for kg >= 0.5, so those steps are skipped.
    void idle (int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            if (envelope == 0.0 && gain == 1.0 && gainRise >= 0.5)
                return;
            next (0.0);
        }
    }
};

// Output safety limiter. Its envelope and gain follow a rising peak on the very sample it
// arrives, so no output sample exceeds the ceiling and nothing is delayed; both let go over
// 50 ms. (A 1 ms attack let a step to 4x full scale through at 3.9 and settled sines at 1.05.)
struct SafetyLimiter
{
    double ceiling = 1.0;
    double envelope = 0.0, envFall = 0.0;
    double gain = 1.0, gainRise = 0.0;

    void prepare (double sampleRate) noexcept
    {
        envFall = onePole (0.05, sampleRate);
        gainRise = onePole (0.05, sampleRate);
        reset();
    }

    void reset() noexcept
    {
        envelope = 0.0;
        gain = 1.0;
    }

    // The gain for a sample pair whose larger magnitude is peak; gain x peak <= ceiling.
    double next (double peak) noexcept
    {
        envelope = peak > envelope ? peak : envFall * envelope + (1.0 - envFall) * peak;
        const double t = envelope > ceiling ? ceiling / envelope : 1.0;
        gain = gain > t ? t : gainRise * gain + (1.0 - gainRise) * t;
        return gain;
    }
};

// Output limiter with look-ahead, for a signal that is played `lookahead` samples after it is
// known: the engine's output runs that far behind its wet and dry signals as they enter the
// ducker's delay (the latency the plug-in reports). `nextGain` takes the peak the output will have
// `lookahead` samples later (an estimate) and returns the gain for the sample played now. The
// gain glides down over (lookahead - early) samples so that it has reached ceiling / peak `early`
// samples before the estimated peak, holds it `late` samples after, and comes back over 50 ms: a
// peak that lands a little off its estimate is still covered, and the gain never steps. Where no
// estimate within reach exceeds the ceiling the gain is exactly 1.
class LookaheadLimiter
{
public:
    void prepare (double sampleRate, int lookaheadSamples, double ceilingIn) noexcept
    {
        ceiling = ceilingIn;
        lookahead = std::max (1, lookaheadSamples);
        early = std::min (lookahead - 1, (int) std::lround (0.001 * sampleRate));
        late = (int) std::lround (0.001 * sampleRate);
        boxLength = std::max (1, lookahead - early);
        release = onePole (0.05, sampleRate);
        window = lookahead + late + 1;
        int size = 1;
        while (size < window + 1)
            size *= 2;
        mask = size - 1;
        holdIndex.assign ((size_t) size, 0);
        holdValue.assign ((size_t) size, 1.0);
        box.assign ((size_t) boxLength, 1.0);
        reset();
    }

    void reset() noexcept
    {
        now = 0;
        head = tail = 0;
        released = 1.0;
        std::fill (box.begin(), box.end(), 1.0);
        boxPos = 0;
        boxSum = (double) boxLength;
        boxBelow = 0;
    }

    int getLookahead() const noexcept { return lookahead; }

    double nextGain (double peakAhead) noexcept
    {
        // The gain each sample needs, kept as a running minimum over the window
        // [t - late, t + lookahead] around the sample t played now (only values below 1).
        const double need = peakAhead > ceiling ? ceiling / peakAhead : 1.0;
        ++now;
        if (need < 1.0)
        {
            while (tail != head && holdValue[(size_t) ((tail - 1) & mask)] >= need)
                --tail;
            holdIndex[(size_t) (tail & mask)] = now;
            holdValue[(size_t) (tail & mask)] = need;
            ++tail;
        }
        while (tail != head && holdIndex[(size_t) (head & mask)] <= now - window)
            ++head;
        const double held = tail != head ? holdValue[(size_t) (head & mask)] : 1.0;

        // Down at once to what the window needs, back up over 50 ms (snapping home at 1e-9).
        released = held < released ? held : held - (held - released) * release;
        if (released > 1.0 - 1e-9)
            released = 1.0;

        // A moving average over boxLength samples turns each step down into a ramp that ends
        // by the time the sample that needs it is played.
        const double old = box[(size_t) boxPos];
        box[(size_t) boxPos] = released;
        boxPos = boxPos + 1 == boxLength ? 0 : boxPos + 1;
        boxBelow += (released < 1.0 ? 1 : 0) - (old < 1.0 ? 1 : 0);
        if (boxBelow == 0)
        {
            boxSum = (double) boxLength;
            return 1.0;
        }
        boxSum += released - old;
        // Far over the ceiling the running sum's rounding would outweigh the gains it sums: add
        // them up afresh (only ever at gains below 1e-6, 120 dB over).
        if (boxSum < 1e-6 * (double) boxLength)
        {
            boxSum = 0.0;
            for (const double v : box)
                boxSum += v;
        }
        return std::min (1.0, boxSum / (double) boxLength);
    }

private:
    double ceiling = 1.0;
    int lookahead = 1, early = 0, late = 0, boxLength = 1, window = 2;
    double release = 0.0;
    long long now = 0;
    int mask = 1;
    long long head = 0, tail = 0;
    std::vector<long long> holdIndex;
    std::vector<double> holdValue;
    double released = 1.0;
    std::vector<double> box;
    int boxPos = 0;
    double boxSum = 0.0;
    int boxBelow = 0;
};

// Guards the shimmer loop when the shimmer sits before the reverb: the injected signal is
// pulled toward a peak of 0.5 (10/200 ms envelope, 30/400 ms gain).
struct FeedbackLimiter : PeakLimiter
{
    void prepare (double sampleRate) noexcept { PeakLimiter::prepare (sampleRate, 0.5, 0.01, 0.2, 0.03, 0.4); }
};
} // namespace nimbrel::dsp
