/*
 * Drives a pool of three reverb voices in 10 ms chunks and watches which slot is current and what
 * state each slot is in. A large enough dimension change moves the input to another voice while
 * the old one rings out, whereas other settings go to the voices already playing. With another
 * reverb type selected, the pool parks once its tail has died away. Every chunk computes the
 * settings from the knobs before processing, and slots, noise seed and the first-chunk flag carry
 * over between chunks.
 */
#include "MirelTestHelpers.h"
#include "mirel/MirelVoicePool.h"

#include <gtest/gtest.h>

using nimbrel::dsp::MirelVoicePool;
using nimbrel::test::rms;

namespace
{
class PoolHarness : public ::testing::Test
{
protected:
    static constexpr double kRate = 48000.0;
    static constexpr int kChunk = 480;  // 10 ms

    void SetUp() override
    {
        const float phases[4] {};
        // voice0 is prepared on its own before the pool takes it as the voice of slot 0.
        voice0.prepareForRender (kRate, kChunk);
        pool.prepare (kRate, kChunk, voice0, phases);
    }

    // Runs one chunk; returns the wet output. input < 0 feeds silence, else noise of that level.
    std::pair<std::vector<double>, std::vector<double>> chunk (double inputLevel = 0.0, int type = 0)
    {
        std::vector<double> l ((size_t) kChunk, 0.0), r ((size_t) kChunk, 0.0);
        if (inputLevel > 0.0)
            for (int i = 0; i < kChunk; ++i)
            {
                // Unsigned arithmetic wraps modulo 2^32. The top 24 bits divided by 2^24 lie in
                // [0, 1), so a level of 0.5 gives noise from -0.25 to just under 0.25, and the
                // seed runs on so that chunks differ.
                seed = seed * 1664525u + 1013904223u;
                l[(size_t) i] = inputLevel * (((double) (seed >> 8) / 16777216.0) - 0.5);
                seed = seed * 1664525u + 1013904223u;
                r[(size_t) i] = inputLevel * (((double) (seed >> 8) / 16777216.0) - 0.5);
            }
        pool.computeSettings (knobs, nimbrel::dsp::ShortDecay {});
        // The buffers are processed in place, so l and r hold the wet output afterwards.
        pool.process (l.data(), r.data(), kChunk, type, firstChunk);
        firstChunk = false;
        return { l, r };
    }

    // Declared before the pool, so it is destroyed after it; members go in reverse order.
    VaneReverb voice0;
    MirelVoicePool pool;
    MirelVoicePool::Knobs knobs { 4.0f, 2.0f, 1.0f, 0.64f, 0.5f, 1.0f, 2.0f };
    bool firstChunk = true;
    unsigned seed = 5;
};
} // namespace

TEST_F (PoolHarness, StartsWithSlotZeroActive)
{
    EXPECT_TRUE (pool.isReady());
    EXPECT_EQ (pool.currentSlot(), 0);
    EXPECT_EQ (pool.slot (0).state, MirelVoicePool::active);
    EXPECT_EQ (pool.slot (1).state, MirelVoicePool::idle);
    chunk (0.5);
    EXPECT_FLOAT_EQ (pool.slot (0).dim, 2.0f) << "the first chunk adopts the size without switching";
    EXPECT_EQ (pool.slot (1).state, MirelVoicePool::idle);
}

TEST_F (PoolHarness, OnePercentMoveKeepsTheVoice)
{
    for (int i = 0; i < 40; ++i) chunk (0.5);
    knobs.dimension = knobs.dimensionControl = 2.02f;
    // These 0.4 s exceed the 0.25 s switch interval, so it is the small size of the move that
    // keeps the voice, not the interval.
    for (int i = 0; i < 40; ++i) chunk (0.5);
    EXPECT_EQ (pool.currentSlot(), 0);
    EXPECT_FLOAT_EQ (pool.slot (0).dim, 2.0f);
    EXPECT_FLOAT_EQ (voice0.core->size, 2.0f);
    EXPECT_EQ (pool.slot (1).state, MirelVoicePool::idle);
}

