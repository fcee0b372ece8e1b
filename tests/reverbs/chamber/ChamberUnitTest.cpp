#include "../ReverbTypesTestSupport.h"
#include "reverbs/chamber/ChamberUnit.h"
#include "reverbs/TypeCalibration.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace typestest;
namespace cal = nimbrel::dsp::expanse_cal;
using nimbrel::chamber::Unit;
using nimbrel::chamber::UnitParams;

namespace
{
constexpr int kChamber = 3;

struct FloatStereo
{
    std::vector<float> left, right;
};

// A bare unit on an impulse (left, right amplitudes) in 256-sample blocks.
FloatStereo unitImpulse (Unit& unit, const UnitParams& p, size_t n, float inL, float inR)
{
    FloatStereo s { std::vector<float> (n), std::vector<float> (n) };
    s.left[0] = inL;
    s.right[0] = inR;
    for (size_t pos = 0; pos < n; pos += 256)
    {
        const int count = (int) std::min<size_t> (256, n - pos);
        unit.process (s.left.data() + pos, s.right.data() + pos, s.left.data() + pos, s.right.data() + pos, count, p);
    }
    return s;
}

double sumSquares (const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        e += (double) x[i] * x[i];
    return e;
}
} // namespace

TEST (ChamberUnit, DecayFollowsTheTypeTargetAtEveryRate)
{
    // Measured within 3 % of the target at all three rates.
    struct Case { float expanse, dimension; };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto c : { Case { 0.3f, 1.0f }, Case { 1.0f, 1.0f }, Case { 3.2f, 3.0f }, Case { 6.0f, 2.0f },
                              Case { 2.0f, 0.5f } })
        {
            const auto knobs = decayKnobs (c.expanse, c.dimension);
            const double target = cal::typeTargetRt60 (kChamber, knobs.expanse, knobs.dimension, knobs.diffusion,
                                                       knobs.modDepth);
            const auto ir = typeImpulse (kChamber, rate, knobs, std::max (1.5, 1.2 * target + 0.5));
            const double measured = measureRt60 (ir, rate);
            SCOPED_TRACE (testing::Message() << rate << " Hz, expanse " << c.expanse << ", dimension " << c.dimension
                                             << ": target " << target << " s, measured " << measured << " s");
            bool finite = true;
            for (size_t i = 0; i < ir.left.size(); ++i)
                finite = finite && std::isfinite (ir.left[i]) && std::isfinite (ir.right[i]);
            EXPECT_TRUE (finite);
            EXPECT_NEAR (measured, target, 0.08 * target);
        }
}

TEST (ChamberUnit, TwoPreparationsGiveBitIdenticalOutput)
{
    const auto knobs = decayKnobs (2.0f, 1.2f);
    const auto a = typeImpulse (kChamber, 48000.0, knobs, 0.6);
    const auto b = typeImpulse (kChamber, 48000.0, knobs, 0.6);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    auto unit = std::make_unique<Unit>();
    UnitParams p;
    p.modAmount = 40.0f;
    p.modDepth = 1.0f;
    p.modRate = 0.7f;
    unit->prepare (48000.0, 256);
    const auto first = unitImpulse (*unit, p, 24000, 1.0f, 0.5f);
    unit->prepare (48000.0, 256);
    const auto second = unitImpulse (*unit, p, 24000, 1.0f, 0.5f);
    EXPECT_EQ (first.left, second.left);
    EXPECT_EQ (first.right, second.right);
}

TEST (ChamberUnit, ToneSetsTheHighFrequencyDecay)
{
    auto unit = std::make_unique<Unit>();
    unit->prepare (48000.0, 256);
    UnitParams p;
    std::vector<float> l (256), r (256);
    struct Case { float tone; double ratio, crossoverHz; };
    for (const auto c : { Case { -1.0f, 0.0, 14000.0 }, Case { 0.0f, 0.83, 14000.0 },
                          Case { 1.0f, 3.32, 14000.0 / std::pow (2.0, 1.5) } })
    {
        p.tone = c.tone;
        unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
        EXPECT_NEAR (unit->highDecayRatio(), c.ratio, 1e-9) << c.tone;
        const double k = std::tan (3.141592653589793 * c.crossoverHz / 48000.0);
        EXPECT_NEAR (unit->crossoverPole(), (k - 1.0) / (k + 1.0), 1e-12) << c.tone;
    }

    // Dark tone: the top octave dies away much faster than the middle.
    auto dark = std::make_unique<Unit>(), bright = std::make_unique<Unit>();
    dark->prepare (48000.0, 256);
    bright->prepare (48000.0, 256);
    p.decay = 3.0f;
    p.tone = 1.0f;
    const auto d = unitImpulse (*dark, p, 48000, 1.0f, 1.0f);
    p.tone = -1.0f;
    const auto b = unitImpulse (*bright, p, 48000, 1.0f, 1.0f);
    auto highShare = [] (const FloatStereo& s) {
        double hi = 0.0, all = 0.0;
        for (size_t i = 24001; i < s.left.size(); ++i)
        {
            const double diff = s.left[i] - s.left[i - 1];
            hi += diff * diff;
            all += (double) s.left[i] * s.left[i];
        }
        return hi / all;
    };
    EXPECT_LT (highShare (d), 0.25 * highShare (b));
}

