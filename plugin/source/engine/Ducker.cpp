#include "engine/Ducker.h"
#include "dsp/CpuClones.h"
#include "dsp/EngineLimiters.h"
#include "dsp/RingRuns.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace nimbrel::dsp
{

int Ducker::lookaheadFor (double rate) noexcept
{
    return std::max (1, (int) std::lround (0.005 * rate));
}

void Ducker::prepare (double rate)
{
    sampleRate = rate;
    envAttack = onePole (0.0005, rate);
    envRelease = onePole (0.005, rate);
    fastAttack = onePole (0.001, rate);
    fastRelease = onePole (0.1, rate);
    slowAttack = onePole (0.21, rate);
    slowRelease = onePole (0.66, rate);
    ratio = 0.95;
    lookahead = lookaheadFor (rate);
    ringSize = lookahead + 4;
    ringL.assign ((size_t) ringSize, 0.0);
    ringR.assign ((size_t) ringSize, 0.0);
    held.assign ((size_t) lookahead, 0.0);
    reset();
}

void Ducker::reset() noexcept
{
    envelope = fast = slow = 0.0;
    lastReduction = 0.0;
    depthKnown = false;
    std::fill (ringL.begin(), ringL.end(), 0.0);
    std::fill (ringR.begin(), ringR.end(), 0.0);
    writePos = 0;
}

void Ducker::delayIdle (double* wet, std::vector<double>& ring, int n) noexcept
{
    // What the sample-by-sample ring gives: the first min(n, lookahead) outputs come from the
    // ring, each later one is this chunk's input lookahead samples back, and the ring ends up
    // holding the chunk's last inputs at the positions they were written to.
    const int size = ringSize;
    const int head = std::min (n, lookahead);
    int readPos = writePos - lookahead;
    if (readPos < 0)
        readPos += size;
    ringRuns (size, readPos, head, [&] (int at, int offset, int count)
              { std::copy (ring.begin() + at, ring.begin() + at + count, held.begin() + offset); });
    const int first = std::max (0, n - size);
    ringRuns (size, (int) ((writePos + (long long) first) % size), n - first, [&] (int at, int offset, int count)
              { std::copy (wet + first + offset, wet + first + offset + count, ring.begin() + at); });
    if (n > head)
        std::memmove (wet + head, wet, (size_t) (n - head) * sizeof (double));
    std::copy (held.begin(), held.begin() + head, wet);
}

NIMBREL_CLONES void Ducker::process (double* wetL, double* wetR, const double* dryL, const double* dryR, int n,
                      double ducking, double reverbRampEnd) noexcept
{
    if (n <= 0 || ringL.empty())
        return;

    const double r = std::clamp (reverbRampEnd, 0.0, 1.0);
    const double d = ducking * r * r * (3.0 - 2.0 * r);
    const double newDepth = d < 0.0 ? 0.0 : 36.0 * std::min (1.0, d);
    // The depth moves in a straight line over the chunk from where the last chunk left it: taken
    // once per chunk, a jump at 512-sample blocks ducked in steps of up to 18 dB within the 1 ms attack.
    const double startDepth = depthKnown ? depth : newDepth;
    const double depthStep = (newDepth - startDepth) / n;
    depth = newDepth;
    depthKnown = true;
    const bool active = std::max (startDepth, newDepth) > 1e-4;

    double* rl = ringL.data();
    double* rr = ringR.data();
    // The loop's state in locals: the ring and wet stores cannot alias them, so they stay in
    // registers instead of going through memory every sample.
    double env = envelope, fastDb = fast, slowDb = slow, last = lastReduction;
    int wp = writePos;
    // One sample of the key follower and the lookahead delay: returns the delayed wet pair.
    auto keyAndDelay = [&] (int i) noexcept
    {
        env = followPeak (env, std::max (std::abs (dryL[i]), std::abs (dryR[i])), envAttack, envRelease);
        int readPos = wp - lookahead;
        if (readPos < 0)
            readPos += ringSize;
        const std::pair<double, double> delayed { rl[readPos], rr[readPos] };
        rl[wp] = wetL[i];
        rr[wp] = wetR[i];
        if (++wp >= ringSize)
            wp = 0;
        return delayed;
    };

    if (! active && fastDb == 0.0 && slowDb == 0.0)
    {
        // Idle: both gain followers sit at exactly 0 and stay there, so the gain is exactly 1
        // and the wet path is the plain lookahead delay, moved in spans instead of sample by
        // sample. The key follower still runs: it is where an active chunk starts.
        for (int i = 0; i < n; ++i)
            env = followPeak (env, std::max (std::abs (dryL[i]), std::abs (dryR[i])), envAttack, envRelease);
        delayIdle (wetL, ringL, n);
        delayIdle (wetR, ringR, n);
        envelope = env;
        fast = slow = lastReduction = 0.0;
        writePos = (int) ((writePos + (long long) n) % ringSize);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto [delayedL, delayedR] = keyAndDelay (i);

        // Held still, depthStep is 0 and the depth is exactly the chunk's value.
        const double depthNow = depthStep == 0.0 ? newDepth : startDepth + depthStep * (i + 1);
        double target = 0.0;
        if (depthNow > 1e-4)
        {
            // Soft knee 24 dB wide around a key level of -60 dBFS.
            const double level = 20.0 * std::log10 (std::max (env, 1e-6)) + 60.0;
            double reduction = 0.0;
            if (level >= 12.0)
                reduction = level * ratio;
            else if (level > -12.0)
                reduction = (level + 12.0) * (level + 12.0) * ratio / 48.0;
            target = std::min (depthNow, reduction);
        }

        const double kf = target > fastDb ? fastAttack : fastRelease;
        fastDb = kf * fastDb + (1.0 - kf) * target;
        const double ks = target > slowDb ? slowAttack : slowRelease;
        slowDb = ks * slowDb + (1.0 - ks) * target;
        if (target == 0.0)
        {
            if (fastDb < 1e-5) fastDb = 0.0;
            if (slowDb < 1e-5) slowDb = 0.0;
        }

        const double reductionDb = std::max (fastDb, slowDb);
        const double gain = reductionDb > 0.0 ? std::pow (10.0, -reductionDb / 20.0) : 1.0;
        wetL[i] = gain * delayedL;
        wetR[i] = gain * delayedR;
        last = reductionDb;
    }
    envelope = env;
    fast = fastDb;
    slow = slowDb;
    lastReduction = last;
    writePos = wp;
}

} // namespace nimbrel::dsp
