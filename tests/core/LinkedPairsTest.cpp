// Which pair's values each engine plays: a linked pair follows the anchor, an unlinked pair its
// own parameters. Checked on a 5.1 bus, where five engines serve four pairs.
#include "core/NimbrelProcessor.h"
#include <gtest/gtest.h>

namespace
{
// Takes the value in the parameter's own units and converts it, since the host call expects 0 to
// 1. A missing id fails the test but ends only this helper, not its caller.
void setPlain (NimbrelProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

struct FiveOne : ::testing::Test
{
    NimbrelProcessor p;

    void SetUp() override
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::create5point1());
        layout.outputBuses.add (juce::AudioChannelSet::create5point1());
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.setRateAndBufferSizeDetails (48000.0, 256);
        p.prepareToPlay (48000.0, 256);
        ASSERT_GT (p.render.enginesInUse, 1);

        // Every pair gets its own mix value, so the engine's mix tells whose values it plays.
        for (int pair = 0; pair < nimbrel::params::kNumPairs; ++pair)
            setPlain (p, nimbrel::params::pairParamId (pair, "mix"), 0.1f * (float) (pair + 1));
    }

    void runBlock()
    {
        // Silence is enough here: the block is run so that the engines take up the current link
        // mask, anchor and parameters.
        juce::AudioBuffer<float> buffer (6, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    // Reads the first engine that serves the pair. The -1 for a pair without an engine matches no
    // expected mix, so a wrong assignment shows as a failure.
    float engineMixForPair (int pair) const
    {
        for (int i = 0; i < p.render.enginesInUse; ++i)
            if (p.render.enginePair[(size_t) i] == pair)
                return (float) p.render.engines[(size_t) i].controls.mix;
        return -1.0f;
    }
};
} // namespace

TEST_F (FiveOne, LinkedPairsFollowTheAnchorAndUnlinkedTheirOwnValues)
{
    using namespace nimbrel::params;
    // Bit n of the mask links pair n. 0x1FD clears bit 1, so the centre plays its own 0.2 while
    // the rear still follows pair 0 at 0.1. 0x108 links pairs 3 and 8 with 3 as anchor, so the LFE
    // plays 0.4 instead of its own 0.9.
    const struct { uint32_t mask; int anchor; int pair; float expectedMix; } cases[] = {
        { 0x1FF, 0, front, 0.1f },  { 0x1FF, 0, centre, 0.1f }, { 0x1FF, 0, rear, 0.1f },
        { 0x1FF, 0, lfe, 0.1f },    { 0x1FD, 0, centre, 0.2f }, { 0x1FD, 0, rear, 0.1f },
        { 0x000, -1, rear, 0.4f },  { 0x000, -1, lfe, 0.9f },   { 0x000, -1, front, 0.1f },
        { 0x108, 3, lfe, 0.4f },    { 0x108, 3, centre, 0.2f }, { 0x108, 3, front, 0.1f },
    };
    for (const auto& c : cases)
    {
        p.linkMask.store (c.mask);
        p.linkAnchor.store (c.anchor);
        runBlock();
        EXPECT_NEAR (engineMixForPair (c.pair), c.expectedMix, 1e-6)
            << "mask " << std::hex << c.mask << " anchor " << std::dec << c.anchor << " pair " << c.pair;
    }
}
