/*
 * Checks the filter block and the pre-delay by feeding them known signals and reading the result
 * back from the samples. Filter gains come from a sine run through a freshly built block in chunks
 * of 256, with the settled second half compared against the same stretch of the untouched sine.
 * The pre-delay is probed with single impulses, which show the shift to the sample, and with a
 * ramp, whose output value reveals the delay in effect at that moment. Both units work in place
 * and carry state from chunk to chunk, so a second measurement needs a new block.
 */
#include "engine/InputStages.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace nimbrel::dsp;
using namespace nimbrel::test;

namespace
{
// Steady-state gain of the filter block for a sine, in chunks of 256 like the engine.
double blockGainDb (WetFilterBlock& block, double hz, double rate, double seconds = 1.0)
{
    const int n = (int) (seconds * rate);
    auto l = sine (hz, rate, n, 0.5);
    auto r = l;
    for (int p = 0; p < n; p += 256)
        block.process (l.data() + p, r.data() + p, std::min (256, n - p));
    // The first half is left out so that the filters' start-up transient has died away; with the
    // default second at 48 kHz, samples 24000 to 47999 are measured.
    const int tail = n / 2;
    // The reference is measured over the same window as the output, so an incomplete last cycle
    // affects both amplitudes alike.
    const double in = amplitudeAt (sine (hz, rate, n, 0.5).data() + (n - tail), tail, hz, rate);
    return toDb (amplitudeAt (l.data() + (n - tail), tail, hz, rate) / in);
}

// The rate must be set before the design, which receives only the two cut-offs and has no other
// source for it.
WetFilterBlock makeBlock (double rate, float hpf, float lpf, float tilt)
{
    WetFilterBlock block;
    block.prepare (rate);
    block.design (hpf, lpf);
    block.setTiltDb (tilt);
    return block;
}
}

struct CutoffCase { double rate; float hz; };

// Test names may hold only letters, digits and underscores, hence the integer casts: 500 Hz at
// 48000 gives "500Hz_at_48000". Two cases differing only after the decimal point would collide.
std::string cutoffName (const ::testing::TestParamInfo<CutoffCase>& info)
{
    return std::to_string ((int) info.param.hz) + "Hz_at_" + std::to_string ((int) info.param.rate);
}

class LowPassCutoff : public ::testing::TestWithParam<CutoffCase> {};

TEST_P (LowPassCutoff, IsMinus3dBAtItsCutoff)
{
    const auto c = GetParam();
    auto block = makeBlock (c.rate, 10.0f, c.hz, 0.0f);
    // With the high-pass set to 10 Hz, where it is an identity, the low-pass alone sets the gain:
    // 20 log10 (1 / sqrt 2) = -3.01 dB.
    EXPECT_NEAR (blockGainDb (block, c.hz, c.rate), -3.01, 0.03);
    // An octave above, a second-order slope is about 12 dB further down.
    auto block2 = makeBlock (c.rate, 10.0f, c.hz, 0.0f);
    EXPECT_LT (blockGainDb (block2, 2.0 * c.hz, c.rate), -11.0);
}

INSTANTIATE_TEST_SUITE_P (Rates, LowPassCutoff,
                          ::testing::Values (CutoffCase { 48000.0, 500.0f }, CutoffCase { 48000.0, 5000.0f },
                                             CutoffCase { 44100.0, 8000.0f }, CutoffCase { 96000.0, 19000.0f }),
                          cutoffName);

class HighPassCutoff : public ::testing::TestWithParam<CutoffCase> {};

TEST_P (HighPassCutoff, IsMinus3dBAtItsCutoff)
{
    const auto c = GetParam();
    auto block = makeBlock (c.rate, c.hz, 20000.0f, 0.0f);
    // Two seconds leave one whole second to measure, so even the 10 Hz tone, half of the lowest
    // cut-off, spans ten cycles.
    EXPECT_NEAR (blockGainDb (block, c.hz, c.rate, 2.0), -3.01, 0.03);
    auto block2 = makeBlock (c.rate, c.hz, 20000.0f, 0.0f);
    EXPECT_LT (blockGainDb (block2, 0.5 * c.hz, c.rate, 2.0), -11.0);
}

