// Soak render: every parameter automated at random (fixed seed) through every reverb type and
// a range of layouts, ten minutes of audio in all. Every output sample must be finite and
// bounded, and the audio path must never allocate. Long: run by scripts/test --long.
#include "core/NimbrelProcessor.h"
#include "surround/NimbrelSurroundRender.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

using alloctest::allocations;

namespace
{
double soakSeconds()
{
    if (const char* s = std::getenv ("NIMBREL_SOAK_SECONDS"))
        return std::max (1.0, std::atof (s));
    return 600.0;
}

struct Segment
{
    const char* layout;
    const char* input; // "stereo", "mono" or "same"
};
} // namespace

TEST (Soak, RandomAutomationThroughEveryTypeAndLayout)
{
    const Segment layouts[] = {
        { "stereo", "stereo" }, { "stereo", "mono" }, { "5.1", "stereo" }, { "7.1.4", "same" }, { "9.1.6", "stereo" },
    };
    constexpr int kTypes = 7;
    // Input and output gain reach +12 dB each and the safety limiter bends peaks back over
    // 1 ms rather than clipping them, so a transient may pass well above full scale; a blow-up
    // goes far beyond this.
    constexpr float kBound = 32.0f;
    const double total = soakSeconds();
    const double perSegment = total / (double) (std::size (layouts) * kTypes);
    const double rate = 48000.0;
    std::mt19937 rng (0x534F414Bu);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_int_distribution<int> blockSizes (1, 1024); // up to twice the prepared block

    for (const auto& segment : layouts)
    {
        const auto output = NimbrelSurroundRender::findAcceptedLayout (segment.layout);
        const juce::String inputName (segment.input);
        const auto input = inputName == "mono" ? juce::AudioChannelSet::mono()
                         : inputName == "stereo" ? juce::AudioChannelSet::stereo() : output;

        NimbrelProcessor p;
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (input);
        buses.outputBuses.add (output);
        ASSERT_TRUE (p.setBusesLayout (buses)) << segment.layout;
        const int prepared = 512;
        p.setRateAndBufferSizeDetails (rate, prepared);
        p.prepareToPlay (rate, prepared);

        auto& params = p.getParameters();
        auto* reverbType = p.parameters.getParameter ("reverb_type");
        const int channels = std::max (input.size(), output.size());
        juce::AudioBuffer<float> buffer (channels, prepared * 2);
        juce::MidiBuffer midi;
        std::normal_distribution<float> noise (0.0f, 0.25f);

        for (int type = 0; type < kTypes; ++type)
        {
            reverbType->setValueNotifyingHost (reverbType->convertTo0to1 ((float) type));
            const auto samples = (juce::int64) (perSegment * rate);
            for (juce::int64 pos = 0; pos < samples;)
            {
                // A few parameters move between blocks, as host automation does.
                for (int k = 0; k < 8; ++k)
                {
                    auto* param = params[(int) (unit (rng) * (float) (params.size() - 1))];
                    if (param != reverbType)
                        param->setValueNotifyingHost (unit (rng));
                }
                if (unit (rng) < 0.002f)
                    p.messageThreadTick();

                // Host blocks of any size up to twice the prepared one.
                const int n = blockSizes (rng);
                buffer.setSize (channels, n, false, false, true);
                for (int ch = 0; ch < input.size(); ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, (pos / 24000) % 3 == 0 ? noise (rng) : 0.0f);
                for (int ch = input.size(); ch < channels; ++ch)
                    buffer.clear (ch, 0, n);

                alloctest::armed = true;
                p.processBlock (buffer, midi);
                alloctest::armed = false;
                ASSERT_EQ (allocations.load(), 0) << segment.layout << " type " << type << " at " << pos;

                for (int ch = 0; ch < output.size(); ++ch)
                {
                    const float* x = buffer.getReadPointer (ch);
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE (std::isfinite (x[i]) && std::abs (x[i]) <= kBound)
                            << segment.layout << " type " << type << " ch " << ch << " value " << x[i];
                }
                pos += n;
            }
        }
        p.releaseResources();
    }
}
