/*
 * Checks the sample-rate bridge that runs a 48 kHz process inside a faster host. One group of
 * tests reads the prepared ratios, kernel tables, latency and buffer bounds directly. The other
 * sends signals through runIdentity, where the inner process only copies, so whatever changes in
 * the output comes from the two resampling steps. A bridge keeps history between process calls, so
 * the tests prepare a fresh one per rate and call clear where a restart is wanted.
 */
#include "mirel/RateBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
struct Identity
{
    void operator() (float* inL, float* inR, float* outL, float* outR, int n) const
    {
        std::memcpy (outL, inL, sizeof (float) * (size_t) n);
        std::memcpy (outR, inR, sizeof (float) * (size_t) n);
    }
};

// Both channels get the same input and only the left output is returned. The last block is shorter
// when the length is not a multiple of block.
std::vector<float> runIdentity (RateBridge& bridge, const std::vector<float>& in, int block)
{
    std::vector<float> out (in.size()), outR (in.size());
    for (size_t pos = 0; pos < in.size(); pos += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, in.size() - pos);
        bridge.process (in.data() + pos, in.data() + pos, out.data() + pos, outR.data() + pos, n, Identity {});
    }
    return out;
}
} // namespace

TEST (RateBridge, RatiosKernelsAndLatencyPerRate)
{
    // g is the common divisor of the host rate and 48000, and M / L is their ratio in lowest
    // terms. For 88200, g is 600, so M = 147 and L = 80.
    struct Case { double rate; int64_t g, M, L; int inHalf, inTaps, inPhases; bool inExact; int outHalf, outTaps, outPhases; int latency, maxCore; };
    // In these rows the latency equals inHalf + outHalf * M / L, rounded up, plus one: at 88200,
    // 68 + 37 * 147 / 80 = 135.99 gives 137. maxCore equals 512 * L / M rounded down, plus two:
    // 278 + 2 = 280. Exact kernels have L input phases and M output phases; 48001 would need
    // 48000, so its kernels have 512 and are marked inexact.
    const Case cases[] = {
        { 48001.0, 1, 48001, 48000, 37, 76, 512, false, 37, 76, 512, 76, 513 },
        { 88200.0, 600, 147, 80, 68, 136, 80, true, 37, 76, 147, 137, 280 },
        { 96000.0, 48000, 2, 1, 74, 148, 1, true, 37, 76, 2, 149, 258 },
        { 176400.0, 1200, 147, 40, 136, 272, 40, true, 37, 76, 147, 273, 141 },
        { 192000.0, 48000, 4, 1, 148, 296, 1, true, 37, 76, 4, 297, 130 } };
    for (const auto& c : cases)
    {
        RateBridge b;
        b.prepare (c.rate, 512);
        SCOPED_TRACE (c.rate);
        EXPECT_TRUE (b.active);
        // Taking the remainder first leaves the divisor unchanged. At 96000 and 192000 it is 0, so
        // steinGcd must then return 48000.
        EXPECT_EQ (RateBridge::steinGcd ((int64_t) c.rate % 48000, 48000), c.g);
        EXPECT_EQ (b.hostStep, c.M);
        EXPECT_EQ (b.coreStep, c.L);
        EXPECT_EQ (b.inKernel.half, c.inHalf);
        EXPECT_EQ (b.inKernel.taps, c.inTaps);
        EXPECT_EQ (b.inKernel.phases, c.inPhases);
        EXPECT_EQ (b.inKernel.exact, c.inExact);
        EXPECT_EQ (b.outKernel.half, c.outHalf);
        EXPECT_EQ (b.outKernel.taps, c.outTaps);
        EXPECT_EQ (b.outKernel.phases, c.outPhases);
        EXPECT_EQ (b.latency, c.latency);
        EXPECT_EQ (b.maxCore, c.maxCore);
        EXPECT_EQ (b.inKernel.taps % 4, 0);
        EXPECT_EQ (b.outKernel.taps % 4, 0);
    }
}

