/*
 * Drives one prepared character chain through changing settings and chunk lengths while a counter
 * watches for heap allocations. Building the chain and signals comes before the counter starts.
 * The buffers are processed in place and never refilled, so every pass works on the output of the
 * last.
 */
#include "StageSignals.h"
#include "engine/character/CharacterChain.h"
#include "support/AllocationCounter.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

using namespace stages_test;

// Every stage in every mode: tube crossfades, band and slope changes, MIREL with hiss and
// wow, derez, the split last chain and the ramp crossfades, over odd chunk lengths.
TEST (StageAllocation, NoStageAllocatesWhileProcessing)
{
    constexpr double rate = 44100.0;
    constexpr int maxChunk = 512;
    auto chain = std::make_unique<CharacterChain>();
    const double phases[3] = { 0.4, 1.1, 2.9 };
    chain->setVoice (0x9E3779B9u, phases);
    chain->prepare (rate, maxChunk);
    auto left = sine (220.0, rate, maxChunk, 0.7);
    auto right = sine (330.0, rate, maxChunk, 0.5);

    alloctest::Counting guard;
    int step = 0;
    for (int len : { 512, 1, 17, 64, 300, 511, 33, 128, 512, 7, 256, 512, 99, 512, 2, 400 })
    {
        // Six repeats make step % 6 equal rep, so every chunk length meets all six stage orders.
        for (int rep = 0; rep < 6; ++rep, ++step)
        {
            CharacterControls c;
            c.drive = { 0.3 + 0.05 * (step % 10), 0.35 + 0.05 * (step % 10), (step / 7) % 2 == 1,
                        step % 4, 200.0 + 150.0 * (step % 5), (step / 3) % 2 };
            c.mirel = { 0.2f + 0.08f * (step % 10), 0.85f, 1.0f, 1.0f, 1.0f, 0.5f, 3.0f, 2.0f };
            c.derezStart = (step % 3) * 0.4f;
            c.derezEnd = ((step + 1) % 3) * 0.4f;
            // Start, target and change per sample: the distance of 0.5 takes 441 samples, so a 512
            // chunk finishes the fade and a 64 chunk stops inside it.
            const CharacterRamp ramp { (step % 2) * 1.0, 0.5, 1.0 / 882.0 };
            chain->runOrdered (step % 6, left.data(), right.data(), len, c, ramp);
            chain->runLastBeforeDucker (left.data(), right.data(), len, c, ramp, step % 2 == 0);
            chain->runMirelAfterMix (left.data(), right.data(), len, ramp);
            chain->runWowAndDerez (left.data(), right.data(), len, c, {});
        }
    }
    chain->reset();
    EXPECT_EQ (guard.count(), 0);

    for (double v : left)
        ASSERT_TRUE (std::isfinite (v));
}
