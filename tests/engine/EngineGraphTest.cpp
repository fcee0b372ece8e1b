// The engine's chunking, mix law, sends, output gain and limiter, routing fade and voice
// seeding, measured on its output.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{
double maxAbsDiff (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    double m = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < a.getNumSamples(); ++i)
            m = std::max (m, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return m;
}
} // namespace

TEST (EngineChunking, SplitBlocksGiveTheSameOutputAsWholeChunks)
{
    struct Case { int prepared; int host; };
    const auto in = noiseBuffer (2, 8192, 7);
    NimbrelEngine ref;
    bypassWetStages (ref);
    prepareEngine (ref, 48000, 512, 0.4f);
    auto expected = in;
    runEngine (ref, expected, 512);

    for (const auto c : { Case { 512, 1 }, Case { 512, 100 }, Case { 512, 513 }, Case { 512, 4096 },
                          Case { 1, 64 }, Case { 64, 1000 }, Case { 2048, 333 } })
    {
        SCOPED_TRACE (testing::Message() << "prepared " << c.prepared << ", host " << c.host);
        NimbrelEngine e;
        bypassWetStages (e);
        prepareEngine (e, 48000, c.prepared, 0.4f);
        auto out = in;
        runEngine (e, out, c.host);
        EXPECT_LT (maxAbsDiff (out, expected), 1e-7);
    }
}

TEST (EngineChunking, WhatACallCannotProcessIsLeftUntouched)
{
    const auto in = noiseBuffer (2, 600, 3);

    NimbrelEngine unprepared;
    auto out = in;
    unprepared.processBlock (out);
    EXPECT_EQ (maxAbsDiff (out, in), 0.0);

    NimbrelEngine e;
    prepareEngine (e, 44100, 512, 0.5f);
    out = in;
    e.processChunk (out); // longer than the largest chunk
    EXPECT_EQ (maxAbsDiff (out, in), 0.0);

    juce::AudioBuffer<float> mono (1, 256);
    mono.copyFrom (0, 0, in, 0, 0, 256);
    e.processBlock (mono);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (mono.getSample (0, i), in.getSample (0, i));
}

// The first chunk after a preparation or a reset plays the wet part as every later chunk does:
// no chorused copy of the input is mixed in while the chorus weight finds its value. An impulse
// 100 samples into the first block is answered as it is with 64-sample blocks, where it arrives
// in the second chunk.
TEST (EngineChorusWeight, FirstChunkAfterPreparationOrResetAddsNoChorusedCopy)
{
    const double rate = 48000;
    const int total = 8192, at = 100;
    auto response = [&] (int hostBlock, bool afterReset)
    {
        NimbrelEngine e;
        prepareEngine (e, rate, 4096, 1.0f);
        if (afterReset)
        {
            auto warm = silenceBuffer (2, 4096);
            runEngine (e, warm, 4096);
            e.reset();
        }
        auto buf = silenceBuffer (2, total);
        buf.setSample (0, at, 1.0f);
        buf.setSample (1, at, 1.0f);
        runEngine (e, buf, hostBlock);
        return buf;
    };
    for (const bool afterReset : { false, true })
    {
        const auto reference = response (64, afterReset);
        for (const int hostBlock : { 4096, 512 })
        {
            SCOPED_TRACE (testing::Message() << (afterReset ? "after a reset" : "after preparation") << ", host block "
                                             << hostBlock);
            const double extra = maxAbsDiff (response (hostBlock, afterReset), reference);
            std::printf ("%s, host block %d: largest difference from 64-sample blocks %.2e\n",
                         afterReset ? "after a reset" : "after preparation", hostBlock, extra);
            EXPECT_LT (extra, 1e-4);
        }
    }
}