TEST_F (PoolHarness, TenPercentMoveCrossfadesAndRecyclesTheOldTail)
{
    for (int i = 0; i < 40; ++i) chunk (0.5);
    const double before = rms (chunk (0.5).first);
    knobs.dimension = knobs.dimensionControl = 2.2f;
    const auto switched = chunk (0.5);
    EXPECT_EQ (pool.currentSlot(), 1);
    EXPECT_FLOAT_EQ (pool.slot (1).dim, 2.2f);
    EXPECT_EQ (pool.slot (0).state, MirelVoicePool::releasing);
    // The fade-in takes 240 of the chunk's 480 samples, so both feed gains have reached their
    // ends.
    EXPECT_FLOAT_EQ (pool.slot (1).feed.current, 1.0f) << "5 ms fade-in finished inside a 10 ms chunk";
    EXPECT_FLOAT_EQ (pool.slot (0).feed.current, 0.0f);
    EXPECT_FLOAT_EQ (pool.voice (1)->core->size, 2.2f);
    EXPECT_FLOAT_EQ (voice0.core->size, 2.0f) << "the old voice keeps its size";
    EXPECT_GT (rms (switched.first), 0.5 * before) << "no gap at the switch";

    // Silence in: the old tail rings to its end and is recycled 0.2 s after it is silent.
    int chunks = 0;
    // The limit of 3000 chunks, or 30 s, ends the loop if the slot is never recycled.
    while (pool.slot (0).state != MirelVoicePool::idle && chunks < 3000)
    {
        const auto out = chunk (0.0);
        ++chunks;
        // The count of silent samples grows by whole chunks, so it may pass the limit of 9600 by
        // up to 480 before the slot turns idle.
        if (pool.slot (0).state == MirelVoicePool::releasing)
            EXPECT_LE (pool.slot (0).silent, (int) (0.2 * kRate) + kChunk);
    }
    EXPECT_EQ (pool.slot (0).state, MirelVoicePool::idle);
    EXPECT_GT (chunks, 100) << "a 4 s decay rings for seconds before it is recycled";
    EXPECT_EQ (pool.slot (1).state, MirelVoicePool::active);
}

TEST_F (PoolHarness, DimensionSweepHasNoGapsAndSwitchesAtMostEveryQuarterSecond)
{
    for (int i = 0; i < 30; ++i) chunk (0.5);
    int lastSwitchChunk = -1000, switches = 0, previousSlot = pool.currentSlot();
    bool sawFading = false;
    std::vector<double> levels;
    for (int i = 0; i < 300; ++i)  // 3 s sweep from 1 to 4
    {
        // The first step drops from the settled 2 to 1, and the sweep then climbs by 0.01 per
        // chunk to 3.99.
        knobs.dimension = knobs.dimensionControl = 1.0f + 3.0f * (float) i / 300.0f;
        const auto out = chunk (0.5);
        levels.push_back (rms (out.first));
        if (pool.currentSlot() != previousSlot)
        {
            // 25 chunks of 10 ms make 0.25 s; the starting value of -1000 lets the first switch
            // through.
            EXPECT_GE (i - lastSwitchChunk, 25) << "switch interval 0.25 s";
            lastSwitchChunk = i;
            previousSlot = pool.currentSlot();
            ++switches;
        }
        // The flag latches, because a slot may be fading for only part of the sweep.
        for (int k = 0; k < 3; ++k)
            sawFading = sawFading || pool.slot (k).state == MirelVoicePool::fading;
        for (double v : out.first)
            ASSERT_TRUE (std::isfinite (v));
    }
    EXPECT_GE (switches, 5);
    EXPECT_TRUE (sawFading) << "with three voices busy the oldest tail is faded out";
    auto sorted = levels;
    std::sort (sorted.begin(), sorted.end());
    // Comparing with the median rather than a fixed level keeps the check independent of the
    // reverb's overall gain.
    const double median = sorted[sorted.size() / 2];
    EXPECT_GT (sorted.front(), 0.4 * median) << "no 10 ms window drops out";
    EXPECT_LT (sorted.back(), 2.5 * median) << "no burst";
}

