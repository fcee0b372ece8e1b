#pragma once

#include <cmath>
#include <utility>
#include <vector>

// Signal makers and measurers for the character stage tests.
namespace stages_test
{
inline constexpr double kPi = 3.141592653589793;

using StereoRender = std::pair<std::vector<double>, std::vector<double>>;

// How many samples of two stereo renders of the same length differ in any bit.
inline int mismatches (const StereoRender& a, const StereoRender& b)
{
    int n = 0;
    for (size_t i = 0; i < a.first.size(); ++i)
        n += (a.first[i] != b.first[i]) + (a.second[i] != b.second[i]);
    return n;
}

inline std::vector<double> sine (double freq, double amplitude, double sampleRate, int n, double phase = 0.0)
{
    std::vector<double> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amplitude * std::sin (2.0 * kPi * freq * i / sampleRate + phase);
    return v;
}

inline double rms (const std::vector<double>& v, int from = 0, int to = -1)
{
    if (to < 0)
        to = (int) v.size();
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += v[(size_t) i] * v[(size_t) i];
    return to > from ? std::sqrt (sum / (to - from)) : 0.0;
}

// Amplitude of the component at freq over [from, to), Hann-windowed.
inline double levelAt (const std::vector<double>& v, double freq, double sampleRate, int from = 0, int to = -1)
{
    if (to < 0)
        to = (int) v.size();
    const int n = to - from;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * i / n);
        const double ph = 2.0 * kPi * freq * i / sampleRate;
        re += w * v[(size_t) (from + i)] * std::cos (ph);
        im += w * v[(size_t) (from + i)] * std::sin (ph);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

inline double dB (double ratio) { return 20.0 * std::log10 (ratio); }

// Largest second difference: a step or a kink in the waveform shows up here.
inline double maxSecondDifference (const std::vector<double>& v, int from, int to)
{
    double m = 0.0;
    for (int i = std::max (1, from); i < std::min ((int) v.size() - 1, to); ++i)
        m = std::max (m, std::abs (v[(size_t) i + 1] - 2.0 * v[(size_t) i] + v[(size_t) i - 1]));
    return m;
}

// Runs fn (left, right, n) over a stereo signal in chunks of `chunk` samples.
template <typename Fn>
void inChunks (std::vector<double>& left, std::vector<double>& right, int chunk, Fn&& fn)
{
    const int total = (int) left.size();
    for (int pos = 0; pos < total; pos += chunk)
        fn (left.data() + pos, right.data() + pos, std::min (chunk, total - pos), pos);
}
} // namespace stages_test
