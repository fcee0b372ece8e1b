#pragma once

// Measurers shared by every test folder. Each comes in the shapes the tests hold their signals
// in: a pointer and a count, a vector and a range [from, to) (clamped to the vector), or one
// channel of a buffer and a range. All sums run in double, first sample first.

#include "Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <vector>

namespace nimbrel::test
{
// Sum of squares.
template <typename T>
double energy (const T* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return s;
}

template <typename T>
double rms (const T* x, int n)
{
    return n > 0 ? std::sqrt (energy (x, n) / n) : 0.0;
}

template <typename T>
double peak (const T* x, int n)
{
    double p = 0.0;
    for (int i = 0; i < n; ++i)
        p = std::max (p, (double) std::abs (x[i]));
    return p;
}

// The clamped range [from, to) of a vector as a pointer and a count.
namespace detail
{
template <typename T>
int clampRange (const std::vector<T>& x, size_t& from, size_t to)
{
    to = std::min (to, x.size());
    from = std::min (from, to);
    return (int) (to - from);
}
} // namespace detail

template <typename T>
double energy (const std::vector<T>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    const int n = detail::clampRange (x, from, to);
    return energy (x.data() + from, n);
}

template <typename T>
double rms (const std::vector<T>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    const int n = detail::clampRange (x, from, to);
    return rms (x.data() + from, n);
}

template <typename T>
double peak (const std::vector<T>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    const int n = detail::clampRange (x, from, to);
    return peak (x.data() + from, n);
}

// Both channels of a stereo signal together.
inline double energy (const Stereo& s, size_t from = 0, size_t to = SIZE_MAX)
{
    double e = 0.0;
    for (size_t i = from; i < std::min (to, s.left.size()); ++i)
        e += s.left[i] * s.left[i] + s.right[i] * s.right[i];
    return e;
}

inline double peak (const Stereo& s, size_t from = 0, size_t to = SIZE_MAX)
{
    return std::max (peak (s.left, from, to), peak (s.right, from, to));
}

// One channel of a buffer over [from, to), clamped to the buffer.
inline double energy (const juce::AudioBuffer<float>& b, int channel, int from = 0, int to = INT_MAX)
{
    to = std::min (to, b.getNumSamples());
    return energy (b.getReadPointer (channel) + from, to - from);
}

inline double rms (const juce::AudioBuffer<float>& b, int channel, int from = 0, int to = INT_MAX)
{
    to = std::min (to, b.getNumSamples());
    return rms (b.getReadPointer (channel) + from, to - from);
}

// Amplitude in dB. Levels at or below `floor` read as the floor (the default, 0, gives -inf
// for silence).
inline double toDb (double amplitude, double floor = 0.0)
{
    return 20.0 * std::log10 (std::max (amplitude, floor));
}

// The Hann window over n samples: periodic (period n, the DFT's own) or symmetric (period n - 1,
// both ends zero).
enum class Hann { periodic, symmetric };

// Amplitude of the component at hz: a Hann-weighted single-bin DFT, so a component a few bins
// away leaks very little.
template <typename T>
double amplitudeAt (const T* x, int n, double hz, double rate, Hann window = Hann::periodic)
{
    const double period = window == Hann::periodic ? n : n - 1;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 * (1.0 - std::cos (2.0 * kPi * i / period));
        const double ph = 2.0 * kPi * hz * i / rate;
        re += w * x[i] * std::cos (ph);
        im += w * x[i] * std::sin (ph);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

template <typename T>
double amplitudeAt (const std::vector<T>& x, double hz, double rate, size_t from = 0, size_t to = SIZE_MAX,
                    Hann window = Hann::periodic)
{
    const int n = detail::clampRange (x, from, to);
    return amplitudeAt (x.data() + from, n, hz, rate, window);
}

inline double amplitudeAt (const juce::AudioBuffer<float>& b, int channel, double hz, double rate, int from, int to,
                           Hann window = Hann::periodic)
{
    return amplitudeAt (b.getReadPointer (channel) + from, to - from, hz, rate, window);
}

// Largest sample-to-sample step |x[i] - x[i-1]| for i in [from, to), taken in the samples' own
// type.
template <typename T>
double maxStep (const T* x, size_t size, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, size); ++i)
        m = std::max (m, (double) std::abs (x[i] - x[i - 1]));
    return m;
}

template <typename T>
double maxStep (const std::vector<T>& x, size_t from, size_t to)
{
    return maxStep (x.data(), x.size(), from, to);
}

inline double maxStep (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    return maxStep (b.getReadPointer (channel), (size_t) b.getNumSamples(), (size_t) from, (size_t) to);
}

// Largest second difference |x[i] - 2 x[i-1] + x[i-2]| for i in [from, to): a click or a kink
// stands out here even on a loud signal.
template <typename T>
double maxSecondDifference (const std::vector<T>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t> (from, 2); i < std::min (to, x.size()); ++i)
        m = std::max (m, std::abs ((double) x[i] - 2.0 * x[i - 1] + x[i - 2]));
    return m;
}

// Index of the first sample whose magnitude exceeds threshold, or the length when none does.
template <typename T>
size_t firstAbove (const std::vector<T>& x, double threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return i;
    return x.size();
}

inline int firstAbove (const juce::AudioBuffer<float>& b, int channel, double threshold)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > threshold)
            return i;
    return b.getNumSamples();
}

inline bool allFinite (const Stereo& s)
{
    for (size_t i = 0; i < s.left.size(); ++i)
        if (! std::isfinite (s.left[i]) || ! std::isfinite (s.right[i]))
            return false;
    return true;
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}
} // namespace nimbrel::test
