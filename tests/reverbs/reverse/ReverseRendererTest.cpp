#include "reverbs/reverse/ReverseReverb.h"

#include <gtest/gtest.h>
#include <chrono>

using nimbrel::dsp::ReverseIRRenderer;
using nimbrel::dsp::ReverseSpec;

namespace
{
ReverseSpec shortSpec (float irDecay)
{
    ReverseSpec s;
    s.irDecay = irDecay;
    s.coreDecay = irDecay;
    return s;
}

ReverseIRRenderer& prepared (double rate = 48000.0)
{
    static ReverseIRRenderer r;
    r.prepare (rate);
    return r;
}
} // namespace

TEST (ReverseRenderer, LengthFollowsTheDecayAndBothEndsFadeToZero)
{
    auto& r = prepared();
    struct Case { float irDecay; int length; };
    for (const Case c : { Case { 0.1f, 4800 }, Case { 0.05f, 4800 }, Case { 0.5f, 24000 } })
    {
        juce::AudioBuffer<float> out;
        ASSERT_TRUE (r.render (shortSpec (c.irDecay), out));
        ASSERT_EQ (out.getNumSamples(), c.length);
        ASSERT_EQ (out.getNumChannels(), 2);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (out.getSample (ch, 0), 0.0f);
            EXPECT_EQ (out.getSample (ch, c.length - 1), 0.0f);
        }
    }
    EXPECT_EQ (r.lengthFor (20.0f), 960000);
    EXPECT_EQ (r.lengthFor (35.0f), 960000);
}

// The result is the forward impulse response played backwards: the swell ends where the
// impulse was, with the 3 ms end fade over the onset and the 10 ms start fade over the tail.
TEST (ReverseRenderer, ResultIsTheReversedForwardResponse)
{
    auto& r = prepared();
    ReverseSpec spec;
    static_cast<nimbrel::dsp::ReverseTarget&> (spec)
        = nimbrel::dsp::reverseTargetFor (0.5f, 2.0f, 0.4f, 0.8f, 0.5f, 1.0f, { true, 3.0f, 0.6f, 0.35f });
    juce::AudioBuffer<float> reversed, forward;
    ASSERT_TRUE (r.render (spec, reversed));
    const int n = reversed.getNumSamples();
    ASSERT_TRUE (r.renderForward (spec, {}, n, forward));
    const int fadeIn = 480, fadeOut = 144;
    double energyEarly = 0.0, energyLate = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = fadeIn; i < n - fadeOut; ++i)
            ASSERT_FLOAT_EQ (reversed.getSample (ch, i), forward.getSample (ch, n - 1 - i)) << ch << " " << i;
        for (int i = 0; i < n / 4; ++i)
            energyEarly += std::pow (reversed.getSample (ch, i), 2.0);
        for (int i = 3 * n / 4; i < n; ++i)
            energyLate += std::pow (reversed.getSample (ch, i), 2.0);
    }
    EXPECT_GT (energyLate, 20.0 * energyEarly);
}

