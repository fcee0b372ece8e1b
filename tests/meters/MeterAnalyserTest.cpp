/*
 * Checks the level meters and the spectrum analysis against values worked out by hand. The level
 * calls jump up to a new peak and fall back by 5 % per block, while feedSpectrum averages the
 * channels into a 2048-sample window and, each time it fills, updates three broad bands and sixty
 * narrow ones. The spectrum tests call prepare first, because the band edges depend on the sample
 * rate. Readings carry over from call to call, so a test that needs a clean start makes a new
 * analyser.
 */
#include "core/MeterAnalyser.h"
#include "support/Signals.h"
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using nimbrel::test::sineBuffer;

namespace
{
constexpr double kRate = 48000.0;
// Spacing of the bins of a 2048-point transform; a sine at a whole multiple fits whole cycles into
// the window and so does not leak into other bins.
constexpr float kBinHz = 48000.0f / 2048.0f;   // 23.4375

juce::AudioBuffer<float> noise (int channels, int n, float sigma, unsigned seed)
{
    // The fixed seed gives the same samples on repeated runs, so the statistical tolerances below
    // do not pass or fail by chance.
    std::mt19937 gen (seed);
    std::normal_distribution<float> dist (0.0f, sigma);
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, dist (gen));
    return b;
}

// The band that holds bin k, by the same edges the analyser uses.
int bandOfBin (int k, double rate)
{
    // The sixty bands are evenly spaced in log frequency from 40 Hz, whose logarithm is 3.6888795,
    // to half the sample rate.
    const float binHz = (float) rate / 2048.0f;
    const float span = std::log ((float) rate * 0.5f) - 3.6888795f;
    for (int b = 0; b < 60; ++b)
    {
        // At 48 kHz band 0 runs from 40 to 44.5 Hz, or bins 1.7 to 1.9, and truncation makes that
        // bin 1 alone. The lower limit of 1 keeps DC out, and the upper limit of 1023 keeps the
        // top band below the Nyquist bin.
        const int first = std::max (1, (int) (std::exp (3.6888795f + b * span / 60) / binHz));
        const int last = std::max (first, std::min (1023, (int) (std::exp (3.6888795f + (b + 1) * span / 60) / binHz)));
        // Neighbouring bands can share an edge bin: band 1 covers bins 1 and 2, so bin 1 fits
        // both, and the first match wins.
        if (k >= first && k <= last)
            return b;
    }
    // Reached for bin 0 and for bins above 1023, which belong to no band.
    return -1;
}
} // namespace

TEST (Meters, PeaksRiseAtOnceAndFallByFivePercentPerBlock)
{
    MeterAnalyser m;
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    b.setSample (0, 10, 1.0f);
    b.setSample (1, 10, 1.0f);
    m.measureInput (b, {});
    EXPECT_EQ (m.inL, 1.0f);
    EXPECT_EQ (m.inR, 1.0f);
    EXPECT_EQ (m.inRms, 1.0f);

    b.clear();
    m.measureInput (b, {});
    EXPECT_FLOAT_EQ (m.inL, 0.95f);
    m.measureInput (b, {});
    EXPECT_FLOAT_EQ (m.inRms, 0.9025f);

    // A lower peak pulls the value 5 % of the way down.
    b.setSample (0, 0, 0.5f);
    // Starting from 0.9025 the result is 0.857375 + 0.025 = 0.882375; silence is the same formula
    // with a peak of 0.
    m.measureInput (b, {});
    EXPECT_FLOAT_EQ (m.inL, 0.95f * 0.9025f + 0.05f * 0.5f);
    EXPECT_EQ (m.outL, 0.0f) << "output meters are separate";
}

