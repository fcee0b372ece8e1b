// The audio callback and the processor's preparation, driven as a host drives them.
#include "EngineTestSupport.h"
#include "support/Measure.h"

#include <gtest/gtest.h>
#include <limits>

using namespace enginetest;
using nimbrel::test::allFinite;

namespace
{
// Lag of the largest cross-correlation between output and input, searched over 0..maxLag.
int bestLag (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int maxLag)
{
    int best = -1;
    // Lower than any sum this test data can reach, so lag 0 is taken first. The strict comparison
    // below then keeps the smallest lag when two sums tie.
    double bestValue = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double s = 0;
        // Longer lags sum fewer products: with 8192 samples, lag 1000 still leaves 7192, enough
        // for noise to show one clear peak. Channel 0 alone is searched.
        for (int i = 0; i + lag < in.getNumSamples(); ++i)
            s += (double) in.getSample (0, i) * out.getSample (0, i + lag);
        if (s > bestValue)
        {
            bestValue = s;
            best = lag;
        }
    }
    return best;
}

// Compares raw bytes, so 0.0 and -0.0 count as different, and two NaNs with the same bits count as
// equal. The sizes come from a, so b must have at least as many channels and samples.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

TEST (ProcessorLatency, ReportsTheFiveMillisecondLookahead)
{
    struct Case { double rate; int latency; };
    // The latency is 0.005 times the rate, rounded to the nearest sample: 220.5 becomes 221 at
    // 44100 Hz and 110.25 becomes 110 at 22050 Hz.
    for (const auto c : { Case { 44100, 221 }, Case { 48000, 240 }, Case { 96000, 480 }, Case { 22050, 110 } })
    {
        Host h;
        h.prepare (c.rate, 512);
        EXPECT_EQ (h.proc->getLatencySamples(), c.latency) << c.rate;
    }
}

TEST (ProcessorLatency, DrySignalComesOutDelayedByExactlyTheReportedLatency)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Host h;
        // Set before prepare, which writes the first controls, so the comparison can start at
        // sample 0 with no gain or mix ramp in it.
        h.set ("mix", 0.0f);
        h.set ("input_gain", kUnityGain);
        h.set ("output_gain", kUnityGain);
        h.prepare (rate, 512);
        const int latency = h.proc->getLatencySamples();

        const auto in = noiseBuffer (2, 8192, 11);
        const auto out = h.run (in, 512);
        // The search range of 1000 must stay above the longest latency in the list, 480 samples at
        // 96 kHz.
        EXPECT_EQ (bestLag (in, out, 1000), latency);
        double maxErr = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 8192; ++i)
            {
                // The delay starts empty, so the first latency samples must be silence, and after
                // them each output sample is matched with the input sample latency positions
                // earlier.
                const float expected = i < latency ? 0.0f : in.getSample (c, i - latency);
                maxErr = std::max (maxErr, (double) std::abs (out.getSample (c, i) - expected));
            }
        EXPECT_LT (maxErr, 1e-6);
    }
}

TEST (ProcessorDeterminism, IdenticalRunsAndHostBlockSplitsGiveIdenticalBits)
{
    const auto in = noiseBuffer (2, 44100, 5);
    auto render = [&] (int hostBlock)
    {
        Host h;
        h.prepare (44100, 512);
        return h.run (in, hostBlock);
    };
    const auto a = render (512);
    const auto b = render (512);
    // Twice the prepared block size, so the processor has to cope with more samples than it was
    // prepared for. 1024 is a multiple of 512 and both runs end in a 68-sample block, so a split
    // into 512s falls at the same places.
    const auto c = render (1024);
    EXPECT_TRUE (sameBits (a, b));
    EXPECT_TRUE (sameBits (a, c));
}

