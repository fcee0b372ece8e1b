/*
 * Checks how reverb settings are reshaped on their way into a voice's network, without running
 * audio. voiceReverb writes size, diffusion, decay and voicing into the core, shrinking size and
 * diffusion for short decays when that is switched on. The core exists only after
 * prepareForRender, so writeVoice prepares a new voice, maps the settings and copies back what was
 * written. The remaining tests call the bend and the decay-time table directly.
 */
#include "MirelTestHelpers.h"

#include <gtest/gtest.h>

using namespace nimbrel::dsp;

namespace
{
// Switched on for decays under 3 s, with diffusion scaled by 0.6 and size by 0.35; a decay of
// exactly 3 s is left as it is.
const ShortDecay kEngineShortDecay { true, 3.0f, 0.6f, 0.35f };

struct Written { float size, diffusion, decay; };

Written writeVoice (float decay, float size, float diffusion, const ShortDecay& sd = kEngineShortDecay)
{
    VaneReverb voice;
    voice.prepareForRender (48000.0, 64);
    voiceReverb (voice, decay, size, 0.3f, diffusion, 0.25f, 1.5f, sd, nullptr);
    return { voice.core->size, voice.core->diffusion, voice.core->decay };
}
} // namespace

TEST (VoiceMapping, ShortDecayLowersDiffusionBelowTheKnee)
{
    // Size 5 x 0.35 = 1.75, diffusion 0.6; the floor there (~0.705 s) is above 0.5 s, the
    // knee is ~0.290 s, the bisection target ~0.453, so 0.2 s lands at ~0.559.
    EXPECT_NEAR (detail::shortEndFloor (1.75f, 0.6f), 0.705f, 0.002f);
    const auto w = writeVoice (0.2f, 5.0f, 1.0f);
    EXPECT_FLOAT_EQ (w.size, 1.75f);
    EXPECT_NEAR (w.diffusion, 0.559f, 0.002f);
}

TEST (VoiceMapping, AboveTheKneeNothingMoves)
{
    // One second is short enough to shrink size 5 to 1.75, yet above the knee, so diffusion is not
    // lowered beyond its 0.6 scaling.
    const auto at1 = writeVoice (1.0f, 5.0f, 1.0f);
    EXPECT_FLOAT_EQ (at1.size, 1.75f);
    EXPECT_FLOAT_EQ (at1.diffusion, 0.6f);
    const auto at3 = writeVoice (3.0f, 5.0f, 1.0f);
    EXPECT_FLOAT_EQ (at3.size, 5.0f);
    EXPECT_FLOAT_EQ (at3.diffusion, 1.0f);
}

