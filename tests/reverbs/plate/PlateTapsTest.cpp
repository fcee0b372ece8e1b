/*
 * Checks the tap generators as plain functions, then the values a unit derives from its settings.
 * Nothing here processes audio: the unit tests call prepare for the sample rate, then configure,
 * and read the resulting gains, lengths, corners and counters through getters. Since those follow
 * the latest configure, each changed setting needs another call before it can be checked. Expected
 * values are worked out from times in ms, decibels or the generator's own steps.
 */
#include "reverbs/plate/PlateUnit.h"

#include <gtest/gtest.h>

#include <cmath>

using nimbrel::plate::LateTap;
using nimbrel::plate::Tap;
using nimbrel::plate::Unit;
using nimbrel::plate::UnitParams;

namespace
{
// The sum of squared gains; its square root is the level that scaleTo sets.
double energyOf (const Tap* taps, int n)
{
    double e = 0.0;
    for (int i = 0; i < n; ++i)
        e += (double) taps[i].gain * taps[i].gain;
    return e;
}
} // namespace

TEST (PlateTaps, GeneratedSetsSpanTheirWindowsWithUnitEnergy)
{
    struct Case { uint32_t seed; double start, span, knee, slope; };
    for (const auto c : { Case { 1013904242u, 6.8, 4.7, 99.0, 0.0 }, Case { 2654435769u, 22.5, 10.5, 0.0, -0.9 },
                          Case { 3266489909u, 33.0, 11.0, 6.0, -1.5 } })
    {
        Tap taps[64];
        nimbrel::plate::burst (taps, c.seed, 48000.0, c.start, c.span, c.knee, c.slope);
        EXPECT_NEAR (energyOf (taps, 64), 1.0, 1e-5);
        int negative = 0;
        for (int i = 0; i < 64; ++i)
        {
            // Tap i lies in the i-th of 64 equal slots of the window.
            const double ms = taps[i].delay / 48.0;
            // Delays are whole samples, so rounding moves a tap by up to half a sample, 0.0104 ms
            // at 48 kHz; the 0.011 allows for that. In the first case a slot is 4.7 / 64 = 0.073
            // ms wide.
            EXPECT_GE (ms, c.start + i * c.span / 64.0 - 0.011) << i;
            EXPECT_LE (ms, c.start + (i + 1) * c.span / 64.0 + 0.011) << i;
            negative += taps[i].gain < 0.0f;
        }
        // The signs must be mixed but need not balance: 17 to 47 negative taps out of 64 pass.
        EXPECT_GT (negative, 16);
        EXPECT_LT (negative, 48);
    }
}

TEST (PlateTaps, FirstBurstTapFollowsTheGenerator)
{
    // By hand: x = 1013904242 stepped once gives the time of tap 0.
    uint32_t x = 1013904242u;
    // The 32-bit unsigned type matters, because the left shifts must drop the bits that leave the
    // top.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The upper 24 bits over 2^24 give a fraction from 0 up to but not including 1, which places
    // the tap within the first of 32 slots, each 4.7 / 32 = 0.147 ms wide.
    const double time = 6.8 + ((x >> 8) / 16777216.0) * 4.7 / 32.0;
    Tap taps[32];
    nimbrel::plate::burst (taps, 1013904242u, 48000.0, 6.8, 4.7, 99.0, 0.0);
    EXPECT_EQ (taps[0].delay, (int32_t) std::lround (time * 48.0));
}

TEST (PlateTaps, ScaleToSetsTheRootSumOfSquares)
{
    // The root sum of squares is 5, so a target of 0.5 scales by 0.1 and keeps the signs.
    Tap taps[4] { { 1, 3.0f }, { 2, -4.0f }, { 3, 0.0f }, { 4, 0.0f } };
    nimbrel::plate::scaleTo (taps, 0.5);
    EXPECT_NEAR (taps[0].gain, 0.3f, 1e-6);
    EXPECT_NEAR (taps[1].gain, -0.4f, 1e-6);

    // With no energy there is nothing to scale by; the gains must stay zero and not turn into NaN
    // from 0 / 0.
    Tap zero[2] {};
    nimbrel::plate::scaleTo (zero, 1.0);
    EXPECT_EQ (zero[0].gain, 0.0f);
}