TEST (ProcessorInput, NonFiniteInputNeverReachesTheOutput)
{
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::quiet_NaN() };
    auto in = noiseBuffer (2, 4096, 8);
    auto cleaned = in;
    int k = 0;
    // Fourteen samples are hit, from 17 in steps of 301. Because k picks both channel and value,
    // channel 0 gets NaN and minus infinity, channel 1 plus infinity and the negated NaN.
    for (int i = 17; i < 4096; i += 301, ++k)
    {
        in.setSample (k % 2, i, bad[k % 4]);
        // Zero at the same positions states the rule under test: a non-finite input sample must
        // act exactly like a silent one, down to the output bits.
        cleaned.setSample (k % 2, i, 0.0f);
    }

    Host dirty, clean;
    dirty.prepare (48000, 256);
    clean.prepare (48000, 256);
    const auto out = dirty.run (in, 256);
    EXPECT_TRUE (allFinite (out));
    EXPECT_TRUE (sameBits (out, clean.run (cleaned, 256)));
    // The counter belongs to the output guard. It stays at 0 because bad input has to be replaced
    // before it reaches the engines.
    EXPECT_EQ (dirty.proc->diagnostics.nanBlocks.load(), 0);
}

TEST (ProcessorOutputGuard, NonFiniteOutputSilencesTheBlockAndTheNextBlockResetsTheEngines)
{
    Host h;
    h.prepare (48000, 256);
    auto block = noiseBuffer (2, 256, 4);
    juce::MidiBuffer midi;
    h.proc->processBlock (block, midi);

    auto& engine = *h.proc->render.engine0;
    // The NaN is planted in the engine's own state, since one sent through the input would be
    // replaced by zero and leave the output guard untested.
    engine.limiter.gain = std::numeric_limits<double>::quiet_NaN();
    block = noiseBuffer (2, 256, 5);
    h.proc->processBlock (block, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (block.getSample (c, i), 0.0f);
    EXPECT_EQ (h.proc->diagnostics.nanBlocks.load(), 1);
    EXPECT_EQ (h.proc->diagnostics.firstBadChannel.load(), 0);
    // The bad block just raises the request. The reset itself is due at the start of the next
    // block, which clears the flag.
    EXPECT_TRUE (h.proc->resetRequested.load());

    block = noiseBuffer (2, 256, 6);
    h.proc->processBlock (block, midi);
    EXPECT_FALSE (h.proc->resetRequested.load());
    EXPECT_TRUE (allFinite (block));
    // The lookahead is 240 samples at 48 kHz, so even if the reset empties the delay, a 256-sample
    // block still has 16 samples in which delayed signal can appear.
    EXPECT_GT (block.getMagnitude (0, 0, 256), 0.0f);
    EXPECT_EQ (h.proc->diagnostics.nanBlocks.load(), 1);
}

TEST (ProcessorOutputGuard, NegativeSamplesAreNotMistakenForNonFinite)
{
    Host h;
    h.prepare (48000, 256);
    auto block = constantBuffer (2, 256, -0.25f);
    juce::MidiBuffer midi;
    for (int k = 0; k < 4; ++k)
    {
        // processBlock works in place, so the buffer has to be refilled each time. Four blocks
        // make 1024 samples, well past the 240 of latency, so the last sample checked carries
        // signal.
        block = constantBuffer (2, 256, -0.25f);
        h.proc->processBlock (block, midi);
    }
    EXPECT_LT (block.getSample (0, 255), 0.0f);
    EXPECT_EQ (h.proc->diagnostics.nanBlocks.load(), 0);
}

TEST (ProcessorInput, MonoInputIsCopiedToBothChannels)
{
    Host h;
    h.set ("mix", 0.0f);
    h.prepare (48000, 256, 1);
    ASSERT_EQ (h.proc->getTotalNumInputChannels(), 1);
    auto in = noiseBuffer (2, 2048, 12);
    // With the second channel silent on the way in, whatever comes out of it must have been copied
    // from the first.
    in.clear (1, 0, 2048);
    const auto out = h.run (in, 256);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));
    EXPECT_GT (out.getMagnitude (1, 0, 2048), 0.1f);
}

TEST (ProcessorBeforePreparation, ABlockBeforePreparationPassesTheInput)
{
    Host h;
    const auto in = noiseBuffer (2, 512, 13);
    auto block = in;
    juce::MidiBuffer midi;
    h.proc->processBlock (block, midi);
    // Bit equality also rules out any gain or latency before prepareToPlay has run.
    EXPECT_TRUE (sameBits (block, in));
}