TEST (EngineMix, EqualPowerLawTable)
{
    // With the wet stages bypassed both parts hold the same signal and the output level is the
    // sum of the two gains.
    struct Case { float mix; bool upmixedSidePair; double expectedGain; };
    const double q = juce::MathConstants<double>::halfPi;
    for (const auto c : { Case { 0.0f, false, 1.0 }, Case { 1.0f, false, 1.0 }, Case { 0.5f, false, std::sqrt (2.0) },
                          Case { 0.25f, false, std::cos (0.25 * q) + std::sin (0.25 * q) },
                          Case { 0.0f, true, 0.0 }, Case { 0.5f, true, std::sin (0.5 * q) } })
    {
        SCOPED_TRACE (testing::Message() << "mix " << c.mix << (c.upmixedSidePair ? ", dry level 0" : ""));
        NimbrelEngine e;
        bypassWetStages (e);
        e.controls.mix = c.mix;
        e.controls.inputGain = e.controls.outputGain = kUnityGain;
        e.prepare (48000, 256, c.upmixedSidePair ? 2 : 0, c.upmixedSidePair);
        auto buf = constantBuffer (2, 2048, 0.25f);
        runEngine (e, buf, 256);
        EXPECT_NEAR (buf.getSample (0, 2047), 0.25 * c.expectedGain, 1e-6);
        EXPECT_NEAR (buf.getSample (1, 2047), 0.25 * c.expectedGain, 1e-6);
    }
}

TEST (EngineMix, SendsCarryTheWetAndDryPartsUnlimitedAndTheOwnOutputIsSilent)
{
    struct Case { bool wet; bool dry; };
    for (const auto c : { Case { true, true }, Case { true, false }, Case { false, true } })
    {
        SCOPED_TRACE (testing::Message() << "wet send " << c.wet << ", dry send " << c.dry);
        NimbrelEngine e;
        bypassWetStages (e);
        e.controls.mix = 0.5f;
        e.controls.inputGain = kUnityGain;
        e.controls.outputGain = 72.0f / 66.0f; // +12 dB pushes the sends above full scale
        e.prepare (48000, 512, 0);
        std::vector<double> wl (512), wr (512), dl (512), dr (512);
        auto buf = constantBuffer (2, 512, 0.5f);
        for (int k = 0; k < 4; ++k)
        {
            e.wetSend = { c.wet ? wl.data() : nullptr, c.wet ? wr.data() : nullptr };
            e.drySend = { c.dry ? dl.data() : nullptr, c.dry ? dr.data() : nullptr };
            buf = constantBuffer (2, 512, 0.5f);
            e.processBlock (buf);
        }
        const double g = std::pow (10.0, 12.0 / 20.0) * 0.5 * std::sqrt (0.5);
        if (c.wet)
            EXPECT_NEAR (wl[511], g, 1e-5);
        if (c.dry)
            EXPECT_NEAR (dr[511], g, 1e-5);
        const double own = (c.wet && c.dry) ? 0.0 : 1.0; // the remaining part, limited to 1.0
        EXPECT_NEAR (buf.getSample (0, 511), own, 0.01);
    }
}

TEST (EngineOutput, OutputGainLawAndLimiterTable)
{
    struct Case { float outputGain; float input; double expected; };
    for (const auto c : { Case { 0.001f, 0.5f, 0.0 }, Case { 0.5f, 0.5f, 0.5 * std::pow (10.0, -27.0 / 20.0) },
                          Case { kUnityGain, 0.5f, 0.5 }, Case { kUnityGain, 2.0f, NimbrelEngine::kLookaheadCeiling },
                          Case { 72.0f / 66.0f, 0.5f, NimbrelEngine::kLookaheadCeiling },
                          Case { 72.0f / 66.0f, 0.1f, 0.1 * std::pow (10.0, 0.6) } })
    {
        SCOPED_TRACE (testing::Message() << "output gain " << c.outputGain << ", input " << c.input);
        NimbrelEngine e;
        e.controls.mix = 0.0f;
        e.controls.inputGain = kUnityGain;
        e.controls.outputGain = c.outputGain;
        e.prepare (44100, 512, 0);
        auto buf = constantBuffer (2, 44100, c.input);
        runEngine (e, buf, 512);
        EXPECT_NEAR (buf.getSample (0, 44099), c.expected, 1e-5);
    }
}

