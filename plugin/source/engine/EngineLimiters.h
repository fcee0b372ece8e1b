#pragma once

#include <algorithm>
#include <cmath>

namespace nimbrel::dsp
{
inline double onePole (double seconds, double sampleRate) noexcept
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

// Gain law of the input and output gain controls: 66x - 60 dB, silence at or below 0.001.
// The threshold is compared in single precision, the control's own type, so that a control
// set to 0.001 is silent (0.001f lies just above the double 0.001).
inline double gainFromControl (float x) noexcept
{
    return x <= 0.001f ? 0.0 : std::pow (10.0, (66.0 * (double) x - 60.0) / 20.0);
}

// Output safety limiter: a peak envelope (1 ms up, 50 ms down) pulls a smoothed gain
// toward 1 / envelope. It bends peaks above 1.0 back toward 1.0; it is not a hard clip.
struct SafetyLimiter
{
    double envelope = 0.0, envAttack = 0.0, envRelease = 0.0;
    double gain = 1.0, gainAttack = 0.0, gainRelease = 0.0;

    void prepare (double sampleRate) noexcept
    {
        envAttack = gainAttack = onePole (0.001, sampleRate);
        envRelease = gainRelease = onePole (0.05, sampleRate);
        reset();
    }

    void reset() noexcept
    {
        envelope = 0.0;
        gain = 1.0;
    }

    // Returns the gain for a sample pair whose larger magnitude is peak.
    double next (double peak) noexcept
    {
        const double k = peak > envelope ? envAttack : envRelease;
        envelope = k * envelope + (1.0 - k) * peak;
        const double t = envelope > 1.0 ? 1.0 / envelope : 1.0;
        const double kg = gain > t ? gainAttack : gainRelease;
        gain = kg * gain + (1.0 - kg) * t;
        return gain;
    }
};

// Guards the shimmer loop when the shimmer sits before the reverb: the injected signal is
// pulled toward a peak of 0.5 (10/200 ms envelope, 30/400 ms gain).
struct FeedbackLimiter
{
    double envelope = 0.0, envRise = 0.0, envFall = 0.0;
    double gain = 1.0, gainFall = 0.0, gainRise = 0.0;

    void prepare (double sampleRate) noexcept
    {
        envRise = onePole (0.01, sampleRate);
        envFall = onePole (0.2, sampleRate);
        gainFall = onePole (0.03, sampleRate);
        gainRise = onePole (0.4, sampleRate);
        reset();
    }

    void reset() noexcept
    {
        envelope = 0.0;
        gain = 1.0;
    }

    double next (double peak) noexcept
    {
        const double k = peak > envelope ? envRise : envFall;
        envelope = k * envelope + (1.0 - k) * peak;
        const double t = envelope > 0.5 ? 0.5 / envelope : 1.0;
        const double kg = gain > t ? gainFall : gainRise;
        gain = kg * gain + (1.0 - kg) * t;
        return gain;
    }
};
} // namespace nimbrel::dsp
