/*
 * Holds a reverb unit to its calibrated decay through the shared impulse helpers, and probes its
 * early reflections on bare units. The bare tests prepare a new unit for each render and process
 * one block in place, so no earlier tail mixes in and the sample index is the time since the
 * impulse. The last test drives the extreme settings through ReverbTypes with a noise burst and
 * compares two stretches of the tail.
 */
#include "../ReverbTypesTestSupport.h"
#include "reverbs/TypeCalibration.h"

#include <gtest/gtest.h>

using namespace typestest;
namespace cal = nimbrel::dsp::expanse_cal;

namespace
{
} // namespace

TEST (HallUnit, DecayMatchesTheTypeTarget)
{
    struct Case { float expanse, dimension; };
    for (const auto c : { Case { 0.1f, 1.0f }, Case { 0.1f, 3.5f }, Case { 0.3f, 2.0f }, Case { 0.6f, 1.0f }, Case { 1.5f, 1.0f }, Case { 3.2f, 1.0f }, Case { 3.2f, 0.5f },
                          Case { 3.2f, 3.0f }, Case { 6.0f, 2.0f }, Case { 10.0f, 5.0f } })
    {
        const auto knobs = decayKnobs (c.expanse, c.dimension);
        const double target = cal::typeTargetRt60 (1, knobs.expanse, knobs.dimension, knobs.diffusion, knobs.modDepth);
        // The render grows with the target, 12.5 s for a 10 s decay, and never falls below 1.5 s.
        const auto ir = typeImpulse (1, 48000.0, knobs, std::max (1.5, 1.2 * target + 0.5));
        const double measured = rt60 (ir, 48000.0, -5.0, -35.0);
        SCOPED_TRACE (testing::Message() << "expanse " << c.expanse << ", dimension " << c.dimension << ": target "
                                         << target << " s, measured " << measured << " s");
        EXPECT_NEAR (measured, target, 0.1 * target);
    }
}

TEST (HallUnit, EveryRateRingsFiniteWithTheSameDecay)
{
    const auto knobs = decayKnobs (1.2f, 1.5f);
    // Computed once, outside the loop: the target takes no sample rate, so the rates share one
    // expected decay.
    const double target = cal::typeTargetRt60 (1, knobs.expanse, knobs.dimension, knobs.diffusion, knobs.modDepth);
    for (double rate : { 22050.0, 44100.0, 88200.0, 192000.0 })
    {
        const auto ir = typeImpulse (1, rate, knobs, 2.0);
        bool finite = true;
        for (size_t i = 0; i < ir.left.size(); ++i)
            finite = finite && std::isfinite (ir.left[i]) && std::isfinite (ir.right[i]);
        EXPECT_TRUE (finite) << rate;
        EXPECT_NEAR (rt60 (ir, rate, -5.0, -35.0), target, 0.1 * target) << rate;
    }
}

TEST (HallUnit, WidthZeroFeedsBothSidesTheSameEarlySum)
{
    // With width 0 both early delays take L + R; a left-only and a right-only impulse then
    // give the same early reflections, which arrive before the first line has come round.
    nimbrel::hall::UnitParams p;
    p.width = 0.0f;
    p.decay = 1.0f;
    p.size = 0.25f;
    auto render = [&p] (double l, double r) {
        nimbrel::hall::Unit u;
        // The block size given here matches the single 2048-sample block processed below.
        u.prepare (48000.0, 2048);
        Stereo s = silence (2048);
        s.left[0] = l;
        s.right[0] = r;
        u.process (s.left.data(), s.right.data(), 2048, p);
        return s;
    };
    const auto fromLeft = render (1.0, 0.0), fromRight = render (0.0, 1.0);
    // 0.001 * 48000 * 5.975 = 286.8, cut to 286 samples. Past that the line outputs may join in,
    // and the comparison would no longer be about early reflections alone.
    const size_t firstLine = (size_t) (0.001 * 48000.0 * (23.9 * 0.25));   // shortest line at the smallest size
    double energy = 0.0;
    for (size_t i = 0; i < std::min<size_t> (firstLine, 2048); ++i)
    {
        EXPECT_NEAR (fromLeft.left[i], fromRight.left[i], 1e-12);
        energy += fromLeft.left[i] * fromLeft.left[i];
    }
    // Two silent renders would agree as well, so something must have arrived within the window.
    EXPECT_GT (energy, 0.0);
}

TEST (HallUnit, DecayMovesTheEarlyReflections)
{
    // The first left tap sits at 13.96 ms at size 1; the decay shifts it by up to -2.5 / +5 ms:
    // 0 at 3.02 s, -2.5 ms at 0.05 s, 1.1 ln(90 / 3.02) = 3.73 ms at 90 s.
    struct Case { float decay; double offsetMs; };
    // The expected onsets are samples 670, 550 and 849, for 13.96, 11.46 and 17.69 ms; the
    // 1024-sample render reaches 21.3 ms and holds them.
    for (const auto c : { Case { 3.02f, 0.0 }, Case { 0.05f, -2.5 }, Case { 90.0f, 1.1 * std::log (90.0 / 3.02) } })
    {
        nimbrel::hall::UnitParams p;
        p.decay = c.decay;
        p.size = 1.0f;
        nimbrel::hall::Unit u;
        u.prepare (48000.0, 1024);
        Stereo s = silence (1024);
        s.left[0] = 1.0;
        u.process (s.left.data(), s.right.data(), 1024, p);
        size_t onset = 0;
        // The length check comes first, so a silent output stops at 1024, which matches none of
        // the expected onsets.
        while (onset < s.left.size() && std::abs (s.left[onset]) < 1e-9)
            ++onset;
        EXPECT_EQ (onset, (size_t) ((13.96 + c.offsetMs) * 48.0)) << "decay " << c.decay;
    }
}

TEST (HallUnit, LongestBrightestSettingsStillDecay)
{
    // Longest decay, bright tone, full modulation: the tail must fall, not build up.
    for (float dimension : { 0.5f, 5.0f })
    {
        TypeKnobs k = decayKnobs (40.0f, dimension);
        k.damping = 0.0f;
        k.modDepth = 1.0f;
        k.modRate = 10.0f;
        ReverbTypes types;
        types.prepare (48000.0, 512);
        Stereo in = silence ((size_t) (12 * 48000));
        // A repeatable noise burst of 0.1 s: the remainder 0 to 2000 maps to -1 to 1, and the rest
        // of the 12 s stays silent.
        for (size_t i = 0; i < 4800; ++i)
            in.left[i] = in.right[i] = ((i * 2654435761u) >> 16) % 2001 / 1000.0 - 1.0;
        const auto out = runType (types, in, 512, k, 1);
        auto rms = [&out] (double from, double to) {
            const auto a = (size_t) (from * 48000), b = (size_t) (to * 48000);
            return std::sqrt (energy (out, a, b) / (double) (b - a));
        };
        // Both windows begin well after the burst has ended, so they measure the ringing tail
        // only.
        const double early = rms (1.0, 2.0), late = rms (11.0, 12.0);
        EXPECT_LT (late, early) << "dimension " << dimension;
        // Rules out a tail that was cut to silence, which would pass the check above.
        EXPECT_GT (late, 0.0);
    }
}
