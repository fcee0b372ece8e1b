#pragma once

#include "engine/NimbrelEngine.h"
#include "support/Decay.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>
#include <random>

namespace wiringtest
{
inline constexpr float kUnityGain = 60.0f / 66.0f;
using namespace nimbrel::test;

// -240 dB: silence reads as a level these tests can subtract, not as -inf.
inline constexpr double kDbFloor = 1e-12;

// An engine at unity input and output gain with the given mix.
inline void setUp (NimbrelEngine& e, float mix)
{
    e.controls.mix = mix;
    e.controls.inputGain = kUnityGain;
    e.controls.outputGain = kUnityGain;
}

inline void run (NimbrelEngine& e, juce::AudioBuffer<float>& buffer, int hostBlock)
{
    for (int p = 0; p < buffer.getNumSamples(); p += hostBlock)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), p,
                                       std::min (hostBlock, buffer.getNumSamples() - p));
        e.processBlock (view);
    }
}
} // namespace wiringtest
