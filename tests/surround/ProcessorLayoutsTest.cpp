// Every accepted output layout through the processor: bus negotiation, preparation, one block, the page's text.
#include "core/NimbrelProcessor.h"
#include "surround/LayoutDescription.h"
#include <gtest/gtest.h>
#include <cmath>

// One processor goes through all the layouts in turn, so state left over from the previous layout
// would show up as well. Each round follows the order a host uses: set the buses, prepare,
// process, release.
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
        // Three channels are enough for the surround path, so 2.1 and LCR take it and stereo does
        // not.
        EXPECT_EQ (proc->render.surround, out.size() >= 3);
        EXPECT_EQ (proc->getSurroundLayoutJson(), ov::surround::describeLayoutJson (map));
        EXPECT_EQ (proc->livePairs.load(), NimbrelSurroundRender::livePairMask (map));
        // Preparation must leave its summary as the newest log line. Comparing the end of the line
        // ignores whatever precedes the message. The 240 samples of latency are 5 ms at 48 kHz and
        // must be the same for every layout.
        const auto logged = proc->diagnostics.recentLines();
        EXPECT_TRUE (logged[logged.size() - 1].endsWith ("prepared 48000 Hz, block 256, in stereo (2 ch), out " + names[k]
                                                        + " (" + juce::String (out.size()) + " ch), latency 240 samples"))
            << logged[logged.size() - 1];

        // Input and output share this buffer, so it has the width of the output, and the stereo
        // source occupies channels 0 and 1.
        juce::AudioBuffer<float> block (out.size(), 256);
        block.clear();
        for (int i = 0; i < 256; ++i)
        {
            // Left and right get different frequencies, so the two channels do not carry the same
            // signal.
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

namespace
{
// A processor as the VST3 wrapper builds it.
std::unique_ptr<NimbrelProcessor> makeVst3Processor()
{
    // The AudioProcessor constructor reads this type, so it has to be set before the object is
    // made. Setting it back afterwards keeps later processors, such as the linked one below, from
    // being built as VST3.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto proc = std::make_unique<NimbrelProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return proc;
}

// setBusesLayout applies the layout when it accepts it, so after a true result the processor can
// be prepared with these buses.
bool offer (juce::AudioProcessor& proc, const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return proc.setBusesLayout (layout);
}
} // namespace

// VST3 hosts deliver the 9.x layouts with a wide pair on Lc/Rc (and the 9.x.4 rear pair on Ls/Rs): the VST3
// build reads them as the layouts they stand for, with the engines and speakers of those layouts.
TEST (ProcessorLayouts, Vst3BuildReadsTheWidePairLayoutsAsVst3HostsDeliverThem)
{
    // The same sets go to a VST3 processor and to one of undefined wrapper type; the separate
    // render only supplies the engine count to compare with.
    auto vst3 = makeVst3Processor();
    auto linked = std::make_unique<NimbrelProcessor>();
    auto reference = std::make_unique<NimbrelSurroundRender>();
    ASSERT_EQ (vst3->wrapperType, juce::AudioProcessor::wrapperType_VST3);
    const auto& outputs = NimbrelSurroundRender::acceptedLayouts();
    const auto& names = NimbrelSurroundRender::acceptedLayoutNames();
    for (size_t k = 0; k < outputs.size(); ++k)
    {
        const auto form = ov::surround::vst3HostForm (outputs[k], outputs);
        if (form == outputs[k])
            continue;
        for (const auto& in : { juce::AudioChannelSet::stereo(), form })
        {
            SCOPED_TRACE (names[k].toStdString() + (in == form ? " same" : " stereo"));
            EXPECT_FALSE (offer (*linked, in, form)) << "other builds refuse Lc/Rc sets, as before";
            ASSERT_TRUE (offer (*vst3, in, form));
            vst3->prepareToPlay (48000.0, 256);

            // Two maps of the same speakers: one in the delivered channel order, which the page's
            // text must follow, and one of the layout itself, which decides the live pairs and the
            // engines.
            const ov::surround::SpeakerMap delivered (form, vst3->busStandIns (form));
            const ov::surround::SpeakerMap layout (outputs[k]);
            EXPECT_EQ (vst3->getSurroundLayoutJson(), ov::surround::describeLayoutJson (delivered));
            EXPECT_EQ (vst3->livePairs.load(), NimbrelSurroundRender::livePairMask (layout));
            EXPECT_EQ (vst3->render.enginesInUse, reference->allocate (layout, 256, in.size()));
            // Diagnostics must show the name of the layout, although the bus holds the delivered
            // set.
            EXPECT_EQ (ov::Diagnostics::describeBus (*vst3, false), names[k] + " (" + juce::String (form.size()) + " ch)");
            // For 9.1.4 this is channel 6: the host's Lc position has to be labelled as the left
            // wide speaker.
            const int wideLeft = form.getChannelIndexForType (juce::AudioChannelSet::leftCentre);
            EXPECT_STREQ (delivered.speakers[(size_t) wideLeft].abbr, "Wl");
            vst3->releaseResources();
        }
    }
}
