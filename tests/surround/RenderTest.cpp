/*
 * Tests the render's upmix, pan smoothing, pan matrices and limiter, partly through whole blocks
 * and partly step by step. In the stepwise tests a pan target is set, updatePans moves the
 * smoothed position and the matrix, the wet bus is filled by hand in place of the engines, and
 * mixPanned adds the result to the block. Bus channels, matrices and limiter gains are indexed in
 * pan order, L R C Ls Rs for 5.1, while the output block uses buffer order with the LFE at 3.
 */
#include "SurroundTestHelpers.h"
#include "support/Signals.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>

using Set = juce::AudioChannelSet;
using nimbrel::test::fillNoise;

namespace
{
// Runs pan smoothing until the position has snapped to its target.
void settlePans (NimbrelSurroundRender& r, int block)
{
    // At 128 samples this is 256000 samples, over 5 s at 48 kHz against a time constant of 20 ms,
    // so the position has long reached its target exactly.
    for (int i = 0; i < 2000; ++i)
        r.updatePans (block);
}

// mixPanned reads both buses, so they are emptied before a test writes its own signal; otherwise
// earlier content would be mixed in.
void clearBuses (NimbrelSurroundRender& r)
{
    r.wetBus.clear();
    r.dryBus.clear();
}
} // namespace

TEST (SurroundRender, NineOneSixFromStereoRunsNineEnginesWithFiniteOutput)
{
    auto render = surround_test::makePreparedRender (Set::create9point1point6(), 48000.0, 128, 2);
    EXPECT_EQ (render->enginesInUse, 9);
    render->wetPanTargetX = 0.7f;
    render->wetPanTargetY = -0.4f;
    render->sourcePanTargetX = -0.3f;

    // 1000 is no multiple of the prepared 128: seven full chunks make 896 samples and leave a
    // short one of 104. State carries over the four passes, so a slow build-up towards infinity
    // has time to show.
    juce::AudioBuffer<float> block (16, 1000);
    for (int pass = 0; pass < 4; ++pass)
    {
        block.clear();
        fillNoise (block, 2, 7u + (unsigned) pass);
        render->processInChunks (block);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (c, i))) << c << " " << i;
    }
}

TEST (SurroundRender, UpmixCopiesTheSourceToOtherPairsAndMixesItForSingleChannels)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 64, 2);
    juce::AudioBuffer<float> b (6, 64);
    b.clear();
    fillNoise (b, 2, 3u);
    render->upmix (b, 64, 6);
    // The source stays in channels 0 and 1. Pairs get exact copies, while single channels get the
    // half sum, so equal left and right at 1.0 give 1.0 and not 2.0.
    for (int i = 0; i < 64; ++i)
    {
        const float l = b.getSample (0, i), r = b.getSample (1, i);
        EXPECT_EQ (b.getSample (4, i), l);                    // Ls
        EXPECT_EQ (b.getSample (5, i), r);                    // Rs
        EXPECT_FLOAT_EQ (b.getSample (2, i), 0.5f * l + 0.5f * r); // C
        EXPECT_FLOAT_EQ (b.getSample (3, i), 0.5f * l + 0.5f * r); // LFE
    }

    // With six inputs for 5.1 the upmix has to leave every channel as it was, to the last bit,
    // since each one already carries its own signal.
    auto same = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 64, 6);
    juce::AudioBuffer<float> own (6, 64);
    fillNoise (own, 6, 4u);
    juce::AudioBuffer<float> copy (own);
    same->upmix (own, 64, 6);
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (own.getSample (c, i), copy.getSample (c, i));
}

TEST (SurroundRender, PansNeverReachTheLfeOrTheHeights)
{
    // Each run makes a fresh render and uses the same noise seed, so a difference between two
    // results can only come from the pan targets.
    const auto run = [] (float wetX, float srcX)
    {
        auto render = surround_test::makePreparedRender (Set::create7point1point4(), 48000.0, 256, 2);
        render->wetPanTargetX = wetX;
        render->sourcePanTargetX = srcX;
        juce::AudioBuffer<float> b (12, 2048);
        b.clear();
        fillNoise (b, 2, 11u);
        render->processInChunks (b);
        return b;
    };
    const auto still = run (0.0f, 0.0f);
    const auto panned = run (1.0f, -1.0f);
    // Exact equality is meant: these channels bypass the panning altogether. In this set the
    // heights are channels 6 to 9 and the rear pair comes last, at 10 and 11, where panning is
    // allowed.
    for (int c : { 3, 6, 7, 8, 9 }) // Lfe, Tfl, Tfr, Trl, Trr
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (still.getSample (c, i), panned.getSample (c, i)) << "channel " << c;
}

