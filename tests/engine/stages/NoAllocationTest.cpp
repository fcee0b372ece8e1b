/*
 * Runs the wet and dry stages in a chain over 40 chunks and requires that no heap allocation
 * happens while they process. Everything that may allocate, the buffers and each stage's
 * preparation, is done before the counter is created. Settings change, stages idle and resets fall
 * inside the counted loop, so those paths are covered as well. A second test counts a preparation,
 * because a counter that saw nothing would let the first one pass for no reason.
 */
#include "dsp/DryChorus.h"
#include "engine/Ducker.h"
#include "engine/InputStages.h"
#include "engine/shimmer/ShimmerHarmonics.h"
#include "engine/shimmer/SpectralPitchShifter.h"
#include "engine/StereoPans.h"
#include "support/AllocationCounter.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace nimbrel::dsp;
using namespace nimbrel::test;

TEST (WetStages, ProcessingAllocatesNothing)
{
    const double rate = 48000.0;
    const int n = 512;

    WetFilterBlock filters;
    PreDelay preDelay;
    Ducker ducker;
    StereoPan wetPan, sourcePan (true);
    DryChorus chorus;
    SpectralPitchShifter ascend, descend;
    configureOctaveShifters (ascend, descend);
    seedOctaveShifters (ascend, descend, 3);

    filters.prepare (rate);
    preDelay.prepare (rate, 20.0f);
    ducker.prepare (rate);
    wetPan.prepare (rate);
    sourcePan.prepare (rate);
    chorus.prepare (rate, n);
    ascend.prepare (rate);
    descend.prepare (rate);

    std::vector<float> in0 (n, 0.25f), in1 (n, -0.25f);
    std::vector<double> dryL (n), dryR (n), wetL (n), wetR (n), harmL (n), harmR (n);
    bool descendIdle = false;
    const RampSpan ramp { 0.5, 0.6, 1.0 / 960.0 };

    alloctest::Counting counter;
    // 40 x 512 = 20480 samples, enough for the pitch shifters to pass through many frames.
    for (int c = 0; c < 40; ++c)
    {
        // Zero in chunks 9, 19, 29 and 39, with 0.7 between them, so the octave-down stage goes
        // idle and comes back.
        const float amount = c % 10 == 9 ? 0.0f : 0.7f; // also the idle resets
        for (int i = 0; i < n; ++i)
        {
            // The stages overwrite their buffers, so each chunk starts again from the fixed input.
            dryL[(size_t) i] = wetL[(size_t) i] = in0[(size_t) i];
            dryR[(size_t) i] = wetR[(size_t) i] = in1[(size_t) i];
        }
        // New cut-offs in each chunk put the filter redesign under the counter too.
        filters.design (100.0f + (float) c, 12000.0f - (float) c);
        filters.setTiltDb (3.0f);
        filters.process (wetL.data(), wetR.data(), n);
        // The jump from 20 to 80 ms at chunk 20 makes the delay crossfade while counted.
        preDelay.process (wetL.data(), wetR.data(), n, c < 20 ? 20.0f : 80.0f);
        applyOctaveDownStage (descend, descendIdle, amount, amount, ramp, wetL.data(), wetR.data(), harmL.data(), harmR.data(), n);
        chorus.process (wetL.data(), wetR.data(), n, 1.0f, 0.5f);
        chorus.advance (wetL.data(), wetR.data(), n, 1.0f);
        for (int i = 0; i < n; ++i)
        {
            double upL, upR, downL, downR;
            ascend.pushSample (wetL[(size_t) i], wetR[(size_t) i], upL, upR, downL, downR);
            wetL[(size_t) i] += amount * upL;
            wetR[(size_t) i] += amount * upR;
        }
        ducker.process (wetL.data(), wetR.data(), dryL.data(), dryR.data(), n, 0.8, 1.0);
        wetPan.process (wetL.data(), wetR.data(), n, 0.4);
        sourcePan.process (dryL.data(), dryR.data(), n, -0.6);
        // Resetting at chunk 30 leaves nine more chunks to show that processing afterwards
        // allocates nothing either.
        if (c == 30)
        {
            ascend.reset();
            chorus.reset();
            ducker.reset();
            preDelay.reset (5.0f);
            filters.reset();
            wetPan.reset();
        }
    }
    EXPECT_EQ (counter.count(), 0);
    EXPECT_TRUE (std::isfinite (wetL[0]));
}

TEST (WetStages, AllocationCounterSeesPreparation)
{
    DryChorus chorus;
    alloctest::Counting counter;
    chorus.prepare (48000.0, 64);
    EXPECT_EQ (counter.count(), 2);
}
