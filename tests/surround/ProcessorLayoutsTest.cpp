// Every accepted output layout through the processor: bus negotiation, preparation, one block, the page's text.
#include "core/NimbrelProcessor.h"
#include "surround/LayoutDescription.h"
#include <gtest/gtest.h>
#include <cmath>

TEST (ProcessorLayouts, EveryAcceptedOutputPreparesAndRuns)
{
    auto proc = std::make_unique<NimbrelProcessor>();
    const auto& outputs = NimbrelSurroundRender::acceptedLayouts();
    const auto& names = NimbrelSurroundRender::acceptedLayoutNames();
    for (size_t k = 0; k < outputs.size(); ++k)
    {
        const auto& out = outputs[k];
        SCOPED_TRACE (names[k].toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (out);
        ASSERT_TRUE (proc->setBusesLayout (layout));
        proc->prepareToPlay (48000.0, 256);

        const ov::surround::SpeakerMap map (out);
        EXPECT_EQ (proc->render.surround, out.size() >= 3);
        EXPECT_EQ (proc->getSurroundLayoutJson(), ov::surround::describeLayoutJson (map));
        EXPECT_EQ (proc->livePairs.load(), NimbrelSurroundRender::livePairMask (map));

        juce::AudioBuffer<float> block (out.size(), 256);
        block.clear();
        for (int i = 0; i < 256; ++i)
        {
            block.setSample (0, i, 0.3f * (float) std::sin (0.05 * i));
            block.setSample (1, i, 0.3f * (float) std::cos (0.07 * i));
        }
        juce::MidiBuffer midi;
        proc->processBlock (block, midi);
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (c, i))) << c;
        proc->releaseResources();
    }
}