TEST (SurroundRender, WetHardRightOnFivePointOneLandsBetweenRightAndRightSurround)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 128, 2);
    render->wetPanTargetX = 1.0f;
    settlePans (*render, 128);
    ASSERT_TRUE (render->wetPanActive);
    ASSERT_EQ (render->wetSmoothed.x, 1.0);

    // Unit wet on the left speaker's send (pan index 0), steady matrix.
    clearBuses (*render);
    // mixPanned ramps from wetPrev to wetMat across the block. Making them equal gives constant
    // gains, so one sample is enough to check the matrix.
    render->wetPrev = render->wetMat;
    juce::FloatVectorOperations::fill (render->wetBus.getWritePointer (0), 0.5, 128);
    juce::AudioBuffer<float> b (6, 128);
    b.clear();
    render->mixPanned (b, 128, 6);

    // 90 degrees lies (90 - 30) / (110 - 30) = 0.75 of the way from R to Rs, which is 67.5 degrees
    // on a quarter circle. The squares of the two gains add up to 1, so the power is kept. The 0.5
    // input gives about 0.191 on R and 0.462 on Rs, both below the limiter's threshold.
    const double r = std::cos (0.75 * M_PI / 2), rs = std::sin (0.75 * M_PI / 2); // 0.383, 0.924
    const std::array<double, 6> expected { 0.0, 0.5 * r, 0.0, 0.0, 0.0, 0.5 * rs };  // L R C Lfe Ls Rs
    for (int c = 0; c < 6; ++c)
        EXPECT_NEAR (b.getSample (c, 127), expected[(size_t) c], 1e-6) << c;
}

TEST (SurroundRender, PanMoveGlidesWithoutSteps)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 128, 2);
    render->wetPanTargetX = 1.0f; // jump from centre to hard right
    std::vector<float> right, left;
    juce::AudioBuffer<float> b (6, 128);
    // 100 chunks of 128 samples are about 267 ms, more than 13 time constants, so the glide is
    // practically finished at the end.
    for (int chunk = 0; chunk < 100; ++chunk)
    {
        render->updatePans (128);
        ASSERT_TRUE (render->wetPanActive);
        // A constant input makes every change in the output a change of gain, so the step search
        // below measures the matrix ramp alone.
        juce::FloatVectorOperations::fill (render->wetBus.getWritePointer (0), 0.5, 128);
        b.clear();
        render->mixPanned (b, 128, 6);
        for (int i = 0; i < 128; ++i)
        {
            left.push_back (b.getSample (0, i));
            right.push_back (b.getSample (1, i));
        }
    }
    float largestStep = 0;
    // The samples of all chunks form one sequence, so a jump at a chunk border is caught like one
    // inside a chunk.
    for (size_t i = 1; i < left.size(); ++i)
        largestStep = std::max ({ largestStep, std::abs (left[i] - left[i - 1]), std::abs (right[i] - right[i - 1]) });
    // A 20 ms glide spread per sample: the largest step of a 0.5 DC is about 0.5 * 0.125 / 128.
    EXPECT_LT (largestStep, 1e-3f);
    EXPECT_NEAR (left.front(), 0.5f, 0.01f);
    EXPECT_NEAR (left.back(), 0.0f, 1e-5f);
    EXPECT_NEAR (right.back(), 0.5f * std::cos (0.75 * M_PI / 2), 1e-5f);
}

TEST (SurroundRender, PanPositionFollowsWithTwentyMillisecondTimeConstant)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 480, 2);
    render->wetPanTargetX = 1.0f;
    // 480 samples are half a time constant, so the position covers 1 - exp(-0.5), about 0.39 of
    // the way.
    render->updatePans (480); // 10 ms
    EXPECT_NEAR (render->wetSmoothed.x, 1.0 - std::exp (-0.5), 1e-12);
    settlePans (*render, 480);
    // Exact equality needs the final snap to the target; the exponential alone would only come
    // close. On the way back, the exact 0.0 is what marks the pan as being at rest.
    EXPECT_EQ (render->wetSmoothed.x, 1.0);

    render->wetPanTargetX = 0.0f;
    settlePans (*render, 480);
    EXPECT_EQ (render->wetSmoothed.x, 0.0);
    render->updatePans (480);
    EXPECT_FALSE (render->wetPanActive); // back at rest: no pan, engines keep their own outputs
}

