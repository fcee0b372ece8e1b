#pragma once

#include "engine/NimbrelEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace wiringtest
{
inline constexpr float kUnityGain = 60.0f / 66.0f;
inline constexpr double kPi = juce::MathConstants<double>::pi;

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

inline double rms (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    double s = 0;
    for (int i = from; i < to; ++i)
        s += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return std::sqrt (s / std::max (1, to - from));
}

inline double db (double x) { return 20.0 * std::log10 (std::max (x, 1e-12)); }

// Amplitude of the component at hz over [from, to), Hann-windowed so neighbours leak little.
inline double levelAt (const juce::AudioBuffer<float>& b, int channel, double rate, double hz, int from, int to)
{
    double re = 0, im = 0, wsum = 0;
    const int n = to - from;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * i / (n - 1));
        const double x = b.getSample (channel, from + i) * w;
        re += x * std::cos (2.0 * kPi * hz * i / rate);
        im -= x * std::sin (2.0 * kPi * hz * i / rate);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

// First sample whose magnitude exceeds threshold, or -1.
inline int onset (const juce::AudioBuffer<float>& b, int channel, double threshold)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > threshold)
            return i;
    return -1;
}

// RT60 in seconds by Schroeder backward integration of both channels' energy, from the line
// fitted between -5 and -25 dB of the decay curve (T20 x 3). Returns -1 when the curve never
// falls 25 dB.
inline double rt60 (const juce::AudioBuffer<float>& b, int from, double rate)
{
    const int n = b.getNumSamples() - from;
    std::vector<double> curve ((size_t) n);
    double acc = 0;
    for (int i = n - 1; i >= 0; --i)
    {
        const double l = b.getSample (0, from + i), r = b.getSample (1, from + i);
        acc += l * l + r * r;
        curve[(size_t) i] = acc;
    }
    if (acc <= 0)
        return -1;
    const double total = curve[0];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    bool reached = false;
    for (int i = 0; i < n; ++i)
    {
        const double level = 10.0 * std::log10 (std::max (curve[(size_t) i] / total, 1e-30));
        if (level < -25.0)
        {
            reached = true;
            break;
        }
        if (level <= -5.0)
        {
            const double t = i / rate;
            sx += t; sy += level; sxx += t * t; sxy += t * level;
            ++count;
        }
    }
    if (! reached || count < 2)
        return -1;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return slope < 0 ? -60.0 / slope : -1;
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// Largest sample-to-sample step of a channel over [from, to).
inline double maxStep (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    double m = 0;
    for (int i = std::max (1, from); i < to; ++i)
        m = std::max (m, (double) std::abs (b.getSample (channel, i) - b.getSample (channel, i - 1)));
    return m;
}
} // namespace wiringtest
