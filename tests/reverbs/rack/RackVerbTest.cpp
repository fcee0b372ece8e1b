#include "../ReverbTypesTestSupport.h"
#include "dsp/DryChorus.h"
#include "reverbs/rack/RackDecayTable.h"
#include "reverbs/rack/RackVerb.h"
#include "reverbs/TypeCalibration.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace typestest;
namespace cal = nimbrel::dsp::expanse_cal;
namespace rack = nimbrel::rack;
using nimbrel::dsp::TypeDev;

namespace
{
constexpr int kBloom = 6;

// DAMPING 0.64 (0.8 of the knob) leaves the rack's tone at 1; from 0.7224 up it darkens to 0 at 0.8.
constexpr float kDarkest = 0.8f;

TypeDev defaultsWith (int row, float value)
{
    TypeDev dev;
    dev.enabled = true;
    for (int r = 0; r < nimbrel::dsp::kNumTypeDevRows; ++r)
        dev.values[r] = nimbrel::dsp::kTypeDevSpec[r].defaultValue;
    dev.values[row] = value;
    return dev;
}

// Runs slot A of a prepared ReverbTypes on `in` with an override record, block by block.
Stereo runWithDev (ReverbTypes& types, const Stereo& in, const TypeKnobs& knobs, const TypeDev& dev)
{
    types.route (kBloom, true);
    Stereo out = silence (in.left.size());
    for (size_t pos = 0; pos < in.left.size(); pos += 512)
    {
        const int n = (int) std::min<size_t> (512, in.left.size() - pos);
        types.runSlot (types.slotA, knobs, &dev, in.left.data() + pos, in.right.data() + pos, out.left.data() + pos,
                       out.right.data() + pos, n);
    }
    return out;
}

// A rack prepared and started at 48 kHz with its slot's chorus, fed block by block.
struct StartedRack
{
    explicit StartedRack (int block)
    {
        chorus.prepare (48000.0, block);
        unit->prepare (48000.0);
        unit->start();
    }

    void run (Stereo& s, size_t from, size_t to, int block, const rack::RackParams& p)
    {
        for (size_t pos = from; pos < to; pos += (size_t) block)
            unit->process (s.left.data() + pos, s.right.data() + pos, (int) std::min<size_t> ((size_t) block, to - pos),
                           p, chorus);
    }

    std::unique_ptr<rack::RackVerb> unit = std::make_unique<rack::RackVerb>();
    DryChorus chorus;
};
} // namespace

TEST (RackVerb, DecayFollowsTheTypeTargetAtEveryRate)
{
    // Small dimensions shrink the program's delays, and its allpass chain rings shorter with them:
    // a decay taken from one size's curve rang 60 % short at DIMENSION 0.5 and 12-22 % short at 1.
    // A dark tone leaves the low end, which the loop keeps longest: a table measured at tone 1 rang
    // 10-13 % long at the darkest DAMPING in the last five cases.
    struct Case { double rate; float expanse, dimension, damping = 0.64f; };
    const Case cases[] {
        { 44100.0, 0.1f, 0.5f }, { 96000.0, 0.3f, 0.5f }, { 96000.0, 0.6f, 0.5f }, { 48000.0, 1.5f, 0.5f },
        { 48000.0, 8.0f, 0.5f }, { 48000.0, 0.1f, 1.0f }, { 48000.0, 0.3f, 1.0f }, { 44100.0, 1.0f, 1.0f },
        { 96000.0, 1.0f, 1.5f }, { 44100.0, 1.5f, 2.0f }, { 48000.0, 3.2f, 2.0f }, { 96000.0, 6.0f, 2.0f },
        { 44100.0, 3.2f, 3.0f }, { 48000.0, 0.6f, 5.0f },
        { 44100.0, 0.1f, 0.5f, kDarkest }, { 48000.0, 0.6f, 1.0f, kDarkest }, { 96000.0, 1.0f, 1.5f, kDarkest },
        { 48000.0, 1.5f, 2.0f, kDarkest }, { 44100.0, 3.2f, 1.0f, kDarkest },
    };
    for (const auto& c : cases)
    {
        const auto knobs = decayKnobs (c.expanse, c.dimension, c.damping);
        const double target = cal::typeTargetRt60 (kBloom, knobs.expanse, knobs.dimension, knobs.diffusion,
                                                   knobs.modDepth);
        const auto ir = typeImpulse (kBloom, c.rate, knobs, 1.2 * target + 0.5);
        const double measured = rt60 (ir, c.rate, -5.0, -35.0);
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, expanse " << c.expanse << ", dimension " << c.dimension
                                         << ", damping " << c.damping << ": target " << target << " s, measured "
                                         << measured << " s");
        bool finite = true;
        for (size_t i = 0; i < ir.left.size(); ++i)
            finite = finite && std::isfinite (ir.left[i]) && std::isfinite (ir.right[i]);
        EXPECT_TRUE (finite);
        EXPECT_NEAR (measured, target, 0.1 * target);
        const size_t n = ir.left.size();
        EXPECT_LT (energy (ir, n - n / 10, n), 1e-3 * energy (ir, 0, n / 10));
    }
}