INSTANTIATE_TEST_SUITE_P (Rates, HighPassCutoff,
                          ::testing::Values (CutoffCase { 48000.0, 20.0f }, CutoffCase { 48000.0, 200.0f },
                                             CutoffCase { 44100.0, 1000.0f }, CutoffCase { 96000.0, 60.0f }),
                          cutoffName);

TEST (WetFilters, LowPassAboveNyquistAtLowRatesIsHeldAt045TimesTheRate)
{
    // At 32 kHz a 19 kHz cut-off lies past Nyquist; the design holds it at 14.4 kHz.
    for (double rate : { 22050.0, 32000.0 })
    {
        auto block = makeBlock (rate, 10.0f, 19000.0f, 0.0f);
        EXPECT_NEAR (blockGainDb (block, 0.45 * rate, rate), -3.01, 0.05) << rate;

        // 19999 Hz is just short of the 20 kHz bypass, so the filter is really designed and held
        // below Nyquist instead of being skipped.
        auto noisy = makeBlock (rate, 10.0f, 19999.0f, 0.0f);
        auto l = noise (48000, 3, 0.9), r = noise (48000, 4, 0.9);
        for (int p = 0; p < 48000; p += 512)
            noisy.process (l.data() + p, r.data() + p, std::min (512, 48000 - p));
        for (double v : l)
            ASSERT_TRUE (std::isfinite (v));
        // The upper bound catches a filter that grows without limit while still finite, the lower
        // one a filter that has gone silent.
        EXPECT_LT (peak (l.data() + 24000, 24000), 2.0);
        EXPECT_GT (rms (l.data() + 24000, 24000), 0.1);
    }
}

TEST (WetFilters, OpenFiltersAndFlatTiltAreTransparent)
{
    // High-pass below 15 Hz and low-pass at 20 kHz are identities; tilt 0 splits and re-adds.
    auto block = makeBlock (48000.0, 10.0f, 20000.0f, 0.0f);
    const auto inL = noise (4096, 7), inR = noise (4096, 8);
    auto l = inL, r = inR;
    block.process (l.data(), r.data(), 4096);
    for (int i = 0; i < 4096; ++i)
    {
        // A tiny tolerance instead of equality, because splitting a sample into two bands and
        // adding them again can round in the last bit.
        ASSERT_NEAR (l[(size_t) i], inL[(size_t) i], 1e-15);
        ASSERT_NEAR (r[(size_t) i], inR[(size_t) i], 1e-15);
    }
}

TEST (WetFilters, DefaultSettingsAreFlatAcrossTheBand)
{
    // High-pass at its 20 Hz minimum, low-pass at 20 kHz (bypassed), no tilt.
    for (double hz : { 100.0, 1000.0, 10000.0, 19000.0 })
    {
        auto block = makeBlock (48000.0, 20.0f, 20000.0f, 0.0f);
        // 100 Hz is five times the high-pass cut-off, where a second-order Butterworth still loses
        // 10 log10 (1 + 1/625) = 0.007 dB, just inside the tolerance.
        EXPECT_NEAR (blockGainDb (block, hz, 48000.0), 0.0, 0.01) << hz;
    }
}

TEST (WetFilters, LowestHighPassSettingStillFiltersAndTopLowPassSettingBypasses)
{
    const auto hp = designHighPass (20.0, 48000.0);
    EXPECT_NE (hp.b0, 1.0);
    const auto lp = designLowPass (20000.0, 48000.0);
    EXPECT_EQ (lp.b0, 1.0);
    EXPECT_EQ (lp.a1, 0.0);
    // One hertz below the top setting the filter must be active again, which pins the bypass to 20
    // kHz itself.
    const auto lpTop = designLowPass (19999.0, 48000.0);
    EXPECT_NE (lpTop.b0, 1.0);
}

