#include "MirelTestHelpers.h"
#include "../../tools/calibrate/MirelCalibration.h"

#include <gtest/gtest.h>

using namespace mireltest;

TEST (MirelNetwork, PrimeTableHoldsTheFirst2048Primes)
{
    EXPECT_EQ (i_ReverbCoreSIG0Wave0[0], 2);
    EXPECT_EQ (i_ReverbCoreSIG0Wave0[4], 11);
    EXPECT_EQ (i_ReverbCoreSIG0Wave0[2047], 17863);
    EXPECT_EQ (_ReverbCore::itbl0_ReverbCoreSIG0, i_ReverbCoreSIG0Wave0.data());
    static_assert (i_ReverbCoreSIG0Wave0[1225] > 0, "the table is a compile-time constant");
}

TEST (MirelNetwork, TargetLengthsFollowSize)
{
    struct Case { float factor, size; int samples; };
    const Case cases[] = {
        // size 1: front chain, transfer cells, middle chain, output chain's own cells
        { 10, 1, 31 }, { 110, 1, 607 }, { 40, 1, 179 }, { 140, 1, 811 }, { 70, 1, 353 }, { 170, 1, 1019 },
        { 100, 1, 547 }, { 200, 1, 1229 }, { 130, 1, 739 }, { 230, 1, 1453 },
        { 54, 1, 257 }, { 204, 1, 1259 }, { 134, 1, 761 }, { 34, 1, 149 },
        { 125, 1, 701 }, { 25, 1, 101 }, { 155, 1, 911 }, { 55, 1, 263 }, { 185, 1, 1109 }, { 85, 1, 443 },
        { 215, 1, 1321 }, { 115, 1, 641 }, { 245, 1, 1559 }, { 145, 1, 839 },
        { 240, 1, 1523 }, { 190, 1, 1153 }, { 175, 1, 1049 },
        // size 5: longest cells (read at offset 8192), size 0.5: shortest cell
        { 230, 5, 9293 }, { 215, 5, 8641 }, { 245, 5, 9941 }, { 240, 5, 9739 },
        { 10, 0.5f, 13 },
        // the network clamps the size
        { 10, 0.1f, 13 }, { 245, 9.0f, 9941 } };
    for (const auto& c : cases)
        EXPECT_EQ (_ReverbCore::targetLength (c.factor, c.size), c.samples) << "factor " << c.factor << " size " << c.size;
}

TEST (MirelNetwork, LoopGainFromDecayAndSize)
{
    EXPECT_NEAR (_ReverbCore::loopGain (1.0f, 1.0f), std::pow (10.0, -0.51), 1e-6);
    EXPECT_NEAR (_ReverbCore::loopGain (1.0f, 1.0f), 0.309, 5e-4);
    EXPECT_NEAR (_ReverbCore::loopGain (5.0f, 60.0f), 0.889, 5e-4);
    EXPECT_NEAR (_ReverbCore::loopGain (0.5f, 0.1f), 0.0122, 5e-5);
}

class PreparedVoice : public ::testing::Test
{
protected:
    void SetUp() override { voice.prepareForRender (48000.0, 256); }
    VaneReverb voice;
};

TEST_F (PreparedVoice, PreparationValues)
{
    ASSERT_NE (voice.core, nullptr);
    const auto& c = *voice.core;
    EXPECT_FLOAT_EQ (c.diffusion, 0.707f);
    EXPECT_FLOAT_EQ (c.damping, 0.5f);
    EXPECT_FLOAT_EQ (c.modDepth, 0.1f);
    EXPECT_FLOAT_EQ (c.modScale, 75.0f);
    EXPECT_FLOAT_EQ (c.rotation, 0.70710677f);
    EXPECT_FLOAT_EQ (c.size, 3.5f);
    EXPECT_FLOAT_EQ (c.decay, 4.2f);
    EXPECT_FLOAT_EQ (c.highCrossover, 5000.0f);
    EXPECT_FLOAT_EQ (c.lowCrossover, 600.0f);
    EXPECT_FLOAT_EQ (c.tapDepth, 0.3f);
    EXPECT_FALSE (voice.bridge.active);
}

TEST_F (PreparedVoice, SilentInputGivesExactSilence)
{
    setVoice (voice, 8.0f, 2.0f, 0.3f, 1.0f, 1.0f, 3.0f);
    auto out = runVoice (voice, impulse (20000, 0.0, 0.0), 256);
    EXPECT_EQ (peak (out.left), 0.0);
    EXPECT_EQ (peak (out.right), 0.0);
}