TEST (RateBridge, InactiveAtOrBelow48k)
{
    for (double rate : { 44100.0, 48000.0, 48000.4 })
    {
        RateBridge b;
        // Preparing at an active rate first makes the second prepare release what the first set
        // up, which the null pointers below confirm.
        b.prepare (96000.0, 512);
        b.prepare (rate, 512);
        EXPECT_FALSE (b.active) << rate;
        EXPECT_EQ (b.latency, 0);
        EXPECT_EQ (b.inRing.left, nullptr);
        EXPECT_EQ (b.netInL, nullptr);
    }
}

TEST (RateBridge, EveryKernelRowSumsToOne)
{
    for (double rate : { 88200.0, 96000.0, 48001.0 })
    {
        RateBridge b;
        b.prepare (rate, 256);
        for (const auto* k : { &b.inKernel, &b.outKernel })
            for (int row = 0; row <= k->phases; ++row)
            {
                double sum = 0.0;
                for (int i = 0; i < k->taps; ++i)
                    sum += k->table[(size_t) (row * k->taps + i)];
                ASSERT_NEAR (sum, 1.0, 1e-5) << rate << " row " << row;
            }
    }
}

TEST (RateBridge, ImpulsePeaksAfterTheLatency)
{
    struct Case { double rate; int latency; double height; };
    // A negative height means that only the peak's position is checked.
    for (const auto& c : { Case { 96000.0, 149, 0.45 }, Case { 88200.0, 137, -1.0 }, Case { 192000.0, 297, -1.0 } })
    {
        RateBridge b;
        b.prepare (c.rate, 512);
        const int t0 = 1000;
        std::vector<float> in (4096, 0.0f);
        in[(size_t) t0] = 1.0f;
        const auto out = runIdentity (b, in, 512);
        size_t best = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::abs (out[i]) > std::abs (out[best]))
                best = i;
        EXPECT_EQ ((int) best, t0 + c.latency) << c.rate;
        // At 96 kHz the core keeps less than half of the host's band, so a unit impulse must come
        // back at a little under half its height.
        if (c.height > 0.0)
            EXPECT_NEAR (out[best], c.height, 0.03) << c.rate;
    }
}

TEST (RateBridge, ConstantPassesUnchangedOnceFilled)
{
    for (double rate : { 88200.0, 96000.0, 48001.0 })
    {
        RateBridge b;
        b.prepare (rate, 300);
        const auto out = runIdentity (b, std::vector<float> (6000, 0.25f), 300);
        // The first 2000 samples are skipped while the kernels fill; the longest latency here is
        // 149 samples.
        for (size_t i = 2000; i < out.size(); ++i)
            ASSERT_NEAR (out[i], 0.25f, 2e-4) << rate << " at " << i;
    }
}

TEST (RateBridge, ClearRestartsFromSilence)
{
    RateBridge b;
    b.prepare (96000.0, 256);
    std::vector<float> in (2048, 0.0f);
    in[100] = 1.0f;
    const auto first = runIdentity (b, in, 256);
    b.clear();
    const auto second = runIdentity (b, in, 256);
    // The comparison is exact, so any history or read position that clear left behind would show.
    EXPECT_EQ (first, second);
}

TEST (RateBridge, SineBelow20kHzSurvivesTheRoundTrip)
{
    RateBridge b;
    b.prepare (96000.0, 512);
    const double f = 10000.0;
    std::vector<float> in (20000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float) std::sin (2.0 * 3.141592653589793 * f * (double) i / 96000.0);
    const auto out = runIdentity (b, in, 512);
    double err = 0.0;
    for (size_t i = 4000; i < out.size(); ++i)
        err = std::max (err, std::abs ((double) out[i] - (double) in[i - (size_t) b.latency]));
    EXPECT_LT (err, 0.02);
}
