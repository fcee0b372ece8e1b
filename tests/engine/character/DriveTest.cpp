#include "StageSignals.h"
#include "engine/character/CharacterDrive.h"
#include "engine/character/DriveEffect.h"
#include "engine/character/TubeCurve.h"
#include "engine/character/TubeDrive.h"
#include "dsp/SimdPath.h"
#include <gtest/gtest.h>
#include <memory>

using namespace stages_test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChunk = 64;

std::vector<double> throughTape (double drive, std::vector<double> x)
{
    DriveEffect tape;
    tape.prepare (kRate);
    auto y = x;
    tape.setDrive (drive, drive);
    tape.process (x.data(), y.data(), (int) x.size());
    return x;
}

std::vector<double> throughTube (double drive, std::vector<double> x, int chunk = 256)
{
    auto tube = std::make_unique<TubeDrive>();
    tube->prepare (kRate, chunk);
    tube->setDrive (drive);
    auto y = x;
    inChunks (x, y, chunk, [&] (double* l, double* r, int len, int) { tube->process (l, r, len); });
    return x;
}

// Delay in samples of the component at freq, from its phase (valid below half a period).
double delayAt (const std::vector<double>& in, const std::vector<double>& out, double freq, int from, int to)
{
    auto phase = [&] (const std::vector<double>& v)
    {
        double re = 0.0, im = 0.0;
        for (int i = from; i < to; ++i)
        {
            const double ph = 2.0 * kPi * freq * i / kRate;
            re += v[(size_t) i] * std::cos (ph);
            im += v[(size_t) i] * std::sin (ph);
        }
        return std::atan2 (im, re);
    };
    double d = phase (out) - phase (in);
    while (d > kPi) d -= 2.0 * kPi;
    while (d < -kPi) d += 2.0 * kPi;
    return d / (2.0 * kPi * freq) * kRate;
}

struct Run
{
    std::vector<double> left, right, modeMix, bandMix;
};

// Runs the drive stage in chunks; settingsAt gives the settings for the chunk at a sample position.
template <typename SettingsAt>
Run runDrive (std::vector<double> left, SettingsAt&& settingsAt)
{
    auto stage = std::make_unique<CharacterDrive>();
    stage->prepare (kRate, kChunk);
    Run run;
    auto right = left;
    inChunks (left, right, kChunk, [&] (double* l, double* r, int len, int pos)
    {
        stage->process (l, r, len, settingsAt (pos));
        run.modeMix.push_back (stage->getModeMix());
        run.bandMix.push_back (stage->getBandMix());
    });
    run.left = std::move (left);
    run.right = std::move (right);
    return run;
}
} // namespace

TEST (TapeDrive, QuietSignalGetsTheTrimAndLoudSignalSaturatesAsymmetrically)
{
    const int n = 9600;
    const auto quiet = throughTape (0.0, sine (1000.0, kRate, n, 0.01));
    EXPECT_NEAR (toDb (amplitudeAt (quiet, 1000.0, kRate, 4800, n) / 0.01), toDb (1.0257), 0.02);

    const auto loud = throughTape (1.0, sine (1000.0, kRate, n, 0.5));
    const double fundamental = amplitudeAt (loud, 1000.0, kRate, 4800, n);
    EXPECT_GT (toDb (amplitudeAt (loud, 2000.0, kRate, 4800, n) / fundamental), -60.0);  // even: asymmetric
    EXPECT_GT (toDb (amplitudeAt (loud, 3000.0, kRate, 4800, n) / fundamental), -25.0);
}

TEST (TapeDrive, ToneDarkensWithDrive)
{
    const int n = 9600;
    auto response = [&] (double drive, double freq)
    {
        return toDb (amplitudeAt (throughTape (drive, sine (freq, kRate, n, 0.001)), freq, kRate, 4800, n) / 0.001);
    };
    // One-pole tone cut-off at 20 kHz x 0.3^drive: 6 kHz at full drive, where the discrete
    // one-pole is 2.8 dB down.
    EXPECT_NEAR (response (0.0, 10000.0) - response (0.0, 500.0), -0.5, 0.15);
    EXPECT_NEAR (response (1.0, 6000.0) - response (1.0, 500.0), -2.8, 0.3);
}

// The curve runs four samples at a time where the processor has AVX-512F, two with AVX2, one
// otherwise: every sample must come out the same whichever runs, over whole spans, remainders of
// one to three samples and a drive that moves within the block.
TEST (TapeDrive, WideAndNarrowCurvesAgreeBitForBit)
{
    if (nimbrel::simd::activePath() < nimbrel::simd::Path::avx512)
        GTEST_SKIP() << "the AVX-512 curves do not run here, so both runs would take the same path: "
                     << nimbrel::simd::describe();
    struct Case { double driveStart, driveEnd; int block; };
    const Case cases[] { { 0.2, 0.2, 512 }, { 0.0, 1.0, 37 }, { 1.0, 0.3, 3 }, { 0.7, 0.7, 1 }, { 0.5, 0.55, 34 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.driveStart << " -> " << c.driveEnd << ", block " << c.block);
        auto run = [&] (bool wide)
        {
            DriveEffect::useWideCurves (wide);
            DriveEffect tape;
            tape.prepare (kRate);
            // Loud and quiet, both signs, so both sides of the curve and the saturation are met.
            auto l = sine (997.0, kRate, 4800, 1.5), r = sine (61.0, kRate, 4800, 0.05, 1.0);
            inChunks (l, r, c.block, [&] (double* a, double* b, int len, int)
            {
                tape.setDrive (c.driveStart, c.driveEnd);
                tape.process (a, b, len);
            });
            return std::make_pair (l, r);
        };
        const auto narrow = run (false), wide = run (true);
        DriveEffect::useWideCurves (true);
        EXPECT_EQ (mismatches (narrow, wide), 0);
    }
}