TEST (Meters, PeaksAreFoundAtAnyPositionOfAnyBlockLengthAndNaNIsPassedOver)
{
    // The peaks are taken eight samples at a time with a tail: spikes in the first, a middle
    // and the last sample of lengths on and off that grid.
    for (int n : { 1, 7, 8, 9, 37, 333, 512 })
        for (int at : { 0, n / 2, n - 1 })
        {
            juce::AudioBuffer<float> b (2, n);
            b.clear();
            b.setSample (0, at, -0.7f);
            b.setSample (1, at, 0.3f);
            // The NaN goes to an end of the left channel away from the spike; a block of one
            // sample has no room for both.
            if (n > 1)
                b.setSample (0, at == 0 ? n - 1 : 0, std::nanf (""));
            MeterAnalyser m;
            m.measureInput (b, {});
            SCOPED_TRACE (testing::Message() << "length " << n << ", spike at " << at);
            EXPECT_EQ (m.inL, 0.7f);
            EXPECT_EQ (m.inR, 0.3f);
            // One spike gives |(-0.7 + 0.3) / 2| = 0.2 whatever the block length, so inRms follows
            // the peak of the mid signal, not a mean over the block.
            EXPECT_EQ (m.inRms, std::abs ((-0.7f + 0.3f) * 0.5f));
        }
}

TEST (Meters, OppositePolarityCancelsInTheMidLevel)
{
    MeterAnalyser m;
    auto b = sineBuffer (2, 480, 1000.0, kRate, 0.8f);
    // Negating a float is exact, so each pair of samples sums to exactly zero and outRms can be
    // compared without a tolerance.
    b.applyGain (1, 0, 480, -1.0f);
    m.measureOutput (b, {});
    EXPECT_NEAR (m.outL, 0.8f, 1.0e-3f);
    EXPECT_NEAR (m.outR, 0.8f, 1.0e-3f);
    EXPECT_EQ (m.outRms, 0.0f);
}

TEST (Meters, ChosenChannelsAndMissingOnesReadAsSilence)
{
    MeterAnalyser m;
    juce::AudioBuffer<float> b (6, 64);
    b.clear();
    b.setSample (2, 3, 0.6f);   // centre of a 5.1 buffer, metered on both sides
    m.measureInput (b, { 2, 2 });
    EXPECT_FLOAT_EQ (m.inL, 0.6f);
    EXPECT_FLOAT_EQ (m.inR, 0.6f);
    EXPECT_FLOAT_EQ (m.inRms, 0.6f);

    MeterAnalyser n;
    // Neither channel exists in a six-channel buffer, so both sides must read as silence rather
    // than past its end.
    n.measureInput (b, { 7, 9 });
    EXPECT_EQ (n.inL, 0.0f);
    EXPECT_EQ (n.inRms, 0.0f);
}

TEST (Meters, ChannelMetersCoverAtMostSixteenChannels)
{
    juce::AudioBuffer<float> b (18, 32);
    b.clear();
    // Levels run from 0.1 to 1.0 and repeat after ten channels; the negative sign checks that
    // magnitudes are metered.
    for (int ch = 0; ch < 18; ++ch)
        b.setSample (ch, 5, -0.1f * (float) (ch % 10 + 1));
    std::array<float, 18> meters {};
    MeterAnalyser::measureChannels (b, 18, meters.data());
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_FLOAT_EQ (meters[(size_t) ch], 0.1f * (float) (ch % 10 + 1)) << ch;
    // Channel 16 carries a peak of 0.7, so a zero here shows that its entry was never written.
    EXPECT_EQ (meters[16], 0.0f);

    std::array<float, 16> few {};
    MeterAnalyser::measureChannels (b, 3, few.data());
    EXPECT_GT (few[2], 0.0f);
    EXPECT_EQ (few[3], 0.0f);

    b.clear();
    MeterAnalyser::measureChannels (b, 16, meters.data());
    EXPECT_FLOAT_EQ (meters[0], 0.95f * 0.1f);
}

