/*
 * Feeds steady tones and extreme values through the derez stage and looks at what comes out: the
 * untouched input at zero amount, hold images and growing distortion above it. The amount is given
 * for the start and end of every chunk, and the stage keeps state between chunks. Tests that
 * compare levels therefore use a new instance for each amount and measure the second half, after
 * the start-up has passed.
 */
#include "StageSignals.h"
#include "engine/character/Derez.h"
#include <gtest/gtest.h>

using namespace stages_test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChunk = 128;

struct Case
{
    float amount;
    std::vector<double> left, right;
};

// Works on its own copy of x and returns the left channel; the right one carries the same signal
// and is dropped. The amount moves in a straight line over the whole signal, and a chunk starts at
// the value where the last one ended. From 0 to 1 over 1024 samples, the second chunk runs from
// 0.125 to 0.25.
std::vector<double> throughDerez (nimbrel::Derez& derez, std::vector<double> x, float start, float end)
{
    auto y = x;
    inChunks (x, y, kChunk, [&] (double* l, double* r, int len, int pos)
    {
        const int total = (int) x.size();
        const float a = start + (end - start) * (float) pos / (float) total;
        const float b = start + (end - start) * (float) (pos + len) / (float) total;
        derez.processStereo (l, r, len, a, b);
    });
    return x;
}
} // namespace

TEST (Derez, ZeroAmountIsBitExactPassthrough)
{
    nimbrel::Derez derez;
    derez.prepare (kRate);
    auto l = sine (997.0, kRate, 4096, 0.7);
    auto r = sine (1499.0, kRate, 4096, 0.4);
    // A filter or hold touching this sample would smear it over its neighbours.
    l[100] = 1e300;
    r[200] = -0.0;
    const auto inL = l, inR = r;
    inChunks (l, r, kChunk, [&] (double* a, double* b, int len, int) { derez.processStereo (a, b, len, 0.0f, 0.0f); });
    EXPECT_EQ (l, inL);
    EXPECT_EQ (r, inR);

    // Below 1e-4 at both ends counts as zero, also straight after an active stretch.
    throughDerez (derez, sine (440.0, kRate, 1024, 0.5), 0.5f, 0.5f);
    auto l2 = inL, r2 = inR;
    inChunks (l2, r2, kChunk, [&] (double* a, double* b, int len, int) { derez.processStereo (a, b, len, 9e-5f, 0.0f); });
    EXPECT_EQ (l2, inL);
    EXPECT_EQ (r2, inR);
    EXPECT_FALSE (derez.isActive());
}

TEST (Derez, ReactivationStartsFromClearedStates)
{
    nimbrel::Derez used, fresh;
    used.prepare (kRate);
    fresh.prepare (kRate);
    throughDerez (used, sine (300.0, kRate, 2048, 0.8), 1.0f, 1.0f);
    // Two chunks at zero amount switch the stage off, so the next call has to start it afresh.
    throughDerez (used, sine (300.0, kRate, 256, 0.8), 0.0f, 0.0f);

    const auto in = sine (700.0, kRate, 2048, 0.5);
    EXPECT_EQ (throughDerez (used, in, 0.6f, 0.6f), throughDerez (fresh, in, 0.6f, 0.6f));
}

// A 1 kHz tone held at 9 kHz leaves an image at 8 kHz; held at 16 kHz its images all fall
// on odd multiples of 1 kHz. Half the amount brings in only the 16 kHz path.
TEST (Derez, FirstHalfBringsInTheFastHoldAndTheSecondHalfTheSlowOne)
{
    // The measured 12000 samples hold 250 whole cycles of 1 kHz and 2000 of 8 kHz, so no partial
    // cycle skews the ratio.
    const int n = 24000;
    const auto in = sine (1000.0, kRate, n, 0.5);
    auto image = [&] (float amount)
    {
        nimbrel::Derez derez;
        derez.prepare (kRate);
        const auto out = throughDerez (derez, in, amount, amount);
        return toDb (amplitudeAt (out, 8000.0, kRate, n / 2, n) / amplitudeAt (out, 1000.0, kRate, n / 2, n));
    };
    EXPECT_LT (image (0.5f), -70.0);
    EXPECT_GT (image (1.0f), -50.0);
}

TEST (Derez, DistortionRisesWithTheAmount)
{
    const int n = 24000;
    const auto in = sine (1000.0, kRate, n, 0.3);
    double previousResidue = 0.0;
    for (float amount : { 0.25f, 0.5f, 0.75f, 1.0f })
    {
        nimbrel::Derez derez;
        derez.prepare (kRate);
        const auto out = throughDerez (derez, in, amount, amount);
        const double total = rms (out, n / 2, n);
        const double fundamental = amplitudeAt (out, 1000.0, kRate, n / 2, n) / std::sqrt (2.0);
        // Takes the tone's power from the total and leaves the share of everything else: a total
        // of 0.5 with a tone of 0.4 gives 0.3 / 0.5 = 0.6. The lower limit of 0 keeps rounding
        // from putting a negative number under the root.
        const double residue = std::sqrt (std::max (0.0, total * total - fundamental * fundamental)) / total;
        // The speaker colouring's 1.2 kHz presence lifts a 1 kHz tone by 5 to 7 dB.
        EXPECT_GT (toDb (total / rms (in, n / 2, n)), 3.0) << amount;
        EXPECT_LT (toDb (total / rms (in, n / 2, n)), 8.5) << amount;
        EXPECT_GT (residue, previousResidue) << amount;
        previousResidue = residue;
    }
}

TEST (Derez, HostileInputStaysFinite)
{
    nimbrel::Derez derez;
    derez.prepare (44100.0);
    std::vector<double> l (512, 1e12), r (512, -1e12);
    derez.processStereo (l.data(), r.data(), 512, 1.0f, 1.0f);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_TRUE (std::isfinite (l[(size_t) i]));
        ASSERT_TRUE (std::isfinite (r[(size_t) i]));
    }
}
