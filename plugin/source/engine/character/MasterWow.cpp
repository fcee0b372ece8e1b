#include "engine/character/MasterWow.h"
#include "dsp/CpuClones.h"
#include "dsp/StereoLanes.h"
#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kTwoPow32Inv = 1.0 / 4294967296.0;

// Four doubles side by side (two SSE2 registers in the plain build, one in the AVX2 one).
typedef double Double4 __attribute__ ((vector_size (32)));

inline int next (int index, int length) noexcept { return index + 1 == length ? 0 : index + 1; }

std::uint32_t xorshift (std::uint32_t& s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
} // namespace

void MasterWow::setVoice (const double phases[3], std::uint32_t voiceSeed) noexcept
{
    std::copy (phases, phases + 3, startPhases);
    seed = voiceSeed;
}

void MasterWow::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    length = (int) (0.1 * sampleRate) + 4;
    bufferL.assign ((size_t) length, 0.0);
    bufferR.assign ((size_t) length, 0.0);
    reset();
}

void MasterWow::reset() noexcept
{
    std::fill (bufferL.begin(), bufferL.end(), 0.0);
    std::fill (bufferR.begin(), bufferR.end(), 0.0);
    writeL = writeR = 0;
    phase1 = startPhases[0];
    phase2 = startPhases[1] + 1.7;
    phase3 = startPhases[2] + 3.2;
    walkA1 = walkA2 = walkB1 = walkB2 = 0.0;
    depthRan = 0.0;
    randomRan = std::numeric_limits<double>::quiet_NaN();
    laneA = seed ^ 501u;
    laneB = seed ^ 607u;
}