TEST (SurroundRender, SourcePanCapsTheCoherentPowerOfAPair)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 128, 2);
    render->sourcePanTargetX = 1.0f;
    settlePans (*render, 128);
    ASSERT_TRUE (render->sourcePanActive);
    const auto& m = render->srcMat;
    // Pan order L R C Ls Rs; pairs (0, 1) and (3, 4).
    for (auto [a, b] : { std::pair { 0, 1 }, std::pair { 3, 4 } })
    {
        // If both sources of a pair carry the same signal, their gains add up in each speaker
        // before squaring. Unpanned, that gives 1 + 1 = 2. Two full-power sources landing together
        // on the same speakers would give 4, so the matrix has to scale them down to hold 2.
        double p = 0;
        for (int l = 0; l < 5; ++l)
            p += std::pow (m[(size_t) l][(size_t) a] + m[(size_t) l][(size_t) b], 2.0);
        EXPECT_NEAR (p, 2.0, 1e-9);
    }
    // The centre has no partner to add up with, so it keeps its full power of 1.
    double centre = 0;
    for (int l = 0; l < 5; ++l)
        centre += m[(size_t) l][2] * m[(size_t) l][2];
    EXPECT_NEAR (centre, 1.0, 1e-9);
}

TEST (SurroundRender, LimiterHoldsEachPannedSpeakerAtFullScale)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 128, 2);
    render->wetPanTargetX = 1.0f;
    settlePans (*render, 128);
    render->wetPrev = render->wetMat;
    clearBuses (*render);
    // 8.0 times the Rs gain of 0.924 is about 7.39, far above full scale.
    juce::FloatVectorOperations::fill (render->wetBus.getWritePointer (0), 8.0, 128);
    juce::AudioBuffer<float> b (6, 128);
    b.clear();
    render->mixPanned (b, 128, 6);
    for (int i = 0; i < 128; ++i)
        EXPECT_LE (std::abs (b.getSample (5, i)), 1.0f + 1e-6f);
    // The very first sample is already held at 1.0: nothing was announced on the look-ahead bus,
    // so the gain has to drop at once.
    EXPECT_NEAR (b.getSample (5, 0), 1.0f, 1e-6f);

    // Release toward unity gain over 50 ms once the level drops.
    juce::FloatVectorOperations::fill (render->wetBus.getWritePointer (0), 0.1, 128);
    // 40 * 128 = 5120 samples against a release constant of 2400. The new level, about 0.09 on Rs,
    // needs no limiting, so the gain recovers from 0.135 to roughly 0.90. Index 4 below is Rs in
    // pan order, which is channel 5 of the buffer.
    for (int chunk = 0; chunk < 40; ++chunk) // 107 ms
    {
        b.clear();
        render->mixPanned (b, 128, 6);
    }
    // From 1/7.39 at the end of the loud chunk: 1 - g falls by exp(-0.1067 / 0.05).
    EXPECT_NEAR (render->limiterGain[4], 1.0 - (1.0 - 1.0 / (8.0 * std::sin (0.75 * M_PI / 2))) * std::exp (-5120.0 / 2400.0), 1e-3);
}

