#pragma once

#include "core/NimbrelProcessor.h"
#include "engine/NimbrelEngine.h"
#include "support/Engine.h"
#include "support/Signals.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace enginetest
{
using namespace nimbrel::test;

// A processor driven the way a host drives it.
struct Host
{
    std::unique_ptr<NimbrelProcessor> proc = std::make_unique<NimbrelProcessor>();

    void set (const juce::String& id, float raw) { proc->parameters.getRawParameterValue (id)->store (raw); }

    void prepare (double rate, int block, int inputs = 2)
    {
        if (inputs != 2)
        {
            auto layout = proc->getBusesLayout();
            layout.inputBuses.getReference (0) = inputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            proc->setBusesLayout (layout);
        }
        proc->setPlayConfigDetails (inputs, 2, rate, block);
        proc->prepareToPlay (rate, block);
    }

    // Runs the whole input through the processor in host blocks of hostBlock samples.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& in, int hostBlock)
    {
        juce::AudioBuffer<float> out (in);
        juce::MidiBuffer midi;
        inBlocks (out, hostBlock, [this, &midi] (juce::AudioBuffer<float>& view) { proc->processBlock (view, midi); });
        return out;
    }
};

// A bare engine with the gains at unity and settled controls.
inline void prepareEngine (NimbrelEngine& e, double rate, int block, float mix)
{
    setMixAtUnityGain (e, mix);
    e.prepare (rate, block, 0);
}

// Switches off every wet stage whose output differs from its input (reverb, character,
// high-pass), so the wet part of the mix carries the input behind the ducker's lookahead.
inline void bypassWetStages (NimbrelEngine& e)
{
    e.controls.reverbOn = false;
    e.controls.characterOn = false;
    e.controls.hpfHz = 0.0f;
}
} // namespace enginetest