TEST (RackVerb, DecayTableIsWhatTheRackMeasures)
{
    // The knob mapping inverts the committed table: a change to the interpreter or the unit that
    // moves these RT60s means the table must be regenerated (tools/bloomcal).
    namespace table = rack::decay_table;
    struct Point { int tone, size, decay; };
    for (const auto p : { Point { 2, 0, 0 }, Point { 2, 5, 9 }, Point { 2, 10, 4 }, Point { 2, 15, 19 },
                          Point { 2, 20, 8 }, Point { 2, 8, 26 }, Point { 0, 0, 0 }, Point { 0, 15, 19 },
                          Point { 0, 12, 17 }, Point { 1, 19, 14 } })
    {
        const double tone = table::kTones[p.tone], size = table::kSizes[p.size], decay = table::kDecays[p.decay];
        StartedRack rig (512);
        rack::RackParams params;
        params.size = (float) size;
        params.decay = (float) decay;
        params.tone = (float) tone;
        params.modAmount = 160.0f;
        Stereo ir = silence ((size_t) ((2.0 * decay + 2.0 * size + 2.0) * 48000.0));
        ir.left[0] = ir.right[0] = 1.0;
        rig.run (ir, 0, ir.left.size(), 512, params);
        const double expected = table::kRt60[p.tone][p.size][p.decay];
        EXPECT_NEAR (rt60 (ir, 48000.0, -5.0, -35.0), expected, 0.02 * expected)
            << "tone " << tone << ", size " << size << ", decay " << decay;
    }

    // The lookups need every row rising with the decay and the shortest RT60 rising with the size.
    for (int t = 0; t < table::kNumTones; ++t)
        for (int s = 0; s < table::kNumSizes; ++s)
        {
            EXPECT_GT (table::kRt60[t][s][0], 0.0);
            for (int d = 1; d < table::kNumDecays; ++d)
                EXPECT_GE (table::kRt60[t][s][d], table::kRt60[t][s][d - 1])
                    << "tone " << table::kTones[t] << ", size " << table::kSizes[s];
            if (s > 0)
                EXPECT_GE (table::kRt60[t][s][0], table::kRt60[t][s - 1][0]);
        }
}

TEST (RackVerb, DarkerDampingKeepsTheLength)
{
    // DAMPING only darkens BLOOM: across the dark end of the knob the tail keeps the type's length
    // (with one table for tone 1 the darkest setting rang 10-12 % longer here) while its top falls away.
    // Brightness: energy of the first difference over energy.
    auto brightness = [] (const Stereo& s) {
        double slope = 0.0, level = 0.0;
        for (size_t i = 1; i < s.left.size(); ++i)
        {
            slope += (s.left[i] - s.left[i - 1]) * (s.left[i] - s.left[i - 1]);
            level += s.left[i] * s.left[i];
        }
        return slope / level;
    };
    struct Case { float expanse, dimension; };
    for (const auto c : { Case { 0.6f, 1.0f }, Case { 1.0f, 1.5f }, Case { 1.5f, 2.0f } })
    {
        const auto bright = decayKnobs (c.expanse, c.dimension);
        const double target = cal::typeTargetRt60 (kBloom, bright.expanse, bright.dimension, bright.diffusion,
                                                   bright.modDepth);
        const auto reference = typeImpulse (kBloom, 48000.0, bright, 1.3 * target + 0.5);
        const double length = rt60 (reference, 48000.0, -5.0, -35.0);
        double previous = brightness (reference);
        for (const float damping : { 0.76f, 0.78f, kDarkest })
        {
            const auto ir = typeImpulse (kBloom, 48000.0, decayKnobs (c.expanse, c.dimension, damping), 1.3 * target + 0.5);
            SCOPED_TRACE (testing::Message() << "expanse " << c.expanse << ", dimension " << c.dimension
                                             << ", damping " << damping);
            EXPECT_NEAR (rt60 (ir, 48000.0, -5.0, -35.0), length, 0.04 * length);
            // Each step darker: 0.5, 0.28 and 0.08 of the bright tail's slope energy.
            EXPECT_LT (brightness (ir), 0.7 * previous);
            previous = brightness (ir);
        }
    }
}

