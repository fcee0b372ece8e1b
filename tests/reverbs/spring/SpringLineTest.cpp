/*
 * Exercises the spring line from its seeded layout up to its rendered output. Layouts are built
 * directly through buildLayout(); tests that listen to a line first prepare it with a rate, a
 * voicing and a pair of ends, then configure it, then tick it. An impulse response is judged by
 * how its energy falls or when its bands arrive. The last two tests compare a fast path with a
 * plain one bit for bit: vector against scalar junction rotations, and run() against tick(). Lines
 * are built inside the tests, so no state passes from one to another.
 */
#include "reverbs/spring/SpringLine.h"
#include "reverbs/spring/SpringUnit.h"
#include "dsp/SimdPath.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

using nimbrel::coil::CoilLine;
using nimbrel::coil::Ends;
using nimbrel::coil::Unit;

namespace
{
const Ends kLeftEnds { 29.786718, 38.080735, 2.0, 0.4 };
const Ends kRightEnds { 30.813282, 38.919265, 2.0, 0.4 };

struct Layout
{
    std::vector<CoilLine::Junction> junctions;
    // Both arrays hold offsets of zero or below for the same point, seen from either end: in a
    // line of 6000, a point at 1500 has tapA -1500 and tapB -4500.
    int32_t tapA[16] {}, tapB[16] {};
};

Layout layoutFor (uint64_t seed, int n, const Ends& ends)
{
    Layout l;
    CoilLine::buildLayout (seed, n, 24000.0, ends, l.junctions, l.tapA, l.tapB);
    return l;
}
} // namespace

TEST (SpringLine, SeedsGiveRepeatableDistinctLayouts)
{
    const Layout a = layoutFor (Unit::kLineVoicings[0].seed, 6000, kLeftEnds);
    const Layout b = layoutFor (Unit::kLineVoicings[0].seed, 6000, kLeftEnds);
    const Layout c = layoutFor (Unit::kLineVoicings[1].seed, 6000, kLeftEnds);
    ASSERT_EQ (a.junctions.size(), b.junctions.size());
    for (size_t i = 0; i < a.junctions.size(); ++i)
    {
        EXPECT_EQ (a.junctions[i].offsetA, b.junctions[i].offsetA);
        EXPECT_EQ (a.junctions[i].fixedStep, b.junctions[i].fixedStep);
    }
    // A different count already proves the layouts distinct. It also keeps the loop below from
    // running, so c is indexed only when it has as many junctions as a.
    bool differs = a.junctions.size() != c.junctions.size();
    for (size_t i = 0; ! differs && i < a.junctions.size(); ++i)
        differs = a.junctions[i].offsetA != c.junctions[i].offsetA;
    EXPECT_TRUE (differs);

    for (const Layout* l : { &a, &c })
    {
        // With the strict comparison below, starting at 0 keeps the first junction off the line's
        // end, and two junctions at one position fail.
        int previous = 0;
        for (const auto& j : l->junctions)
        {
            EXPECT_GT (j.position(), previous);   // sorted, merged
            EXPECT_LT (j.position(), 6000);
            EXPECT_EQ (j.offsetB, j.position() - 6000);
            // A junction whose four steps are all zero would do no work, so the layout must not
            // hold one.
            EXPECT_GE (std::abs (j.fixedStep) + std::abs (j.diffuseStep) + std::abs (j.echoStep) + std::abs (j.washStep), 1e-9);
            previous = j.position();
        }
        for (int i = 0; i < 16; ++i)
        {
            for (const auto& j : l->junctions)
                EXPECT_NE (-l->tapA[i], j.position()) << "point " << i;
            EXPECT_EQ (l->tapB[i], -l->tapA[i] - 6000);
        }
    }
}

TEST (SpringLine, LengthAndBufferAtTheInternalRate)
{
    for (int row = 0; row < 2; ++row)
    {
        CoilLine line;
        line.prepare (24000.0, Unit::kLineVoicings[row], row == 0 ? kLeftEnds : kRightEnds);
        EXPECT_GE (line.length(), 256);
        EXPECT_LE (line.length(), 7200);
        EXPECT_LE (line.bufferSize(), 8192);
        // The bounds fit together: the longest line allowed here needs 7200 + 516 = 7716 elements,
        // which 8192 still holds.
        EXPECT_GE (line.bufferSize(), line.length() + 516);
        // Clearing the lowest set bit leaves zero only for a power of two (8192 & 8191 is 0). Zero
        // would pass as well, but the bound above rules it out.
        EXPECT_EQ (line.bufferSize() & (line.bufferSize() - 1), 0);
        EXPECT_EQ (line.bank (0).count, 0);   // no dispersion before the first configure
    }
}