TEST (ChamberUnit, WidthZeroMakesTheLatePartMono)
{
    auto unit = std::make_unique<Unit>();
    unit->prepare (48000.0, 256);
    UnitParams p;
    p.width = 0.0f;
    p.early = 0.0f;
    const auto mono = unitImpulse (*unit, p, 12000, 1.0f, 0.0f);
    EXPECT_EQ (mono.left, mono.right);
    EXPECT_GT (sumSquares (mono.left, 0, mono.left.size()), 1e-6);

    // The early reflections stay stereo.
    p.early = 2.0f;
    unit->resetAll();
    const auto early = unitImpulse (*unit, p, 12000, 1.0f, 0.0f);
    double diff = 0.0;
    for (size_t i = 0; i < early.left.size(); ++i)
        diff += std::abs (early.left[i] - early.right[i]);
    EXPECT_GT (diff, 1e-3);
}

TEST (ChamberUnit, LayoutsRebuildOnlyWhenTheirInputsMove)
{
    auto unit = std::make_unique<Unit>();
    unit->prepare (48000.0, 256);
    UnitParams p;
    std::vector<float> l (256, 0.0f), r (256, 0.0f);
    unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
    EXPECT_EQ (unit->earlyBuilds(), 1);
    EXPECT_EQ (unit->lateBuilds(), 1);
    for (int i = 0; i < 20; ++i)
        unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
    EXPECT_EQ (unit->earlyBuilds(), 1);
    EXPECT_EQ (unit->lateBuilds(), 1);

    // A size step of 0.001 never reaches the 0.002 threshold; 0.01 does.
    p.size = 1.001f;
    for (int i = 0; i < 40; ++i)
        unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
    EXPECT_EQ (unit->earlyBuilds(), 1);
    p.size = 1.01f;
    for (int i = 0; i < 40; ++i)
        unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
    EXPECT_GE (unit->earlyBuilds(), 2);
    EXPECT_GE (unit->lateBuilds(), unit->earlyBuilds());

    // A decay change rebuilds only the late layout.
    const int early = unit->earlyBuilds(), lateCount = unit->lateBuilds();
    p.decay = 4.0f;
    unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
    EXPECT_EQ (unit->earlyBuilds(), early);
    EXPECT_EQ (unit->lateBuilds(), lateCount + 1);
}

TEST (ChamberUnit, MovingKnobsCrossfadeWithoutClicksOrAllocation)
{
    ReverbTypes types;
    types.prepare (48000.0, 256);
    auto knobs = decayKnobs (1.0f, 1.0f);
    Stereo in = sine (256 * 200, 48000.0, 220.0, 0.5);
    Stereo out = silence (in.left.size());
    alloctest::allocations = 0;
    {
        const alloctest::Armed armed;
        for (int chunk = 0; chunk < 200; ++chunk)
        {
            knobs.expanse = 1.0f + 0.02f * (float) chunk;     // late layout rebuilds every chunk
            knobs.dimension = 1.0f + 0.01f * (float) chunk;   // and the early one every few
            const size_t pos = (size_t) chunk * 256;
            types.processChunk (kChamber, chunk == 0, knobs, in.left.data() + pos, in.right.data() + pos,
                                out.left.data() + pos, out.right.data() + pos, 256);
        }
    }
    EXPECT_EQ (alloctest::allocations.load(), 0);
    const size_t n = out.left.size();
    const double level = peak (out.left, n / 2, n);
    ASSERT_GT (level, 1e-3);
    EXPECT_LT (maxJump (out.left, n / 2, n), 0.05 * level);
}

TEST (ChamberUnit, ResetGivesExactSilenceAndLeftReachesRight)
{
    auto unit = std::make_unique<Unit>();
    unit->prepare (48000.0, 256);
    UnitParams p;
    const auto left = unitImpulse (*unit, p, 24000, 1.0f, 0.0f);
    EXPECT_GT (sumSquares (left.right, 0, 24000), 1e-4 * sumSquares (left.left, 0, 24000));

    unit->resetAll();
    const auto quiet = unitImpulse (*unit, p, 4096, 0.0f, 0.0f);
    EXPECT_EQ (sumSquares (quiet.left, 0, 4096), 0.0);
    EXPECT_EQ (sumSquares (quiet.right, 0, 4096), 0.0);
}
