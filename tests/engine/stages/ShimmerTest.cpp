#include "engine/shimmer/ShimmerHarmonics.h"
#include "engine/shimmer/SpectralPitchShifter.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <iostream>

using namespace nimbrel::dsp;
using namespace nimbrel::test;

namespace
{
struct ShiftRun
{
    std::vector<double> left, right;
};

// Pushes a signal through the per-sample protocol and keeps the chosen direction's output.
ShiftRun shift (SpectralPitchShifter& s, const std::vector<double>& inL, const std::vector<double>& inR, bool up)
{
    ShiftRun out { std::vector<double> (inL.size()), std::vector<double> (inL.size()) };
    for (size_t i = 0; i < inL.size(); ++i)
    {
        double uL, uR, dL, dR;
        s.pushSample (inL[i], inR[i], uL, uR, dL, dR);
        out.left[i] = up ? uL : dL;
        out.right[i] = up ? uR : dR;
    }
    return out;
}

std::unique_ptr<SpectralPitchShifter> makeShifter (bool up, double rate)
{
    auto s = std::make_unique<SpectralPitchShifter>();
    SpectralPitchShifter other;
    if (up)
        configureOctaveShifters (*s, other);
    else
        configureOctaveShifters (other, *s);
    s->prepare (rate);
    return s;
}

double centroid (const std::vector<double>& x)
{
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        num += (double) i * x[i] * x[i];
        den += x[i] * x[i];
    }
    return num / den;
}
}

TEST (SpectralPitchShifter, SilenceGivesExactZeros)
{
    auto s = makeShifter (true, 48000.0);
    s->setProduce (true, true);
    const std::vector<double> zero (10000, 0.0);
    SpectralPitchShifter& ref = *s;
    for (size_t i = 0; i < zero.size(); ++i)
    {
        double a, b, c, d;
        ref.pushSample (0.0, 0.0, a, b, c, d);
        ASSERT_EQ (a, 0.0);
        ASSERT_EQ (b, 0.0);
        ASSERT_EQ (c, 0.0);
        ASSERT_EQ (d, 0.0);
    }
}

TEST (SpectralPitchShifter, UnpreparedIsSilent)
{
    SpectralPitchShifter s;
    s.reset();
    double a = 1, b = 1, c = 1, d = 1;
    s.pushSample (0.5, 0.5, a, b, c, d);
    EXPECT_EQ (a + b + c + d, 0.0);
}

TEST (SpectralPitchShifter, NothingComesOutBeforeTheFirstFrame)
{
    for (bool up : { true, false })
    {
        auto s = makeShifter (up, 44100.0);
        const auto in = sine (1000.0, 44100.0, 3000, 0.5);
        auto out = shift (*s, in, in, up);
        for (int i = 0; i < 1023; ++i)
            ASSERT_EQ (out.left[(size_t) i], 0.0) << i;
        EXPECT_GT (peak (out.left.data() + 1023, 64), 0.0);
    }
}

struct OctaveCase { double rate; int bin; };

std::string octaveName (const ::testing::TestParamInfo<OctaveCase>& info)
{
    return "bin" + std::to_string (info.param.bin) + "_at_" + std::to_string ((int) info.param.rate);
}

class OctaveUp : public ::testing::TestWithParam<OctaveCase> {};