TEST (SpringLine, ChirpZeroRemovesDispersionAndLargerChirpAddsSections)
{
    CoilLine line;
    line.prepare (24000.0, Unit::kLineVoicings[0], kLeftEnds);
    line.configure (2.0, 0.5, 0.0, 1.0, 1.0, 1.0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (line.bank (k).count, 0);
    line.configure (2.0, 0.5, 1.0, 1.0, 1.0, 1.0);
    // Kept in a variable because the next configure() replaces the bank's design.
    const int one = line.bank (0).count;
    EXPECT_GT (one, 0);
    line.configure (2.0, 0.5, 2.0, 1.0, 1.0, 1.0);
    EXPECT_GT (line.bank (0).count, one);
    // High frequencies travel slower along a dispersive spring.
    EXPECT_GT (line.ratio (6), line.ratio (2));
    EXPECT_GE (line.ratio (7), 1.0);
}

TEST (SpringLine, ResponseDecaysFasterForShortDecayAndIsRepeatable)
{
    // Renders 2 s at 24 kHz on a fresh line and returns the level of the last half second against
    // the first, in dB, along with the samples. A late energy of a thousandth of the early one
    // gives -30. A tail that reached exact zero gives minus infinity, which still passes the
    // comparisons below.
    auto energyTail = [] (double decay) {
        CoilLine line;
        line.prepare (24000.0, Unit::kLineVoicings[0], kLeftEnds);
        line.configure (decay, 0.5, 0.33, 1.0, 1.0, 1.0);
        std::vector<float> out (48000);
        for (size_t i = 0; i < out.size(); ++i)
            line.tick (i == 0 ? 1.0f : 0.0f, out[i], 0.0f, 0.0f);
        double early = 0.0, late = 0.0;
        for (size_t i = 0; i < 12000; ++i)
            early += (double) out[i] * out[i];
        for (size_t i = 36000; i < 48000; ++i)
            late += (double) out[i] * out[i];
        return std::make_pair (10.0 * std::log10 (late / early), out);
    };
    const auto shortTail = energyTail (0.5);
    const auto longTail = energyTail (3.0);
    const auto again = energyTail (3.0);
    EXPECT_LT (shortTail.first, longTail.first - 20.0);
    EXPECT_LT (longTail.first, 0.0);
    // Compares every sample without tolerance, so any state left uninitialised or carried between
    // lines would show here.
    EXPECT_EQ (longTail.second, again.second);
}

TEST (SpringLine, ModulatedReadsStayInsideTheBuffer)
{
    CoilLine line;
    line.prepare (24000.0, Unit::kLineVoicings[1], kRightEnds);
    line.configure (2.0, 0.5, 0.33, 1.0, 1.0, 1.0);
    float out = 0.0f;
    for (int i = 0; i < 20000; ++i)
    {
        // The 600 is larger than the 516 elements the buffer must have beyond the line's length,
        // and the last argument steps from 0.5 to 6.5, so the offsets change at each tick.
        line.tick (i < 100 ? 0.5f : 0.0f, out, 600.0f, 0.5f + (float) (i % 7));
        ASSERT_TRUE (std::isfinite (out));
    }
    EXPECT_LT (line.leakGain(), 1.0f);
}

TEST (SpringLine, HighFrequenciesArriveLaterWithChirp)
{
    // The first arrival, band by band: its time rises
    // with frequency when the spring is dispersive, and hardly at all without chirp.
    auto arrivalSpread = [] (double chirp) {
        CoilLine line;
        line.prepare (24000.0, Unit::kLineVoicings[0], kLeftEnds);
        line.configure (60.0, 0.0, chirp, 0.0, 0.0, 1.0);
        std::vector<float> out (24000);
        for (size_t i = 0; i < out.size(); ++i)
            line.tick (i == 0 ? 1.0f : 0.0f, out[i], 0.0f, 0.0f);
        auto arrival = [&out] (double hz) {
            // First time the envelope of a narrow band reaches half its largest value in the first 0.6 s.
            const double w = 2.0 * 3.141592653589793 * hz / 24000.0;
            std::vector<double> env (14400, 0.0);
            double top = 0.0;
            // The window reaches 96 samples back, so an earlier start would index before the
            // response. Its weight peaks at k = 48, which delays each arrival by about 2 ms; both
            // bands share that delay, so it cancels in their difference.
            for (size_t n = 96; n < env.size(); ++n)
            {
                double re = 0.0, im = 0.0;
                for (int k = 0; k <= 96; ++k)
                {
                    const double win = 0.5 - 0.5 * std::cos (2.0 * 3.141592653589793 * k / 96.0);
                    re += win * out[n - (size_t) k] * std::cos (w * k);
                    im += win * out[n - (size_t) k] * std::sin (w * k);
                }
                // This is squared magnitude, so half of the top is a half-power point, about 3 dB
                // below the peak.
                env[n] = re * re + im * im;
                top = std::max (top, env[n]);
            }
            for (size_t n = 0; n < env.size(); ++n)
                if (env[n] >= 0.5 * top)
                    return (double) n / 24.0;   // ms
            return 0.0;
        };
        return std::make_pair (arrival (800.0), arrival (4000.0));
    };
    const auto flat = arrivalSpread (0.0);
    const auto chirped = arrivalSpread (1.5);
    std::printf ("arrival 800 Hz / 4 kHz: chirp 0 %.1f / %.1f ms, chirp 1.5 %.1f / %.1f ms\n", flat.first, flat.second,
                 chirped.first, chirped.second);
    EXPECT_GT (chirped.second - chirped.first, 5.0);
    EXPECT_GT (chirped.second - chirped.first, 2.0 * std::abs (flat.second - flat.first));
}

// The junction rotations run eight at a time where the processor has AVX2 and one at a time
// elsewhere; both must leave the rings with the same figures, tails and empty runs included.
TEST (SpringJunctions, VectorRotationsMatchOneAtATime)
{
    if (nimbrel::simd::activePath() < nimbrel::simd::Path::avx2)
        GTEST_SKIP() << "the AVX2 rotations do not run here, so both runs would rotate one at a time: "
                     << nimbrel::simd::describe();
    struct Case
    {
        int from, to;
    };
    // Runs include from and exclude to. They cover an empty run, a tail alone (7), exactly one
    // group of eight, eight plus one, and starts that are not multiples of eight; 17 to 250 is 233
    // junctions, or 29 groups and one left over.
    const Case cases[] { { 0, 0 }, { 0, 7 }, { 0, 8 }, { 0, 9 }, { 3, 20 }, { 5, 13 }, { 0, 256 }, { 17, 250 } };

    // 256 junctions on distinct elements below a base, as the line indexes them.
    constexpr int kRing = 2048, kJunctions = 256;
    std::vector<int32_t> index (kJunctions);
    std::vector<float> cs (kJunctions), sn (kJunctions), ringA (kRing), ringB (kRing);
    uint32_t state = 12345;
    // The top 24 bits of the state divided by 2^24 give a figure from 0 up to but not including 1,
    // the same sequence in each run.
    auto next = [&state] { state = state * 1664525u + 1013904223u; return (double) (state >> 8) / 16777216.0; };
    for (int i = 0; i < kJunctions; ++i)
    {
        // The random part is 0 to 5, so neighbours lie 2 to 12 elements apart and never collide.
        // The furthest is 1 + 1785 + 5 = 1791 below the base at 2047, still inside the ring.
        index[(size_t) i] = -(1 + 7 * i + (int) (next() * 6));   // distinct, unevenly spaced
        // The pair satisfies cs² + sn² = 1 up to rounding, as a rotation needs. At the extreme, t
        // is about 0.462 and cs about 0.887.
        const double t = std::tanh (next() - 0.5);
        sn[(size_t) i] = (float) -t;
        cs[(size_t) i] = (float) std::sqrt (1.0 - t * t);
    }
    for (int k = 0; k < kRing; ++k)
    {
        // Magnitudes spread over six decades, so a path that rounds in another order is likely to
        // differ in the last bits.
        ringA[(size_t) k] = (float) ((next() - 0.5) * std::pow (10.0, 6.0 * next() - 4.0));
        ringB[(size_t) k] = (float) ((next() - 0.5) * std::pow (10.0, 6.0 * next() - 4.0));
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "junctions " << c.from << " .. " << c.to);
        std::vector<float> oneA = ringA, oneB = ringB, vecA = ringA, vecB = ringB;
        // The base is the ring's last element because the indexes are negative.
        nimbrel::coil::rotateJunctions (oneA.data() + kRing - 1, oneB.data() + kRing - 1, index.data(), cs.data(), sn.data(),
                                        c.from, c.to, false);
        nimbrel::coil::rotateJunctions (vecA.data() + kRing - 1, vecB.data() + kRing - 1, index.data(), cs.data(), sn.data(),
                                        c.from, c.to, true);
        EXPECT_EQ (0, std::memcmp (oneA.data(), vecA.data(), sizeof (float) * kRing));
        EXPECT_EQ (0, std::memcmp (oneB.data(), vecB.data(), sizeof (float) * kRing));
        // Exactly the elements of the run moved.
        int moved = 0;
        // An element changed in either ring counts once, so with distinct indexes the total equals
        // the number of junctions in the run.
        for (int k = 0; k < kRing; ++k)
            moved += oneA[(size_t) k] != ringA[(size_t) k] || oneB[(size_t) k] != ringB[(size_t) k];
        EXPECT_EQ (moved, c.to - c.from);
    }
}