TEST_F (PreparedVoice, FirstArrivalAfterFiveSamplesThroughTheOutputChain)
{
    // Diffusion above 0: the input reaches the same-side output after the 5-sample short
    // delay, scaled by (1 - damping) and by sin(diffusion) at each of the 4 output stages.
    const float damping = 0.3f, diffusion = 0.6f;
    setVoice (voice, 2.0f, 1.0f, damping, diffusion, 0.0f, 1.0f);
    auto left = runVoice (voice, impulse (64, 1.0, 0.0), 64);
    EXPECT_EQ (firstAbove (left.left, 0.0), 5u);
    EXPECT_NEAR (left.left[5], (1.0 - damping) * std::pow (std::sin ((double) diffusion), 4.0), 1e-6);
    EXPECT_EQ (firstAbove (left.right, 0.0), left.right.size()) << "nothing crosses to the other side within 64 samples";

    voice.reset();
    auto right = runVoice (voice, impulse (64, 0.0, 1.0), 64);
    EXPECT_EQ (firstAbove (right.right, 0.0), 5u);
    EXPECT_NEAR (right.right[5], (1.0 - damping) * std::pow (std::sin ((double) diffusion), 4.0), 1e-6);
}

TEST_F (PreparedVoice, NoDiffusionArrivesOnlyThroughTheOutputCells)
{
    setVoice (voice, 2.0f, 1.0f, 0.3f, 0.0f, 0.0f, 1.0f);
    auto out = runVoice (voice, impulse (4096, 1.0, 1.0), 512);
    const size_t left = firstAbove (out.left, 0.0), right = firstAbove (out.right, 0.0);
    ASSERT_LT (std::max (left, right), out.left.size()) << "both sides sound within the render";
    // At least the short delay plus the shortest output-chain cell (263 samples at size 1).
    EXPECT_GE (std::min (left, right), 5u + 263u);
}

TEST_F (PreparedVoice, LfosStartAtPhaseZeroWhenUnseeded)
{
    setVoice (voice, 2.0f, 1.0f, 0.3f, 0.5f, 0.5f, 2.0f);
    runVoice (voice, impulse (1, 0.0, 0.0), 1);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FLOAT_EQ (voice.core->lfoCos (k), 1.0f);
        EXPECT_FLOAT_EQ (voice.core->lfoSin (k), 0.0f);
    }
}

TEST_F (PreparedVoice, SeededLfosStartFromTheirPhasesWithoutImpulse)
{
    const float phases[4] = { 0.56655f, 4.71397f, 3.09065f, 1.60739f };
    std::copy (phases, phases + 4, voice.lfoPhases);
    voice.reset();
    EXPECT_TRUE (voice.core->arePhasesSeeded());
    setVoice (voice, 2.0f, 1.0f, 0.3f, 0.5f, 0.5f, 0.0f);  // rate 0: the LFOs stand still
    runVoice (voice, impulse (300, 0.0, 0.0), 300);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR (voice.core->lfoSin (k), std::sin (phases[k]), 1e-5);
        EXPECT_NEAR (voice.core->lfoCos (k), std::cos (phases[k]), 1e-5);
    }
}

TEST_F (PreparedVoice, ResetGivesTheSameResponseAsAFreshVoice)
{
    setVoice (voice, 3.0f, 1.5f, 0.4f, 0.8f, 0.7f, 1.3f);
    const auto first = runVoice (voice, impulse (30000), 256);
    runVoice (voice, stereoNoise (5000), 256);
    voice.reset();
    const auto second = runVoice (voice, impulse (30000), 256);
    EXPECT_EQ (first.left, second.left);
    EXPECT_EQ (first.right, second.right);
}

TEST (MirelVoice, BlockSplitDoesNotChangeTheOutput)
{
    // Controls are read once per call, so split blocks match whenever the controls hold still.
    // Modulation is off here: the LFOs are renormalised once per call, and a last-bit change of
    // a modulated read can move its Lagrange window by one tap.
    for (double rate : { 48000.0, 96000.0 })
    {
        VaneReverb a, b;
        a.prepareForRender (rate, 512);
        b.prepareForRender (rate, 512);
        setVoice (a, 2.0f, 1.0f, 0.5f, 0.9f, 0.0f, 1.0f);
        setVoice (b, 2.0f, 1.0f, 0.5f, 0.9f, 0.0f, 1.0f);
        const auto in = stereoNoise (6000, 7);
        const auto whole = runVoice (a, in, 512);
        const auto split = runVoice (b, in, 37);
        ASSERT_EQ (whole.left.size(), split.left.size());
        double worst = 0.0;
        for (size_t i = 0; i < whole.left.size(); ++i)
            worst = std::max ({ worst, std::abs (whole.left[i] - split.left[i]), std::abs (whole.right[i] - split.right[i]) });
        EXPECT_LT (worst, 1e-6) << "rate " << rate;
    }
}

TEST (MirelVoice, BeforePreparationTheBlockIsUnchanged)
{
    VaneReverb voice;
    auto in = stereoNoise (100);
    const auto out = runVoice (voice, in, 100);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);
}