// With the engines' estimate of the wet part ahead (as they write it before the ducker's delay),
// a tone stepping from quiet to 4x full scale on a panned speaker is held at or below full scale
// without the flat tops of the instant limiter: its gain has glided down before the step is played.
TEST (SurroundRender, LimiterLooksAheadWithoutFlatTops)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 128, 2);
    render->wetPanTargetX = 1.0f;
    settlePans (*render, 128);
    render->wetPrev = render->wetMat;
    const int lookahead = nimbrel::dsp::Ducker::lookaheadFor (48000.0);
    // Sample 24000 falls after 220 whole cycles, so the loud part starts at a zero crossing. On Rs
    // the level then goes from about 0.23 to about 3.7.
    const auto tone = [] (int i) { return (i < 24000 ? 0.25 : 4.0) * std::sin (2.0 * M_PI * 440.0 * i / 48000.0); };
    juce::AudioBuffer<float> b (6, 128);
    double peak = 0.0;
    int run = 0, longestRun = 0;
    for (int chunk = 0; chunk < 48000 / 128; ++chunk)
    {
        clearBuses (*render);
        for (int i = 0; i < 128; ++i)
        {
            // Counting from the start of the run keeps the tone continuous across chunks. The
            // ahead bus gets sample t while the wet bus gets t - lookahead, so the limiter learns
            // of the step that many samples before it has to play it.
            const int t = chunk * 128 + i;
            render->wetBus.setSample (0, i, t >= lookahead ? tone (t - lookahead) : 0.0);
            render->wetAheadBus.setSample (0, i, tone (t));
        }
        b.clear();
        render->mixPanned (b, 128, 6);
        for (int i = 0; i < 128; ++i)
        {
            const double y = std::abs (b.getSample (5, i));
            peak = std::max (peak, y);
            // Counts neighbouring samples at full scale. A clipped sine stays there for a long
            // stretch, whereas a scaled one only touches it near its crest, so runs of one or two
            // samples are allowed.
            run = y >= 1.0 - 1e-6 ? run + 1 : 0;
            longestRun = std::max (longestRun, run);
        }
    }
    EXPECT_LE (peak, 1.0);
    // The lower bound makes sure the limiter does not meet the ceiling by turning the signal down
    // too far.
    EXPECT_GT (peak, 0.99);
    EXPECT_LT (longestRun, 3);
}

TEST (SurroundRender, LongHostBlockRunsAsPreparedChunks)
{
    auto a = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 512, 2);
    auto b = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 512, 2);
    a->wetPanTargetX = b->wetPanTargetX = 0.8f;
    juce::AudioBuffer<float> whole (6, 4096);
    whole.clear();
    fillNoise (whole, 2, 21u);
    // Copied before the first render runs, because processing overwrites its block in place.
    juce::AudioBuffer<float> pieces (whole);

    a->processInChunks (whole);
    for (int start = 0; start < 4096; start += 512)
    {
        // The view refers to the memory of pieces without copying it, so processing each view
        // changes pieces itself. Eight views of 512 cover the 4096 samples.
        juce::AudioBuffer<float> view (pieces.getArrayOfWritePointers(), 6, start, 512);
        b->processChunk (view);
    }
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (whole.getSample (c, i), pieces.getSample (c, i)) << c << " " << i;
}

TEST (SurroundRender, MissingBufferChannelsAreSkipped)
{
    auto render = surround_test::makePreparedRender (Set::create7point1(), 48000.0, 64, 2);
    render->wetPanTargetX = 1.0f;
    // 7.1 has eight channels, so the side and rear pairs at 4 to 7 have no place in this buffer.
    // The hard right pan still sends signal towards them, and those writes must be left out.
    juce::AudioBuffer<float> b (4, 64); // L R C Lfe only
    b.clear();
    fillNoise (b, 2, 5u);
    render->processChunk (b);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (b.getSample (c, i)));
}

TEST (SurroundRender, ResetReturnsPanStateToRest)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), 48000.0, 64, 2);
    render->wetPanTargetX = 1.0f;
    render->sourcePanTargetY = -1.0f;
    juce::AudioBuffer<float> b (6, 64);
    b.clear();
    // Amplitude 4 is well above full scale, so that the limiter has work to do before the reset.
    fillNoise (b, 2, 9u, 4.0f);
    render->processChunk (b);
    render->reset();
    EXPECT_EQ (render->wetSmoothed.x, 0.0);
    EXPECT_EQ (render->sourceSmoothed.y, 0.0);
    // All nine slots are checked, although 5.1 pans only five speakers. At rest each matrix is the
    // identity, so the next block starts its ramp with every speaker playing just its own signal.
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (render->limiterGain[(size_t) i], 1.0);
        for (int k = 0; k < 9; ++k)
        {
            EXPECT_EQ (render->wetPrev[(size_t) i][(size_t) k], i == k ? 1.0 : 0.0);
            EXPECT_EQ (render->srcPrev[(size_t) i][(size_t) k], i == k ? 1.0 : 0.0);
        }
    }
}
