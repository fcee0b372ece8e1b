/*
 * Checks the 2x2 pan matrix on its own, then the panner that glides towards a target position and
 * applies that matrix in place to a left and a right buffer. The level tests run long enough for
 * the glide to settle and measure only the last 4800 samples; the glide tests look at the movement
 * itself. Time enters through the chunk length passed to each call, so how a buffer is split
 * decides how the position advances.
 */
#include "engine/StereoPans.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace nimbrel::dsp;
using namespace nimbrel::test;

namespace
{
constexpr double kHalf = 0.70710678118654752440;

// Overwrites both buffers with the panned result, so a second run on them pans audio that is
// already panned. The last chunk is shortened to the samples left.
void runChunks (StereoPan& pan, std::vector<double>& l, std::vector<double>& r, double x, int chunk = 64)
{
    const int n = (int) l.size();
    for (int p = 0; p < n; p += chunk)
        pan.process (l.data() + p, r.data() + p, std::min (chunk, n - p), x);
}
}

TEST (StereoPan, MatrixFollowsTheConstantPowerLawForTwoFrontSpeakers)
{
    struct Case { double x; double m00, m10, m01, m11; };
    // Indices are output first, then input: at x = 1 the left input has m[0][0] = 0 and m[1][0] =
    // 1, so it comes out on the right only. The case x = 3 expects the matrix of x = 1, as
    // positions beyond the ends are clamped.
    for (const Case c : { Case { 0.0, 1, 0, 0, 1 }, Case { 1.0, 0, 1, 0, 1 }, Case { 0.5, kHalf, kHalf, 0, 1 },
                          Case { -1.0, 1, 0, 1, 0 }, Case { -0.5, 1, 0, kHalf, kHalf }, Case { 3.0, 0, 1, 0, 1 } })
    {
        StereoPan::Matrix m;
        StereoPan::buildStereoMatrix (c.x, m);
        EXPECT_NEAR (m[0][0], c.m00, 1e-12) << c.x;
        EXPECT_NEAR (m[1][0], c.m10, 1e-12) << c.x;
        EXPECT_NEAR (m[0][1], c.m01, 1e-12) << c.x;
        EXPECT_NEAR (m[1][1], c.m11, 1e-12) << c.x;
        // Summed over the outputs, each input keeps its power: at x = 0.5 the left input gives 0.5
        // + 0.5 = 1.
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR (m[0][k] * m[0][k] + m[1][k] * m[1][k], 1.0, 1e-12);
    }
}

TEST (StereoPan, WetPanFullRightMovesTheLeftInputToTheRightWithEqualPower)
{
    StereoPan pan;
    pan.prepare (48000.0);
    const int n = 48000;
    std::vector<double> l = sine (500.0, 48000.0, n, 0.5), r ((size_t) n, 0.0);
    runChunks (pan, l, r, 1.0);
    const int tail = 4800;
    EXPECT_LT (rms (l.data() + n - tail, tail), 1e-9);
    EXPECT_NEAR (rms (r.data() + n - tail, tail), 0.5 * kHalf, 1e-6);

    std::vector<double> l2 ((size_t) n, 0.0), r2 = sine (500.0, 48000.0, n, 0.5);
    runChunks (pan, l2, r2, 1.0);
    EXPECT_LT (rms (l2.data() + n - tail, tail), 1e-9);
    EXPECT_NEAR (rms (r2.data() + n - tail, tail), 0.5 * kHalf, 1e-6);
}

TEST (StereoPan, SourcePanNeverMakesACentredSourceLouder)
{
    for (double x : { -1.0, -0.7, -0.3, 0.2, 0.5, 1.0 })
    {
        StereoPan pan (true);
        pan.prepare (48000.0);
        const int n = 24000;
        std::vector<double> l = sine (300.0, 48000.0, n, 0.5), r = l;
        const double before = rms (l.data(), n) * rms (l.data(), n) * 2.0;
        runChunks (pan, l, r, x);
        const int tail = 4800;
        const double a = rms (l.data() + n - tail, tail), b = rms (r.data() + n - tail, tail);
        EXPECT_LE (a * a + b * b, before * (1.0 + 1e-6)) << x;
        EXPECT_GT (a * a + b * b, 0.5 * before) << x;
    }
    // Without the cap the same centred source at full right gains 3 dB.
    StereoPan wet;
    wet.prepare (48000.0);
    std::vector<double> l = sine (300.0, 48000.0, 24000, 0.5), r = l;
    runChunks (wet, l, r, 1.0);
    // The right output is the sum of two equal inputs, so its amplitude doubles (6.02 dB), while
    // the total power of the pair only goes from 2 to 4 units, which is the 3 dB.
    EXPECT_NEAR (toDb (rms (r.data() + 19200, 4800) / rms (sine (300.0, 48000.0, 4800, 0.5).data(), 4800)),
                 6.02, 0.01);
}

TEST (StereoPan, TargetJumpGlidesOver20msWithoutSteps)
{
    StereoPan pan;
    pan.prepare (48000.0);
    std::vector<double> l (960, 1.0), r (960, 0.0);
    pan.process (l.data(), r.data(), 960, 1.0);
    // One chunk of 20 ms covers one time constant of the glide.
    EXPECT_NEAR (pan.getSmoothed(), 1.0 - std::exp (-1.0), 1e-12);

    StereoPan pan2;
    pan2.prepare (48000.0);
    std::vector<double> dl (9600, 1.0), dr (9600, 0.0);
    runChunks (pan2, dl, dr, 1.0, 64);
    double maxStep = 0.0;
    for (size_t i = 1; i < dl.size(); ++i)
        maxStep = std::max ({ maxStep, std::abs (dl[i] - dl[i - 1]), std::abs (dr[i] - dr[i - 1]) });
    // A 64-sample chunk moves the position by 1 - exp(-64/960), about 0.065. Gains changed only at
    // chunk borders would jump by far more than this limit, so they must be ramped within the
    // chunk.
    EXPECT_LT (maxStep, 0.01);
    EXPECT_NEAR (dr.back(), 1.0, 1e-3);
}

TEST (StereoPan, BackAtCentreItStopsWithTheIdentity)
{
    StereoPan pan;
    pan.prepare (48000.0);
    std::vector<double> l (48000, 0.25), r (48000, -0.25);
    runChunks (pan, l, r, 0.8);
    runChunks (pan, l, r, 0.0);
    // Exact zero is meant: after 50 time constants a bare exponential would still hold a tiny
    // remainder, so the position has to snap to its target.
    EXPECT_EQ (pan.getSmoothed(), 0.0);
    const auto& m = pan.getMatrix();
    EXPECT_EQ (m[0][0], 1.0);
    EXPECT_EQ (m[1][0], 0.0);
    std::vector<double> l2 { 0.1, 0.2 }, r2 { 0.3, 0.4 };
    pan.process (l2.data(), r2.data(), 2, 0.0);
    EXPECT_EQ (l2[1], 0.2);
    EXPECT_EQ (r2[0], 0.3);

    pan.process (l2.data(), r2.data(), 2, 1.0);
    pan.reset();
    EXPECT_EQ (pan.getSmoothed(), 0.0);
    EXPECT_EQ (pan.getMatrix()[1][1], 1.0);
}