TEST (VoiceMapping, LowFloorKeepsShrunkSettings)
{
    // 1 x 0.35 would be 0.35, but the shrunk size stops at 0.5. The floor of 0.108 s lies below
    // the requested 0.2 s, so diffusion stays at 0.5 x 0.6 = 0.3.
    const auto w = writeVoice (0.2f, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ (w.size, 0.5f);
    EXPECT_FLOAT_EQ (w.diffusion, 0.3f);
    EXPECT_NEAR (detail::shortEndFloor (0.5f, 0.3f), 0.108f, 0.002f);
}

TEST (VoiceMapping, WritesTheVoicingAndRawValuesWithShortDecayOff)
{
    VaneReverb voice;
    voice.prepareForRender (48000.0, 64);
    voiceReverb (voice, 0.05f, 7.0f, 0.3f, 0.2f, 0.25f, 1.5f, ShortDecay { false, 3.0f, 1.0f, 1.0f }, nullptr);
    const auto& c = *voice.core;
    EXPECT_FLOAT_EQ (c.size, 7.0f) << "the raw size; the network clamps it";
    // The requested decay of 0.05 is raised to 0.1 even with short decay off.
    EXPECT_FLOAT_EQ (c.decay, 0.1f);
    EXPECT_FLOAT_EQ (c.damping, 0.3f);
    EXPECT_FLOAT_EQ (c.modDepth, 0.25f);
    EXPECT_FLOAT_EQ (c.modRate, 1.5f);
    EXPECT_FLOAT_EQ (c.modScale, 80.0f);
    EXPECT_FLOAT_EQ (c.rotation, 0.0f);
    EXPECT_FLOAT_EQ (c.tapDepth, 0.5f);
    EXPECT_FLOAT_EQ (c.lowGain, 1.0f);
    EXPECT_FLOAT_EQ (c.midGain, 0.9f);
    EXPECT_FLOAT_EQ (c.highGain, 0.535f);
    EXPECT_FLOAT_EQ (c.lowCrossover, 502.0f);
    EXPECT_FLOAT_EQ (c.highCrossover, 4000.0f);

    const HallVoicing voicing { 0.3f, 60.0f, 0.2f, 0.8f, 0.7f, 0.4f, 300.0f, 6000.0f };
    // A voicing passed by pointer replaces the defaults that nullptr selected above; c refers to
    // the same core and sees the new values.
    voiceReverb (voice, 2.0f, 2.0f, 0.3f, 0.2f, 0.25f, 1.5f, ShortDecay { false, 3.0f, 1.0f, 1.0f }, &voicing);
    EXPECT_FLOAT_EQ (c.rotation, 0.3f);
    EXPECT_FLOAT_EQ (c.modScale, 60.0f);
    EXPECT_FLOAT_EQ (c.highCrossover, 6000.0f);
}

TEST (VoiceMapping, AVoiceWithoutNetworkIsLeftAlone)
{
    VaneReverb voice;
    // Without prepareForRender there is no core, so the call must return without touching it.
    voiceReverb (voice, 2.0f, 2.0f, 0.3f, 0.2f, 0.25f, 1.5f, kEngineShortDecay, nullptr);
    EXPECT_EQ (voice.core, nullptr);
}

TEST (ShortEndBend, BendsOntoTheBottomAndPassesLongSettings)
{
    struct Case { float expanse, dimension, diffusion, expected, tolerance; };
    // The bottom v is 0.305 s in the first four rows. From 2v = 0.61 s upwards the input must come
    // back unchanged, hence the tolerance of 0.
    const Case cases[] = {
        { 0.1f, 0.5f, 0.0f, 0.305f, 1e-4f },
        { 0.3f, 0.5f, 0.0f, 0.465f, 1e-3f },
        { 0.61f, 0.5f, 0.0f, 0.61f, 0.0f },
        { 2.0f, 0.5f, 0.0f, 2.0f, 0.0f },
        { 0.2f, 5.0f, 0.75f, 0.2f, 0.0f },  // bottom at the 0.1 floor: no bend
        { 0.2f, 5.0f, 1.0f, 0.2f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (shortEndBend (c.expanse, c.dimension, c.diffusion), c.expected, c.tolerance)
            << c.expanse << " " << c.dimension << " " << c.diffusion;

    // Monotonic and continuous at 2v.
    float previous = 0.0f;
    // The range crosses 2v = 0.686, so the join between bent and unbent values is covered too.
    for (float e = 0.1f; e < 1.0f; e += 0.01f)
    {
        const float b = shortEndBend (e, 2.0f, 0.5f);
        EXPECT_GE (b, previous);
        previous = b;
    }
    const float twoV = 2.0f * 0.343f;
    EXPECT_NEAR (shortEndBend (twoV - 1e-4f, 2.0f, 0.5f), twoV, 2e-3f);
}

TEST (MeasuredRt60, AxesClampAtTheGridEnds)
{
    using namespace expanse_cal;
    // The last three axes end at 5, 1 and 1 above and at 0.5, 0 and 0 below.
    EXPECT_NEAR (nbRt60Measured (2.8, 9.0, 3.0, 4.0), nbRt60Measured (2.8, 5.0, 1.0, 1.0), 1e-12);
    EXPECT_NEAR (nbRt60Measured (2.8, 0.1, -1.0, -2.0), nbRt60Measured (2.8, 0.5, 0.0, 0.0), 1e-12);
}