TEST (WetFilters, TiltShelvesReachHalfTheTiltEachSide)
{
    struct Case { float tilt; double lowDb; double highDb; };
    for (const Case c : { Case { 12.0f, -6.0, 6.0 }, Case { -12.0f, 6.0, -6.0 }, Case { 6.0f, -3.0, 3.0 },
                          Case { 30.0f, -6.0, 6.0 } })
    {
        auto block = makeBlock (48000.0, 10.0f, 20000.0f, c.tilt);
        // The gains are read before any audio runs, so they must follow the setter at once. A tilt
        // of 12 gives -6 dB low and +6 dB high; 30 gives the same, as the tilt is limited to 12.
        EXPECT_NEAR (toDb (block.tilt.lowGain), c.lowDb, 1e-9);
        EXPECT_NEAR (toDb (block.tilt.highGain), c.highDb, 1e-9);
        // Far below the 1 kHz split the low shelf is reached; the one-pole split still leaks a
        // little at the top (measured at 22 kHz: +5.56 dB of +6, -4.44 dB of -6).
        EXPECT_NEAR (blockGainDb (block, 10.0, 48000.0, 2.0), c.lowDb, 0.05) << c.tilt;
        auto block2 = makeBlock (48000.0, 10.0f, 20000.0f, c.tilt);
        const double hi = blockGainDb (block2, 22000.0, 48000.0);
        EXPECT_NEAR (hi, c.highDb, std::abs (c.highDb) * 0.27) << c.tilt;
        // The two ends must also lie far enough apart: for a 12 dB tilt more than 0.8 x 12 = 9.6
        // dB, and the measured -4.44 dB against +6 dB makes 10.44.
        EXPECT_GT (std::abs (hi - c.lowDb), 0.8 * std::abs (c.highDb - c.lowDb));
    }
}

TEST (WetFilters, CoefficientChangesKeepTheStateWithoutAClick)
{
    // Sweep the low-pass across a running signal: no sample jumps far beyond the input's own steps.
    WetFilterBlock block;
    block.prepare (48000.0);
    auto l = sine (440.0, 48000.0, 48000, 0.5), r = l;
    double maxStep = 0.0, prev = 0.0;
    for (int p = 0; p < 48000; p += 64)
    {
        // Rises from 500 Hz to about 19475 Hz in the last chunk, so the low-pass never reaches its
        // bypass during the sweep.
        const float f = 500.0f + 19000.0f * (float) p / 48000.0f;
        block.design (20.0f, f);
        block.setTiltDb (-12.0f + 24.0f * (float) p / 48000.0f);
        block.process (l.data() + p, r.data() + p, 64);
        for (int i = p; i < p + 64; ++i)
        {
            if (i > 0)
                maxStep = std::max (maxStep, std::abs (l[(size_t) i] - prev));
            // Kept across chunks, so the step over each boundary, where the coefficients change,
            // is measured too.
            prev = l[(size_t) i];
        }
    }
    // The input's own largest step is 0.5 x 2 pi x 440 / 48000 = 0.029.
    EXPECT_LT (maxStep, 0.2);
}

struct PreDelayCase { double rate; float ms; int samples; };

class PreDelayOnset : public ::testing::TestWithParam<PreDelayCase> {};

TEST_P (PreDelayOnset, ShiftsTheOnsetByExactlyTheSetTime)
{
    const auto c = GetParam();
    PreDelay pd;
    pd.prepare (c.rate, c.ms);
    // The time given at preparation applies from the start. Fractions of a sample are dropped
    // here: 12.5 ms at 44.1 kHz is 551.25 samples and gives 551.
    EXPECT_EQ (pd.getCurrentDelay(), c.samples);

    const int n = c.samples + 1000;
    std::vector<double> l ((size_t) n, 0.0), r ((size_t) n, 0.0);
    l[10] = 1.0;
    r[11] = -0.25;
    for (int p = 0; p < n; p += 100)
        pd.process (l.data() + p, r.data() + p, std::min (100, n - p), c.ms);

    for (int i = 0; i < n; ++i)
    {
        // Exact equality holds because a settled delay only moves samples. The impulses differ in
        // place and value, so swapped channels would show.
        ASSERT_EQ (l[(size_t) i], i == 10 + c.samples ? 1.0 : 0.0) << i;
        ASSERT_EQ (r[(size_t) i], i == 11 + c.samples ? -0.25 : 0.0) << i;
    }
    EXPECT_FALSE (pd.isCrossfading());
}