NIMBREL_CLONES void MasterWow::processStereo (double* left, double* right, int n) noexcept
{
    if (left == nullptr || right == nullptr || n < 1 || length < 1)
        return;

    const int L = length;
    if (depth < 1e-6)
    {
        depthRan = depth;
        randomRan = random;
        for (int i = 0; i < n; ++i)
        {
            bufferL[(size_t) writeL] = left[i];
            bufferR[(size_t) writeR] = right[i];
            writeL = next (writeL, L);
            writeR = next (writeR, L);
        }
        return;
    }

    const double inc1 = kPi * rate / sampleRate;
    const double inc2 = 2.4 * kPi * rate / sampleRate;
    const double inc3 = 5.6 * kPi * rate / sampleRate;
    // The rotation steps follow only the rate: their six sines and cosines run when it moves.
    if (! (rate == stepsRate && sampleRate == stepsSampleRate))
    {
        stepsRate = rate;
        stepsSampleRate = sampleRate;
        stepCos[0] = std::cos (inc1); stepSin[0] = std::sin (inc1);
        stepCos[1] = std::cos (inc2); stepSin[1] = std::sin (inc2);
        stepCos[2] = std::cos (inc3); stepSin[2] = std::sin (inc3);
    }
    const Double4 stepC { stepCos[0], stepCos[1], stepCos[2], 1.0 };
    const Double4 stepS { stepSin[0], stepSin[1], stepSin[2], 0.0 };
    const double scale = depth * 0.002 * sampleRate;
    // A new depth is reached in a straight line over the call from the one the last call ended
    // with: taken at once, the delay stepped by up to several samples at a chunk's start.
    const bool glides = depthRan >= 1e-6 && depthRan != depth;
    const double scaleFrom = glides ? depthRan * 0.002 * sampleRate : scale;
    const double scaleStep = glides ? (scale - scaleFrom) / (double) n : 0.0;
    depthRan = depth;
    // The randomness likewise: its walk is several samples of delay at full depth, so a new
    // value taken at once stepped the read by tens of samples (MOD 0 -> 4: up to 16x the steady
    // second difference).
    const bool wanders = ! std::isnan (randomRan) && randomRan != random;
    const double randomFrom = randomRan;
    const double randomStep = wanders ? (random - randomFrom) / (double) n : 0.0;
    randomRan = random;
    const double maxDelay = std::max (kMinDelay, L - 4.0);

    // The loop's state in locals: the ring stores cannot alias them, so they stay in registers.
    double p1 = phase1, p2 = phase2, p3 = phase3;
    using namespace nimbrel::lanes;
    Double2 w1 = pair (walkA1, walkB1), w2 = pair (walkA2, walkB2);
    // Both rings are written in step (reset and every sample move them together): one index.
    int w = writeL;
    std::uint32_t gA = laneA, gB = laneB;
    // Two passes over spans of 64 samples (the LFOs start again from their phases at each):
    // first every sample's delay, a chain of register arithmetic only, then the ring reads and
    // writes. In one loop the reads, whose addresses wait for the delay, held back the next
    // sample's arithmetic.
    constexpr int kSpan = 64;
    Double2 delays[kSpan];
    for (int from = 0; from < n; from += kSpan)
    {
        const int m = std::min (kSpan, n - from);
        // The three LFOs' sines and cosines in the lanes of one vector (the fourth lane idle),
        // each lane rotating with the scalar code's operations.
        Double4 sines { std::sin (p1), std::sin (p2), std::sin (p3), 0.0 };
        Double4 cosines { std::cos (p1), std::cos (p2), std::cos (p3), 1.0 };
        for (int j = 0; j < m; ++j)
        {
            if (j != 0)
            {
                const Double4 ns = sines * stepC + cosines * stepS;
                cosines = cosines * stepC - sines * stepS;
                sines = ns;
            }
            p1 += inc1;
            while (p1 > kTwoPi) p1 -= kTwoPi;
            p2 += inc2;
            while (p2 > kTwoPi) p2 -= kTwoPi;
            p3 += inc3;
            while (p3 > kTwoPi) p3 -= kTwoPi;

            const double m3 = 0.55 * sines[0] + 0.3 * sines[1] + 0.15 * sines[2];

            // Both channels' walks and delays in the lanes of one register, each lane rounding
            // as the scalar code did.
            const Double2 u = pair (xorshift (gA) * kTwoPow32Inv, xorshift (gB) * kTwoPow32Inv);
            w1 = 0.999 * (w1 + 0.0002 * (u - 0.5));
            w2 = 0.9999 * (w2 + w1);

            const double sc = glides ? (from + j + 1 == n ? scale : scaleFrom + scaleStep * (double) (from + j + 1)) : scale;
            const double rnd = wanders ? (from + j + 1 == n ? random : randomFrom + randomStep * (double) (from + j + 1)) : random;
            const Double2 raw = 1.0 + (m3 + w2 * rnd) * sc;
            delays[j] = select (raw < kMinDelay, splat (kMinDelay), select (maxDelay < raw, splat (maxDelay), raw));
        }

        // One sample's taps; Wraps false where no index of the span can leave the ring.
        auto interpolate = [&] (int j, auto wraps) noexcept
        {
            constexpr bool kWraps = decltype (wraps)::value;
            const int i = from + j;
            const Double2 d = delays[j];
            const double inL = left[i], inR = right[i];
            const int kL = (int) d[0], kR = (int) d[1];
            const Double2 f = d - pair ((double) kL, (double) kR);
            // d lies in [1, L - 4], so each index is at most one length away from the buffer: one
            // compare replaces the integer division a modulo costs.
            int atL = w - kL, atR = w - kR;
            int newerL = atL + 1, newerR = atR + 1, olderL = atL - 1, olderR = atR - 1;
            if constexpr (kWraps)
            {
                atL = atL < 0 ? atL + L : atL;
                atR = atR < 0 ? atR + L : atR;
                newerL = next (atL, L);
                newerR = next (atR, L);
                olderL = atL == 0 ? L - 1 : atL - 1;
                olderR = atR == 0 ? L - 1 : atR - 1;
            }
            // The ring is read before this sample is written: at a delay under two samples the
            // newer tap is this very input, taken from the register. Reading it back through the
            // store cost a stall every time the delay crossed that line.
            const Double2 y0 = pair (bufferL[(size_t) atL], bufferR[(size_t) atR]);
            const Double2 y1 = pair (kL == 1 ? inL : bufferL[(size_t) newerL], kR == 1 ? inR : bufferR[(size_t) newerR]);
            const Double2 y2 = pair (bufferL[(size_t) olderL], bufferR[(size_t) olderR]);
            bufferL[(size_t) w] = inL;
            bufferR[(size_t) w] = inR;
            const Double2 y = y0 + f * (y2 - y1) * 0.5 + f * f * ((y1 + y2) * 0.5 - y0);
            left[i] = y[0];
            right[i] = y[1];
            w = kWraps ? next (w, L) : w + 1;
        };
        // Nearly every span reads and writes well inside the ring (it is 100 ms long, the delays
        // a few samples): there the indices need no wrapping.
        Double2 longest = delays[0];
        for (int j = 1; j < m; ++j)
            longest = max (longest, delays[j]);
        const int reach = (int) std::max (longest[0], longest[1]) + 1;
        if (w - reach >= 0 && w + m < L)
            for (int j = 0; j < m; ++j)
                interpolate (j, std::false_type {});
        else
            for (int j = 0; j < m; ++j)
                interpolate (j, std::true_type {});
    }
    phase1 = p1;
    phase2 = p2;
    phase3 = p3;
    walkA1 = w1[0];
    walkA2 = w2[0];
    walkB1 = w1[1];
    walkB2 = w2[1];
    writeL = writeR = w;
    laneA = gA;
    laneB = gB;
}