TEST (RackVerb, TwoPreparationsGiveBitIdenticalOutput)
{
    const auto knobs = decayKnobs (2.0f, 1.2f);
    const auto a = typeImpulse (kBloom, 48000.0, knobs, 0.8);
    const auto b = typeImpulse (kBloom, 48000.0, knobs, 0.8);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    // The same slots prepared again after playing replay the same response.
    ReverbTypes types;
    types.prepare (48000.0, 256);
    Stereo in = silence (24000);
    in.left[0] = 1.0;
    in.right[3] = -0.5;
    const auto first = runType (types, in, 256, knobs, kBloom);
    types.prepare (48000.0, 256);
    const auto second = runType (types, in, 256, knobs, kBloom);
    EXPECT_EQ (first.left, second.left);
    EXPECT_EQ (first.right, second.right);
    EXPECT_GT (peak (first.left, 0, first.left.size()), 1e-3);
}

TEST (RackVerb, StartingBloomOnlySelectsThePreparedProgram)
{
    ReverbTypes types;
    types.prepare (48000.0, 512);
    for (auto* slot : { &types.slotA, &types.slotB })
    {
        EXPECT_EQ (slot->rack->program, &rack::tables::k_bloom);
        EXPECT_EQ (slot->rack->familyId, 4);
        EXPECT_EQ (slot->rack->resolution, 12);
    }

    auto knobs = decayKnobs (2.0f, 1.0f);
    Stereo in = silence (512);
    in.left[0] = in.right[0] = 1.0;
    Stereo out = silence (512);
    alloctest::allocations = 0;
    {
        const alloctest::Armed armed;
        // BLOOM, away and back, both slots, with the knobs moving every chunk.
        const int typesPerChunk[] { 6, 6, 3, 6, 2, 6, 6, 0, 6, 6 };
        for (int chunk = 0; chunk < 10; ++chunk)
        {
            knobs.expanse = 1.0f + 0.3f * (float) chunk;
            knobs.dimension = 0.5f + 0.4f * (float) chunk;
            types.processChunk (typesPerChunk[chunk], chunk == 0, knobs, in.left.data(), in.right.data(),
                                out.left.data(), out.right.data(), 512);
        }
    }
    EXPECT_EQ (alloctest::allocations.load(), 0);
    EXPECT_EQ (types.slotA.rack->program, &rack::tables::k_bloom);
}

TEST (RackVerb, PredelayHoldsTheSoundBack)
{
    const auto knobs = decayKnobs (1.0f, 2.0f);
    Stereo in = silence (48000);
    in.left[0] = in.right[0] = 1.0;
    ReverbTypes plain, delayed;
    plain.prepare (48000.0, 512);
    delayed.prepare (48000.0, 512);
    const auto a = runWithDev (plain, in, knobs, defaultsWith (nimbrel::dsp::kBPredelay, 0.0f));
    const auto b = runWithDev (delayed, in, knobs, defaultsWith (nimbrel::dsp::kBPredelay, 500.0f));
    const size_t onsetA = firstAbove (a.left, 1e-4), onsetB = firstAbove (b.left, 1e-4);
    ASSERT_LT (onsetA, (size_t) 4800);
    EXPECT_NEAR ((double) (onsetB - onsetA), 24000.0, 48.0);
    EXPECT_EQ (peak (b.left, 0, 24000), 0.0);
}