TEST (ReverseRenderer, RendersDoNotDependOnEachOther)
{
    auto& r = prepared();
    auto a = shortSpec (0.3f), b = shortSpec (1.2f);
    b.rotation = { 1.0f, 2.0f, 0.5f, 3.0f };
    b.dimension = 4.0f;
    juce::AudioBuffer<float> first, other, again;
    ASSERT_TRUE (r.render (a, first));
    ASSERT_TRUE (r.render (b, other));
    ASSERT_TRUE (r.render (a, again));
    ASSERT_EQ (first.getNumSamples(), again.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_EQ (first.getSample (ch, i), again.getSample (ch, i));
}

// A rotated voice (any pair but the front one) is scaled to the unrotated voice's pink-weighted
// energy, so every pair plays its reverse reverb at the same level.
TEST (ReverseRenderer, RotatedVoiceMatchesTheUnrotatedLoudness)
{
    auto& r = prepared (96000.0);  // through the rate bridge
    auto spec = shortSpec (0.8f);
    spec.modDepth = 1.0f;
    spec.rotation = { 2.1f, 0.3f, 4.4f, 1.7f };
    juce::AudioBuffer<float> rotated, plain, rawRotated;
    ASSERT_TRUE (r.render (spec, rotated));
    const int n = rotated.getNumSamples();
    ASSERT_TRUE (r.renderForward (spec, {}, n, plain));
    ASSERT_TRUE (r.renderForward (spec, spec.rotation, n, rawRotated));
    // Undo the reversal and fades' effect on the measure by comparing forward renders scaled
    // with the gain the renderer applied (taken from an unfaded sample).
    int probe = n / 4;
    for (int i = n / 4; i < 3 * n / 4; ++i)
        if (std::abs (rawRotated.getSample (0, i)) > std::abs (rawRotated.getSample (0, probe)))
            probe = i;
    const double gain = rotated.getSample (0, n - 1 - probe) / rawRotated.getSample (0, probe);
    double eRotated = 0.0, ePlain = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        eRotated += ReverseIRRenderer::pinkEnergy (rawRotated.getReadPointer (ch), n) * gain * gain;
        ePlain += ReverseIRRenderer::pinkEnergy (plain.getReadPointer (ch), n);
    }
    EXPECT_NEAR (eRotated / ePlain, 1.0, 1e-3);
    r.prepare (48000.0);
}

TEST (ReverseRenderer, ExitRequestAbandonsALongRender)
{
    struct Renderer : juce::Thread
    {
        Renderer() : juce::Thread ("render test") {}
        void run() override
        {
            nimbrel::dsp::ReverseSpec spec;
            spec.irDecay = 20.0f;
            spec.coreDecay = 40.0f;
            finished = renderer.render (spec, out, this);
        }
        ReverseIRRenderer renderer;
        juce::AudioBuffer<float> out;
        std::atomic<bool> finished { true };
    } t;
    t.renderer.prepare (48000.0);
    t.startThread();
    juce::Thread::sleep (30);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE (t.stopThread (2000));
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (200));
    EXPECT_FALSE (t.finished.load());
}

// The pairs of a surround bus render the same target with their own rotations, each matched to
// the unrotated voice's loudness; that reference is measured once per target and rate. Whatever
// the renderer rendered before, a response is the one a fresh renderer gives.
TEST (ReverseRenderer, ReferenceSharedByRotatedPairsNeverLeaksIntoAnotherTarget)
{
    auto spec = [] (float irDecay, std::array<float, 4> rotation, float dimension = 2.0f)
    {
        auto s = shortSpec (irDecay);
        s.modDepth = 1.0f;
        s.dimension = dimension;
        s.rotation = rotation;
        return s;
    };
    const std::array<float, 4> front {}, side { 2.1f, 0.3f, 4.4f, 1.7f }, rear { 0.9f, 5.0f, 1.2f, 3.3f };
    struct Step { ReverseSpec spec; double rate; };
    struct Case { const char* what; std::vector<Step> before; Step last; };
    const Case cases[] {
        { "front pair first", { { spec (0.4f, front), 48000.0 } }, { spec (0.4f, side), 48000.0 } },
        { "another rotated pair first", { { spec (0.4f, rear), 48000.0 } }, { spec (0.4f, side), 48000.0 } },
        { "a longer target first", { { spec (0.7f, front), 48000.0 } }, { spec (0.4f, side), 48000.0 } },
        { "a target as long first", { { spec (0.4f, front, 4.0f), 48000.0 } }, { spec (0.4f, side), 48000.0 } },
        { "another rate first", { { spec (0.4f, front), 96000.0 } }, { spec (0.4f, side), 48000.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ReverseIRRenderer used, fresh;
        juce::AudioBuffer<float> scratch, out, expected;
        double rate = 0.0;
        for (const auto& step : c.before)
        {
            if (step.rate != rate)
                used.prepare (rate = step.rate);
            ASSERT_TRUE (used.render (step.spec, scratch));
        }
        if (c.last.rate != rate)
            used.prepare (c.last.rate);
        ASSERT_TRUE (used.render (c.last.spec, out));
        fresh.prepare (c.last.rate);
        ASSERT_TRUE (fresh.render (c.last.spec, expected));
        ASSERT_EQ (out.getNumSamples(), expected.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
    }
}
