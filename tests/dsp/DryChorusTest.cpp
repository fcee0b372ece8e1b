/*
 * Checks the DryChorus effect, which mixes each channel with four delayed voices whose lag is
 * swept by a slow oscillator. The tests follow its life cycle: prepare sizes the delay lines and
 * sets the phases, process filters two buffers in place, advance keeps the state moving without
 * output, and reset returns to the start. Many comparisons are exact, so even a changed order of
 * arithmetic in the effect can fail them.
 */
#include "dsp/DryChorus.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace nimbrel::test;

TEST (DryChorus, DelayLinesCover18msPlusMarginAsAPowerOfTwo)
{
    // At 48 kHz, 18 ms is 864 samples, so 1024 is enough; at 88.2 kHz it is about 1588, which
    // needs 2048. A power of two lets size - 1 serve as the mask that wraps an index. A rate of
    // zero or below falls back to 44100.
    for (auto [rate, size] : { std::pair { 44100.0, 1024 }, std::pair { 48000.0, 1024 }, std::pair { 88200.0, 2048 },
                               std::pair { 96000.0, 2048 }, std::pair { 176400.0, 4096 }, std::pair { 192000.0, 4096 },
                               std::pair { 0.0, 1024 }, std::pair { -5.0, 1024 } })
    {
        DryChorus c;
        c.prepare (rate, 512);
        EXPECT_EQ (c.bufferSize, size) << rate;
        EXPECT_EQ (c.bufferMask, size - 1);
        EXPECT_EQ (c.sampleRate, rate > 0.0 ? rate : 44100.0);
    }
}

TEST (DryChorus, ImpulseAtRestShowsTheFourVoiceTaps)
{
    // Rate 0 holds the voices at 0, 0.25, 0.5, 0.75 cycles; with depth 1 the lags are
    // 11 ms + 7 ms x (0.5 + 0.5 sin), the right ones a quarter cycle on. At 48 kHz they are whole
    // samples; at 44.1 kHz each voice splits the impulse between the two samples around its lag.
    struct Case
    {
        double rate;
        double lagL[4], lagR[4];
    };
    const Case cases[] {
        { 48000.0, { 696, 864, 696, 528 }, { 864, 696, 528, 696 } },
        { 44100.0, { 639.45, 793.8, 639.45, 485.1 }, { 793.8, 639.45, 485.1, 639.45 } },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.rate);
        DryChorus c;
        c.prepare (k.rate, 256);
        const int n = 1024;
        std::vector<double> l ((size_t) n, 0.0), r ((size_t) n, 0.0);
        l[0] = r[0] = 1.0;
        // The impulse goes through in four blocks of 256, so the taps arrive in later blocks than
        // the impulse and the delay lines must carry over between calls.
        for (int p = 0; p < n; p += 256)
            c.process (l.data() + p, r.data() + p, 256, 0.0f, 1.0f);

        std::vector<double> expectL ((size_t) n, 0.0), expectR ((size_t) n, 0.0);
        // At full depth the direct sound keeps a gain of 0.45, and the voices share 0.55 according
        // to their weights.
        expectL[0] = expectR[0] = 0.45;
        // A lag of 639.45 puts 0.55 of the voice on sample 639 and 0.45 on sample 640. The values
        // are added because two voices can have the same lag, as the first and third do on the
        // left.
        auto tap = [] (std::vector<double>& e, double lag, double weight) {
            const int whole = (int) std::floor (lag);
            const double f = lag - whole;
            e[(size_t) whole] += 0.55 * weight * (1.0 - f);
            e[(size_t) whole + 1] += 0.55 * weight * f;
        };
        for (int j = 0; j < 4; ++j)
        {
            tap (expectL, k.lagL[j], DryChorus::kWeight[j]);
            tap (expectR, k.lagR[j], DryChorus::kWeight[j]);
        }
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR (l[(size_t) i], expectL[(size_t) i], 1e-9) << i;
            ASSERT_NEAR (r[(size_t) i], expectR[(size_t) i], 1e-9) << i;
        }
    }
}