TEST (MirelVoice, LongNoiseStaysFiniteAtExtremeSettings)
{
    VaneReverb voice;
    voice.prepareForRender (48000.0, 512);
    setVoice (voice, 60.0f, 5.0f, 0.0f, 1.0f, 1.0f, 10.0f);
    const auto out = runVoice (voice, stereoNoise (48000 * 3), 512);
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
    EXPECT_GT (peak (out.left), 0.01);
}

TEST (MirelVoice, ModulationOffKeepsFixedFiveSampleReads)
{
    // With depth 0 the LFOs cannot move any read, so the response does not depend on the rate.
    VaneReverb a, b;
    a.prepareForRender (48000.0, 512);
    b.prepareForRender (48000.0, 512);
    setVoice (a, 1.5f, 1.0f, 0.3f, 0.7f, 0.0f, 0.5f);
    setVoice (b, 1.5f, 1.0f, 0.3f, 0.7f, 0.0f, 9.0f);
    EXPECT_EQ (runVoice (a, impulse (20000), 512).left, runVoice (b, impulse (20000), 512).left);
}

TEST (MirelVoice, NetworkRateRules)
{
    struct Case { double hostRate; int networkRate; bool bridged; };
    const Case cases[] = { { 44100.0, 44100, false }, { 48000.0, 48000, false }, { 48000.4, 48000, false },
                           { 88200.0, 48000, true }, { 96000.0, 48000, true }, { 192000.0, 48000, true } };
    for (const auto& c : cases)
    {
        VaneReverb voice;
        voice.prepareForRender (c.hostRate, 512);
        EXPECT_EQ (voice.core->getNetworkRate(), c.networkRate) << c.hostRate;
        EXPECT_EQ (voice.bridge.active, c.bridged) << c.hostRate;
    }
}

TEST (MirelVoice, DecayTimeFollowsTheNetworkRate)
{
    // Lengths are in network samples: 96 kHz runs the network at 48 kHz (same decay),
    // 44.1 kHz runs it at 44.1 kHz (48000 / 44100 longer).
    auto rt60At = [] (double rate) {
        nimbrel::calibrate::Conditions c;
        c.rate = rate;
        c.seconds = 3.0;
        c.enginePath = false;
        c.sumChannels = false;
        c.bandHz = 0.0;
        c.fallTime = false;
        c.fitFromDb = -5.0;
        c.fitToDb = -35.0;
        return nimbrel::calibrate::measureRt60 (1.0, 1.0, 0.5, 0.0, c);
    };
    const double at48 = rt60At (48000.0);
    ASSERT_GT (at48, 0.5);
    EXPECT_NEAR (rt60At (96000.0) / at48, 1.0, 0.02);
    EXPECT_NEAR (rt60At (44100.0) / at48, 48000.0 / 44100.0, 0.03);
}

// DIFFUSION 1 -> 0.1 while a tone rings (the engine's settings at EXPANSE 2.4 s, DIMENSION 2):
// the output chain's rotations, turned within one block, let out the energy its cells held at
// once: the level surged up to +4 dB 30-40 ms later with a broadband burst (second differences
// up to 3x the steady figure at the voice). They turn at a bounded speed now.
TEST (MirelVoice, ADiffusionJumpNeitherSurgesNorClicks)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        VaneReverb voice;
        voice.prepareForRender (rate, 512);
        const nimbrel::dsp::ShortDecay off { false, 3.0f, 1.0f, 1.0f };
        const int block = 512, total = (int) (4.0 * rate) / block * block, jump = (int) (3.0 * rate) / block * block;
        mireltest::Stereo s { std::vector<double> ((size_t) total), std::vector<double> ((size_t) total) };
        for (int i = 0; i < total; ++i)
            s.left[(size_t) i] = s.right[(size_t) i] = 0.25 * std::sin (2.0 * M_PI * 440.0 * i / rate);
        for (int pos = 0; pos < total; pos += block)
        {
            nimbrel::dsp::voiceReverb (voice, 2.4f, 0.84f, 0.64f, pos < jump ? 0.914f : 0.0914f, 0.5f, 1.0f, off, nullptr);
            voice.process (s.left.data() + pos, s.right.data() + pos, block);
        }
        auto measure = [&s] (int from, int to, double& peak, double& d2) {
            peak = d2 = 0.0;
            for (const auto* x : { &s.left, &s.right })
                for (int i = from; i < to; ++i)
                {
                    peak = std::max (peak, std::abs ((*x)[(size_t) i]));
                    d2 = std::max (d2, std::abs ((*x)[(size_t) i + 1] - 2.0 * (*x)[(size_t) i] + (*x)[(size_t) i - 1]));
                }
        };
        double steadyPeak, steadyD2, peak, d2;
        measure (jump - (int) (0.3 * rate), jump, steadyPeak, steadyD2);
        measure (jump, jump + (int) (0.3 * rate), peak, d2);
        EXPECT_LT (peak, 1.3 * steadyPeak) << peak / steadyPeak << " " << d2 / steadyD2;
        EXPECT_LT (d2, 1.5 * steadyD2);
    }
}
