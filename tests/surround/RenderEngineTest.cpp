// The render driving real engines: where the engines' wet and dry parts end up on the speakers.
#include "SurroundTestHelpers.h"
#include "support/Engine.h"
#include "support/Measure.h"
#include "support/Signals.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>

using Set = juce::AudioChannelSet;
using nimbrel::test::energy;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

juce::AudioBuffer<float> noise (int channels, int used, int samples, unsigned seed, float amplitude)
{
    auto b = nimbrel::test::silenceBuffer (channels, samples);
    nimbrel::test::fillNoise (b, used, seed, amplitude);
    return b;
}

void runRender (NimbrelSurroundRender& render, juce::AudioBuffer<float>& b)
{
    nimbrel::test::inBlocks (b, kBlock, [&render] (juce::AudioBuffer<float>& view) { render.processChunk (view); });
}

auto unity (float mix)
{
    return [mix] (NimbrelEngine& e)
    {
        nimbrel::test::setMixAtUnityGain (e, mix);
    };
}

auto afterMix (float mix)
{
    return [mix] (NimbrelEngine& e)
    {
        unity (mix) (e);
        e.controls.mirelAfterMix = true;
        e.controls.charPos = 2;
        e.controls.charOrder = 0;
        e.controls.mirel = 0.7f;
    };
}
} // namespace

TEST (SurroundRenderEngines, WetHardRightOnFivePointOneUsesThePannerGains)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), kRate, kBlock, 2, unity (1.0f));
    render->wetPanTargetX = 1.0f;
    auto b = noise (6, 2, 48000, 1u, 0.02f);
    runRender (*render, b);
    const int from = 9600; // after the 20 ms glide has settled
    // Wet only: L, C and Ls lose everything; R and Rs share it with the gains of 90 degrees between 30 and 110.
    EXPECT_LT (energy (b, 0, from), 1e-20);
    EXPECT_LT (energy (b, 2, from), 1e-20);
    EXPECT_LT (energy (b, 4, from), 1e-20);
    EXPECT_NEAR (std::sqrt (energy (b, 5, from) / energy (b, 1, from)), std::tan (0.75 * M_PI / 2), 1e-6);
    EXPECT_GT (energy (b, 3, from), 0.0); // the LFE keeps its own engine's output
}

TEST (SurroundRenderEngines, NineOneSixFromStereoKeepsTheDryOnTheFrontPair)
{
    // Mix 0: every engine plays only its dry part, and only the front pair has one.
    auto render = surround_test::makePreparedRender (Set::create9point1point6(), kRate, kBlock, 2, unity (0.0f));
    ASSERT_EQ (render->enginesInUse, 9);
    auto b = noise (16, 2, 24000, 2u, 0.25f);
    const auto input = b;
    runRender (*render, b);
    for (int c = 2; c < 16; ++c)
        EXPECT_EQ (energy (b, c), 0.0) << "channel " << c;
    const int latency = render->engine0->getLatencySamples();
    for (int i = latency; i < 24000; i += 97)
    {
        ASSERT_NEAR (b.getSample (0, i), input.getSample (0, i - latency), 1e-6);
        ASSERT_NEAR (b.getSample (1, i), input.getSample (1, i - latency), 1e-6);
    }
}

TEST (SurroundRenderEngines, EachEngineFollowsItsOwnControls)
{
    // The side engine at mix 1 and the rear at mix 0 (dry level 0): only the side speakers sound.
    auto render = surround_test::makePreparedRender (Set::create7point1(), kRate, kBlock, 2,
                                                     [] (NimbrelEngine& e)
                                                     {
                                                         unity (e.pairIndex == 2 ? 1.0f : 0.0f) (e);
                                                     });
    // Pair indices are set by the allocation before the engines are prepared.
    ASSERT_EQ (render->engines[3].pairIndex, 2);
    auto b = noise (8, 2, 12000, 3u, 0.1f);
    runRender (*render, b);
    EXPECT_GT (energy (b, 4), 1.0);  // Lss
    EXPECT_GT (energy (b, 5), 1.0);  // Rss
    EXPECT_EQ (energy (b, 6), 0.0);  // Lrs
    EXPECT_EQ (energy (b, 7), 0.0);  // Rrs
}

// The MIREL stage after the mix must act on the same signal as in stereo.
TEST (SurroundRenderEngines, AfterMixStageFrontPairMatchesStereo)
{
    auto render = surround_test::makePreparedRender (Set::create5point1(), kRate, kBlock, 2, afterMix (0.3f));
    auto stereo = std::make_unique<NimbrelEngine>();
    afterMix (0.3f) (*stereo);
    stereo->prepare (kRate, kBlock, 0, false);

    auto multi = noise (6, 2, 24000, 4u, 0.2f);
    auto two = noise (2, 2, 24000, 4u, 0.2f);
    runRender (*render, multi);
    nimbrel::test::runEngine (*stereo, two, kBlock);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
            ASSERT_EQ (multi.getSample (c, i), two.getSample (c, i)) << c << " " << i;
}

TEST (SurroundRenderEngines, AfterMixStageColoursTheWholeMixWhenPanned)
{
    // A 5.1 source with signal on L and R only: the other engines hear silence. With the wet pan hard right,
    // the front engine's coloured mix (what a stereo engine outputs) is panned as one signal.
    auto render = surround_test::makePreparedRender (Set::create5point1(), kRate, kBlock, 6, afterMix (0.3f));
    render->wetPanTargetX = 1.0f;
    auto twin = std::make_unique<NimbrelEngine>();
    afterMix (0.3f) (*twin);
    twin->prepare (kRate, kBlock, 0, false);

    auto multi = noise (6, 2, 24000, 5u, 0.02f);
    auto two = noise (2, 2, 24000, 5u, 0.02f);
    runRender (*render, multi);
    nimbrel::test::runEngine (*twin, two, kBlock);

    // The engines that hear silence still add their MIREL stage's start-up output (a decaying
    // 1e-5 to 3e-5 here), which the pan spreads into R and Rs; 5e-5 is ~50 dB under the signal.
    const double gR = std::cos (0.75 * M_PI / 2), gRs = std::sin (0.75 * M_PI / 2);
    for (int i = 9600; i < 24000; ++i)
    {
        const double mix = (double) two.getSample (0, i) + two.getSample (1, i);
        ASSERT_NEAR (multi.getSample (0, i), 0.0, 1e-7) << i;
        ASSERT_NEAR (multi.getSample (1, i), gR * mix, 5e-5) << i;
        ASSERT_NEAR (multi.getSample (5, i), gRs * mix, 5e-5) << i;
    }
}
