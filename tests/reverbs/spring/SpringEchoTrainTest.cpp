/*
 * Checks the spring reverb from its impulse responses: that echoes recur at the expected round
 * trip, and that its decay agrees between 88.2 kHz and 48 kHz. The echo test reduces a channel to
 * a low-band envelope in 1 ms frames, correlates that with delayed copies of itself, and compares
 * the values near the expected lags with percentiles of the whole curve. The decay test renders
 * the same knobs at both rates and holds the measured times against the calibration's target and
 * each other.
 */
#include "../ReverbTypesTestSupport.h"
#include "reverbs/spring/SpringUnit.h"
#include "reverbs/TypeCalibration.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

using namespace typestest;
namespace cal = nimbrel::dsp::expanse_cal;

namespace
{
constexpr int kSpring = 4;

// Normalised autocorrelation, at lags of 1 ms, of the 1 ms envelope of a channel's band below
// about 500 Hz, where the dispersion hardly smears the echoes. Index = lag in ms.
std::vector<double> echoAutocorrelation (const std::vector<double>& x, double rate, int maxLagMs)
{
    // Coefficient of the two cascaded one-pole lowpasses below, about 0.937 at 48 kHz.
    const double a = std::exp (-2.0 * M_PI * 500.0 / rate);
    double s1 = 0.0, s2 = 0.0, acc = 0.0;
    const int frame = (int) std::lround (0.001 * rate);
    std::vector<double> env;
    for (size_t i = 0; i < x.size(); ++i)
    {
        s1 = a * s1 + (1.0 - a) * x[i];
        s2 = a * s2 + (1.0 - a) * s1;
        acc += s2 * s2;
        // A frame closes on its last sample, every 48 samples at 48 kHz; an incomplete frame at
        // the end is dropped.
        if ((int) (i % (size_t) frame) == frame - 1)
        {
            env.push_back (std::sqrt (acc));
            acc = 0.0;
        }
    }
    // Lag 0 would trivially be 1, so it is left at 0 and the loop starts at 1.
    std::vector<double> ac ((size_t) maxLagMs + 1, 0.0);
    for (size_t lag = 1; lag < ac.size(); ++lag)
    {
        double s = 0.0, e0 = 0.0, e1 = 0.0;
        for (size_t f = 0; f + lag < env.size(); ++f)
        {
            s += env[f] * env[f + lag];
            e0 += env[f] * env[f];
            e1 += env[f + lag] * env[f + lag];
        }
        // Dividing by the energies of the two overlapping stretches keeps the decay from pulling
        // long lags down. The mean is not removed, so values run from 0 to 1 and only their
        // relative height is telling.
        ac[lag] = s / std::sqrt (e0 * e1);
    }
    return ac;
}

double percentile (std::vector<double> v, double p)
{
    // Sorts its own copy, so the caller's lag order survives.
    std::sort (v.begin(), v.end());
    return v[(size_t) (p * (double) (v.size() - 1))];
}

double bestNear (const std::vector<double>& ac, double lagMs, int within)
{
    // There is no bounds check: the rounded lag plus and minus the margin must lie inside the
    // curve. For 76.16 ms and a margin of 1, lags 75 to 77 are searched.
    const int c = (int) std::lround (lagMs);
    double best = 0.0;
    for (int k = c - within; k <= c + within; ++k)
        best = std::max (best, ac[(size_t) k]);
    return best;
}
} // namespace

// Each spring's strong end step sits headMs / tailMs from its ends; waves caught between the
// far end and that step return every 2 x tailMs: 76.2 ms on the left spring, 77.8 ms on the right.
TEST (SpringEchoTrain, ImpulseRepeatsAtTheEndZoneRoundTripAtEveryRate)
{
    struct Case { double rate; float diffusion; };
    const Case cases[] { { 48000.0, 0.0f }, { 48000.0, 1.0f }, { 88200.0, 0.0f }, { 88200.0, 1.0f }, { 44100.0, 1.0f } };
    const double roundTripMs[2] { 2.0 * 38.080735, 2.0 * 38.919265 };
    for (const auto& c : cases)
    {
        const Stereo ir = typeImpulse (kSpring, c.rate, decayKnobs (3.0f, 1.0f, 0.64f, c.diffusion), 2.5);
        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, diffusion " << c.diffusion << ", channel " << ch);
            const auto ac = echoAutocorrelation (ch == 0 ? ir.left : ir.right, c.rate, 800);
            // Lags under 20 ms are left out because neighbouring frames resemble each other anyway
            // and would raise the percentiles. The 781 values left put p90 at sorted index 702.
            const std::vector<double> lags (ac.begin() + 20, ac.end());
            const double p90 = percentile (lags, 0.9), p75 = percentile (lags, 0.75);
            const double first = bestNear (ac, roundTripMs[ch], 1), second = bestNear (ac, 2.0 * roundTripMs[ch], 2);
            std::printf ("%.0f Hz diffusion %.0f ch %d: echo %.2f, double %.2f (p90 %.2f, p75 %.2f)\n", c.rate,
                         c.diffusion, ch, first, second, p90, p75);
            EXPECT_GE (first, p90);
            EXPECT_GE (second, p75);
            // Halfway between echoes the envelope matches itself much less.
            EXPECT_LT (bestNear (ac, 1.5 * roundTripMs[ch], 1), first);
        }
    }
}

TEST (SpringEchoTrain, RunsAtEightyEightKilohertzWithTheSameDecay)
{
    nimbrel::coil::Unit unit;
    unit.prepare (88200.0, 512);
    EXPECT_EQ (unit.decimationFactor(), 4);
    EXPECT_DOUBLE_EQ (unit.internalRate(), 22050.0);

    for (const float expanse : { 1.5f, 3.2f })
    {
        const TypeKnobs knobs = decayKnobs (expanse, 1.0f, 0.64f, 1.0f);
        const double target = cal::typeTargetRt60 (kSpring, knobs.expanse, knobs.dimension, knobs.diffusion, knobs.modDepth);
        // A tail of 1.6 times the target spans about 96 dB of ideal decay, enough for the
        // measurement down to -35 dB.
        const double seconds = std::max (2.0, 1.6 * target);
        const Stereo at88 = typeImpulse (kSpring, 88200.0, knobs, seconds);
        const Stereo at48 = typeImpulse (kSpring, 48000.0, knobs, seconds);

        double early = 0.0, late = 0.0;
        const size_t n = at88.left.size();
        for (size_t i = 0; i < n; ++i)
        {
            // Finiteness is checked first because a NaN can slip through the peak comparisons,
            // which are false for it. The first quarter feeds the early peak, the rest the late
            // one.
            ASSERT_TRUE (std::isfinite (at88.left[i]) && std::isfinite (at88.right[i])) << i;
            (i < n / 4 ? early : late) = std::max (i < n / 4 ? early : late, std::max (std::abs (at88.left[i]), std::abs (at88.right[i])));
        }
        EXPECT_GT (early, 1e-3);
        EXPECT_LT (late, 0.1 * early);

        const double rt88 = rt60 (at88, 88200.0, -5.0, -35.0), rt48 = rt60 (at48, 48000.0, -5.0, -35.0);
        std::printf ("spring expanse %.1f: target %.3f s, 88.2 kHz %.3f s, 48 kHz %.3f s\n", expanse, target, rt88, rt48);
        EXPECT_NEAR (rt88, target, 0.1 * target) << "expanse " << expanse;
        // The tolerance is a tenth of the target here too, so the two rates cannot sit at opposite
        // edges of the band around it.
        EXPECT_NEAR (rt88, rt48, 0.1 * target) << "expanse " << expanse;
    }
}