TEST (RackVerb, OutputIsBandLimitedToTheEngineRate)
{
    // The 24 kHz engine keeps nothing above 12 kHz; the output filters cut from 10.08 kHz.
    ReverbTypes types;
    types.prepare (48000.0, 512);
    auto knobs = decayKnobs (2.0f, 2.0f);
    knobs.modDepth = 0.0f;
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    Stereo in = silence (48000);
    for (size_t i = 0; i < in.left.size(); ++i)
        in.left[i] = in.right[i] = dist (rng);
    const auto out = runType (types, in, 512, knobs, kBloom);
    auto level = [&out] (double hz) {
        double re = 0.0, im = 0.0;
        for (size_t i = 24000; i < out.left.size(); ++i)
        {
            const double w = 2.0 * 3.141592653589793 * hz * (double) i / 48000.0;
            re += out.left[i] * std::cos (w);
            im += out.left[i] * std::sin (w);
        }
        return std::sqrt (re * re + im * im);
    };
    const double low = level (1000.0) + level (2500.0);
    const double high = level (16000.0) + level (19000.0);
    EXPECT_LT (high, low * 0.01);   // more than 40 dB down
}

TEST (RackVerb, StopAndSilenceGiveExactZeros)
{
    ReverbTypes types;
    types.prepare (48000.0, 512);
    const auto knobs = decayKnobs (0.5f, 1.0f);
    Stereo in = silence (48000 * 4);
    in.left[0] = in.right[0] = 1.0;
    const auto out = runType (types, in, 512, knobs, kBloom);
    EXPECT_GT (peak (out.left, 0, 48000), 1e-3);
    EXPECT_EQ (peak (out.left, out.left.size() - 4800, out.left.size()), 0.0);   // decays to exact zeros

    types.stop (types.slotA);
    types.stop (types.slotB);
    Stereo loud = silence (4096);
    for (size_t i = 0; i < loud.left.size(); ++i)
        loud.left[i] = loud.right[i] = std::sin (0.01 * (double) i);
    runType (types, loud, 512, knobs, kBloom);
    types.stop (types.slotA);
    const auto after = runType (types, silence (4096), 512, knobs, kBloom);
    EXPECT_EQ (peak (after.left, 0, after.left.size()), 0.0);
    EXPECT_EQ (peak (after.right, 0, after.right.size()), 0.0);
}

TEST (RackVerb, LevelCalibrationUndoesTheMeasuredDeviation)
{
    EXPECT_NEAR (20.0 * std::log10 (rack::cal::gainForDeviation (25.0)), -18.0, 1e-9);
    EXPECT_NEAR (20.0 * std::log10 (rack::cal::gainForDeviation (-25.0)), 18.0, 1e-9);
    EXPECT_NEAR (20.0 * std::log10 (rack::cal::gainForDeviation (-3.0)), 3.0, 1e-9);
    // Tone 1 at 24 kHz and size 1 are the reference cells: only the loop term is left.
    EXPECT_NEAR (rack::cal::deviationDb (4, 1.0, 1.0, 24000.0, 1.0), -6.456, 1e-9);
    // The darkest tone at 6 kHz on the shortest loops: loop -6.496, size 0, spectrum -7.983.
    EXPECT_NEAR (rack::cal::deviationDb (4, 0.25, 1.0, 6000.0, 0.0), -6.496 - 7.983, 1e-9);
}