TEST (TubeDrive, OversamplingKeepsAliasesDown)
{
    // The 5th harmonic of 9 kHz (45 kHz) folds to 3 kHz at 48 kHz without oversampling.
    const int n = 19200;
    const auto in = sine (9000.0, kRate, n, 0.6);
    const auto out = throughTube (0.5, in);
    const double fundamental = amplitudeAt (out, 9000.0, kRate, 9600, n);
    const double alias = amplitudeAt (out, 3000.0, kRate, 9600, n);

    std::vector<double> naive (in.size());
    const double trim = std::pow (10.0, 3.8 / 20.0);
    for (size_t i = 0; i < in.size(); ++i)
        naive[i] = TubeDrive::curveValue (300.0 * 0.375 - 100.0, in[i] * trim);
    const double naiveAlias = amplitudeAt (naive, 3000.0, kRate, 9600, n) / amplitudeAt (naive, 9000.0, kRate, 9600, n);

    EXPECT_LT (toDb (alias / fundamental), -50.0);
    EXPECT_LT (toDb (alias / fundamental), toDb (naiveAlias) - 20.0);
}

TEST (TubeDrive, PathDelayMatchesTheMeasuredDelay)
{
    TubeDrive tube;
    tube.prepare (kRate, 256);
    const int d = tube.getPathDelaySamples();
    EXPECT_GT (tube.getOversamplerLatency(), 0.0);
    EXPECT_EQ (d, (int) std::lround (tube.getOversamplerLatency() + kRate / (32000.0 * kPi)));

    const int n = 19200;
    const auto in = sine (2000.0, kRate, n, 0.02);
    const auto out = throughTube (0.0, in);
    EXPECT_NEAR (delayAt (in, out, 2000.0, 9600, n), d, 0.6);
}

TEST (TubeDrive, MissingOversamplerOrOversizedBlockPassesUnchanged)
{
    TubeDrive unprepared;
    auto l = sine (100.0, kRate, 128, 0.5);
    auto r = l;
    const auto in = l;
    unprepared.process (l.data(), r.data(), 128);
    EXPECT_EQ (l, in);
    EXPECT_EQ (unprepared.getPathDelaySamples(), 0);

    TubeDrive tube;
    tube.prepare (kRate, 100);
    auto big = sine (100.0, kRate, 101, 0.5);
    auto bigR = big;
    const auto bigIn = big;
    tube.process (big.data(), bigR.data(), 101);
    EXPECT_EQ (big, bigIn);
}

TEST (TubeDrive, StaysFiniteAndLimitedOnHostileInput)
{
    TubeDrive tube;
    tube.prepare (kRate, 64);
    tube.setDrive (1.0);
    std::vector<double> l (64, 1e6), r (64, std::nan (""));
    l[3] = std::numeric_limits<double>::infinity();
    for (int pass = 0; pass < 4; ++pass)
    {
        tube.process (l.data(), r.data(), 64);
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_TRUE (std::isfinite (l[(size_t) i]) && std::abs (l[(size_t) i]) <= 64.0);
            ASSERT_TRUE (std::isfinite (r[(size_t) i]) && std::abs (r[(size_t) i]) <= 64.0);
        }
    }
}

TEST (DriveStage, BandOffDrivesTheWholeSignalWithoutDelay)
{
    const auto in = sine (300.0, kRate, 4096, 0.5);
    const auto run = runDrive (in, [] (int) { return DriveSettings { 0.7, 0.7, false, 0, 1000.0, 1 }; });
    EXPECT_EQ (run.left, throughTape (0.7, in));
}