TEST (Spectrum, ASineLandsInItsBandWithTheStatedLevel)
{
    struct Case { int bin; int band; };   // band 0 bass, 1 mid, 2 high at 48 kHz
    // The bins sit on both sides of each edge: 300 Hz is bin 12.8, truncated to 12 as the first
    // mid bin, and 2 kHz is bin 85.3, truncated to 85 as the first high bin.
    const Case cases[] { { 5, 0 }, { 11, 0 }, { 12, 1 }, { 43, 1 }, { 84, 1 }, { 85, 2 }, { 400, 2 } };
    const int bandBins[3] { 11, 73, 939 };   // bins 1-11, 12-84, 85-1023

    for (auto c : cases)
    {
        SCOPED_TRACE (c.bin);
        MeterAnalyser m;
        m.prepare (kRate);
        // The bass case then comes to 51.2 / 11 * 0.2 = 0.93, just below the clamp at 1.
        const float a = 0.05f;
        m.feedSpectrum (sineBuffer (2, 2048, c.bin * kBinHz, kRate, a));

        // A bin-centred sine of amplitude a has magnitude a * 1024 in its bin and ~0 elsewhere.
        const float expected = std::min (1.0f, a * 1024.0f / (float) bandBins[c.band] * 0.2f);
        const float bands[3] { m.bass, m.mid, m.high };
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR (bands[b], b == c.band ? expected : 0.0f, 2.0e-3f) << b;

        const int band = bandOfBin (c.bin, kRate);
        ASSERT_GE (band, 0);
        // max_element returns the first of equal values, just as bandOfBin returns the first band
        // that fits.
        const auto peak = std::max_element (m.spectrum.begin(), m.spectrum.end()) - m.spectrum.begin();
        EXPECT_EQ (peak, band);
        // The direct neighbours are exempt because they may share the sine's bin.
        for (int b = 0; b < 60; ++b)
            if (std::abs (b - band) > 1)
                EXPECT_LT (m.spectrum[(size_t) b], 1.0e-3f) << b;
    }
}

TEST (Spectrum, BandZeroIsBinOneAlone)
{
    MeterAnalyser m;
    m.prepare (kRate);
    m.feedSpectrum (sineBuffer (1, 2048, kBinHz, kRate, 0.001f));
    EXPECT_NEAR (m.spectrum[0], 0.001f * 1024.0f * 0.25f, 2.0e-4f);
    EXPECT_EQ (bandOfBin (1, kRate), 0);
    EXPECT_EQ (bandOfBin (2, kRate), 1);
}

TEST (Spectrum, WhiteNoiseGivesAFlatDisplay)
{
    MeterAnalyser m;
    m.prepare (kRate);
    const float sigma = 0.02f;
    m.feedSpectrum (noise (1, 2048, sigma, 7));

    // Mean magnitude of Gaussian noise in one bin: sigma * sqrt (N) * sqrt (pi) / 2.
    const float meanMagnitude = sigma * std::sqrt (2048.0f) * std::sqrt (juce::MathConstants<float>::pi) / 2.0f;
    // The expected value is about 0.80 * 0.2 = 0.16. The tolerance widens as fewer bins are
    // averaged: 939 in the high band, 73 in the mid, 11 in the bass.
    EXPECT_NEAR (m.mid, meanMagnitude * 0.2f, 0.15f * meanMagnitude * 0.2f);
    EXPECT_NEAR (m.high, meanMagnitude * 0.2f, 0.05f * meanMagnitude * 0.2f);
    EXPECT_NEAR (m.bass, meanMagnitude * 0.2f, 0.5f * meanMagnitude * 0.2f);
    for (int b = 40; b < 60; ++b)   // upper bands hold enough bins to average out
        EXPECT_NEAR (m.spectrum[(size_t) b], meanMagnitude * 0.25f, 0.35f * meanMagnitude * 0.25f) << b;
}