TEST (PlateTaps, SwellTapsRiseFromTheFirstTapToFourHundredMs)
{
    for (const bool right : { false, true })
    {
        LateTap taps[64];
        nimbrel::plate::makeLateTaps (taps, right ? 2552651222u : 1700277167u, right, 48000.0);
        EXPECT_DOUBLE_EQ (taps[0].timeMs, 6.8);
        // 6.8 ms * 48 = 326.4, rounded to 326.
        EXPECT_EQ (taps[0].delay, 326);
        EXPECT_EQ (taps[0].line, right ? 8 : 0);
        EXPECT_EQ (taps[0].injectionSign, right ? -1.0f : 1.0f);
        double widths = 0.0;
        for (int k = 0; k < 64; ++k)
        {
            EXPECT_GE (taps[k].timeMs, 6.8);
            EXPECT_LE (taps[k].timeMs, 400.0);
            EXPECT_GE (taps[k].line, right ? 8 : 0);
            EXPECT_LT (taps[k].line, right ? 16 : 8);
            widths += taps[k].widthMs;
        }
        // The widths tile 6.8 .. 400 ms when the times are in order.
        EXPECT_NEAR (widths, 393.2, 1e-9);
        // Line k: (3 floor(k/8) + 5k) mod 8.
        EXPECT_EQ (taps[9].line % 8, (3 + 45) % 8);
        EXPECT_EQ (taps[63].line % 8, (21 + 315) % 8);
    }
}

TEST (PlateTaps, PlateauFollowsItsTable)
{
    // Below 0.53 s the value is held, so 0.3 s gives the same 2.87 dB.
    EXPECT_DOUBLE_EQ (nimbrel::plate::plateauDb (0.3), 2.87);
    EXPECT_DOUBLE_EQ (nimbrel::plate::plateauDb (0.53), 2.87);
    EXPECT_NEAR (nimbrel::plate::plateauDb (3.19), 0.0, 1e-12);
    EXPECT_NEAR (nimbrel::plate::plateauDb (7.23), -2.4, 1e-12);
    EXPECT_NEAR (nimbrel::plate::plateauDb (1.33), 1.92, 1e-12);
    // The last segment continues past 30.76 s.
    EXPECT_LT (nimbrel::plate::plateauDb (60.0), -11.8);
}

// GoogleTest builds a new fixture for each test, so counters and settings start over every time.
class PlateConfigure : public ::testing::Test
{
protected:
    void SetUp() override { unit.prepare (48000.0, 256); }

    static UnitParams params (float decay)
    {
        UnitParams p;
        p.decay = decay;
        p.size = 1.0f;
        p.diffusion = 1.0f;
        return p;
    }

    Unit unit;
};

TEST_F (PlateConfigure, LongDecayCompensationEngagesOnlyPastThePlateauKnee)
{
    struct Case { float decay; double j; };
    // The factor undoes a negative plateau only: -2.4 dB at 7.23 s gives 1.318, while the positive
    // values at short decays leave it at 1.
    for (const auto c : { Case { 0.4f, 1.0 }, Case { 2.0f, 1.0 }, Case { 3.19f, 1.0 }, Case { 7.23f, std::pow (10.0, 2.4 / 20.0) } })
    {
        unit.configure (params (c.decay));
        // Tap 0 (6.8 ms) carries J on its direct path; the last tap lies past 33 ms.
        EXPECT_NEAR (unit.directTapGain (0, 0) / unit.injectionGain (0, 0), c.j, 1e-5) << c.decay;
        EXPECT_FLOAT_EQ (unit.directTapGain (0, 63), unit.injectionGain (0, 63)) << c.decay;
    }
}

TEST_F (PlateConfigure, SwellGainsRecomputeOnlyWhenTheirInputsMove)
{
    auto p = params (2.0f);
    unit.configure (p);
    const int first = unit.swellRecomputations();
    // Large enough to change the float, yet too small a move to count as a new size.
    p.size = 1.0f + 5e-7f;
    unit.configure (p);
    EXPECT_EQ (unit.swellRecomputations(), first);
    p.size = 1.01f;
    unit.configure (p);
    EXPECT_EQ (unit.swellRecomputations(), first + 1);

    const float before = unit.injectionGain (1, 20);
    p.diffusion = 0.5f;
    unit.configure (p);
    EXPECT_EQ (unit.swellRecomputations(), first + 1);
    // Exact equality, as the stored gain must be untouched. The two gains below show that
    // configure did take up the new diffusion.
    EXPECT_EQ (unit.injectionGain (1, 20), before);
    EXPECT_FLOAT_EQ (unit.lineAllpassGain(), 0.2f);
    EXPECT_FLOAT_EQ (unit.inputDiffuserGain(), 0.3f);
}