TEST (SpringLine, TilesOfTicksGiveTheFiguresOfSingleTicks)
{
    // run() takes junctions away from the ends and the in-line points a tile of ticks at a
    // time; it must give tick() by tick() to the bit, whatever the rate, blocks, modulation and
    // ramps.
    struct Case
    {
        double rate;
        int block;
        bool modulated;
        double chirp;
    };
    const Case cases[] { { 24000.0, 256, true, 0.66 }, { 22050.0, 37, false, 2.0 }, { 24000.0, 1, true, 0.33 },
                         { 32000.0, 333, true, 5.0 }, { 24000.0, 7, false, 0.0 } };
    for (const Case& c : cases)
    {
        CoilLine tiled, single;
        for (CoilLine* l : { &tiled, &single })
        {
            l->prepare (c.rate, Unit::kLineVoicings[1], kRightEnds);
            l->configure (2.0, 0.7, c.chirp, 1.0, 1.0, 1.0);
        }
        const int total = 9000;
        // Each tick owns four floats of mod. Only the first two are filled and handed to tick();
        // the others stay zero.
        std::vector<float> in (total), mod (4 * (size_t) total, 0.0f), outTiled (total), outSingle (total);
        uint32_t s = 7;
        for (int i = 0; i < total; ++i)
        {
            s = s * 1664525u + 1013904223u;
            // The signed shift leaves 24 bits, giving noise from -1 up to just below 1. After 3000
            // ticks the input is silent and the rest is the line's own tail.
            in[(size_t) i] = i < 3000 ? (float) ((int32_t) s >> 8) / 8388608.0f : 0.0f;
            if (c.modulated)
            {
                mod[4 * (size_t) i] = 3.0f + 2.0f * std::sin ((float) i * 0.01f);
                mod[4 * (size_t) i + 1] = 40.0f + 30.0f * std::cos ((float) i * 0.003f);
            }
        }
        for (int start = 0; start < total; start += c.block)
        {
            // The last block may be short: blocks of 256 leave 40 ticks at the end.
            const int count = std::min (c.block, total - start);
            if (start == 4000)
                for (CoilLine* l : { &tiled, &single })
                    l->follow (0.8, 1.2, c.chirp + 0.5, 0.5, 1.5, 2.0);
            // Both lines take the same number of design steps before the block, since a line one
            // step behind would render different figures.
            while (tiled.redesigning())
            {
                tiled.work();
                single.work();
            }
            const bool ramp = tiled.ramping();
            ASSERT_EQ (ramp, single.ramping());
            tiled.run (in.data() + start, outTiled.data() + start, mod.data() + 4 * start, count, ramp);
            for (int k = 0; k < count; ++k)
            {
                const int i = start + k;
                // tick() gets its ramp position by hand: a block of four uses 0.25, 0.5, 0.75 and
                // 1, so the last tick is at the ramp's end.
                if (ramp)
                    single.rampAt ((float) ((double) (k + 1) / (double) count));
                single.tick (in[(size_t) i], outSingle[(size_t) i], mod[4 * (size_t) i], mod[4 * (size_t) i + 1]);
            }
        }
        EXPECT_EQ (0, std::memcmp (outTiled.data(), outSingle.data(), sizeof (float) * (size_t) total)) << c.rate << " " << c.block;
        // Two silent outputs would also match bit for bit, so the render must carry some energy.
        double energy = 0.0;
        for (float x : outTiled)
            energy += (double) x * x;
        EXPECT_GT (energy, 1e-3);
    }
}