TEST (Spectrum, AnalysisRunsOncePer2048CollectedSamplesAcrossBlocks)
{
    MeterAnalyser m;
    m.prepare (kRate);
    const auto tone = sineBuffer (2, 5000, 43 * kBinHz, kRate, 0.05f);

    // The constructor takes non-const pointers and refers to the tone's memory instead of copying
    // it.
    juce::AudioBuffer<float> part (const_cast<float**> (tone.getArrayOfReadPointers()), 2, 2047);
    m.feedSpectrum (part);
    EXPECT_EQ (m.mid, 0.0f);
    EXPECT_EQ (m.analyserFill, 2047);

    // This is the single sample at index 2047, the one that completes the window.
    juce::AudioBuffer<float> one (const_cast<float**> (tone.getArrayOfReadPointers()), 2, 2047, 1);
    m.feedSpectrum (one);
    EXPECT_GT (m.mid, 0.0f);
    EXPECT_EQ (m.analyserFill, 0);

    // From an empty window, 5000 samples give two analyses and leave 904 waiting, which prepare
    // then discards.
    m.feedSpectrum (tone);
    EXPECT_EQ (m.analyserFill, 5000 - 4096);

    m.prepare (44100.0);
    EXPECT_EQ (m.analyserFill, 0);
    EXPECT_EQ (m.analyserRate, 44100.0);
}

TEST (Spectrum, ValuesFallSmoothlyAfterTheSoundStops)
{
    MeterAnalyser m;
    m.prepare (kRate);
    m.feedSpectrum (sineBuffer (1, 2048, 43 * kBinHz, kRate, 0.05f));
    const float mid = m.mid;
    const int band = bandOfBin (43, kRate);
    const float spec = m.spectrum[(size_t) band];
    ASSERT_GT (mid, 0.0f);

    juce::AudioBuffer<float> silence (1, 2048);
    silence.clear();
    m.feedSpectrum (silence);
    // The factors apply once per analysis: the broad bands keep 92 % and the narrow ones 88 %.
    EXPECT_NEAR (m.mid, 0.92f * mid, 1.0e-6f);
    EXPECT_NEAR (m.spectrum[(size_t) band], 0.88f * spec, 1.0e-6f);
}

TEST (Spectrum, TheAnalyserHearsTheChannelAverage)
{
    MeterAnalyser m;
    m.prepare (kRate);
    auto b = sineBuffer (2, 2048, 43 * kBinHz, kRate, 0.5f);
    b.applyGain (1, 0, 2048, -1.0f);
    m.feedSpectrum (b);
    EXPECT_EQ (m.mid, 0.0f);
    EXPECT_EQ (*std::max_element (m.spectrum.begin(), m.spectrum.end()), 0.0f);
}

TEST (Spectrum, BandEdgesFollowTheSampleRate)
{
    // At 44.1 kHz a bin is 21.53 Hz: 300 Hz ends the bass at bin 13, 2 kHz the mids at 92.
    const float binHz = 44100.0f / 2048.0f;
    for (auto [bin, band] : { std::pair { 13, 1 }, { 12, 0 }, { 92, 2 }, { 91, 1 } })
    {
        MeterAnalyser m;
        m.prepare (44100.0);
        m.feedSpectrum (sineBuffer (1, 2048, bin * binHz, 44100.0, 0.05f));
        const float bands[3] { m.bass, m.mid, m.high };
        EXPECT_EQ (std::max_element (bands, bands + 3) - bands, band) << bin;
    }
}

TEST (Spectrum, LoudInputClampsAndZeroClears)
{
    MeterAnalyser m;
    m.prepare (kRate);
    // The mean magnitude is about 40 here, so the high band would read about 8 without the clamp.
    m.feedSpectrum (noise (1, 2048, 1.0f, 3));
    EXPECT_EQ (m.high, 1.0f);
    EXPECT_LE (*std::max_element (m.spectrum.begin(), m.spectrum.end()), 1.0f);
    m.zero();
    EXPECT_EQ (m.high, 0.0f);
    EXPECT_EQ (*std::max_element (m.spectrum.begin(), m.spectrum.end()), 0.0f);
}