TEST (ProcessorControls, EachEngineReadsItsSourcePair)
{
    struct Case { uint32_t mask; int anchor; float expectedMix; };
    // Engine 0 takes the centre_mix value 0.7 in the one case where its mask bit is set and the
    // anchor is another index, 1. With an empty mask, itself as anchor or anchor -1 it keeps its
    // own 0.2.
    for (const auto c : { Case { 0x1FF, 0, 0.2f }, Case { 0x000, 0, 0.2f }, Case { 0x003, 1, 0.7f }, Case { 0x001, -1, 0.2f } })
    {
        SCOPED_TRACE (testing::Message() << "mask " << c.mask << ", anchor " << c.anchor);
        Host h;
        h.set ("mix", 0.2f);
        h.set ("centre_mix", 0.7f);
        h.prepare (48000, 64);
        h.proc->linkMask = c.mask;
        h.proc->linkAnchor = c.anchor;
        auto block = noiseBuffer (2, 64, 1);
        juce::MidiBuffer midi;
        h.proc->processBlock (block, midi);
        EXPECT_EQ (h.proc->render.engine0->controls.mix, c.expectedMix);
    }
}

// Routing automation lands on the block in which the host moved it, not on the next tick of the
// message thread: a bounce with moves of the shimmer and character positions gives the same bits
// whenever (or whether) the message thread runs, and the move starts its fade in that block.
TEST (ProcessorControls, RoutingAutomationLandsOnItsBlockWhateverTheMessageThreadDoes)
{
    const double rate = 48000;
    const int block = 256, blocks = 200;
    const auto in = noiseBuffer (2, block * blocks, 11);
    struct Move { int block; const char* id; float value; };
    // The moves at blocks 90 and 91 overlap on purpose: a 25 ms fade-out lasts 1200 samples,
    // nearly five blocks of 256, so the second arrives while the first is still fading.
    const Move moves[] { { 40, "char_pos", 0.0f }, { 90, "shimmer_path", 0.0f }, { 91, "char_pos", 1.0f },
                         { 150, "shimmer_path", 1.0f } };
    auto bounce = [&] (int tickEvery, int& fadeStartBlock)
    {
        Host h;
        h.set ("mix", 0.5f);
        h.set ("ascend", 0.5f);
        h.set ("drive", 0.8f);
        h.set ("char_pos", 2.0f);
        h.set ("shimmer_path", 1.0f);
        h.prepare (rate, block);
        h.proc->setNonRealtime (true);
        juce::AudioBuffer<float> out (in);
        juce::MidiBuffer midi;
        fadeStartBlock = -1;
        for (int b = 0; b < blocks; ++b)
        {
            for (const auto& m : moves)
                if (m.block == b)
                    h.set (m.id, m.value);
            // The view points into out's memory, so each block is rendered in place and out ends
            // up holding the whole bounce.
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, b * block, block);
            h.proc->processBlock (view, midi);
            if (fadeStartBlock < 0 && h.proc->render.engine0->routingLatch.gain < 1.0)
                fadeStartBlock = b;
            // A tick follows the block: with 3 they come after blocks 2, 5, 8 and so on, and 0
            // means no tick at all.
            if (tickEvery > 0 && b % tickEvery == tickEvery - 1)
                h.proc->messageThreadTick();
        }
        return out;
    };
    int fadeEveryBlock = 0, fadeEveryThird = 0, fadeNever = 0;
    const auto everyBlock = bounce (1, fadeEveryBlock);
    const auto everyThird = bounce (3, fadeEveryThird);
    const auto never = bounce (0, fadeNever);
    std::printf ("first routing fade in block %d / %d / %d (ticks every block / every third block / never)\n",
                 fadeEveryBlock, fadeEveryThird, fadeNever);
    EXPECT_TRUE (sameBits (everyBlock, everyThird));
    EXPECT_TRUE (sameBits (everyBlock, never));
    EXPECT_EQ (fadeNever, moves[0].block);
}

