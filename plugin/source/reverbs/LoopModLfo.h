#pragma once

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{
// Four slow sine oscillators at the ratios 1 : 0.89 : 1.13 : 0.73, each a rotating unit
// vector, so a unit gets a sine and a cosine per sample without trigonometric calls.
// setRate renormalises the vectors, so calling it once per block keeps their length at 1.
struct LoopModLfo
{
    static constexpr double kRatio[4] { 1.0, 0.89, 1.13, 0.73 };

    double x[4] { 1.0, 1.0, 1.0, 1.0 };
    double y[4] { 0.0, 0.0, 0.0, 0.0 };
    double phase[4] { 0.0, 0.0, 0.0, 0.0 };   // starting phases (radians) of the engine's pair
    double cosStep[4] { 1.0, 1.0, 1.0, 1.0 };
    double sinStep[4] { 0.0, 0.0, 0.0, 0.0 };

    // Rates above 10 Hz turn at 10 Hz; a negative rate stops the oscillators.
    void setRate (double rateHz, double sampleRate) noexcept
    {
        const double twoPi = 6.283185307179586;
        const double a = rateHz < 0.0 ? 0.0 : twoPi * std::min (rateHz, 10.0) / std::max (sampleRate, 1.0);
        for (int k = 0; k < 4; ++k)
        {
            cosStep[k] = std::cos (kRatio[k] * a);
            sinStep[k] = std::sin (kRatio[k] * a);
            const double len2 = x[k] * x[k] + y[k] * y[k];
            if (len2 > 1e-24)
            {
                const double len = std::sqrt (len2);
                x[k] /= len;
                y[k] /= len;
            }
        }
    }

    // Back to the starting phases.
    void restart() noexcept
    {
        for (int k = 0; k < 4; ++k)
        {
            x[k] = phase[k] == 0.0 ? 1.0 : std::cos (phase[k]);
            y[k] = phase[k] == 0.0 ? 0.0 : std::sin (phase[k]);
        }
    }

    void tick() noexcept
    {
        for (int k = 0; k < 4; ++k)
        {
            const double x0 = x[k];
            x[k] = x0 * cosStep[k] - y[k] * sinStep[k];
            y[k] = y[k] * cosStep[k] + x0 * sinStep[k];
        }
    }
};
} // namespace nimbrel::dsp
