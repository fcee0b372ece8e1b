#pragma once

#include "engine/NimbrelEngine.h"
#include "support/Decay.h"
#include "support/Measure.h"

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

inline juce::AudioBuffer<float> silence (int samples)
{
    juce::AudioBuffer<float> b (2, samples);
    b.clear();
    return b;
}

inline juce::AudioBuffer<float> impulse (int samples, int at = 0, float amplitude = 1.0f)
{
    auto b = silence (samples);
    b.setSample (0, at, amplitude);
    b.setSample (1, at, amplitude);
    return b;
}

inline juce::AudioBuffer<float> sine (int samples, double rate, double hz, float amplitude, int from = 0, int to = -1)
{
    auto b = silence (samples);
    if (to < 0)
        to = samples;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * kPi * hz * i / rate));
    return b;
}

inline juce::AudioBuffer<float> noise (int samples, unsigned seed, float amplitude, int from = 0, int to = -1)
{
    auto b = silence (samples);
    if (to < 0)
        to = samples;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            b.setSample (c, i, d (rng));
    return b;
}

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