TEST_F (PoolHarness, OtherSettingsReachEveryPlayingVoiceWithoutSwitching)
{
    for (int i = 0; i < 30; ++i) chunk (0.5);
    knobs.dimension = knobs.dimensionControl = 3.0f;
    chunk (0.5);
    ASSERT_EQ (pool.currentSlot(), 1);
    // The new voice settles for 0.3 s while slot 0 is still ringing, so two voices are playing
    // when the knobs move.
    for (int i = 0; i < 30; ++i) chunk (0.5);
    knobs.expanse = 9.0f;
    knobs.damping = 0.2f;
    knobs.modDepth = 0.1f;
    knobs.modRate = 3.0f;
    chunk (0.5);
    EXPECT_EQ (pool.currentSlot(), 1);
    for (int k : { 0, 1 })
    {
        // A recycled slot would make the checks below meaningless, so the test stops here if one
        // has gone idle.
        ASSERT_NE (pool.slot (k).state, MirelVoicePool::idle);
        const auto& core = *pool.voice (k)->core;
        EXPECT_FLOAT_EQ (core.decay, 9.0f);
        EXPECT_FLOAT_EQ (core.damping, 0.2f);
        EXPECT_FLOAT_EQ (core.modDepth, 0.1f);
        EXPECT_FLOAT_EQ (core.modRate, 3.0f);
    }
}

TEST_F (PoolHarness, ShortExpanseShrinksNewVoicesAndDiffusion)
{
    // Set before the first chunk, so slot 0 adopts 2 x 0.35 = 0.7 directly instead of switching.
    knobs.expanse = 1.0f;
    chunk (0.5);
    // 1 s is above the bend (2 x 0.309 s); dimension x 0.35, diffusion x 0.6.
    EXPECT_FLOAT_EQ (pool.settings().decay, 1.0f);
    EXPECT_NEAR (pool.targetDimension(), 0.7f, 1e-6);
    EXPECT_NEAR (pool.settings().diffusion, 0.6f, 1e-6);
    EXPECT_NEAR (pool.slot (0).dim, 0.7f, 1e-6);

    knobs.expanse = 0.1f;
    chunk (0.5);
    EXPECT_GT (pool.settings().decay, 0.29f) << "the shortest setting bends onto the network's bottom";
}

TEST_F (PoolHarness, AnotherTypeParksTheVoicesAndMirelResumesThem)
{
    // Half a second of noise builds up a tail before the type changes.
    for (int i = 0; i < 50; ++i) chunk (0.5, 0);
    knobs.expanse = 0.5f;  // short tail so the test stays quick

    const auto fadeChunk = chunk (0.5, 1);  // HALL: the voices' input fades over 20 ms
    EXPECT_GT (rms (fadeChunk.first), 0.0) << "the tail rings on under the other type";
    int chunks = 0;
    // The noise keeps coming in, but type 1 does not feed it to the voices, so their tail can
    // decay to the threshold.
    while (! pool.isParked() && chunks < 2000)
    {
        chunk (0.5, 1);
        ++chunks;
    }
    ASSERT_TRUE (pool.isParked());
    EXPECT_GE (chunks, 50) << "parked only after half a second below the threshold";
    const auto parked = chunk (0.5, 1);
    // Exactly zero although noise went in: a parked pool overwrites the buffer with silence.
    EXPECT_EQ (rms (parked.first), 0.0);

    const auto back = chunk (0.5, 0);
    EXPECT_FALSE (pool.isParked());
    EXPECT_GT (rms (back.first), 0.0) << "MIREL again: the voices play at once";
}

TEST_F (PoolHarness, ReverseTypeFeedsTheVoicesToo)
{
    chunk (0.5, 5);
    for (int i = 0; i < 20; ++i)
        EXPECT_GT (rms (chunk (0.5, 5).first), 0.0);
    EXPECT_FALSE (pool.isParked());
}

TEST_F (PoolHarness, ResetRestartsTheSlots)
{
    for (int i = 0; i < 30; ++i) chunk (0.5);
    // Moving to slot 1 first makes the return to slot 0 visible.
    knobs.dimension = knobs.dimensionControl = 3.0f;
    chunk (0.5);
    ASSERT_EQ (pool.currentSlot(), 1);
    // The fixture owns voice0 and clears it here itself, next to the pool's own reset.
    voice0.reset();
    pool.reset();
    EXPECT_EQ (pool.currentSlot(), 0);
    EXPECT_EQ (pool.slot (0).state, MirelVoicePool::active);
    EXPECT_EQ (pool.slot (1).state, MirelVoicePool::idle);
    // With silence going in, anything left in a voice would show up as a nonzero level.
    const auto out = chunk (0.0);
    EXPECT_EQ (rms (out.first), 0.0) << "all voices were cleared";
}
