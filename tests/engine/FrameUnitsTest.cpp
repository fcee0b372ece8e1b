// The frame's building blocks: on/off ramps, control smoothers, routing fade, limiters (the
// output's look-ahead and instant ones, the shimmer loop's),
// the shimmer feedback ring and the latency delay.
#include "dsp/ControlSmoother.h"
#include "dsp/EngineLimiters.h"
#include "dsp/EngineRamps.h"
#include "dsp/LatencyDelay.h"
#include "engine/shimmer/ShimmerFeedbackRing.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

using namespace nimbrel::dsp;

TEST (OnOffRamp, MovesTwentyMillisecondsFromEndToEndWhateverTheChunking)
{
    struct Case { double rate; int chunk; };
    for (const auto c : { Case { 44100, 1 }, Case { 44100, 64 }, Case { 48000, 100 }, Case { 96000, 4096 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, chunk " << c.chunk);
        OnOffRamp r;
        r.step = 1.0 / std::max (1.0, 0.02 * c.rate);
        r.advance (true, c.chunk, true);
        EXPECT_TRUE (r.fullyOn());

        const int expected = (int) std::ceil (0.02 * c.rate - 1e-9);
        int samples = 0;
        do
        {
            r.advance (false, c.chunk, false);
            samples += c.chunk;
            // per-sample values stay between the chunk's ends and never rise
            for (int i = 1; i < c.chunk; ++i)
                ASSERT_LE (r.at (i), r.at (i - 1));
            EXPECT_DOUBLE_EQ (r.at (c.chunk - 1), r.end);
        } while (r.end > 0.0);
        EXPECT_GE (samples, expected);
        EXPECT_LE (samples, expected + c.chunk); // one extra sample of rounding drift at most
    }
}

TEST (OnOffRamp, ReversesFromWhereItIsAndSnapsOnRequest)
{
    OnOffRamp r;
    r.step = 1.0 / 960.0;
    r.advance (true, 1, true);
    r.advance (false, 480, false);
    EXPECT_NEAR (r.value, 0.5, 1e-12);
    r.advance (true, 240, false);
    EXPECT_NEAR (r.start, 0.5, 1e-12);
    EXPECT_NEAR (r.end, 0.75, 1e-12);
    EXPECT_NEAR (r.shapedAt (239), smoothstep (0.75), 1e-12);
    r.advance (false, 16, true);
    EXPECT_EQ (r.start, 0.0);
    EXPECT_EQ (r.end, 0.0);
}

TEST (ControlSmoother, LinearRampTable)
{
    struct Case { double seconds; double rate; int expectedSteps; };
    for (const auto c : { Case { 0.005, 44100, 220 }, Case { 0.02, 48000, 960 }, Case { 0.01, 96000, 960 } })
    {
        ControlSmoother s;
        s.reset (c.rate, c.seconds);
        EXPECT_EQ (s.getStepsToTarget(), c.expectedSteps);
        s.setCurrentAndTargetValue (0.0f);
        s.setTargetValue (1.0f);
        s.skip (c.expectedSteps / 2);
        EXPECT_NEAR (s.getCurrentValue(), 0.5f, 1e-4f);
        for (int i = 0; i < c.expectedSteps / 2 - 1; ++i)
            s.getNextValue();
        EXPECT_TRUE (s.isSmoothing());
        EXPECT_EQ (s.getNextValue(), 1.0f);
        EXPECT_FALSE (s.isSmoothing());
    }
}

TEST (ControlSmoother, TargetWithinFloatToleranceDoesNotRestartTheRamp)
{
    ControlSmoother s;
    s.reset (48000, 0.02);
    s.setCurrentAndTargetValue (0.3f);
    s.setTargetValue (std::nextafter (0.3f, 1.0f));
    EXPECT_FALSE (s.isSmoothing());
    s.setTargetValue (0.31f);
    EXPECT_TRUE (s.isSmoothing());
}

TEST (RoutingLatch, ChangeFadesOutSwitchesAtSilenceAndFadesBackIn)
{
    // The wet's gain and the gain on the long-memory stages' inputs (reverb, octave shifters),
    // as the engine runs them: the new routing is taken where both are 0; the inputs come back
    // at once, the wet after the hold (the ducker's lookahead: 240 samples at 48 kHz).
    struct Case { int chunk; };
    for (const auto c : { Case { 16 }, Case { 256 }, Case { 4096 } })
    {
        SCOPED_TRACE (c.chunk);
        const double rate = 48000;
        const int hold = 240;
        RoutingLatch latch;
        latch.step = 1.0 / (0.025 * rate);
        latch.holdLength = hold;
        latch.update (false, 2, 0);

        std::vector<double> inputGains ((size_t) c.chunk, 1.0);
        double last = 1.0, maxJump = 0.0, lastInput = 1.0, maxInputJump = 0.0, inputAtSwitch = -1.0;
        bool sawSilence = false;
        int samplesBackToFull = -1, inputBackToFull = -1, samples = 0;
        for (int k = 0; k < 400 && samplesBackToFull < 0; ++k)
        {
            const int before = latch.charPos;
            latch.update (false, 0, 0);
            if (before != 0 && latch.charPos == 0)
                inputAtSwitch = lastInput;
            if (latch.inputFading())
                latch.inputGains (inputGains.data(), c.chunk);
            else
                std::fill (inputGains.begin(), inputGains.end(), 1.0);
            const double fall = latch.fallingStep (c.chunk);
            for (int i = 0; i < c.chunk; ++i, ++samples)
            {
                const double g = latch.next (fall), gi = inputGains[(size_t) i];
                maxJump = std::max (maxJump, std::abs (g - last));
                maxInputJump = std::max (maxInputJump, std::abs (gi - lastInput));
                last = g;
                lastInput = gi;
                sawSilence = sawSilence || g == 0.0;
                if (latch.charPos == 0 && g == 1.0 && samplesBackToFull < 0)
                    samplesBackToFull = samples;
                if (latch.charPos == 0 && gi == 1.0 && inputBackToFull < 0)
                    inputBackToFull = samples;
            }
        }
        EXPECT_TRUE (sawSilence);
        EXPECT_EQ (latch.charPos, 0);
        EXPECT_EQ (inputAtSwitch, 0.0);
        // out and back in at 25 ms each (a long chunk stretches the fade-out over itself), the
        // wet after the hold
        EXPECT_GE (samplesBackToFull, 2 * 1200 + hold - 2);
        EXPECT_LE (samplesBackToFull, std::max (1200, c.chunk) + 1200 + hold + c.chunk);
        EXPECT_EQ (samplesBackToFull - inputBackToFull, hold);
        // the steepest step of a smoothstep fade over 1200 samples is 1.5 / 1200
        EXPECT_LT (maxJump, 1.5 / 1200 + 1e-9);
        EXPECT_LT (maxInputJump, 1.5 / 1200 + 1e-9);
    }
}

TEST (RoutingLatch, ChangeRevertedBeforeSilenceNeverSwitches)
{
    RoutingLatch latch;
    latch.step = 1.0 / (0.025 * 48000);
    latch.update (true, 1, 3);
    latch.update (true, 2, 3);
    const double fall = latch.fallingStep (300);
    for (int i = 0; i < 300; ++i)
        latch.next (fall);
    EXPECT_LT (latch.gain, 1.0);
    latch.update (true, 1, 3);
    EXPECT_FALSE (latch.pending);
    for (int i = 0; i < 2000; ++i)
        latch.next (latch.fallingStep (1));
    EXPECT_EQ (latch.gain, 1.0);
    EXPECT_EQ (latch.charPos, 1);
}

TEST (SafetyLimiter, PeakTable)
{
    // Steady peaks of each level, from the first sample on: quiet ones pass untouched, loud
    // ones (up to the largest finite float) are held at the ceiling at once.
    struct Case { double level; double expected; };
    const double rate = 48000;
    for (const auto c : { Case { 0.25, 0.25 }, Case { 1.0, 1.0 }, Case { 2.0, 1.0 }, Case { 8.0, 1.0 },
                          Case { 3e38, 1.0 } })
    {
        SCOPED_TRACE (c.level);
        SafetyLimiter lim;
        lim.prepare (rate);
        for (int i = 0; i < (int) rate; ++i)
        {
            const double out = c.level * lim.next (c.level);
            ASSERT_LE (out, 1.0 + 1e-15) << "sample " << i;
            ASSERT_NEAR (out, c.expected, 1e-12 * c.expected) << "sample " << i;
        }
    }
}

TEST (SafetyLimiter, RecoversOverTensOfMillisecondsAfterAPeak)
{
    const double rate = 48000;
    SafetyLimiter lim;
    lim.prepare (rate);
    for (int i = 0; i < 4800; ++i)
        lim.next (2.0);
    int recovered = -1;
    for (int i = 0; i < 48000 && recovered < 0; ++i)
    {
        const double g = lim.next (0.5);
        ASSERT_LE (0.5 * g, 1.0);
        if (g > 0.99)
            recovered = i;
    }
    EXPECT_GT (recovered, (int) (0.05 * rate));
    EXPECT_LT (recovered, (int) (0.5 * rate));
}

// A tone whose level steps from quiet into the ceiling, fed to the look-ahead limiter with its
// exact future (the engine estimates it from the signals entering the ducker's delay). The output
// stays at or below the ceiling with no flat tops (never three samples in a row at the ceiling),
// and the gain glides: it never moves by more than a ramp over the look-ahead allows.
TEST (LookaheadLimiter, StepsIntoTheCeilingWithoutOversOrFlatTops)
{
    struct Case { double rate; double step; double hz; };
    for (const auto c : { Case { 44100, 4.0, 440 }, Case { 48000, 16.0, 440 }, Case { 96000, 4.0, 220 },
                          Case { 96000, 64.0, 55 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, step x" << c.step << ", " << c.hz << " Hz");
        const int lookahead = (int) std::lround (0.005 * c.rate);
        LookaheadLimiter lim;
        lim.prepare (c.rate, lookahead, 0.999);
        const int n = (int) c.rate;
        std::vector<double> x ((size_t) (n + lookahead));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (i < x.size() / 2 ? 0.25 : 0.25 * c.step) * std::sin (2.0 * M_PI * c.hz * (double) i / c.rate);
        double lastGain = 1.0, largestMove = 0.0, peak = 0.0;
        int run = 0, longestRun = 0;
        for (int i = 0; i < n; ++i)
        {
            const double g = lim.nextGain (std::abs (x[(size_t) (i + lookahead)]));
            const double y = x[(size_t) i] * g;
            peak = std::max (peak, std::abs (y));
            run = std::abs (y) >= 1.0 - 1e-6 ? run + 1 : 0;
            longestRun = std::max (longestRun, run);
            largestMove = std::max (largestMove, std::abs (g - lastGain));
            lastGain = g;
            if (i < n / 2 - lookahead)
                ASSERT_EQ (g, 1.0) << "sample " << i << ": a quiet signal is untouched";
        }
        EXPECT_LE (peak, 0.999 + 1e-12);
        EXPECT_GT (peak, 0.99);
        EXPECT_LT (longestRun, 3);
        EXPECT_LE (largestMove, 1.0 / (lookahead - std::lround (0.001 * c.rate)) + 1e-12);
    }
}

// After the loud part the gain comes back over tens of milliseconds, to exactly 1.
TEST (LookaheadLimiter, RecoversToUnityAfterThePeaks)
{
    const double rate = 48000;
    LookaheadLimiter lim;
    lim.prepare (rate, 240, 0.999);
    for (int i = 0; i < 4800; ++i)
        lim.nextGain (2.0);
    int recovered = -1;
    for (int i = 0; i < 96000 && recovered < 0; ++i)
        if (lim.nextGain (0.5) == 1.0)
            recovered = i;
    EXPECT_GT (recovered, (int) (0.05 * rate));
    EXPECT_LT (recovered, (int) (2.0 * rate));
    lim.reset();
    EXPECT_EQ (lim.nextGain (0.5), 1.0);
}

TEST (FeedbackLimiter, SustainedLoopSettlesNearHalf)
{
    FeedbackLimiter lim;
    lim.prepare (48000);
    double out = 0;
    for (int i = 0; i < 96000; ++i)
        out = 3.0 * lim.next (3.0);
    EXPECT_NEAR (out, 0.5, 0.01);
}

TEST (ShimmerFeedbackRing, ReadsBackAFixedDelayWhateverTheChunkLengths)
{
    struct Case { int maxChunk; unsigned seed; };
    for (const auto c : { Case { 1, 1 }, Case { 64, 2 }, Case { 512, 3 }, Case { 1000, 4 } })
    {
        SCOPED_TRACE (c.maxChunk);
        ShimmerFeedbackRing ring;
        ring.prepare (c.maxChunk);
        EXPECT_EQ (ring.getDelay(), c.maxChunk);
        std::mt19937 rng (c.seed);
        std::uniform_int_distribution<int> len (1, c.maxChunk);

        long t = 0;
        for (int k = 0; k < 300; ++k)
        {
            const int n = len (rng);
            for (int i = 0; i < n; ++i)
            {
                double l, r;
                ring.take (i, l, r);
                const long written = t + i - c.maxChunk;
                ASSERT_EQ (l, written >= 0 ? (double) written : 0.0) << "at sample " << t + i;
                ASSERT_EQ (r, written >= 0 ? -(double) written : 0.0);
            }
            for (int i = 0; i < n; ++i)
                ring.put (i, (double) (t + i), -(double) (t + i));
            ring.advance (n);
            t += n;
        }
    }
}

TEST (ShimmerFeedbackRing, ChunkThatWritesNothingLeavesSilence)
{
    ShimmerFeedbackRing ring;
    ring.prepare (8);
    double l, r;
    for (int i = 0; i < 8; ++i)
    {
        ring.take (i, l, r);
        ring.put (i, 1.0, 1.0);
    }
    ring.advance (8);
    for (int i = 0; i < 8; ++i)
        ring.take (i, l, r); // reads the ones, writes nothing
    ring.advance (8);
    for (int i = 0; i < 8; ++i)
    {
        ring.take (i, l, r);
        EXPECT_EQ (l, 0.0);
    }
}

TEST (LatencyDelay, DelaysByExactlyItsLength)
{
    // Chunks shorter than the delay, between it and its ring, and longer than the ring.
    for (const int length : { 1, 221, 240, 480 })
        for (const int chunk : { 1, 37, 240, 241, 512, 1000 })
        {
            LatencyDelay d;
            d.prepare (length);
            std::vector<double> l (3000), r (3000);
            for (int i = 0; i < 3000; ++i)
            {
                l[(size_t) i] = i + 1;
                r[(size_t) i] = -(i + 1);
            }
            for (int p = 0; p < 3000; p += chunk)
                d.process (l.data() + p, r.data() + p, std::min (chunk, 3000 - p));
            for (int i = 0; i < 3000; ++i)
            {
                ASSERT_EQ (l[(size_t) i], i < length ? 0.0 : (double) (i - length + 1)) << length << " " << chunk;
                ASSERT_EQ (r[(size_t) i], i < length ? 0.0 : (double) -(i - length + 1)) << length << " " << chunk;
            }
        }
}

TEST (GainLaw, ControlToGainTable)
{
    struct Case { float x; double gain; };
    for (const auto c : { Case { 0.0f, 0.0 }, Case { 0.001f, 0.0 }, Case { 60.0f / 66.0f, 1.0 },
                          Case { 0.5f, std::pow (10.0, -27.0 / 20.0) }, Case { 72.0f / 66.0f, std::pow (10.0, 12.0 / 20.0) } })
        EXPECT_NEAR (gainFromControl (c.x), c.gain, 1e-6) << c.x;
}