// A sine that steps from 0.5 up to a loud amplitude: the limiter holds every output sample at or
// below full scale, in the first 5 ms after the step as well as once it has settled, and without
// delaying the signal; it bends the level down rather than crushing it, and never holds it flat
// at full scale (its gain glides down over the lookahead before the step is played).
TEST (EngineOutput, LoudStepsNeverLeaveFullScale)
{
    struct Case { float amplitude; double hz; };
    const double rate = 48000;
    const int stepAt = (int) (0.2 * rate), total = (int) (1.0 * rate);
    for (const auto c : { Case { 1.2f, 440.0 }, Case { 4.0f, 440.0 }, Case { 4.0f, 50.0 }, Case { 4.0f, 5000.0 },
                          Case { 1000.0f, 100.0 }, Case { 1e30f, 440.0 } })
    {
        SCOPED_TRACE (testing::Message() << "amplitude " << c.amplitude << " at " << c.hz << " Hz");
        NimbrelEngine e;
        bypassWetStages (e);
        prepareEngine (e, rate, 512, 0.0f);
        juce::AudioBuffer<float> buf (2, total);
        for (int i = 0; i < total; ++i)
        {
            const double s = std::sin (2.0 * juce::MathConstants<double>::pi * c.hz * i / rate);
            const float v = (float) ((i < stepAt ? 0.5 : (double) c.amplitude) * s);
            buf.setSample (0, i, v);
            buf.setSample (1, i, v);
        }
        runEngine (e, buf, 512);

        const int from = stepAt + e.getLatencySamples();
        const int settledFrom = total - (int) (0.2 * rate);
        const double firstPeak = buf.getMagnitude (from, (int) (0.005 * rate));
        const double steadyPeak = buf.getMagnitude (settledFrom, total - settledFrom);
        std::printf ("amplitude %g at %g Hz: first 5 ms peak %.4f, steady peak %.4f\n", (double) c.amplitude, c.hz,
                     firstPeak, steadyPeak);
        EXPECT_LE (buf.getMagnitude (0, total), 1.0f);
        EXPECT_GT (steadyPeak, 0.9);
        int run = 0, longestRun = 0;
        for (int i = 0; i < total; ++i)
        {
            run = std::abs (buf.getSample (0, i)) >= 1.0f - 1e-6f ? run + 1 : 0;
            longestRun = std::max (longestRun, run);
        }
        EXPECT_LT (longestRun, 3);
        // before the step the sine passes untouched, delayed only by the lookahead (the gain
        // starts down one lookahead before the step is played)
        const int before = from - 2 * e.getLatencySamples();
        EXPECT_NEAR (buf.getSample (0, before), 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * c.hz
                                                                * (before - e.getLatencySamples()) / rate), 1e-6);
    }
}

TEST (EngineOutput, OutputGainMoveGlidesWithoutSteps)
{
    NimbrelEngine e;
    prepareEngine (e, 48000, 128, 0.0f);
    auto buf = constantBuffer (2, 4096, 0.5f);
    runEngine (e, buf, 128);
    e.controls.outputGain = 0.5f;
    auto after = constantBuffer (2, 4096, 0.5f);
    runEngine (e, after, 128);
    double maxStep = 0;
    for (int i = 1; i < 4096; ++i)
        maxStep = std::max (maxStep, (double) std::abs (after.getSample (0, i) - after.getSample (0, i - 1)));
    EXPECT_LT (maxStep, 0.5 / 128); // interpolated across each chunk, no jump
    EXPECT_NEAR (after.getSample (0, 4095), 0.5 * std::pow (10.0, -27.0 / 20.0), 1e-6);
}

TEST (EngineRouting, ARoutingChangeCrossfadesTheWetPartWithoutAClick)
{
    struct Case { int block; int newPos; bool shimmerBefore; int newOrder; };
    const double rate = 48000;
    for (const auto c : { Case { 32, 0, false, 0 }, Case { 256, 1, true, 0 }, Case { 480, 2, false, 3 },
                          Case { 2048, 0, true, 5 } })
    {
        SCOPED_TRACE (testing::Message() << "host block " << c.block);
        NimbrelEngine e;
        bypassWetStages (e);
        e.controls.charPos = 2;
        e.controls.shimmerBeforeReverb = false;
        e.controls.charOrder = 0;
        prepareEngine (e, rate, c.block, 1.0f);
        const int chunk = std::min (c.block, NimbrelEngine::kShimmerReturn);

        const int total = 16384;
        auto buf = sineBuffer (2, total, 500.0, rate, 0.5f);
        const auto in = buf;
        const int changeAt = (4096 / c.block) * c.block;
        for (int p = 0; p < total; p += c.block)
        {
            if (p == changeAt)
            {
                e.controls.charPos = c.newPos;
                e.controls.shimmerBeforeReverb = c.shimmerBefore;
                e.controls.charOrder = c.newOrder;
            }
            juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), 2, p, std::min (c.block, total - p));
            e.processBlock (view);
        }
        EXPECT_EQ (e.routingLatch.charPos, c.newPos);
        EXPECT_EQ (e.routingLatch.charOrder, c.newOrder);
        EXPECT_EQ (e.routingLatch.shimmerBeforeReverb, c.shimmerBefore);

        // the output is the input delayed by the lookahead, times the shaped routing gain; the
        // new routing is taken where that gain is 0
        const int lat = e.getLatencySamples();
        double maxStep = 0;
        int switchedAt = -1;
        for (int i = lat + 1; i < total; ++i)
        {
            maxStep = std::max (maxStep, (double) std::abs (buf.getSample (0, i) - buf.getSample (0, i - 1)));
            if (switchedAt < 0 && i - lat >= changeAt && std::abs (in.getSample (0, i - lat)) > 0.3f
                && std::abs (buf.getSample (0, i) / in.getSample (0, i - lat)) < 0.01)
                switchedAt = i - lat;
        }
        ASSERT_GT (switchedAt, changeAt);
        const double sineStep = 0.5 * 2 * juce::MathConstants<double>::pi * 500.0 / rate;
        EXPECT_LT (maxStep, sineStep * 1.05);
        // the fade-out takes 25 ms, or the whole chunk when it is longer (a gain below 0.01 is
        // reached some 70 samples before the fade ends)
        EXPECT_GE (switchedAt - changeAt, std::min (1200, chunk) - 100);
        EXPECT_LE (switchedAt - changeAt, 1200 + 2 * chunk);
        // the tail end is back at full level
        EXPECT_NEAR (buf.getSample (0, total - 1), in.getSample (0, total - 1 - lat), 1e-5);
    }
}