TEST_P (OctaveUp, ABinCentredSineComesOutAtTwiceItsFrequency)
{
    const auto c = GetParam();
    auto s = makeShifter (true, c.rate);
    const double f = c.bin * c.rate / 4096.0;
    const int n = 4 * 4096 + 8192;
    const auto in = sine (f, c.rate, n, 0.5);
    const auto out = shift (*s, in, in, true);
    const int t = 8192;
    for (const auto* ch : { &out.left, &out.right })
    {
        const double* o = ch->data() + n - t;
        const double at2f = amplitudeAt (o, t, 2.0 * f, c.rate);
        // Measured gain: 2/3 (the analysis window's side bins land two bins apart).
        EXPECT_NEAR (at2f, 0.5 * 2.0 / 3.0, 0.01);
        EXPECT_LT (amplitudeAt (o, t, f, c.rate), 1e-3);
        // Nothing else: the whole output power is the 2f component.
        EXPECT_NEAR (rms (o, t), at2f / std::sqrt (2.0), 0.01 * at2f);
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBins, OctaveUp,
                          ::testing::Values (OctaveCase { 44100.0, 40 }, OctaveCase { 48000.0, 100 },
                                             OctaveCase { 96000.0, 700 }, OctaveCase { 48000.0, 1000 }),
                          octaveName);

class OctaveDown : public ::testing::TestWithParam<OctaveCase> {};

TEST_P (OctaveDown, AnEvenBinSineComesOutAtHalfItsFrequency)
{
    const auto c = GetParam();
    auto s = makeShifter (false, c.rate);
    const double f = c.bin * c.rate / 4096.0;
    const int n = 4 * 4096 + 8192;
    const auto in = sine (f, c.rate, n, 0.5);
    const auto out = shift (*s, in, in, false);
    const int t = 8192;
    for (const auto* ch : { &out.left, &out.right })
    {
        const double* o = ch->data() + n - t;
        const double atHalf = amplitudeAt (o, t, 0.5 * f, c.rate);
        EXPECT_NEAR (atHalf, 0.5, 0.02);
        EXPECT_LT (amplitudeAt (o, t, f, c.rate), 1e-3);
        // Odd neighbours add a little at the next bin up, so allow a few percent of beating.
        EXPECT_NEAR (rms (o, t), atHalf / std::sqrt (2.0), 0.07 * atHalf);
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBins, OctaveDown,
                          ::testing::Values (OctaveCase { 44100.0, 80 }, OctaveCase { 48000.0, 200 },
                                             OctaveCase { 96000.0, 1400 }, OctaveCase { 48000.0, 1800 }),
                          octaveName);

TEST (SpectralPitchShifter, OctaveUpDropsInputAboveAQuarterOfTheRate)
{
    // Steady state only: the sine's switch-on splashes across all bins for one frame length.
    auto s = makeShifter (true, 48000.0);
    const auto in = sine (0.3 * 48000.0, 48000.0, 30000, 0.5);
    const auto out = shift (*s, in, in, true);
    EXPECT_LT (peak (out.left.data() + 16384, 30000 - 16384), 1e-4);
}

TEST (SpectralPitchShifter, OutputTrailsTheInputBy4095Samples)
{
    // A Hann-shaped tone burst: the energy centroid of the shifted output lands 4095 samples
    // after the input's (measured: 4095.1 up, 4095.3 down).
    for (bool up : { true, false })
    {
        auto s = makeShifter (up, 48000.0);
        const int n = 40000, start = 6000, len = 8192;
        const double f = (up ? 100 : 200) * 48000.0 / 4096.0;
        std::vector<double> in ((size_t) n, 0.0);
        for (int i = 0; i < len; ++i)
            in[(size_t) (start + i)] = 0.5 * (1.0 - std::cos (2.0 * kPi * i / len)) * std::sin (2.0 * kPi * f * i / 48000.0);
        const auto out = shift (*s, in, in, up);
        EXPECT_NEAR (centroid (out.left) - centroid (in), (double) SpectralPitchShifter::kLatency, 2.0) << up;
    }
}

TEST (SpectralPitchShifter, ResetClearsQueuedOutputAndSeedsAreRepeatable)
{
    const auto in = noise (12000, 21);
    auto a = makeShifter (true, 48000.0);
    auto b = makeShifter (true, 48000.0);
    auto c = makeShifter (true, 48000.0);
    SpectralPitchShifter dummy;
    seedOctaveShifters (*a, dummy, 1);
    seedOctaveShifters (*b, dummy, 1);
    a->reset();
    b->reset();
    shift (*a, noise (5000, 3), noise (5000, 4), true);
    a->reset();
    const auto outA = shift (*a, in, in, true);
    const auto outB = shift (*b, in, in, true);
    const auto outC = shift (*c, in, in, true);
    // Output positions differ after the first run, so compare the two seeded runs by level and
    // by the part before the first frame, and check the seed changes the waveform.
    for (int i = 0; i < 1023; ++i)
        ASSERT_EQ (outA.left[(size_t) i], 0.0);
    EXPECT_NEAR (rms (outA.left.data() + 6000, 6000), rms (outB.left.data() + 6000, 6000), 1e-9);
    EXPECT_NE (outB.left, outC.left);
}

TEST (OctaveDownStage, AddsTheHarmonicsUnderTheRampAndIdlesAtTinyAmounts)
{
    auto s = makeShifter (false, 48000.0);
    bool idle = false;
    const int n = 512, chunks = 40;
    const auto in = sine (200 * 48000.0 / 4096.0, 48000.0, n * chunks, 0.5);
    std::vector<double> wl ((size_t) n), wr ((size_t) n), hl ((size_t) n), hr ((size_t) n);
    const RampSpan on { 1.0, 1.0, 1.0 / 960.0 };
    const RampSpan off { 0.0, 0.0, 1.0 / 960.0 };
    for (int c = 0; c < chunks; ++c)
    {
        std::copy (in.begin() + c * n, in.begin() + (c + 1) * n, wl.begin());
        wr = wl;
        applyOctaveDownStage (*s, idle, 0.8f, 0.8f, c % 2 == 0 ? on : off, wl.data(), wr.data(), hl.data(), hr.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const double dry = in[(size_t) (c * n + i)];
            ASSERT_NEAR (wl[(size_t) i], c % 2 == 0 ? dry + hl[(size_t) i] : dry, 1e-15);
        }
    }
    EXPECT_FALSE (idle);
    EXPECT_NEAR (peak (hl.data(), n), 0.8 * 0.5, 0.05);

    // 0.001 counts as off: one reset, nothing written.
    std::fill (hl.begin(), hl.end(), 7.0);
    auto before = wl;
    applyOctaveDownStage (*s, idle, 0.001f, 0.001f, on, wl.data(), wr.data(), hl.data(), hr.data(), n);
    EXPECT_TRUE (idle);
    EXPECT_EQ (wl, before);
    EXPECT_EQ (hl[0], 7.0);
    // The reset keeps no queued output; the idle stage keeps only the input history.
    EXPECT_EQ (s->hopCounter, SpectralPitchShifter::kHop);
    EXPECT_EQ (s->inputPos, n);
    EXPECT_EQ (s->channels[0].inputRing[(size_t) n - 1], wl[(size_t) n - 1]);
}

namespace
{
// A sine through the octave-down stage in chunks of 512 whose amounts come from amountFor
// (start and end of each chunk); returns the wet output.
template <typename AmountFor>
std::vector<double> octaveDownRun (const std::vector<double>& in, AmountFor&& amountFor)
{
    auto s = makeShifter (false, 48000.0);
    bool idle = false;
    const int n = 512;
    std::vector<double> out (in.size()), wl ((size_t) n), wr ((size_t) n), hl ((size_t) n), hr ((size_t) n);
    for (int c = 0; c * n < (int) in.size(); ++c)
    {
        std::copy (in.begin() + c * n, in.begin() + (c + 1) * n, wl.begin());
        wr = wl;
        const auto [start, end] = amountFor (c);
        applyOctaveDownStage (*s, idle, start, end, RampSpan {}, wl.data(), wr.data(), hl.data(), hr.data(), n);
        std::copy (wl.begin(), wl.end(), out.begin() + c * n);
    }
    return out;
}
} // namespace

// The engine hands the stage the descend amount before and after the chunk's 5 ms glide: a jump
// within a 512-sample chunk fades the harmonics over it instead of stepping them at its start,
// and the stage idles from the first chunk that starts and ends at 0.
TEST (OctaveDownStage, AJumpFadesTheHarmonicsOverTheChunk)
{
    const double hz = 200 * 48000.0 / 4096.0;
    const auto in = sine (hz, 48000.0, 512 * 40, 0.5);
    const auto held = octaveDownRun (in, [] (int) { return std::pair { 1.0f, 1.0f }; });
    const auto fadeOut = octaveDownRun (in, [] (int c) { return std::pair { c <= 30 ? 1.0f : 0.0f, c < 30 ? 1.0f : 0.0f }; });
    // Steady: the sine and its octave below; the fade: no sample-to-sample bend beyond that.
    const double steady = maxSecondDifference (held, 20 * 512, 30 * 512);
    EXPECT_LT (maxSecondDifference (fadeOut, 29 * 512, 33 * 512), 1.1 * steady);
    // From chunk 31 on only the input is left.
    for (int i = 31 * 512; i < 40 * 512; ++i)
        ASSERT_EQ (fadeOut[(size_t) i], in[(size_t) i]);
}

// While idle the stage keeps the shifter's input history: back on, the first frames analyse the
// signal that has been playing, not a step out of silence, whose spectrum came out as a burst.
TEST (OctaveDownStage, BackOnAfterIdlingTheHarmonicsStartWithoutABurst)
{
    const double hz = 200 * 48000.0 / 4096.0;
    const auto in = sine (hz, 48000.0, 512 * 80, 0.5);
    const auto restarted = octaveDownRun (in, [] (int c) {
        return c < 40 ? std::pair { 0.0f, 0.0f } : std::pair { c == 40 ? 0.0f : 1.0f, 1.0f };
    });
    std::vector<double> harmonics (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        harmonics[i] = restarted[i] - in[i];
    // The harmonics build over the first frames (40 * 512 + 1024 + 4096 on); later they hold.
    const double steady = maxSecondDifference (harmonics, 65 * 512, 80 * 512);
    EXPECT_GT (steady, 0.0);
    EXPECT_LT (maxSecondDifference (harmonics, 40 * 512, 65 * 512), 1.2 * steady);
}