TEST (DryChorus, DepthZeroIsExactAndDepthIsClamped)
{
    const auto in = noise (4000, 5);
    DryChorus c;
    c.prepare (48000.0, 512);
    auto l = in, r = in;
    c.process (l.data(), r.data(), 4000, 0.7f, 0.0f);
    // Depth 0 must return the input bit for bit, without even a rounding error.
    EXPECT_EQ (l, in);
    EXPECT_EQ (r, in);

    // Left and right get different noise and are joined into one vector, so a single comparison
    // covers both channels.
    auto runAt = [&] (float depth) {
        DryChorus d;
        d.prepare (48000.0, 512);
        auto a = in, b = noise (4000, 6);
        d.process (a.data(), b.data(), 4000, 0.7f, depth);
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };
    // Depths outside 0 to 1 behave like the nearer limit. The last check shows that depth has an
    // effect at all.
    EXPECT_EQ (runAt (3.0f), runAt (1.0f));
    EXPECT_EQ (runAt (-2.0f), runAt (0.0f));
    EXPECT_NE (runAt (0.5f), runAt (0.0f));
}

TEST (DryChorus, IdenticalChannelsComeOutDifferent)
{
    DryChorus c;
    c.prepare (48000.0, 512);
    auto l = sine (220.0, 48000.0, 9600, 0.5), r = l;
    c.process (l.data(), r.data(), 9600, 1.5f, 1.0f);
    double diff = 0.0;
    // The first 100 ms are skipped, well beyond the longest lag of 18 ms, so the delay lines are
    // full.
    for (int i = 4800; i < 9600; ++i)
        diff = std::max (diff, std::abs (l[(size_t) i] - r[(size_t) i]));
    EXPECT_GT (diff, 0.01);
}

TEST (DryChorus, SeedSetsThePhasesAndResetRestartsExactly)
{
    const double b = 3.090169943749474; // pair 1
    DryChorus c;
    // The seed must be set before prepare, which turns it into the starting phases.
    c.phaseSeed = b;
    c.prepare (44100.0, 64);
    auto frac = [] (double x) { return x - std::floor (x); };
    EXPECT_DOUBLE_EQ (c.voicePhase[0], frac (b));
    auto wrap = [] (double x) { return x >= 1.0 ? x - 1.0 : x; };
    // 0.89 x b is about 2.75025; its fraction plus 0.25 is about 1.00025, which wraps to 0.00025.
    // Without the wrap the phase would leave the range 0 to 1.
    EXPECT_DOUBLE_EQ (c.voicePhase[1], wrap (frac (0.89 * b) + 0.25));
    EXPECT_DOUBLE_EQ (c.voicePhase[2], wrap (frac (1.13 * b) + 0.5));
    EXPECT_DOUBLE_EQ (c.voicePhase[3], wrap (frac (0.73 * b) + 0.75));

    const auto in = noise (3000, 9);
    auto l1 = in, r1 = in;
    c.process (l1.data(), r1.data(), 3000, 2.0f, 0.8f);
    // Equal output afterwards needs reset to clear the delay lines and restore the seeded phases,
    // not only the write index.
    c.reset();
    EXPECT_EQ (c.writeIndex, 0);
    auto l2 = in, r2 = in;
    c.process (l2.data(), r2.data(), 3000, 2.0f, 0.8f);
    EXPECT_EQ (l1, l2);
    EXPECT_EQ (r1, r2);
}

TEST (DryChorus, AdvanceKeepsItRunningLikeASilentProcess)
{
    const auto a = noise (2000, 11), b = noise (2000, 12);
    DryChorus viaProcess, viaAdvance;
    viaProcess.prepare (48000.0, 512);
    viaAdvance.prepare (48000.0, 512);
    auto l = a, r = b;
    viaProcess.process (l.data(), r.data(), 2000, 3.0f, 0.0f);
    // advance takes the input as const and gives no output, but must feed the delay lines and move
    // the phases as process does at depth 0. Otherwise the next audible block would differ.
    viaAdvance.advance (a.data(), b.data(), 2000, 3.0f);

    auto l1 = noise (1000, 13), r1 = noise (1000, 14);
    auto l2 = l1, r2 = r1;
    viaProcess.process (l1.data(), r1.data(), 1000, 3.0f, 1.0f);
    viaAdvance.process (l2.data(), r2.data(), 1000, 3.0f, 1.0f);
    EXPECT_EQ (l1, l2);
    EXPECT_EQ (r1, r2);
}

TEST (DryChorus, UnpreparedLeavesTheBuffersAlone)
{
    DryChorus c;
    double l[3] = { 1, 2, 3 }, r[3] = { 4, 5, 6 };
    // Rate and depth are both 1, so a running effect would change the samples. Before prepare, the
    // buffers and the initial phase spacing stay as they were.
    c.process (l, r, 3, 1.0f, 1.0f);
    EXPECT_EQ (l[2], 3.0);
    EXPECT_EQ (r[0], 4.0);
    EXPECT_EQ (c.voicePhase[1], 0.25);
}
