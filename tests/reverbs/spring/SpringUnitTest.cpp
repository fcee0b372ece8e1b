#include "../ReverbTypesTestSupport.h"
#include "reverbs/spring/SpringUnit.h"
#include "reverbs/TypeCalibration.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace typestest;
namespace cal = nimbrel::dsp::expanse_cal;
using nimbrel::coil::Unit;
using nimbrel::coil::UnitParams;

namespace
{
constexpr int kSpring = 4;
} // namespace

TEST (SpringUnit, DecayMatchesTheTypeTarget)
{
    struct Case { float expanse, dimension, diffusion; };
    const Case cases[] { { 1.5f, 1.0f, 1.0f }, { 3.2f, 1.0f, 1.0f }, { 2.5f, 0.5f, 0.6f } };
    for (const auto& c : cases)
    {
        const TypeKnobs knobs = decayKnobs (c.expanse, c.dimension, 0.64f, c.diffusion);
        const double target = cal::typeTargetRt60 (kSpring, knobs.expanse, knobs.dimension, knobs.diffusion, knobs.modDepth);
        const Stereo ir = typeImpulse (kSpring, 48000.0, knobs, std::max (2.0, 1.6 * target));
        const double measured = rt60 (ir, 48000.0, -5.0, -35.0);
        EXPECT_NEAR (measured, target, 0.1 * target) << "expanse " << c.expanse << " dimension " << c.dimension;
        std::printf ("spring expanse %.2f dimension %.2f: target %.3f s, measured %.3f s\n", c.expanse, c.dimension,
                     target, measured);
    }
}

TEST (SpringUnit, SamePreparationGivesBitIdenticalOutput)
{
    const TypeKnobs knobs = decayKnobs (2.0f, 1.0f, 0.64f, 1.0f);
    Stereo in = stereoSine (440.0, 48000.0, 24000, 0.3);
    ReverbTypes a, b;
    a.prepare (48000.0, 256);
    b.prepare (48000.0, 256);
    const Stereo x = runType (a, in, 256, knobs, kSpring);
    const Stereo y = runType (b, in, 200, knobs, kSpring);   // chunking must not matter either
    EXPECT_EQ (x.left, y.left);
    EXPECT_EQ (x.right, y.right);
    EXPECT_GT (peak (x, 0, x.left.size()), 1e-3);
}

TEST (SpringUnit, RunsTheSpringsAtAboutTwentyFourKilohertz)
{
    struct Case { double rate; int factor; double lineRate; };
    const Case cases[] { { 32000.0, 1, 32000.0 }, { 44100.0, 2, 22050.0 }, { 48000.0, 2, 24000.0 },
                         { 96000.0, 4, 24000.0 } };
    for (const auto& c : cases)
    {
        Unit unit;
        unit.prepare (c.rate, 512);
        EXPECT_EQ (unit.decimationFactor(), c.factor) << c.rate;
        EXPECT_DOUBLE_EQ (unit.internalRate(), c.lineRate);

        // An impulse comes back as a finite, bounded, decaying tail at every rate.
        const TypeKnobs knobs = decayKnobs (1.5f, 1.0f, 0.64f, 1.0f);
        const Stereo ir = typeImpulse (kSpring, c.rate, knobs, 2.0, 512);
        const size_t n = ir.left.size();
        const double early = peak (ir, 0, n / 4), late = peak (ir, 3 * n / 4, n);
        EXPECT_GT (early, 1e-3) << c.rate;
        EXPECT_LT (late, early * 0.1) << c.rate;
        for (size_t i = 0; i < n; ++i)
            ASSERT_TRUE (std::isfinite (ir.left[i]) && std::isfinite (ir.right[i])) << c.rate;
    }
}