// Low band driven hard: the 100 Hz tone gains harmonics, the 5 kHz tone above the band
// passes at its level and without delay in tape mode, delayed by the tube path's delay in
// tube mode.
TEST (DriveStage, OnlyTheChosenBandIsDrivenAndTheRestIsLatencyMatched)
{
    const int n = 24000;
    std::vector<double> in ((size_t) n);
    const auto low = sine (100.0, kRate, n, 0.5);
    const auto high = sine (5000.0, kRate, n, 0.05);
    for (int i = 0; i < n; ++i)
        in[(size_t) i] = low[(size_t) i] + high[(size_t) i];

    for (bool tube : { false, true })
    {
        const auto run = runDrive (in, [tube] (int) { return DriveSettings { 1.0, 1.0, tube, 1, 300.0, 1 }; });
        EXPECT_NEAR (toDb (amplitudeAt (run.left, 5000.0, kRate, 12000, n) / 0.05), 0.0, 0.5) << "tube " << tube;
        EXPECT_GT (toDb (amplitudeAt (run.left, 300.0, kRate, 12000, n) / amplitudeAt (run.left, 100.0, kRate, 12000, n)),
                   -40.0) << "tube " << tube;

        TubeDrive probe;
        probe.prepare (kRate, kChunk);
        const double expected = tube ? probe.getPathDelaySamples() : 0.0;
        EXPECT_NEAR (delayAt (high, run.left, 5000.0, 12000, n), expected, 0.3) << "tube " << tube;
    }
}

TEST (DriveStage, ModeChangeCrossfadesOver20msWithoutClick)
{
    const int n = 28800;
    const int switchAt = 9600;
    const auto in = sine (150.0, kRate, n, 0.3);
    auto settings = [&] (int pos) { return DriveSettings { 0.5, 0.5, pos >= switchAt && pos < 2 * switchAt, 0, 1000.0, 1 }; };
    const auto run = runDrive (in, settings);

    // modeMix after each chunk: 960 samples (20 ms) from one end to the other.
    const int first = switchAt / kChunk;
    EXPECT_EQ (run.modeMix[(size_t) first - 1], 0.0);
    EXPECT_NEAR (run.modeMix[(size_t) first], 64.0 / 960.0, 1e-9);
    EXPECT_LT (run.modeMix[(size_t) first + 13], 1.0);
    EXPECT_EQ (run.modeMix[(size_t) first + 14], 1.0);
    EXPECT_EQ (run.modeMix[(size_t) (2 * switchAt / kChunk) + 14], 0.0);

    // The steps of a hard switch would be tens of times the waveform's own curvature.
    const double steady = std::max (maxSecondDifference (run.left, 2400, switchAt),
                                    maxSecondDifference (run.left, switchAt + 2400, 2 * switchAt));
    EXPECT_LT (maxSecondDifference (run.left, switchAt - 64, switchAt + 1200), 1.5 * steady);
    EXPECT_LT (maxSecondDifference (run.left, 2 * switchAt - 64, 2 * switchAt + 1200), 1.5 * steady);

    // A hard switch between the same two outputs, for scale.
    const auto tape = runDrive (in, [] (int) { return DriveSettings { 0.5, 0.5, false, 0, 1000.0, 1 }; });
    const auto tube = runDrive (in, [] (int) { return DriveSettings { 0.5, 0.5, true, 0, 1000.0, 1 }; });
    std::vector<double> hard (tape.left);
    std::copy (tube.left.begin() + switchAt, tube.left.end(), hard.begin() + switchAt);
    EXPECT_GT (maxSecondDifference (hard, switchAt - 64, switchAt + 64), 5.0 * steady);
}

TEST (DriveStage, BandChangeFadesThroughFullBandAndBack)
{
    const int n = 19200;
    const int switchAt = 4800;
    const auto in = sine (220.0, kRate, n, 0.4);
    auto settings = [&] (int pos) { return DriveSettings { 0.8, 0.8, false, pos < switchAt ? 1 : 3, 800.0, 1 }; };
    const auto run = runDrive (in, settings);

    const int first = switchAt / kChunk;
    EXPECT_EQ (run.bandMix[(size_t) first - 1], 1.0);
    // Down for 20 ms, latch at silence, up for 20 ms.
    EXPECT_GT (run.bandMix[(size_t) first + 13], 0.0);
    EXPECT_EQ (run.bandMix[(size_t) first + 14], 0.0);
    EXPECT_LT (run.bandMix[(size_t) first + 28], 1.0);
    EXPECT_EQ (run.bandMix[(size_t) first + 29], 1.0);

    const double steady = std::max (maxSecondDifference (run.left, 2400, switchAt),
                                    maxSecondDifference (run.left, switchAt + 4800, n));
    EXPECT_LT (maxSecondDifference (run.left, switchAt - 64, switchAt + 2400), 1.5 * steady);
}

TEST (DriveStage, CutOffIsLimitedToTheAudibleRange)
{
    // A 5 Hz cut-off designs at 20 Hz; a 30 kHz one at 0.45 x the rate. Both stay finite
    // and the high-pass band at 20 Hz lets a 1 kHz tone through nearly whole.
    const int n = 9600;
    const auto in = sine (1000.0, kRate, n, 0.1);
    for (double f : { 5.0, 30000.0 })
    {
        const auto run = runDrive (in, [f] (int) { return DriveSettings { 0.0, 0.0, false, 3, f, 1 }; });
        for (double v : run.left)
            ASSERT_TRUE (std::isfinite (v));
        if (f < 20.0)
            EXPECT_NEAR (toDb (amplitudeAt (run.left, 1000.0, kRate, 4800, n) / 0.1), toDb (1.0257), 0.1);
    }
}
