#include "../ReverbTypesTestSupport.h"
#include "reverbs/plate/PlateUnit.h"
#include "reverbs/TypeCalibration.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using alloctest::allocations;
using alloctest::armed;
using alloctest::Armed;

using namespace typestest;
namespace cal = nimbrel::dsp::expanse_cal;
using nimbrel::plate::Unit;
using nimbrel::plate::UnitParams;

namespace
{


struct FloatStereo
{
    std::vector<float> left, right;
};

// Runs a bare unit on an impulse in `in` (left, right amplitudes) in 256-sample chunks.
FloatStereo unitImpulse (Unit& unit, const UnitParams& p, size_t n, float inL, float inR)
{
    FloatStereo s { std::vector<float> (n), std::vector<float> (n) };
    s.left[0] = inL;
    s.right[0] = inR;
    for (size_t pos = 0; pos < n; pos += 256)
    {
        const int count = (int) std::min<size_t> (256, n - pos);
        unit.configure (p);
        unit.process (s.left.data() + pos, s.right.data() + pos, count);
    }
    return s;
}

UnitParams plainParams()
{
    UnitParams p;
    p.decay = 1.5f;
    p.size = 0.5f;
    p.diffusion = 1.0f;
    p.width = 1.0f;
    return p;
}
} // namespace


TEST (PlateUnit, DecayMatchesTheTypeTarget)
{
    struct Case { float expanse, dimension; };
    for (const auto c : { Case { 0.3f, 1.0f }, Case { 1.0f, 1.0f }, Case { 3.2f, 1.0f }, Case { 3.2f, 3.0f },
                          Case { 6.0f, 2.0f }, Case { 2.0f, 0.5f } })
    {
        const auto knobs = decayKnobs (c.expanse, c.dimension);
        const double target = cal::typeTargetRt60 (2, knobs.expanse, knobs.dimension, knobs.diffusion, knobs.modDepth);
        const auto ir = typeImpulse (2, 48000.0, knobs, std::max (1.5, 1.2 * target + 0.5));
        const double measured = rt60 (ir, 48000.0, -5.0, -35.0);
        SCOPED_TRACE (testing::Message() << "expanse " << c.expanse << ", dimension " << c.dimension << ": target "
                                         << target << " s, measured " << measured << " s");
        EXPECT_NEAR (measured, target, 0.1 * target);
    }
}

TEST (PlateUnit, EveryRateRingsFiniteWithTheSameDecay)
{
    const auto knobs = decayKnobs (1.2f, 1.5f);
    const double target = cal::typeTargetRt60 (2, knobs.expanse, knobs.dimension, knobs.diffusion, knobs.modDepth);
    for (double rate : { 11025.0, 44100.0, 88200.0, 96000.0 })
    {
        const auto ir = typeImpulse (2, rate, knobs, 2.0);
        bool finite = true;
        for (size_t i = 0; i < ir.left.size(); ++i)
            finite = finite && std::isfinite (ir.left[i]) && std::isfinite (ir.right[i]);
        EXPECT_TRUE (finite) << rate;
        if (rate > 20000.0)
            EXPECT_NEAR (rt60 (ir, rate, -5.0, -35.0), target, 0.1 * target) << rate;
    }
}

TEST (PlateUnit, TwoPreparationsGiveIdenticalOutput)
{
    const auto knobs = decayKnobs (2.0f, 1.2f);
    const auto a = typeImpulse (2, 48000.0, knobs, 0.6);
    const auto b = typeImpulse (2, 48000.0, knobs, 0.6);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    // The same unit prepared twice replays the same response.
    Unit unit;
    unit.prepare (48000.0, 256);
    auto p = plainParams();
    p.modAmount = 40.0f;
    p.modDepth = 1.0f;
    p.modRate = 0.7f;
    const auto first = unitImpulse (unit, p, 24000, 1.0f, 0.5f);
    unit.prepare (48000.0, 256);
    const auto second = unitImpulse (unit, p, 24000, 1.0f, 0.5f);
    EXPECT_EQ (first.left, second.left);
    EXPECT_EQ (first.right, second.right);
}

TEST (PlateUnit, SilentUntilTheFirstTapsArrive)
{
    Unit unit;
    unit.prepare (48000.0, 256);
    const auto out = unitImpulse (unit, plainParams(), 4800, 1.0f, 1.0f);
    const size_t onset = std::min (firstAbove (out.left, 1e-6f), firstAbove (out.right, 1e-6f));
    // 6.8 ms at 48 kHz is 326 samples; the filters spread the first tap by a sample or two.
    EXPECT_GE (onset, 320u);
    EXPECT_LE (onset, 340u);
}

TEST (PlateUnit, LeftInputReachesTheRightOutputThroughTheCrossSet)
{
    Unit unit;
    unit.prepare (48000.0, 256);
    const auto out = unitImpulse (unit, plainParams(), 4800, 1.0f, 0.0f);
    EXPECT_LE (firstAbove (out.left, 1e-6f), 340u);
    // The cross-channel set starts at 22.5 ms; the first line read comes round only at 24.1 ms.
    const size_t rightOnset = firstAbove (out.right, 1e-6f);
    EXPECT_GE (rightOnset, 1070u);
    EXPECT_LE (rightOnset, 1120u);
}