// The reverb keeps what it took in for seconds: a routing that puts a stage into or out of its
// input, taken at once, stepped that input and the step came back out of the reverb as echoes
// after the wet had faded in (MIREL, CHAR POS 2 -> 0 with the drive up: 9-11x the steady second
// difference). The reverb's input fades out and back in around the change instead, so it moves
// no faster than under either routing held still.
TEST (EngineRouting, TheReverbTakesANewRoutingsInputWithoutAStep)
{
    struct Routing { int charPos; bool shimmerBefore; };
    struct Case { const char* what; Routing from, to; int block; };
    const double rate = 48000;
    for (const auto c : { Case { "chain moved in front of the reverb", { 2, false }, { 0, false }, 64 },
                          Case { "chain moved behind the reverb", { 0, false }, { 2, false }, 512 },
                          Case { "octave-down stage moved behind the reverb", { 2, true }, { 2, false }, 64 },
                          Case { "chain and octave-down moved behind the reverb", { 1, true }, { 1, false }, 256 } })
    {
        SCOPED_TRACE (c.what);
        NimbrelEngine e;
        e.controls.drive = 0.7f;
        e.controls.mirel = 0.6f;
        e.controls.descend = 0.6f;
        e.controls.charPos = c.from.charPos;
        e.controls.shimmerBeforeReverb = c.from.shimmerBefore;
        prepareEngine (e, rate, c.block, 1.0f);

        // The reverb's input, chunk by chunk, and its largest step from one sample to the next
        // over the steady stretches before the change and after the new routing has faded in.
        const int total = 48 * c.block * (4096 / c.block), changeAt = total / 3;
        auto buf = sineBuffer (2, total, 500.0, rate, 0.5f);
        std::vector<double> input ((size_t) total);
        for (int p = 0; p < total; p += c.block)
        {
            if (p == changeAt)
            {
                e.controls.charPos = c.to.charPos;
                e.controls.shimmerBeforeReverb = c.to.shimmerBefore;
            }
            juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), 2, p, c.block);
            e.processBlock (view);
            std::copy (e.preReverbL.get(), e.preReverbL.get() + c.block, input.begin() + p);
        }
        ASSERT_EQ (e.routingLatch.charPos, c.to.charPos);
        auto largestStep = [&input] (int from, int to) {
            double m = 0.0;
            for (int i = from + 1; i < to; ++i)
                m = std::max (m, std::abs (input[(size_t) i] - input[(size_t) i - 1]));
            return m;
        };
        const int settled = changeAt + (int) (0.2 * rate);
        const double steady = std::max (largestStep (changeAt / 2, changeAt), largestStep (settled, total));
        EXPECT_LT (largestStep (changeAt - 1, settled), 1.05 * steady);
    }
}

