#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbrel::torsion
{
// Excess group delay of a helical spring over the normalised frequency 0 ... 0.95, with its
// running integral (the phase). One shared table, built on first use.
struct HelixCurve
{
    static constexpr int kSteps = 4096;
    static constexpr double kTop = 0.95;
    double delay[kSteps + 1] {};
    double phase[kSteps + 1] {};
};

const HelixCurve& helix();

// The helix delay over 0 ... top (a fraction of a line's dispersion frequency), tapered to 0 at top.
struct DispersionTarget
{
    static constexpr int kSteps = 2048;
    double top = 0.05;
    double delay[kSteps + 1] {};
    double phase[kSteps + 1] {};

    void build (double top) noexcept;
};

// Places second-order allpass sections at equal phase steps of the target; returns the count
// (0 ... capacity) and the chain's DC group delay in samples.
int designDispersion (const DispersionTarget& target, double timeScale, double amount, double omega, int capacity,
                      float* a1, float* a2, double& dcDelay, double offset) noexcept;

// A chain of up to 128 second-order allpass sections run on eight lanes at once.
struct AllpassBank
{
    static constexpr int kLanes = 8;
    std::vector<float> a1, a2, state;
    int32_t capacity = 0;
    int32_t count = 0;

    // While a ramp runs (rampCount sections): the coefficients each section started from.
    std::vector<float> fromA1, fromA2;
    int32_t rampCount = 0;

    void prepare (int sections = 128);
    void clearState() noexcept;
    // Sets new coefficients; sections that come into use start from silence.
    void setCoefficients (const float* newA1, const float* newA2, int newCount) noexcept;
    // The same, but the sections in use before and after move from their old coefficients to the
    // new ones as process (x, t) is run with t rising to 1 (stable all the way: the stable
    // (a1, a2) of a second-order section form a convex set), and sections that come into use
    // grow out of a transparent start.
    void rampTo (const float* newA1, const float* newA2, int newCount) noexcept;

    // x holds eight lanes and is filtered in place.
    void process (float* x) noexcept
    {
        for (int k = 0; k < count; ++k)
            section (x, k, a1[(std::size_t) k], a2[(std::size_t) k]);
    }

    // The same at ramp position t (0 .. 1] of a ramp started by rampTo.
    void process (float* x, float t) noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            if (k < rampCount)
                section (x, k, fromA1[i] * (1.0f - t) + a1[i] * t, fromA2[i] * (1.0f - t) + a2[i] * t);
            else
                section (x, k, a1[i], a2[i]);
        }
    }

private:
    void section (float* x, int k, float c1, float c2) noexcept
    {
        float* s = state.data() + (std::size_t) k * 32;
        for (int l = 0; l < kLanes; ++l)
        {
            const float in = x[l];
            const float y = c1 * (s[l] - s[16 + l]) + c2 * (in - s[24 + l]) + s[8 + l];
            s[8 + l] = s[l];
            s[l] = in;
            s[24 + l] = s[16 + l];
            s[16 + l] = y;
            x[l] = y;
        }
    }
};

// Chebyshev type I lowpass, order 2N, 1 dB ripple, as N biquads and an output gain.
template <int N>
struct Cheby1
{
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
    };
    Section sections[N];
    double gain = 1.1220184543019636;

    void lowpass (double cutoffHz, double sampleRate) noexcept;
    void reset() noexcept
    {
        for (auto& s : sections)
            s.z1 = s.z2 = 0.0;
    }
    double process (double x) noexcept
    {
        for (auto& s : sections)
        {
            const double y = s.b0 * x + s.z1;
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = s.b2 * x - s.a2 * y;
            x = y;
        }
        return x * gain;
    }
};

extern template struct Cheby1<4>;
extern template struct Cheby1<5>;
} // namespace nimbrel::torsion