TEST (RackVerb, SmallSizesShrinkUntilTheShortestDecayFitsTheTarget)
{
    namespace table = rack::decay_table;
    rack::RackParams p;
    TypeKnobs knobs = decayKnobs (0.1f, 0.2f);   // size 0.1, whose chain alone rings about 0.21 s
    // A common tone value of 0 leaves the rack at tone 1 throughout.
    ASSERT_GT (table::shortestRt60 (0.1, 1.0), 0.2);
    rack::mapRackKnobs (nullptr, p, knobs, 0.2, 0.0, 160.0f, nullptr);
    EXPECT_LT (p.size, 0.1f);
    EXPECT_NEAR (table::shortestRt60 (p.size, 1.0), 0.2, 1e-4);
    EXPECT_EQ (p.decay, 0.1f);
    // Below what the smallest size gives the size stops at 0.05.
    rack::mapRackKnobs (nullptr, p, knobs, 0.15, 0.0, 160.0f, nullptr);
    EXPECT_NEAR (p.size, 0.05f, 1e-6);

    // Across the shortest RT60 of a size the mapping moves on without a jump: below it the size
    // shrinks on the shortest decay, above it the size stays and the decay rises from 0.1 (up to
    // about 0.3 the loop is too weak to matter and the chain's own ring sets the length).
    knobs = decayKnobs (0.3f, 1.0f);   // size 0.5
    const double edge = table::shortestRt60 (0.5, 1.0);
    rack::mapRackKnobs (nullptr, p, knobs, edge * 0.999, 0.0, 160.0f, nullptr);
    EXPECT_NEAR (p.size, 0.5f, 0.005f);
    EXPECT_EQ (p.decay, 0.1f);
    rack::mapRackKnobs (nullptr, p, knobs, edge * 1.001, 0.0, 160.0f, nullptr);
    EXPECT_EQ (p.size, 0.5f);
    EXPECT_GE (p.decay, 0.1f);
    EXPECT_LT (p.decay, 0.3f);
    float previous = p.decay;
    for (const double target : { 0.8, 1.5, 4.0, 20.0 })
    {
        rack::mapRackKnobs (nullptr, p, knobs, target, 0.0, 160.0f, nullptr);
        EXPECT_EQ (p.size, 0.5f);
        EXPECT_GT (p.decay, previous) << target;
        previous = p.decay;
    }

    rack::mapRackKnobs (nullptr, p, decayKnobs (3.2f, 2.0f), 4.0, 0.0, 160.0f, nullptr);
    EXPECT_EQ (p.size, 1.0f);
    EXPECT_EQ (p.tone, 1.0f);
    EXPECT_EQ (p.modAmount, 160.0f);
    rack::mapRackKnobs (nullptr, p, decayKnobs (3.2f, 2.0f), 4.0, 0.25, 160.0f, nullptr);
    EXPECT_EQ (p.tone, 0.75f);
}

// A lower level target is reached as the network rebuilds its sound (a third of the decay time),
// a higher one with 300 ms.
TEST (RackVerb, LevelGainFallsOverAThirdOfTheDecayAndRisesInThreeHundredMilliseconds)
{
    for (const float decay : { 0.2f, 1.0f, 6.0f })
    {
        SCOPED_TRACE (decay);
        StartedRack rig (480);
        rack::RackParams p;
        p.decay = decay;
        p.size = 1.0f;
        p.tone = 1.0f;
        Stereo s = silence (480);

        rig.run (s, 0, 480, 480, p);   // first block: straight to the target
        const double calibrated = rack::cal::gainForDeviation (rack::cal::deviationDb (4, decay, 1.0, 24000.0, 1.0));
        EXPECT_NEAR (rig.unit->levelGain(), calibrated, 1e-12);
        ASSERT_GT (calibrated, 1.2);

        p.calibrate = false;   // target 1: falls over 0.35 of the decay time
        rig.run (s, 0, 480, 480, p);
        EXPECT_NEAR (rig.unit->levelGain(), 1.0 + (calibrated - 1.0) * std::exp (-480.0 / (0.35 * decay * 48000.0)), 1e-9);

        const double from = rig.unit->levelGain();
        p.calibrate = true;    // back up with 300 ms
        rig.run (s, 0, 480, 480, p);
        EXPECT_NEAR (rig.unit->levelGain(), calibrated + (from - calibrated) * std::exp (-480.0 / (0.3 * 48000.0)), 1e-9);
    }
}