TEST (EngineRouting, ResetRelatchesPositionsButResumesAPendingOrderChangeFromFullGain)
{
    NimbrelEngine e;
    prepareEngine (e, 48000, 256, 1.0f);
    auto buf = noiseBuffer (2, 256, 1);
    e.processBlock (buf);
    e.controls.charOrder = 4;
    e.controls.charPos = 0;
    e.processBlock (buf);
    EXPECT_LT (e.routingLatch.gain, 1.0);
    e.reset();
    EXPECT_EQ (e.routingLatch.gain, 1.0);
    EXPECT_EQ (e.routingLatch.charPos, 0);
    EXPECT_EQ (e.routingLatch.charOrder, 0);
    e.processBlock (buf);
    EXPECT_TRUE (e.routingLatch.pending);
    EXPECT_LT (e.routingLatch.gain, 1.0);
}

TEST (EngineRamps, OnFlagsRampOverTwentyMillisecondsAndSnapAfterPreparationAndReset)
{
    NimbrelEngine e;
    e.controls.reverbOn = false;
    prepareEngine (e, 48000, 64, 0.5f);
    auto buf = noiseBuffer (2, 64, 2);
    e.processBlock (buf);
    EXPECT_EQ (e.rampA.start, 0.0); // snapped at the first chunk
    EXPECT_EQ (e.rampA.end, 0.0);

    e.controls.reverbOn = true;
    int chunks = 0;
    while (! e.rampA.fullyOn() && chunks < 100)
    {
        e.processBlock (buf);
        ++chunks;
    }
    EXPECT_NEAR (chunks, 16, 1); // 960 samples at 64 per chunk, then one chunk that starts at 1

    e.controls.shimmerOn = false;
    e.reset();
    e.processBlock (buf);
    EXPECT_TRUE (e.rampB.fullyOff());
}

TEST (EngineSmoothers, FirstChunkAfterPreparationStartsAtTheTargetsAResetLetsThemGlide)
{
    NimbrelEngine e;
    e.controls.expanse = 10.0f;
    prepareEngine (e, 48000, 64, 0.5f);
    auto buf = noiseBuffer (2, 64, 9);
    e.processBlock (buf);
    EXPECT_EQ (e.smoothers[NimbrelEngine::kExpanse].getCurrentValue(), 10.0f);

    e.controls.expanse = 20.0f;
    e.reset();
    e.processBlock (buf);
    const float v = e.smoothers[NimbrelEngine::kExpanse].getCurrentValue();
    EXPECT_GT (v, 10.0f);
    EXPECT_LT (v, 20.0f);
}

TEST (EngineVoice, PhasesAndSeedsDeriveFromThePair)
{
    NimbrelEngine e;
    e.prepare (48000, 64, 1);
    EXPECT_NEAR (e.voicePhases[0], 0.56655, 1e-4);
    EXPECT_NEAR (e.voicePhases[1], 4.71397, 1e-4);
    EXPECT_NEAR (e.voicePhases[2], 3.09065, 1e-4);
    EXPECT_NEAR (e.voicePhases[3], 1.60739, 1e-4);
    EXPECT_EQ (e.voiceSeed, 0x9E3779B9u);
    const auto once = e.voicePhases;
    e.applyVoice();
    EXPECT_EQ (e.voicePhases, once);

    NimbrelEngine front;
    front.prepare (48000, 64, 0);
    EXPECT_EQ (front.voicePhases, (std::array<float, 4> {}));
    EXPECT_EQ (front.voiceSeed, 0u);
    EXPECT_EQ (front.ascend.channels[0].randomPhaseSeed, 0u);
    EXPECT_EQ (e.ascend.channels[1].randomPhaseSeed, 0x9E3779B9u ^ 0xA3u);
    EXPECT_EQ (e.descend.channels[0].randomPhaseSeed, 0x9E3779B9u ^ 0x17u);
}

TEST (EnginePreparation, SizesFollowTheRateAndBlock)
{
    // The shimmer ring holds twice its fixed return, whatever the block; no chunk is longer.
    struct Case { double rate; int block; int latency; int ring; };
    for (const auto c : { Case { 44100, 512, 221, 1024 }, Case { 48000, 1, 240, 1024 }, Case { 96000, 0, 480, 1024 },
                          Case { 48000, 600, 240, 1024 } })
    {
        NimbrelEngine e;
        e.prepare (c.rate, c.block, 0);
        EXPECT_EQ (e.getLatencySamples(), c.latency);
        EXPECT_EQ (e.getMaxChunk(), std::min (std::max (1, c.block), NimbrelEngine::kShimmerReturn));
        EXPECT_EQ (e.feedbackRing.getSize(), c.ring);
    }
}
