/*
 * Checks the numbers that give each reverb type its sound: the tone taken from damping, the
 * modulation amount per unit, the table of tunable values, the output gains and the matched peak
 * filter. Expected values are mostly written out as literals, so a changed constant or formula
 * shows up here as a failure. No audio is run; filters are judged by evaluating their coefficients
 * at chosen frequencies through responseDb.
 */
#include "mirel/ExpanseCalibration.h"
#include "reverbs/TypeVoicing.h"

#include <gtest/gtest.h>
#include <cmath>
#include <complex>

using namespace nimbrel::dsp;

namespace
{
double responseDb (const BiquadCoeffs& c, double hz, double rate)
{
    // z stands for a delay of one sample, exp(-jw), so the coefficients multiply its powers
    // directly, with a0 taken as 1. At 0 Hz z is 1, at half the rate it is -1.
    const std::complex<double> z = std::polar (1.0, -2.0 * M_PI * hz / rate);
    const auto h = (c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (TypeVoicing, ToneFromDamping)
{
    EXPECT_NEAR (typeTone (0.0f), -1.0, 1e-12);
    // The tone crosses zero at 0.903 of the damping range 0 to 0.8, which is 0.7224, not at its
    // middle; inputs outside the range are held at the ends.
    EXPECT_NEAR (typeTone (0.903f * 0.8f), 0.0, 1e-6);
    EXPECT_NEAR (typeTone (0.8f), 1.0, 1e-6);
    EXPECT_NEAR (typeTone (2.0f), 1.0, 1e-6);
    EXPECT_NEAR (typeTone (-1.0f), -1.0, 1e-12);
}

TEST (TypeVoicing, ModulationAmounts)
{
    struct Case { int unit; float dimension; float expected; };
    // With a base of 80, unit 0 gives 0.35 x 80 = 28 at both dimensions tried, while units 1 to 3
    // fall as dimension grows. The last two cases lie outside 0.5 to 5 and must return the value
    // of the nearer end.
    for (const auto c : { Case { 0, 0.5f, 28.0f }, Case { 0, 5.0f, 28.0f }, Case { 4, 1.0f, 160.0f },
                          Case { 1, 0.5f, 114.2f }, Case { 2, 0.5f, 89.6f }, Case { 3, 0.5f, 108.0f },
                          Case { 1, 1.0f, 61.2f }, Case { 2, 1.0f, 65.6f }, Case { 3, 1.0f, 73.8f },
                          Case { 1, 2.0f, 32.8f }, Case { 2, 2.0f, 48.0f }, Case { 3, 2.0f, 50.4f },
                          Case { 1, 5.0f, 14.4f }, Case { 2, 5.0f, 31.8f }, Case { 3, 5.0f, 30.4f },
                          Case { 1, 0.2f, 114.2f }, Case { 3, 9.0f, 30.4f } })
        EXPECT_NEAR (typeModAmount (c.unit, c.dimension, 80.0f), c.expected, 0.06f)
            << "unit " << c.unit << " dimension " << c.dimension;
}

TEST (TypeVoicing, TableRowsAndDefaults)
{
    for (int r = 0; r < kNumTypeDevRows; ++r)
    {
        const auto& row = kTypeDevSpec[r];
        // Rows are looked up by constants such as kXDecayMul, so a row's position must equal its
        // index; a row inserted out of place would shift the ones after it.
        EXPECT_EQ (row.index, r);
        EXPECT_GE (row.defaultValue, row.min) << row.id;
        EXPECT_LE (row.defaultValue, row.max) << row.id;
    }
    EXPECT_STREQ (kTypeDevSpec[kXDecayMul].id, "x_decay_mul");
    EXPECT_STREQ (kTypeDevSpec[kCoTrimDb].id, "co_trim_db");
    EXPECT_STREQ (kTypeDevSpec[kBDecayMul].id, "b_decay_mul");

    // The MIREL rows hold the network's own voicing.
    const HallVoicing v;
    EXPECT_EQ (kTypeDevSpec[1].defaultValue, v.modScale);
    EXPECT_EQ (kTypeDevSpec[2].defaultValue, v.tapDepth);
    EXPECT_EQ (kTypeDevSpec[3].defaultValue, v.lowGain);
    EXPECT_EQ (kTypeDevSpec[4].defaultValue, v.midGain);
    EXPECT_EQ (kTypeDevSpec[5].defaultValue, v.highGain);
    EXPECT_EQ (kTypeDevSpec[6].defaultValue, v.lowCrossover);
    EXPECT_EQ (kTypeDevSpec[7].defaultValue, v.highCrossover);

    // An override record replaces the default.
    TypeDev dev;
    dev.enabled = true;
    dev.values[kXEarly] = 2.5f;
    EXPECT_EQ (typeDevValue (kXEarly, &dev), 2.5f);
    EXPECT_EQ (typeDevValue (kXEarly, nullptr), 0.33f);
}

TEST (TypeVoicing, OutputGainsAndPreEqualiserSettings)
{
    struct Case { int type; double makeupLin; double gainDb; double hz; double q; };
    for (const auto c : { Case { 1, 1.3804, 0.0, 1000.0, 1.0 }, Case { 2, 0.8337, 0.5, 10350.6, 0.1 },
                          Case { 3, 0.4726, 6.0, 3777.8, 0.1 }, Case { 4, 0.5895, 4.0, 375.0, 0.446 },
                          Case { 6, 0.5272, 0.0, 1000.0, 1.0 } })
    {
        const auto s = preEqFor (c.type, nullptr);
        // Trim and make-up add in dB before the conversion: a sum of 2.8 dB gives the 1.3804 of
        // type 1.
        EXPECT_NEAR (std::pow (10.0, (s.trimDb + kMakeupDb[unitIndexFor (c.type)]) / 20.0), c.makeupLin, 1e-4);
        EXPECT_NEAR (s.gainDb, c.gainDb, 1e-5);
        EXPECT_NEAR (s.freqHz, c.hz, 1e-2);
        EXPECT_NEAR (s.q, c.q, 1e-6);
    }
    EXPECT_EQ (unitIndexFor (1), 0);
    EXPECT_EQ (unitIndexFor (4), 3);
    EXPECT_EQ (unitIndexFor (6), 4);
    EXPECT_EQ (unitIndexFor (0), 4);
}

TEST (TypeVoicing, MatchedPeakResponses)
{
    const double fs = 48000.0;
    const auto chamber = designMatchedPeak (6.0, 3777.8, 0.1, fs);
    EXPECT_NEAR (responseDb (chamber, 0.0, fs), 0.0, 1e-9);
    EXPECT_NEAR (responseDb (chamber, 3777.8, fs), 6.0, 1e-6);
    EXPECT_NEAR (responseDb (chamber, 100.0, fs), 0.8, 0.1);
    EXPECT_NEAR (responseDb (chamber, 1000.0, fs), 5.6, 0.1);
    EXPECT_NEAR (responseDb (chamber, 10000.0, fs), 5.9, 0.1);
    // A peak made with the plain bilinear transform would return to 0 dB at half the rate; the
    // matched design must keep 5.5 dB there.
    EXPECT_NEAR (responseDb (chamber, 24000.0, fs), 5.5, 0.1);

    const auto spring = designMatchedPeak (4.0, 375.0, 0.446, fs);
    EXPECT_NEAR (responseDb (spring, 375.0, fs), 4.0, 1e-6);
    EXPECT_NEAR (responseDb (spring, 100.0, fs), 1.6, 0.1);
    EXPECT_NEAR (responseDb (spring, 10000.0, fs), 0.05, 0.03);

    const auto plate = designMatchedPeak (0.5, 10350.6, 0.1, fs);
    EXPECT_NEAR (responseDb (plate, 1000.0, fs), 0.25, 0.03);
    for (double hz : { 10350.6, 15000.0, 24000.0 })
        EXPECT_NEAR (responseDb (plate, hz, fs), 0.5, 0.03) << hz;

    // A cut: the centre reaches the full cut, DC stays at 0 dB.
    const auto cut = designMatchedPeak (-9.0, 2000.0, 1.0, fs);
    EXPECT_NEAR (responseDb (cut, 2000.0, fs), -9.0, 1e-6);
    EXPECT_NEAR (responseDb (cut, 0.0, fs), 0.0, 1e-9);
}