// A size or modulation depth that jumps between two 512-sample blocks while a tone rings: the
// crossfaded taps and the gliding chorus keep the output's second differences in line (3.5x and
// 1.1x the still figure; when the new delays and depth came in at the block's first sample, 40-170x).
TEST (RackVerb, SizeAndDepthJumpsDoNotClick)
{
    struct Move
    {
        const char* what;
        float size0, size1, depth0, depth1;
    };
    for (const auto& m : { Move { "size 0.25 -> 2.5", 0.25f, 2.5f, 0.0f, 0.0f }, Move { "size 2.5 -> 0.25", 2.5f, 0.25f, 0.0f, 0.0f },
                           Move { "depth 0 -> 1", 1.0f, 1.0f, 0.0f, 1.0f }, Move { "depth 1 -> 0", 1.0f, 1.0f, 1.0f, 0.0f } })
    {
        SCOPED_TRACE (m.what);
        StartedRack rig (512);
        rack::RackParams p;
        p.decay = 2.0f;
        p.size = m.size0;
        p.modDepth = m.depth0;
        p.modRate = 0.5f;
        const size_t jump = 512 * 94, length = jump + 512 * 10;   // the jump after 1 s
        Stereo s = silence (length);
        for (size_t i = 0; i < length; ++i)
            s.left[i] = s.right[i] = 0.25 * std::sin (6.283185307179586 * 440.0 * (double) i / 48000.0);
        rig.run (s, 0, jump, 512, p);
        p.size = m.size1;
        p.modDepth = m.depth1;
        rig.run (s, jump, length, 512, p);

        // How far a second difference stands out of the 2 ms before it (a click stands out; a
        // brighter or louder sound raises those before it too).
        std::vector<double> d2 (length, 0.0);
        for (size_t i = 2; i < length; ++i)
            d2[i] = std::max (std::abs (s.left[i] - 2.0 * s.left[i - 1] + s.left[i - 2]),
                              std::abs (s.right[i] - 2.0 * s.right[i - 1] + s.right[i - 2]));
        auto standsOut = [&d2] (size_t from, size_t to) {
            double figure = 0.0;
            for (size_t i = from; i < to; ++i)
            {
                double before = 0.0;
                for (size_t k = i - 96; k < i - 2; ++k)
                    before += d2[k] * d2[k];
                figure = std::max (figure, d2[i] / std::max (std::sqrt (before / 94.0), 1e-9));
            }
            return figure;
        };
        EXPECT_LT (standsOut (jump, length), 5.0 * standsOut (jump - 512 * 10, jump));
    }
}

// DIMENSION automated as hosts send it: one step per 512-sample block over two seconds, 2.5 ->
// 0.25, while a tone rings. Every step crossfades the taps to their new delays; with straight
// fades each corner ticked, a grainy zipper whose band above 8 kHz stood 50-60 dB over the still
// sound for the whole move. The fades now follow a smoothstep.
TEST (RackVerb, ASizeStaircaseLeavesNoZipperAboveEightKilohertz)
{
    const int block = 512;
    const size_t start = 512 * 94, steps = 187, length = start + 512 * (steps + 20);
    StartedRack rig (block);
    rack::RackParams p;
    p.decay = 2.0f;
    p.size = 2.5f;
    p.modDepth = 0.0f;
    Stereo s = silence (length);
    for (size_t i = 0; i < length; ++i)
        s.left[i] = s.right[i] = 0.25 * std::sin (6.283185307179586 * 440.0 * (double) i / 48000.0);
    for (size_t b = 0; b * 512 < length; ++b)
    {
        const double t = std::clamp (((double) b * 512 - (double) start) / (512.0 * steps), 0.0, 1.0);
        p.size = (float) (2.5 + (0.25 - 2.5) * t);
        rig.run (s, b * 512, std::min (length, (b + 1) * 512), block, p);
    }
    // The band above 8 kHz (an 8th-order Butterworth high-pass) in 5 ms windows, against the tone.
    std::vector<double> high (s.left);
    const double w0 = 6.283185307179586 * 8000.0 / 48000.0, c = std::cos (w0);
    for (const double q : { 0.50979558, 0.60134489, 0.89997622, 2.56291545 })
    {
        const double alpha = std::sin (w0) / (2.0 * q), a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double s1 = 0.0, s2 = 0.0;
        for (auto& x : high)
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b0 * x - a2 * y;
            x = y;
        }
    }
    auto loudest = [&high] (size_t from, size_t to) {
        double m = 0.0;
        for (size_t a = from; a + 240 <= to; a += 240)
        {
            double e = 0.0;
            for (size_t i = a; i < a + 240; ++i)
                e += high[i] * high[i];
            m = std::max (m, std::sqrt (e / 240.0));
        }
        return m;
    };
    const double still = loudest (start - 512 * 40, start), moving = loudest (start, start + 512 * steps);
    // Before: 32 dB over the still sound (the tone -44 dB above 8 kHz); now about 4 dB.
    EXPECT_LT (moving, still * std::pow (10.0, 12.0 / 20.0)) << 20.0 * std::log10 (moving / still) << " dB over";
}