INSTANTIATE_TEST_SUITE_P (Times, PreDelayOnset,
                          ::testing::Values (PreDelayCase { 48000.0, 0.0f, 0 }, PreDelayCase { 48000.0, 1.0f, 48 },
                                             PreDelayCase { 44100.0, 100.0f, 4410 }, PreDelayCase { 44100.0, 12.5f, 551 },
                                             PreDelayCase { 48000.0, 500.0f, 24000 }, PreDelayCase { 96000.0, 250.0f, 24000 }),
                          [] (const ::testing::TestParamInfo<PreDelayCase>& info) {
                              // Tenths of a millisecond keep the decimal point out of the name:
                              // 12.5 ms becomes 125.
                              return std::to_string ((int) (info.param.ms * 10.0f)) + "tenths_ms_at_"
                                     + std::to_string ((int) info.param.rate);
                          });

TEST (PreDelay, RingHoldsHalfASecondPlusMargin)
{
    PreDelay pd;
    pd.prepare (48000.0, 0.0f);
    // Half a second is 24000 samples here and 22050 at 44.1 kHz, each with 8 more; preparing again
    // resizes the ring.
    EXPECT_EQ (pd.getRingSize(), 24008);
    pd.prepare (44100.0, 0.0f);
    EXPECT_EQ (pd.getRingSize(), 22058);
}

TEST (PreDelay, ChangeCrossfadesOver30msAndASecondChangeWaits)
{
    // Input is a ramp x[t] = t, so the output tells the delay in effect: t - out. The first
    // 6000 samples run undelayed so that the rings hold the ramp's past.
    const double rate = 48000.0;
    PreDelay pd;
    pd.prepare (rate, 0.0f);
    const int n = 16384;
    std::vector<double> l ((size_t) n), r ((size_t) n);
    for (int i = 0; i < n; ++i)
        l[(size_t) i] = r[(size_t) i] = (double) i;

    // 100 ms from sample 6000 on, 50 ms requested at sample 6500 (mid-fade).
    for (int p = 0; p < n; p += 100)
    {
        // Both switches fall on multiples of the 100-sample chunk, so each request takes effect
        // exactly at its stated sample.
        const float ms = p < 6000 ? 0.0f : (p < 6500 ? 100.0f : 50.0f);
        pd.process (l.data() + p, r.data() + p, std::min (100, n - p), ms);
    }

    auto delayAt = [&] (int i) { return (double) i - l[(size_t) i]; };
    EXPECT_EQ (delayAt (5999), 0.0);
    // Fade 0 -> 4800 runs for 1440 samples with a smoothstep: monotonic, half way at the middle.
    double prev = 0.0;
    for (int i = 6000; i < 6000 + 1440; ++i)
    {
        ASSERT_GE (delayAt (i), prev - 1e-6) << i;
        prev = delayAt (i);
    }
    // Midway both taps weigh one half: 0.5 x 0 + 0.5 x 4800 = 2400. The curve moves 5 samples of
    // delay per sample there, so the tolerance allows a timing error of about two samples.
    EXPECT_NEAR (delayAt (6000 + 720), 2400.0, 10.0);
    EXPECT_NEAR (delayAt (6000 + 1441), 4800.0, 0.01);
    // The 50 ms request waited for the first fade, then faded 4800 -> 2400.
    EXPECT_NEAR (delayAt (7441 + 720), 3600.0, 10.0);
    // The waiting fade must start inside the running chunk, right after the first ends; held back
    // until the next chunk at 7500, it would miss the midpoint check above.
    EXPECT_NEAR (delayAt (7441 + 1445), 2400.0, 1e-9);
    EXPECT_NEAR (delayAt (n - 1), 2400.0, 1e-9);
}

TEST (PreDelay, UnpreparedPassesThroughAndResetJumpsWithoutAFade)
{
    PreDelay pd;
    double l[4] = { 1, 2, 3, 4 }, r[4] = { 5, 6, 7, 8 };
    pd.process (l, r, 4, 100.0f);
    EXPECT_EQ (l[3], 4.0);
    EXPECT_EQ (r[0], 5.0);

    pd.prepare (48000.0, 0.0f);
    // Unlike a new time passed while processing, a reset takes over the delay at once: 10 ms is
    // 480 samples.
    pd.reset (10.0f);
    EXPECT_EQ (pd.getCurrentDelay(), 480);
    EXPECT_FALSE (pd.isCrossfading());
}