TEST (PlateUnit, WidthScalesTheSideSignal)
{
    struct Case { float width; double sideRatio; };
    Unit ref;
    ref.prepare (48000.0, 256);
    auto p = plainParams();
    const auto one = unitImpulse (ref, p, 9600, 1.0f, 0.0f);
    for (const auto c : { Case { 0.0f, 0.0 }, Case { 2.0f, 2.0 } })
    {
        Unit unit;
        unit.prepare (48000.0, 256);
        p.width = c.width;
        const auto out = unitImpulse (unit, p, 9600, 1.0f, 0.0f);
        double sideErr = 0.0, midErr = 0.0, side1 = 0.0;
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            const double s1 = 0.5 * ((double) one.left[i] - one.right[i]);
            const double m1 = 0.5 * ((double) one.left[i] + one.right[i]);
            const double s = 0.5 * ((double) out.left[i] - out.right[i]);
            const double m = 0.5 * ((double) out.left[i] + out.right[i]);
            sideErr = std::max (sideErr, std::abs (s - c.sideRatio * s1));
            midErr = std::max (midErr, std::abs (m - m1));
            side1 = std::max (side1, std::abs (s1));
        }
        EXPECT_GT (side1, 1e-3);
        EXPECT_LT (sideErr, 1e-5 * std::max (1.0, side1)) << c.width;
        EXPECT_LT (midErr, 1e-5) << c.width;
    }
}

TEST (PlateUnit, ProcessingDoesNotAllocate)
{
    ReverbTypes types;
    types.prepare (48000.0, 512);
    auto knobs = decayKnobs (2.0f, 1.0f);
    Stereo in = silence (512);
    in.left[0] = in.right[0] = 1.0;
    Stereo out = silence (512);
    allocations = 0;
    armed = true;
    for (int chunk = 0; chunk < 20; ++chunk)
    {
        knobs.expanse = 1.0f + 0.1f * (float) chunk;   // forces the swell gains to recompute
        types.processChunk (2, chunk == 0, knobs, in.left.data(), in.right.data(), out.left.data(),
                            out.right.data(), 512);
    }
    armed = false;
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_GT (peak (out.left, 0, 512), 1e-6);
}

TEST (PlateUnit, DeepModulationAtLowRatesStaysFiniteAndDecays)
{
    // At 8 and 11 kHz a full-depth read swings further than the shortest line's ring holds; the
    // read is held inside the ring. Measured: 1.38 s at 8 kHz, 1.06 s at 48 kHz for a 1 s setting.
    for (const double rate : { 8000.0, 11025.0, 48000.0 })
    {
        Unit unit;
        unit.prepare (rate, 256);
        auto p = plainParams();
        p.decay = 1.0f;
        p.modAmount = 160.0f;
        p.modDepth = 1.0f;
        p.modRate = 3.0f;
        const auto out = unitImpulse (unit, p, (size_t) (2.0 * rate), 1.0f, 1.0f);
        Stereo ir = silence (out.left.size());
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ir.left[i] = out.left[i];
            ir.right[i] = out.right[i];
        }
        const double rt60 = nimbrel::test::rt60 (ir, rate, -5.0, -35.0);
        bool finite = true;
        for (size_t i = 0; i < ir.left.size(); ++i)
            finite = finite && std::isfinite (ir.left[i]) && std::isfinite (ir.right[i]);
        EXPECT_TRUE (finite) << rate;
        EXPECT_GT (rt60, 0.7) << rate;
        EXPECT_LT (rt60, 1.6) << rate;
    }
}

TEST (PlateUnit, OutputDoesNotDependOnHowTheHostSplitsTheBlocks)
{
    // The unit forms its tap sums and line reads a span at a time; a span that read past its
    // input ring's end or a line sample it writes itself would change the sound with the split.
    // 1.5 s wraps every ring at each rate. One configure, so every split plays the same settings.
    // The allpasses run eight samples at a time only where they are eight or longer: at 11025 Hz
    // the first input diffusers are exactly eight long, at 8000 Hz the shortest is six.
    struct Case
    {
        double rate;
        float modDepth;
    };
    const std::vector<int> splits[] { { 37 }, { 333 }, { 1, 5, 64, 63, 17, 512, 2, 100 } };
    for (const auto c : { Case { 44100.0, 0.0f }, Case { 48000.0, 1.0f }, Case { 96000.0, 0.6f }, Case { 22050.0, 1.0f },
                          Case { 11025.0, 1.0f }, Case { 8000.0, 0.5f } })
    {
        const size_t length = (size_t) (1.5 * c.rate);
        std::vector<float> noiseL (length), noiseR (length);
        uint32_t x = 2463534242u;
        for (size_t i = 0; i < length; ++i)
        {
            noiseL[i] = (float) nimbrel::plate::uniformOf (nimbrel::plate::stepXorshift (x)) - 0.5f;
            noiseR[i] = (float) nimbrel::plate::uniformOf (nimbrel::plate::stepXorshift (x)) - 0.5f;
        }
        auto p = plainParams();
        p.modAmount = 30.0f;
        p.modDepth = c.modDepth;
        p.modRate = 4.0f;
        auto render = [&] (const std::vector<int>& split)
        {
            Unit unit;
            unit.prepare (c.rate, 512);
            unit.configure (p);
            FloatStereo s { noiseL, noiseR };
            for (size_t pos = 0, k = 0; pos < length; ++k)
            {
                const int count = (int) std::min<size_t> ((size_t) split[k % split.size()], length - pos);
                unit.process (s.left.data() + pos, s.right.data() + pos, count);
                pos += (size_t) count;
            }
            return s;
        };
        const auto whole = render ({ 512 });
        for (const auto& split : splits)
        {
            const auto parts = render (split);
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, depth " << c.modDepth << ", first chunk " << split[0]);
            EXPECT_TRUE (parts.left == whole.left && parts.right == whole.right);
        }
    }
}
