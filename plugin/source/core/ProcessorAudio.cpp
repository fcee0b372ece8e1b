#include "core/NimbrelProcessor.h"

void NimbrelProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto outputSet = getChannelLayoutOfBus (false, 0);
    const ov::surround::SpeakerMap map (outputSet);
    {
        const juce::SpinLock::ScopedLockType sl (layoutSnapshotLock);
        layoutSnapshot = map;
    }
    layoutChannels = map.count;
    ++layoutVersion;

    uint32_t mask = 1;
    for (int i = 0; i < map.count; ++i)
        mask |= 1u << ov::surround::pairForSpeaker (map.speakers[(size_t) i]);
    livePairs.store (mask);

    resetRequested.store (false);
    diagnostics.prepared (sampleRate, samplesPerBlock);

    int latency = 0;
    {
        const std::lock_guard<std::mutex> guard (renderMutex);
        const int n = render.allocate (map, samplesPerBlock, getMainBusNumInputChannels());
        for (int i = 0; i < n; ++i)
            render.engines[(size_t) i].prepare (sampleRate, samplesPerBlock, render.enginePair[(size_t) i]);
        render.prepare (sampleRate);
        reverseRenderer.prepare (sampleRate);
        latency = render.engine0->getLatencySamples();
    }
    setLatencySamples (latency);
    diagnostics.log ("prepared " + juce::String (sampleRate) + " Hz, block " + juce::String (samplesPerBlock)
                     + ", in " + ov::Diagnostics::describeBus (*this, true)
                     + ", out " + ov::Diagnostics::describeBus (*this, false)
                     + ", latency " + juce::String (latency) + " samples");
}

void NimbrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    ++meterHeartbeat;
    const ov::Diagnostics::BlockScope scope (diagnostics, *this, buffer);

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    if (numIn == 1 && numOut >= 2 && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
    for (int ch = juce::jmax (2, numIn); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    render.engine0->processBlock (buffer);
}
