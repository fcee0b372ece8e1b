#include "engine/InputStages.h"
#include "dsp/CpuClones.h"
#include "dsp/RingRuns.h"
#include "dsp/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nimbrel::dsp
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kInvSqrt2 = 0.70710678118654752440;
}

Biquad designHighPass (double hz, double sampleRate) noexcept
{
    Biquad q;
    if (! (hz >= 15.0) || ! (sampleRate > 0.0))
        return q;

    const double w = 2.0 * kPi * hz / sampleRate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) * kInvSqrt2;
    const double a0 = 1.0 + alpha;
    q.b0 = (1.0 + cw) / 2.0 / a0;
    q.b1 = -(1.0 + cw) / a0;
    q.b2 = q.b0;
    q.a0 = 1.0;
    q.a1 = -2.0 * cw / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}

Biquad designLowPass (double hz, double sampleRate) noexcept
{
    Biquad q;
    if (! (hz <= 19999.0) || ! (sampleRate > 0.0))
        return q;

    // Above 0.45 x rate the cookbook design turns unstable (at rates below 40 kHz the
    // control range reaches past Nyquist), so the cut-off is held below it.
    const double f = std::min (hz, 0.45 * sampleRate);
    const double w = 2.0 * kPi * f / sampleRate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) * kInvSqrt2;
    const double a0 = 1.0 + alpha;
    q.b0 = (1.0 - cw) / 2.0 / a0;
    q.b1 = (1.0 - cw) / a0;
    q.b2 = q.b0;
    q.a0 = 1.0;
    q.a1 = -2.0 * cw / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}

void TiltEq::prepare (double rate) noexcept
{
    sampleRate = rate;
    crossover = std::exp (-2.0 * kPi * 1000.0 / rate);
    lowGain = highGain = 1.0;
    gainsFor = std::numeric_limits<float>::quiet_NaN();
    reset();
}

void TiltEq::setTiltDb (float tiltDb) noexcept
{
    // The gains follow the tilt alone: its pow runs only when the tilt moves.
    if (tiltDb == gainsFor)
        return;
    gainsFor = tiltDb;
    const double t = std::clamp ((double) tiltDb, -12.0, 12.0);
    const double g = std::pow (10.0, std::abs (t) / 40.0);
    lowGain = t >= 0.0 ? 1.0 / g : g;
    highGain = t >= 0.0 ? g : 1.0 / g;
}

void WetFilterBlock::prepare (double rate) noexcept
{
    sampleRate = rate;
    hpf = Biquad {};
    lpf = Biquad {};
    hpfFor = lpfFor = std::numeric_limits<float>::quiet_NaN();
    tilt.prepare (rate);
    reset();
}

void WetFilterBlock::reset() noexcept
{
    std::fill (std::begin (filterState), std::end (filterState), 0.0);
    tilt.reset();
    hpfRan = lpfRan = std::numeric_limits<float>::quiet_NaN();
}

void WetFilterBlock::design (float hpfHz, float lpfHz) noexcept
{
    // The designs follow the two frequencies alone (prepare clears the remembered ones): their
    // sines and cosines run only when a frequency moves.
    if (! (hpfHz == hpfFor))
    {
        hpfFor = hpfHz;
        hpf = designHighPass ((double) hpfHz, sampleRate);
    }
    if (! (lpfHz == lpfFor))
    {
        lpfFor = lpfHz;
        lpf = designLowPass ((double) lpfHz, sampleRate);
    }
}

