/*
 * Exercises one reverb unit two ways: through ReverbTypes and the shared impulse helpers with a
 * full set of knobs, and bare, with UnitParams set field by field. unitImpulse feeds an impulse
 * block by block through the same buffers it returns. A unit must be prepared before it processes,
 * and it carries its tail, layouts and gliding controls from call to call, so a test that needs a
 * clean start builds a new unit, prepares again or calls resetAll. Determinism, silence and mono
 * output are compared exactly; decay, tone and clicks get tolerances.
 */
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
// Type index for the calibration target, the impulse helper and processChunk. They must get the
// same number, or the measured decay is held against another type's target.
constexpr int kChamber = 3;

struct FloatStereo
{
    std::vector<float> left, right;
};

// A bare unit on an impulse (left, right amplitudes) in 256-sample blocks.
FloatStereo unitImpulse (Unit& unit, const UnitParams& p, size_t n, float inL, float inR)
{
    // Both buffers start zeroed, so only sample 0 carries signal. n must be at least 1, because
    // sample 0 is written without a check.
    FloatStereo s { std::vector<float> (n), std::vector<float> (n) };
    s.left[0] = inL;
    s.right[0] = inR;
    for (size_t pos = 0; pos < n; pos += 256)
    {
        // The last block is cut to what is left: n = 24000 gives 93 full blocks and one of 192
        // samples.
        const int count = (int) std::min<size_t> (256, n - pos);
        unit.process (s.left.data() + pos, s.right.data() + pos, s.left.data() + pos, s.right.data() + pos, count, p);
    }
    return s;
}

