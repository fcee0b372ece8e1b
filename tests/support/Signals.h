#pragma once

// Signal makers shared by every test folder. The DSP units take double vectors (a Stereo or one
// channel); the engine and the processor take float buffers (the ...Buffer makers).

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace nimbrel::test
{
inline constexpr double kPi = 3.14159265358979323846;

// A stereo signal in double precision, as the DSP units process it.
struct Stereo
{
    std::vector<double> left, right;
};

inline Stereo silence (size_t n) { return { std::vector<double> (n), std::vector<double> (n) }; }

inline std::vector<double> sine (double hz, double rate, int n, double amplitude = 1.0, double phase = 0.0)
{
    std::vector<double> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * std::sin (2.0 * kPi * hz * i / rate + phase);
    return x;
}

// The same sine in both channels.
inline Stereo stereoSine (double hz, double rate, int n, double amplitude = 1.0)
{
    auto x = sine (hz, rate, n, amplitude);
    return { x, x };
}

// A linear congruential generator: the same white noise on every machine and library, uniform
// in [-1, 1) with 24-bit steps.
struct Lcg
{
    uint32_t state = 1;

    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 8388608.0 - 1.0;
    }
};

inline std::vector<double> noise (int n, uint32_t seed = 1, double amplitude = 0.5)
{
    Lcg rng { seed };
    std::vector<double> x ((size_t) n);
    for (auto& v : x)
        v = amplitude * rng.next();
    return x;
}

// Left and right drawn in turn from one generator.
inline Stereo stereoNoise (int n, uint32_t seed = 1, double amplitude = 0.5)
{
    Lcg rng { seed };
    Stereo s = silence ((size_t) n);
    for (size_t i = 0; i < (size_t) n; ++i)
    {
        s.left[i] = amplitude * rng.next();
        s.right[i] = amplitude * rng.next();
    }
    return s;
}

// A unit impulse (or the given heights) at sample `at`.
inline Stereo impulse (int n, double left = 1.0, double right = 1.0, int at = 0)
{
    Stereo s = silence ((size_t) n);
    s.left[(size_t) at] = left;
    s.right[(size_t) at] = right;
    return s;
}

inline juce::AudioBuffer<float> silenceBuffer (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    b.clear();
    return b;
}

inline juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

inline juce::AudioBuffer<float> impulseBuffer (int channels, int samples, int at = 0, float amplitude = 1.0f)
{
    auto b = silenceBuffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        b.setSample (c, at, amplitude);
    return b;
}

// A sine in every channel over [from, to), silence around it.
inline juce::AudioBuffer<float> sineBuffer (int channels, int samples, double hz, double rate, float amplitude,
                                            int from = 0, int to = INT_MAX)
{
    auto b = silenceBuffer (channels, samples);
    to = std::min (to, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = from; i < to; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * kPi * hz * i / rate));
    return b;
}

// Uniform white noise in [-amplitude, amplitude) from std::mt19937 into channels [0, channels)
// over [from, to), channel after channel; the rest of the buffer is left as it is.
inline void fillNoise (juce::AudioBuffer<float>& b, int channels, unsigned seed, float amplitude = 0.5f, int from = 0,
                       int to = INT_MAX)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    to = std::min (to, b.getNumSamples());
    for (int c = 0; c < channels; ++c)
        for (int i = from; i < to; ++i)
            b.setSample (c, i, d (rng));
}

// That noise in every channel over [from, to), silence around it.
inline juce::AudioBuffer<float> noiseBuffer (int channels, int samples, unsigned seed, float amplitude = 0.5f,
                                             int from = 0, int to = INT_MAX)
{
    auto b = silenceBuffer (channels, samples);
    fillNoise (b, channels, seed, amplitude, from, to);
    return b;
}
} // namespace nimbrel::test