TEST (SpringUnit, LoudInputIsLimitedAndAttackZeroLeavesTheSprings)
{
    Unit unit;
    unit.prepare (48000.0, 512);
    UnitParams p;
    p.decay = 2.0f;
    std::vector<float> l (512), r (512);
    double peak = 0.0;
    for (int block = 0; block < 40; ++block)
    {
        for (int i = 0; i < 512; ++i)
            l[(size_t) i] = r[(size_t) i] = (i / 24) % 2 == 0 ? 20.0f : -20.0f;
        unit.process (l.data(), r.data(), 512, p);
        for (int i = 0; i < 512; ++i)
            peak = std::max (peak, (double) std::abs (l[(size_t) i]));
    }
    // At most 2 before up-sampling; the factor-2 zero-stuffing and the lowpass's overshoot stay near that.
    EXPECT_LT (peak, 2.0 * 2.0 * 1.5);

    // Without attack, the first few milliseconds (before the springs' first arrival) are silent.
    auto onset = [] (float attack) {
        Unit u;
        u.prepare (48000.0, 512);
        UnitParams q;
        q.attack = attack;
        std::vector<float> a (512, 0.0f), b (512, 0.0f);
        a[0] = b[0] = 1.0f;
        u.process (a.data(), b.data(), 512, q);
        double e = 0.0;
        for (int i = 0; i < 480; ++i)
            e = std::max (e, (double) std::abs (a[(size_t) i]));
        return e;
    };
    EXPECT_GT (onset (1.0f), 1e-3);
    EXPECT_LT (onset (0.0f), 1e-4);
}

// A chirp or decay moved while the unit plays is redesigned a step at a time, a fixed share of
// each block, and lands on exactly the design a unit taking the same controls at once has: a
// large move within 30 ms of audio (rounded up to whole blocks), at small blocks and large ones.
TEST (SpringUnit, MovedControlsAreRedesignedInStepsToTheSameDesign)
{
    struct Case
    {
        int block;
        float chirpFrom, chirpTo, decayFrom, decayTo;
    };
    for (const auto c : { Case { 64, 0.2f, 1.6f, 1.0f, 4.0f }, Case { 512, 1.6f, 0.2f, 4.0f, 1.0f },
                          Case { 64, 0.5f, 0.5f, 1.0f, 8.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.block << "-sample blocks, chirp " << c.chirpFrom << " -> " << c.chirpTo
                                         << ", decay " << c.decayFrom << " -> " << c.decayTo);
        UnitParams p;
        p.chirp = c.chirpFrom;
        p.decay = c.decayFrom;
        Unit moved, direct;
        moved.prepare (48000.0, c.block);
        direct.prepare (48000.0, c.block);
        std::vector<float> l ((size_t) c.block, 0.1f), r ((size_t) c.block, -0.1f);
        for (int i = 0; i < 20; ++i)
            moved.process (l.data(), r.data(), c.block, p);
        p.chirp = c.chirpTo;
        p.decay = c.decayTo;
        direct.process (l.data(), r.data(), c.block, p);

        auto sameDesign = [&] {
            for (int k = 0; k < 2; ++k)
            {
                const auto& a = moved.line (k);
                const auto& b = direct.line (k);
                if (a.leakGain() != b.leakGain() || a.ratio (7) != b.ratio (7))
                    return false;
                for (int j = 0; j < 4; ++j)
                    if (a.bank (j).count != b.bank (j).count
                        || ! std::equal (b.bank (j).a1.begin(), b.bank (j).a1.begin() + b.bank (j).count, a.bank (j).a1.begin()))
                        return false;
                if (moved.attackBank (k).count != direct.attackBank (k).count)
                    return false;
            }
            return true;
        };
        EXPECT_FALSE (sameDesign());
        int samples = 0;
        while (! sameDesign() && samples < 48000)
        {
            moved.process (l.data(), r.data(), c.block, p);
            samples += c.block;
        }
        EXPECT_LE (samples, 0.03 * 48000.0 + c.block);
        // A chirp's redesign is not done in the block that starts it.
        EXPECT_GT (samples, c.chirpFrom != c.chirpTo ? c.block : 0);
    }
}

TEST (SpringUnit, InputStageGivesTheLibraryTanhfFiguresForEveryKindOfFloat)
{
    // The input stage runs the C library's tanhf steps in lanes: a lane that took another
    // branch's rounding would change the unit's output. A stride through all 2^32 bit patterns
    // (both signs, subnormals, every branch of tanhf and expm1f, infinities, NaNs), plus the
    // branch edges, in spans whose ends fall inside an eight-lane step.
    std::vector<float> x;
    for (uint64_t u = 0; u < (1ull << 32); u += 4093)
    {
        float f;
        const uint32_t bits = (uint32_t) u;
        std::memcpy (&f, &bits, 4);
        x.push_back (f);
    }
    for (float edge : { 0.0f, 1.6f, 35.2f, 0.5545177f, 1.6637f, 1e-17f, 2e-7f, 3.4e38f, INFINITY, NAN })
        for (float f : { edge, std::nextafter (edge, 0.0f), std::nextafter (edge, INFINITY) })
        {
            x.push_back (f);
            x.push_back (-f);
        }
    std::vector<float> y = x;
    const size_t spans[] { 1, 7, 8, 13, 64, 1000 };
    for (size_t done = 0, s = 0; done < y.size(); ++s)
    {
        const size_t span = std::min (spans[s % 6], y.size() - done);
        nimbrel::coil::saturateInput (y.data() + done, (int) span);
        done += span;
    }
    int wrong = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float want = 1.6f * std::tanh (x[i] / 1.6f);
        if (std::memcmp (&want, &y[i], 4) != 0 && ++wrong <= 5)
            ADD_FAILURE() << std::hexfloat << "x " << x[i] << ": " << y[i] << ", library " << want;
    }
    EXPECT_EQ (wrong, 0);
}

