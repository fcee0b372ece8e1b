#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Signal makers and measurers for the wet-path stage tests.
namespace stages_a
{

constexpr double kPi = 3.14159265358979323846;

inline std::vector<double> sine (double hz, double rate, int n, double amplitude = 1.0)
{
    std::vector<double> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * std::sin (2.0 * kPi * hz * i / rate);
    return x;
}

inline std::vector<double> noise (int n, uint32_t seed = 1, double amplitude = 0.5)
{
    std::vector<double> x ((size_t) n);
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * ((double) (seed >> 8) / 8388608.0 - 1.0);
    }
    return x;
}

inline double rms (const double* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += x[i] * x[i];
    return n > 0 ? std::sqrt (s / n) : 0.0;
}

inline double peak (const double* x, int n)
{
    double p = 0.0;
    for (int i = 0; i < n; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1e-30)); }

// Amplitude of the component at hz over n samples (Hann-weighted single-bin DFT, so a
// component a few bins away leaks very little).
inline double amplitudeAt (const double* x, int n, double hz, double rate)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 * (1.0 - std::cos (2.0 * kPi * i / n));
        const double ph = 2.0 * kPi * hz * i / rate;
        re += w * x[i] * std::cos (ph);
        im += w * x[i] * std::sin (ph);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

// Counts heap allocations on this thread while armed (defined in AllocationCounter.cpp).
struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();
    long count() const;
};

} // namespace stages_a