TEST (ProcessorControls, ConversionsAndDerivedFlags)
{
    Host h;
    h.set ("shimmer", 1.0f);
    h.set ("damping", 1.0f);
    h.set ("reverse", 1.0f);
    h.set ("reverb_type", 2.0f);
    h.set ("drive_mode", 1.0f);
    h.set ("drive_slope", 1.0f);
    h.set ("predelay", 123.0f);
    h.set ("char_order", 4.0f);
    h.set ("wet_pan_x", -0.5f);
    h.prepare (48000, 64);
    // These two change after preparation, so the values checked below must have been picked up by
    // processBlock itself.
    h.set ("shimmer_path", 1.0f);
    h.set ("char_pos", 1.0f);
    auto block = noiseBuffer (2, 64, 1);
    juce::MidiBuffer midi;
    h.proc->processBlock (block, midi);

    // A reference, not a copy, so the checks after the second processBlock see the updated
    // controls.
    const auto& c = h.proc->render.engine0->controls;
    EXPECT_FLOAT_EQ (c.feedback, 0.9f);
    EXPECT_FLOAT_EQ (c.damping, 0.8f);
    EXPECT_FALSE (c.reverse); // the reverse flag follows the reverb type alone
    EXPECT_EQ (c.reverbType, 2);
    EXPECT_TRUE (c.driveTube);
    EXPECT_EQ (c.driveSlope12, 1);
    EXPECT_FLOAT_EQ (c.predelayMs, 123.0f);
    EXPECT_EQ (c.charOrder, 4);
    EXPECT_TRUE (c.shimmerBeforeReverb);
    EXPECT_EQ (c.charPos, 1);
    EXPECT_DOUBLE_EQ (c.wetPanX, -0.5);

    h.set ("reverb_type", 5.0f);
    h.proc->processBlock (block, midi);
    EXPECT_TRUE (c.reverse);
    EXPECT_EQ (c.reverbType, 5);
}

TEST (ProcessorPreparation, WritesTheFirstControlsAndDropsAPendingReset)
{
    Host h;
    h.set ("shimmer_path", 0.0f);
    h.set ("char_pos", 1.0f);
    h.set ("reverb_type", 5.0f);
    h.set ("predelay", 40.0f);
    h.proc->resetRequested = true;
    // A block size of 0 is accepted and raised to a largest chunk of 1, as checked below.
    h.prepare (48000, 0);
    const auto& e = *h.proc->render.engine0;
    EXPECT_FALSE (h.proc->resetRequested.load());
    EXPECT_EQ (h.proc->rackOrder.load(), 1);
    EXPECT_EQ (e.controls.charPos, 1);
    EXPECT_FALSE (e.controls.shimmerBeforeReverb);
    EXPECT_TRUE (e.controls.reverse);
    EXPECT_FLOAT_EQ (e.controls.predelayMs, 40.0f);
    EXPECT_EQ (e.getMaxChunk(), 1);
    // No block has run yet, so the latch must take its first position directly, without a fade.
    EXPECT_EQ (e.routingLatch.charPos, 1);
}

TEST (ProcessorPreparation, MonitorGainsStartFromMuteAndSoloMasks)
{
    struct Case { uint64_t mute; uint64_t solo; float left; float right; };
    const uint64_t L = 1u << 1, R = 1u << 2, C = 1u << 3;
    // Mute wins over solo: L muted and soloed gives 0. A solo on L silences the right, but a solo
    // on C alone leaves both at 1, so just the L and R solo bits count for this pair.
    for (const auto c : { Case { 0, 0, 1, 1 }, Case { L, 0, 0, 1 }, Case { 0, L, 1, 0 }, Case { L, L, 0, 0 },
                          Case { 0, C, 1, 1 }, Case { R, L | R, 1, 0 } })
    {
        SCOPED_TRACE (testing::Message() << "mute " << c.mute << ", solo " << c.solo);
        Host h;
        h.proc->monitorMute = c.mute;
        h.proc->monitorSolo = c.solo;
        h.prepare (48000, 64);
        EXPECT_EQ (h.proc->monitorGains[0], c.left);
        EXPECT_EQ (h.proc->monitorGains[1], c.right);
        EXPECT_EQ (h.proc->monitorGains[2], 1.0f);
    }
}