NIMBREL_CLONES void WetFilterBlock::run (double* left, double* right, int n, const Biquad& high, const Biquad& low,
                                         double lowG0, double highG0, double lowG1, double highG1) noexcept
{
    // State layout: high-pass left, high-pass right, low-pass left, low-pass right; {x1, x2, y1, y2}.
    // Both channels run side by side, one per lane, with the scalar section's operations; the
    // state stays in registers for the run.
    using nimbrel::lanes::Double2;
    const double* st = filterState;
    Double2 hp[4], lp[4];
    for (int k = 0; k < 4; ++k)
    {
        hp[k] = Double2 { st[k], st[4 + k] };
        lp[k] = Double2 { st[8 + k], st[12 + k] };
    }
    auto section = [] (const Biquad& c, Double2* z, Double2 x) noexcept
    {
        const Double2 y = c.b0 * x + c.b1 * z[0] + c.b2 * z[1] - c.a1 * z[2] - c.a2 * z[3];
        z[1] = z[0];
        z[0] = x;
        z[3] = z[2];
        z[2] = y;
        return y;
    };
    // Coefficients arrive as copies (the sample stores could alias the members), and the tilt
    // runs in the same pass, in the lanes too: one trip over the buffers instead of two.
    const double a = tilt.crossover;
    Double2 s = Double2 { tilt.stateL, tilt.stateR };
    if (lowG0 == lowG1 && highG0 == highG1)
    {
        for (int i = 0; i < n; ++i)
        {
            const Double2 x = section (low, lp, section (high, hp, Double2 { left[i], right[i] }));
            s = (1.0 - a) * x + a * s;
            const Double2 y = s * lowG0 + (x - s) * highG0;
            left[i] = y[0];
            right[i] = y[1];
        }
    }
    else
    {
        const double dLow = (lowG1 - lowG0) / (double) n, dHigh = (highG1 - highG0) / (double) n;
        for (int i = 0; i < n; ++i)
        {
            const double lowG = i + 1 == n ? lowG1 : lowG0 + dLow * (double) (i + 1);
            const double highG = i + 1 == n ? highG1 : highG0 + dHigh * (double) (i + 1);
            const Double2 x = section (low, lp, section (high, hp, Double2 { left[i], right[i] }));
            s = (1.0 - a) * x + a * s;
            const Double2 y = s * lowG + (x - s) * highG;
            left[i] = y[0];
            right[i] = y[1];
        }
    }
    for (int k = 0; k < 4; ++k)
    {
        filterState[k] = hp[k][0];
        filterState[4 + k] = hp[k][1];
        filterState[8 + k] = lp[k][0];
        filterState[12 + k] = lp[k][1];
    }
    tilt.stateL = s[0];
    tilt.stateR = s[1];
}

void WetFilterBlock::process (double* left, double* right, int n) noexcept
{
    if (n <= 0)
        return;

    // Taken at once at a chunk's start, a cut-off step rang the sections (an HPF jump from 1 kHz
    // to 20 Hz at 512-sample chunks drove the output past full scale) and a tilt step clicked.
    const bool hpfGlides = std::isfinite (hpfRan) && std::isfinite (hpfFor) && hpfRan != hpfFor;
    const bool lpfGlides = std::isfinite (lpfRan) && std::isfinite (lpfFor) && lpfRan != lpfFor;
    const bool ranBefore = std::isfinite (hpfRan);
    const double lowFrom = ranBefore ? lowGainRan : tilt.lowGain;
    const double highFrom = ranBefore ? highGainRan : tilt.highGain;

    if (! hpfGlides && ! lpfGlides)
        run (left, right, n, hpf, lpf, lowFrom, highFrom, tilt.lowGain, tilt.highGain);
    else
    {
        // Cut-offs move on a log scale, the tilt gains in a straight line, both over the chunk.
        const double hpfRatio = hpfGlides ? std::log ((double) hpfFor / (double) hpfRan) : 0.0;
        const double lpfRatio = lpfGlides ? std::log ((double) lpfFor / (double) lpfRan) : 0.0;
        for (int start = 0; start < n; start += kGlidePiece)
        {
            const int m = std::min (kGlidePiece, n - start);
            const bool last = start + m >= n;
            const double t0 = (double) start / (double) n, t1 = last ? 1.0 : (double) (start + m) / (double) n;
            const Biquad high = hpfGlides && ! last ? designHighPass ((double) hpfRan * std::exp (hpfRatio * t1), sampleRate)
                                                    : hpf;
            const Biquad low = lpfGlides && ! last ? designLowPass ((double) lpfRan * std::exp (lpfRatio * t1), sampleRate)
                                                   : lpf;
            auto gainAt = [] (double from, double to, double t) { return from + (to - from) * t; };
            run (left + start, right + start, m, high, low, gainAt (lowFrom, tilt.lowGain, t0),
                 gainAt (highFrom, tilt.highGain, t0), last ? tilt.lowGain : gainAt (lowFrom, tilt.lowGain, t1),
                 last ? tilt.highGain : gainAt (highFrom, tilt.highGain, t1));
        }
    }
    hpfRan = hpfFor;
    lpfRan = lpfFor;
    lowGainRan = tilt.lowGain;
    highGainRan = tilt.highGain;
}