TEST_F (PlateConfigure, BurstLevelMovesWithDecayBetweenItsEnds)
{
    const double early = unit.tuning.earlyLevel;
    struct Case { float decay; double db; };
    // The divisor is ln(3.19 / 0.53), so the level falls by 1 dB along the logarithm of the decay
    // between those times and is held outside them. 1.3 s lands near the middle, at -16.5 dB.
    for (const auto c : { Case { 0.3f, -16.0 }, Case { 10.0f, -17.0 }, Case { 1.3f, -16.0 - std::log (1.3 / 0.53) / 1.7948991892327226 } })
    {
        unit.configure (params (c.decay));
        EXPECT_NEAR (std::sqrt (energyOf (unit.burstSet (0), 32)), early * std::pow (10.0, c.db / 20.0), 1e-6) << c.decay;
        EXPECT_NEAR (std::sqrt (energyOf (unit.burstSet (1), 32)), early * std::pow (10.0, c.db / 20.0), 1e-6) << c.decay;
    }
    EXPECT_NEAR (std::sqrt (energyOf (unit.scatterSet (0), 64)), early, 1e-6);
    EXPECT_NEAR (std::sqrt (energyOf (unit.scatterSet (3), 64)), early * std::pow (10.0, -9.3 / 20.0), 1e-6);
    EXPECT_NEAR (std::sqrt (energyOf (unit.scatterSet (4), 64)), early * std::pow (10.0, -17.0 / 20.0), 1e-6);
}

TEST_F (PlateConfigure, LinesLoseSixtyDecibelsInTheDecayTime)
{
    unit.configure (params (2.0f));
    for (int i = 0; i < Unit::kLines; ++i)
    {
        // One trip round a line passes through its delay and its allpass, so both lengths count.
        const double loop = (unit.lineLength (i) + unit.lineAllpassLength (i)) / 48000.0;
        // Decibels per trip times the trips in 2 s: a 20 ms loop makes 100 trips and must lose 0.6
        // dB on each.
        EXPECT_NEAR (20.0 * std::log10 (unit.lineGain (i)) * 2.0 / loop, -60.0, 1e-3) << i;
        EXPECT_GT (unit.lineDamping (i), 0.0f);
        EXPECT_LE (unit.lineDamping (i), 0.95f);
    }
    EXPECT_EQ (unit.lineLength (0), 830);     // 17.3 ms
    EXPECT_EQ (unit.lineLength (15), 3403);   // 70.9 ms
    // The buffer is larger than the 830-sample line itself needs; 1024 would already hold that.
    EXPECT_EQ (unit.lineBufferSize (0), 2048);
}

TEST_F (PlateConfigure, DefaultRollOffPlacesTheToneCorners)
{
    // Tone 0 with the default roll-off of -1.55 octaves lifts both corners by 2^1.55.
    struct Case { double rate; float decay; double toneHz, airHz; };
    // At 32 kHz the air corner stops at 14400 Hz, 0.45 of the rate, instead of 17657 Hz; at 48 kHz
    // that limit would be 21600 Hz and does not bind.
    for (const auto c : { Case { 48000.0, 0.4f, 5563.0, 17657.0 }, Case { 48000.0, 5.0f, 6296.0, 17657.0 },
                          Case { 32000.0, 0.4f, 5563.0, 14400.0 } })
    {
        // Replaces the fixture's 48 kHz and must come before configure, since the air corner
        // depends on the rate.
        unit.prepare (c.rate, 256);
        auto p = params (c.decay);
        p.tone = -1.55f;
        unit.configure (p);
        EXPECT_NEAR (unit.toneCornerHz(), c.toneHz, 2.0) << c.rate << " " << c.decay;
        EXPECT_NEAR (unit.airCornerHz(), c.airHz, 2.0) << c.rate << " " << c.decay;
    }
}

TEST (PlateUnitModulation, DepthIsZeroWhenEitherInputIsZero)
{
    Unit unit;
    unit.prepare (48000.0, 64);
    UnitParams p;
    p.modAmount = 30.0f;
    p.modDepth = 0.0f;
    unit.configure (p);
    EXPECT_EQ (unit.modulationDepth(), 0.0);
    p.modDepth = 0.5f;
    unit.configure (p);
    // The depth is the product, 30 * 0.5 = 15, so either factor at zero gives exactly zero.
    EXPECT_DOUBLE_EQ (unit.modulationDepth(), 15.0);
    p.modAmount = 0.0f;
    unit.configure (p);
    EXPECT_EQ (unit.modulationDepth(), 0.0);
}
