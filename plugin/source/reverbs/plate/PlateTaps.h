#pragma once

#include <cmath>
#include <cstdint>

namespace nimbrel::plate
{
struct Tap
{
    int32_t delay = 0;   // samples
    float gain = 0.0f;
};

// One swell tap: it feeds one line of the network and the direct output sum.
struct LateTap
{
    int32_t delay = 1;   // samples
    int32_t line = 0;
    float injectionSign = 1.0f, directSign = 1.0f;
    double timeMs = 0.0, widthMs = 0.0;
};

inline constexpr int kLateTaps = 64;

// 32-bit xorshift, stepped before every use.
inline uint32_t stepXorshift (uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

inline double uniformOf (uint32_t x) noexcept { return (double) (x >> 8) * (1.0 / 16777216.0); }

// N random taps spread over [start, start + span] ms, flat up to the knee and then sloping by
// `slopeDbPerMs`, with random signs; normalised to unit energy.
template <int N>
void burst (Tap (&taps)[N], uint32_t seed, double sampleRate, double startMs, double spanMs, double kneeMs,
            double slopeDbPerMs) noexcept
{
    uint32_t x = seed;
    double energy = 0.0;
    for (int i = 0; i < N; ++i)
    {
        const double time = startMs + (uniformOf (stepXorshift (x)) + i) * spanMs / N;
        const double past = time - startMs - kneeMs;
        const double level = past <= 0.0 ? 1.0 : std::pow (10.0, slopeDbPerMs * past / 20.0);
        const double magnitude = (uniformOf (stepXorshift (x)) + 0.5) * level;
        const bool negative = (stepXorshift (x) & 0x100u) == 0;
        taps[i].gain = (float) (negative ? -magnitude : magnitude);
        taps[i].delay = (int32_t) std::lround (time * 0.001 * sampleRate);
        energy += (double) taps[i].gain * (double) taps[i].gain;
    }
    const double norm = std::sqrt (energy > 1e-12 ? energy : 1e-12);
    for (auto& t : taps)
        t.gain = (float) (t.gain / norm);
}

// Rescales the gains so that the root of their summed squares equals `target`.
template <int N>
void scaleTo (Tap (&taps)[N], double target) noexcept
{
    double energy = 0.0;
    for (const auto& t : taps)
        energy += (double) t.gain * (double) t.gain;
    const double factor = target / std::sqrt (energy > 1e-24 ? energy : 1e-24);
    for (auto& t : taps)
        t.gain = (float) (t.gain * factor);
}

// The 64 swell taps of one side (lines 0-7 left, 8-15 right), 6.8 to 400 ms, denser early on.
void makeLateTaps (LateTap (&taps)[kLateTaps], uint32_t seed, bool right, double sampleRate) noexcept;

// Swell plateau level (dB) for a decay time in seconds.
double plateauDb (double decaySeconds) noexcept;
} // namespace nimbrel::plate
