#pragma once

#include "engine/EngineControls.h"
#include <juce_audio_basics/juce_audio_basics.h>

// The complete reverb for one speaker pair or mono channel.
class NimbrelEngine
{
public:
    NimbrelEngine() = default;

    void prepare (double sampleRate, int maxBlock, int pair);
    void reset();
    void processBlock (juce::AudioBuffer<float>& buffer) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }

    EngineControls controls;
    int pairIndex = 0;
    double dryLevel = 1.0;
    std::array<double*, 2> wetSend { nullptr, nullptr };
    std::array<double*, 2> drySend { nullptr, nullptr };

private:
    double sampleRate = 0.0;
    int maxChunk = 1;
    int latencySamples = 0;
    bool prepared = false;
};