TEST (SpringUnit, OutputStageGivesTheLibraryTanhFiguresIncludingAtRoundingEdges)
{
    // The output stage computes the curve itself and asks the library only where its own figure
    // could round to the other float. Magnitudes from 1e-12 to 1e3 of both signs, the special
    // values, and curves a few units of a double's last place from a rounding edge between two
    // floats (there the stage must ask the library), in spans of odd and even length.
    std::vector<double> y;
    uint64_t seed = 5;
    auto next = [&seed] { seed = seed * 6364136223846793005ull + 1442695040888963407ull; return (double) (seed >> 11) / 9007199254740992.0; };
    for (int i = 0; i < 200000; ++i)
        y.push_back ((next() < 0.5 ? -1.0 : 1.0) * std::pow (10.0, -12.0 + 15.0 * next()));
    for (double v : { 0.0, -0.0, 4.9e-324, 1e-300, 1e300, (double) INFINITY, -(double) INFINITY, (double) NAN })
        y.push_back (v);
    for (int i = 0; i < 20000; ++i)
    {
        const float f = (float) (0.001 + 1.9 * next());
        const double edge = ((double) f + (double) std::nextafter (f, 2.0f)) / 2.0;
        double v = 2.0 * std::atanh (edge / 2.0);
        for (int k = 0; k < 4; ++k, v = std::nextafter (v, 0.0))
            y.push_back (i % 2 == 0 ? v : -v);
    }
    std::vector<float> out (y.size());
    for (size_t done = 0, span = 1; done < y.size(); span = span % 9 + 1)
    {
        const size_t n = std::min (span * 37, y.size() - done);
        nimbrel::coil::shapeOutput (y.data() + done, out.data() + done, (int) n);
        done += n;
    }
    int wrong = 0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const float want = (float) (2.0 * std::tanh (0.5 * y[i]));
        if (std::memcmp (&want, &out[i], 4) != 0 && ++wrong <= 5)
            ADD_FAILURE() << std::hexfloat << "y " << y[i] << ": " << out[i] << ", library " << want;
    }
    EXPECT_EQ (wrong, 0);
}