void PreDelay::prepare (double rate, float predelayMs)
{
    sampleRate = rate;
    ringSize = (int) std::ceil (0.5 * rate) + 8;
    ringL.assign ((size_t) ringSize, 0.0f);
    ringR.assign ((size_t) ringSize, 0.0f);
    fadeStep = 1.0f / (float) std::max (1.0, 0.03 * rate);
    reset (predelayMs);
}

void PreDelay::reset (float predelayMs) noexcept
{
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    writePos = 0;
    currentDelay = nextDelay = delayFor (predelayMs);
    fade = 0.0f;
}

int PreDelay::delayFor (float predelayMs) const noexcept
{
    const float samples = (float) sampleRate * (0.001f * predelayMs);
    const long d = std::lround (samples);
    return (int) std::clamp<long> (d, 0, std::max (ringSize, 2) - 2);
}

NIMBREL_CLONES void PreDelay::process (double* left, double* right, int n, float predelayMs) noexcept
{
    if (ringSize < 9 || n <= 0)
        return;

    const int target = delayFor (predelayMs);
    float* rl = ringL.data();
    float* rr = ringR.data();

    if (target == 0 && currentDelay == 0 && fade <= 0.0f)
    {
        // No delay: the ring only keeps the input, taking the chunk's last ringSize samples in
        // at most two runs.
        const int first = std::max (0, n - ringSize);
        ringRuns (ringSize, (int) ((writePos + (long long) first) % ringSize), n - first, [&] (int at, int offset, int count)
        {
            for (int k = 0; k < count; ++k)
            {
                rl[at + k] = (float) left[first + offset + k];
                rr[at + k] = (float) right[first + offset + k];
            }
        });
        writePos = (int) ((writePos + (long long) n) % ringSize);
        return;
    }

    auto tap = [this] (int delay) noexcept {
        int idx = writePos - delay;
        return idx < 0 ? idx + ringSize : idx;
    };

    for (int i = 0; i < n; ++i)
    {
        rl[writePos] = (float) left[i];
        rr[writePos] = (float) right[i];

        if (fade <= 0.0f && target != currentDelay)
        {
            nextDelay = target;
            fade = 1.0f;
        }

        if (fade > 0.0f)
        {
            const float u = 1.0f - fade;
            const double o = (double) (u * u * (3.0f - 2.0f * u));
            const int a = tap (currentDelay), b = tap (nextDelay);
            left[i] = (double) rl[a] * (1.0 - o) + (double) rl[b] * o;
            right[i] = (double) rr[a] * (1.0 - o) + (double) rr[b] * o;
            fade -= fadeStep;
            if (fade <= 0.0f)
            {
                fade = 0.0f;
                currentDelay = nextDelay;
            }
        }
        else
        {
            const int a = tap (currentDelay);
            left[i] = (double) rl[a];
            right[i] = (double) rr[a];
        }

        if (++writePos >= ringSize)
            writePos = 0;
    }
}

} // namespace nimbrel::dsp