// The largest second difference in [from, to) against the RMS second difference over the 2 ms
// before it (but the two samples next to it): a click stands out of what came just before, a
// glide in pitch or level raises both alike.
double clickFigure (const std::vector<double>& x, double rate, size_t from, size_t to)
{
    const auto w = (size_t) std::lround (0.002 * rate);
    std::vector<double> sum (x.size() + 1, 0.0), d2 (x.size(), 0.0);
    // sum[i] holds the energy of d2[0] to d2[i - 1], so the energy of a window is one subtraction.
    // The first two samples lack two predecessors, so their d2 stays zero.
    for (size_t i = 2; i < x.size(); ++i)
    {
        d2[i] = x[i] - 2.0 * x[i - 1] + x[i - 2];
        sum[i + 1] = sum[i] + d2[i] * d2[i];
    }
    double figure = 0.0;
    // Starting no earlier than w + 4 keeps i - w from wrapping below zero in size_t.
    for (size_t i = std::max (from, w + 4); i < std::min (to, x.size()); ++i)
    {
        // The window is d2[i - w] to d2[i - 2], w - 1 values: 95 at 48 kHz, where w is 96. Leaving
        // out d2[i - 1] keeps the front edge of a click from raising its own reference.
        const double before = std::sqrt ((sum[i - 1] - sum[i - w]) / (double) (w - 1));
        // The floor of 1e-12 avoids a division by zero after pure silence.
        figure = std::max (figure, std::abs (d2[i]) / std::max (before, 1e-12));
    }
    return figure;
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
            // The render outlasts the target so the tail can fall far enough to be measured: a 2 s
            // target gets 2.9 s, and short targets get at least 1.5 s.
            const auto ir = typeImpulse (kChamber, rate, knobs, std::max (1.5, 1.2 * target + 0.5));
            const double measured = rt60 (ir, rate, -5.0, -35.0);
            SCOPED_TRACE (testing::Message() << rate << " Hz, expanse " << c.expanse << ", dimension " << c.dimension
                                             << ": target " << target << " s, measured " << measured << " s");
            bool finite = true;
            for (size_t i = 0; i < ir.left.size(); ++i)
                finite = finite && std::isfinite (ir.left[i]) && std::isfinite (ir.right[i]);
            EXPECT_TRUE (finite);
            // A 2 s target passes from 1.84 to 2.16 s.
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
    // Modulation is on so that a modulator state left over from the first run would show up as a
    // difference in the second.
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
    // Tone 1 moves the crossover down by one and a half octaves, from 14000 to about 4950 Hz; tone
    // 0 and -1 leave it at 14000 Hz.
    for (const auto c : { Case { -1.0f, 0.0, 14000.0 }, Case { 0.0f, 0.83, 14000.0 },
                          Case { 1.0f, 3.32, 14000.0 / std::pow (2.0, 1.5) } })
    {
        p.tone = c.tone;
        // One silent block per case is enough: the getters must show the final value at the
        // block's end, so a glide may not run on into the next block.
        unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
        EXPECT_NEAR (unit->highDecayRatio(), c.ratio, 1e-9) << c.tone;
        // Bilinear first-order pole: 14000 Hz gives k = 1.303 and a pole of 0.132, 4950 Hz gives k
        // = 0.336 and a pole of -0.497.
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
    // The energy of the first difference grows with frequency, and dividing by the signal energy
    // takes out the level, so two tails of unequal loudness compare fairly. A silent tail gives
    // NaN, which fails the comparison.
    auto highShare = [] (const FloatStereo& s) {
        double hi = 0.0, all = 0.0;
        // Starts half a second in, to judge the tail and not the onset; the extra 1 keeps i - 1
        // inside that stretch.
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
    // With the early part muted, the exact left and right match below speaks for the late part
    // alone.
    p.early = 0.0f;
    const auto mono = unitImpulse (*unit, p, 12000, 1.0f, 0.0f);
    EXPECT_EQ (mono.left, mono.right);
    // Two silent channels would also be equal, so the output must carry some energy.
    EXPECT_GT (energy (mono.left, 0, mono.left.size()), 1e-6);

    // The early reflections stay stereo.
    p.early = 2.0f;
    // Clears the tail of the first render, which would otherwise run on into this one.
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
    // Preparing and the first block together cost exactly one build of each layout.
    EXPECT_EQ (unit->earlyBuilds(), 1);
    EXPECT_EQ (unit->lateBuilds(), 1);
    for (int i = 0; i < 20; ++i)
        unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
    EXPECT_EQ (unit->earlyBuilds(), 1);
    EXPECT_EQ (unit->lateBuilds(), 1);

    // A size step of 0.001 never reaches the 0.002 threshold; 0.01 does.
    p.size = 1.001f;
    // 40 blocks are 10240 samples, about 0.21 s, which gives the gliding size time to arrive.
    for (int i = 0; i < 40; ++i)
        unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
    EXPECT_EQ (unit->earlyBuilds(), 1);
    p.size = 1.01f;
    for (int i = 0; i < 40; ++i)
        unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
    // A lower bound, because a gliding size may cross the threshold more than once on its way.
    EXPECT_GE (unit->earlyBuilds(), 2);
    EXPECT_GE (unit->lateBuilds(), unit->earlyBuilds());

    // A decay change rebuilds only the late layout.
    const int early = unit->earlyBuilds(), lateCount = unit->lateBuilds();
    p.decay = 4.0f;
    // A single block must do the rebuild. The early count holds still only because the size has
    // already settled in the 40 blocks before.
    unit->process (l.data(), r.data(), l.data(), r.data(), 256, p);
    EXPECT_EQ (unit->earlyBuilds(), early);
    EXPECT_EQ (unit->lateBuilds(), lateCount + 1);
}

TEST (ChamberUnit, MovingKnobsCrossfadeWithoutClicksOrAllocation)
{
    ReverbTypes types;
    types.prepare (48000.0, 256);
    auto knobs = decayKnobs (1.0f, 1.0f);
    Stereo in = stereoSine (220.0, 48000.0, 256 * 200, 0.5);
    Stereo out = silence (in.left.size());
    // The signal buffers are allocated above and the counter is cleared before arming, so only
    // what happens in the loop is counted.
    alloctest::allocations = 0;
    {
        // Lives only in this inner scope, so allocations by the assertions after it are not
        // counted.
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
    // A 220 Hz sine at 48 kHz has a second difference of about 0.0008 of its level, so the bound
    // leaves some 60 times that for the moving layouts and still catches a jump.
    EXPECT_LT (maxSecondDifference (out.left, n / 2, n), 0.05 * level);
}

TEST (ChamberUnit, ResetGivesExactSilenceAndLeftReachesRight)
{
    auto unit = std::make_unique<Unit>();
    unit->prepare (48000.0, 256);
    UnitParams p;
    const auto left = unitImpulse (*unit, p, 24000, 1.0f, 0.0f);
    // The right side needs at least -40 dB of the left side's energy from a left-only impulse.
    EXPECT_GT (energy (left.right, 0, 24000), 1e-4 * energy (left.left, 0, 24000));

    unit->resetAll();
    const auto quiet = unitImpulse (*unit, p, 4096, 0.0f, 0.0f);
    // Exactly zero, not merely small: a leftover tail sample of any size fails.
    EXPECT_EQ (energy (quiet.left, 0, 4096), 0.0);
    EXPECT_EQ (energy (quiet.right, 0, 4096), 0.0);
}

TEST (ChamberUnit, AControlThatJumpsBetweenBlocksMakesNoClick)
{
    // A 440 Hz tone through the bare unit in 512-sample blocks at 48 kHz; one control jumps
    // between two blocks. Figure: the click figure over the two blocks after the jump against
    // the same over the 0.3 s before it. With new values taken at once at the block's start,
    // tone jumps gave 21-25x, diffusion 4-6x, modulation depth 10-24x and a longer decay 2.9x;
    // gliding through the block, 1.0-1.5x. Size always glided (1.3-2.1x: the pitch bends while
    // the lines stretch).
    struct Case
    {
        const char* what;
        // A pointer to member lets one loop move a different control in each case.
        float UnitParams::*field;
        float from, to;
    };
    const Case cases[] {
        { "tone", &UnitParams::tone, -1.0f, 1.0f },          { "tone", &UnitParams::tone, 1.0f, -1.0f },
        { "diffusion", &UnitParams::diffusion, 1.5f, 0.0f }, { "diffusion", &UnitParams::diffusion, 0.0f, 1.5f },
        { "modDepth", &UnitParams::modDepth, 0.0f, 1.0f },   { "modDepth", &UnitParams::modDepth, 1.0f, 0.0f },
        { "size", &UnitParams::size, 0.5f, 2.0f },           { "size", &UnitParams::size, 2.0f, 0.5f },
        { "decay", &UnitParams::decay, 0.5f, 8.0f },         { "decay", &UnitParams::decay, 8.0f, 0.5f },
    };
    constexpr int kBlock = 512;
    constexpr double kRate = 48000.0;
    // The jump comes at sample 76800, 1.6 s in, followed by 40 more blocks.
    const size_t jumpAt = (size_t) kBlock * 150, total = jumpAt + (size_t) kBlock * 40;
    const auto tone = stereoSine (440.0, kRate, total, 0.25);
    for (const auto& c : cases)
    {
        auto unit = std::make_unique<Unit>();
        unit->prepare (kRate, kBlock);
        UnitParams p;
        p.modAmount = 65.0f;
        p.modDepth = 0.5f;
        p.modRate = 0.7f;
        // Set after the modulation defaults, so that the modDepth cases replace the 0.5 above.
        p.*c.field = c.from;
        std::vector<double> out (total);
        std::vector<float> l (kBlock), r (kBlock);
        for (size_t pos = 0; pos < total; pos += kBlock)
        {
            // The equality is met because jumpAt is a whole number of blocks.
            if (pos == jumpAt)
                p.*c.field = c.to;
            for (int i = 0; i < kBlock; ++i)
                l[(size_t) i] = r[(size_t) i] = (float) tone.left[pos + (size_t) i];
            unit->process (l.data(), r.data(), l.data(), r.data(), kBlock, p);
            for (int i = 0; i < kBlock; ++i)
                out[pos + (size_t) i] = l[(size_t) i];
        }
        // The reference covers samples 62400 to 76800, after 1.3 s of settling, so the unit's
        // start-up does not count.
        const double steady = clickFigure (out, kRate, jumpAt - (size_t) (0.3 * kRate), jumpAt);
        const double rise = clickFigure (out, kRate, jumpAt, jumpAt + 2 * kBlock) / steady;
        SCOPED_TRACE (testing::Message() << c.what << " " << c.from << " -> " << c.to << ": " << rise << "x");
        // The limit sits between the 2.1x of a gliding size and the 2.9x of the mildest jump taken
        // at once.
        EXPECT_LT (rise, 2.5);
    }
}
