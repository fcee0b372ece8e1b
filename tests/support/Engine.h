#pragma once

// The engine and the processor driven the way a host drives them: in host blocks, with the
// gains at unity.

#include "engine/NimbrelEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>

namespace nimbrel::test
{
// The INPUT and OUTPUT gain control value that gives 0 dB.
inline constexpr float kUnityGain = 60.0f / 66.0f;

inline void setMixAtUnityGain (NimbrelEngine& e, float mix)
{
    e.controls.mix = mix;
    e.controls.inputGain = kUnityGain;
    e.controls.outputGain = kUnityGain;
}

// Hands fn (view) the buffer in consecutive host blocks of `block` samples (the last one
// shorter), every channel, in place.
template <typename Fn>
void inBlocks (juce::AudioBuffer<float>& buffer, int block, Fn&& fn)
{
    for (int p = 0; p < buffer.getNumSamples(); p += block)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), p,
                                       std::min (block, buffer.getNumSamples() - p));
        fn (view);
    }
}

inline void runEngine (NimbrelEngine& e, juce::AudioBuffer<float>& buffer, int block)
{
    inBlocks (buffer, block, [&e] (juce::AudioBuffer<float>& view) { e.processBlock (view); });
}
} // namespace nimbrel::test
