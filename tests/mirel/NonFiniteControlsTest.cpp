// NaN and infinities in any control on the way to the network (host automation can carry them)
// must neither crash nor poison the output: each falls back to a safe value.
#include "MirelTestHelpers.h"
#include "mirel/MirelVoicePool.h"

#include <gtest/gtest.h>

#include <limits>

using namespace mireltest;

namespace
{
// NaN compares false with everything, so a clamp built on comparisons can treat it differently
// from the infinities, which order normally and land at opposite ends of a range. All three
// therefore need their own run.
const float kBad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() };

// The six controls in the order voiceReverb takes them: decay, size, damping, diffusion, modDepth, modRate.
constexpr const char* kControlNames[6] = { "decay", "size", "damping", "diffusion", "modDepth", "modRate" };
} // namespace

// The bad value goes straight into the core's fields after setVoice has written good ones. The
// voice mapping has no chance to replace it, so the network itself has to cope.
TEST (NonFiniteControls, NetworkControlsFallBackToSafeValues)
{
    for (int control = 0; control < 6; ++control)
        for (float bad : kBad)
        {
            SCOPED_TRACE (testing::Message() << kControlNames[control] << " = " << bad);
            // A new voice for each combination keeps one case's delay lines and filter state out
            // of the next.
            VaneReverb voice;
            voice.prepareForRender (48000.0, 256);
            setVoice (voice, 2.0f, 1.5f, 0.4f, 0.8f, 0.5f, 1.0f);
            auto& c = *voice.core;
            // The order must match kControlNames, or the trace would name the wrong control.
            float* fields[6] = { &c.decay, &c.size, &c.damping, &c.diffusion, &c.modDepth, &c.modRate };
            *fields[control] = bad;
            const auto out = runVoice (voice, stereoNoise (4096), 256);
            EXPECT_TRUE (allFinite (out));
            // A network that fell silent would also be finite, so a minimum level is required as
            // well.
            EXPECT_GT (peak (out.left), 1e-3) << "still a reverb";
        }
}

// Here the bad value enters as an argument of voiceReverb, once with the short decay on and once
// with it off.
TEST (NonFiniteControls, VoiceMappingFallsBackToSafeValues)
{
    const nimbrel::dsp::ShortDecay shortDecays[] = { { true, 3.0f, 0.6f, 0.35f }, { false, 3.0f, 1.0f, 1.0f } };
    for (const auto& shortDecay : shortDecays)
        for (int control = 0; control < 6; ++control)
            for (float bad : kBad)
            {
                SCOPED_TRACE (testing::Message() << kControlNames[control] << " = " << bad << ", short decay " << shortDecay.on);
                // These are the good values of the first test; exactly one is overwritten per
                // pass.
                float v[6] = { 2.0f, 1.5f, 0.4f, 0.8f, 0.5f, 1.0f };
                v[control] = bad;
                VaneReverb voice;
                voice.prepareForRender (48000.0, 256);
                nimbrel::dsp::voiceReverb (voice, v[0], v[1], v[2], v[3], v[4], v[5], shortDecay, nullptr);
                const auto& c = *voice.core;
                // The fields are read before any audio runs, so a failure here belongs to the
                // mapping and not to the network.
                for (float written : { c.decay, c.size, c.damping, c.diffusion, c.modDepth, c.modRate })
                    EXPECT_TRUE (std::isfinite (written));
                EXPECT_TRUE (allFinite (runVoice (voice, stereoNoise (4096), 256)));
            }
}

TEST (NonFiniteControls, ShortEndRulesStayFinite)
{
    for (float bad : kBad)
    {
        // One argument is bad at a time and the others stay ordinary, so a failing line points to
        // the argument that leaked through.
        EXPECT_TRUE (std::isfinite (nimbrel::dsp::shortEndBend (bad, 2.0f, 0.5f))) << bad;
        EXPECT_TRUE (std::isfinite (nimbrel::dsp::shortEndBend (0.3f, bad, 0.5f))) << bad;
        EXPECT_TRUE (std::isfinite (nimbrel::dsp::shortEndBend (0.3f, 2.0f, bad))) << bad;
        EXPECT_TRUE (std::isfinite (nimbrel::dsp::detail::shortEndFloor (bad, 0.5f))) << bad;
        EXPECT_TRUE (std::isfinite (nimbrel::dsp::detail::shortEndFloor (2.0f, bad))) << bad;
        using nimbrel::dsp::expanse_cal::nbRt60Measured;
        // The float is widened to double, which keeps NaN and infinity as they are. The four lines
        // move it through each argument in turn.
        EXPECT_TRUE (std::isfinite (nbRt60Measured (bad, 2.0, 0.5, 0.5))) << bad;
        EXPECT_TRUE (std::isfinite (nbRt60Measured (2.4, bad, 0.5, 0.5))) << bad;
        EXPECT_TRUE (std::isfinite (nbRt60Measured (2.4, 2.0, bad, 0.5))) << bad;
        EXPECT_TRUE (std::isfinite (nbRt60Measured (2.4, 2.0, 0.5, bad))) << bad;
    }
}

TEST (NonFiniteControls, VoicePoolKnobsFallBackToSafeValues)
{
    using nimbrel::dsp::MirelVoicePool;
    constexpr const char* names[7] = { "expanse", "dimension", "diffusion", "damping", "modDepth", "modRate", "dimensionControl" };
    for (int knob = 0; knob < 7; ++knob)
        for (float bad : kBad)
        {
            SCOPED_TRACE (testing::Message() << names[knob] << " = " << bad);
            constexpr int chunk = 256;
            VaneReverb voice0;
            MirelVoicePool pool;
            const float phases[4] {};
            voice0.prepareForRender (48000.0, chunk);
            pool.prepare (48000.0, chunk, voice0, phases);

            MirelVoicePool::Knobs knobs;
            float* fields[7] = { &knobs.expanse, &knobs.dimension, &knobs.diffusion, &knobs.damping,
                                 &knobs.modDepth, &knobs.modRate, &knobs.dimensionControl };
            // The default is saved before the loop so that the knob can be put back after the bad
            // stretch.
            const float good = *fields[knob];
            // The pool works in place on this buffer: 40 chunks of 256, or 10240 samples. The knob
            // is bad in chunks 10 to 19, samples 2560 to 5119.
            auto in = stereoNoise (chunk * 40);
            for (int k = 0; k < 40; ++k)
            {
                *fields[knob] = k >= 10 && k < 20 ? bad : good;
                pool.computeSettings (knobs, nimbrel::dsp::ShortDecay {});
                const auto& s = pool.settings();
                // ASSERT leaves the test at the first bad setting, before that chunk is processed.
                for (float v : { s.decay, s.damping, s.diffusion, s.modDepth, s.modRate, pool.targetDimension() })
                    ASSERT_TRUE (std::isfinite (v));
                pool.process (in.left.data() + k * chunk, in.right.data() + k * chunk, chunk, 0, k == 0);
            }
            EXPECT_TRUE (allFinite (in));
            // Listening starts at sample 7680, ten chunks after the knob recovered, so sound from
            // before or during the bad stretch cannot satisfy the check.
            EXPECT_GT (peak (in.left, (size_t) chunk * 30), 1e-3) << "the pool plays on once the knob is good again";
        }
}
