#pragma once

#include <array>

namespace nimbrel
{
// Constant-power direction panner over up to nine speakers given by azimuth.
struct WetPan
{
    static constexpr int kMaxSpeakers = 9;
    // Gains indexed [output speaker][input channel].
    using Matrix = std::array<std::array<double, kMaxSpeakers>, kMaxSpeakers>;
    using Gains = std::array<double, kMaxSpeakers>;

    // Moves every input channel toward the direction of (x, y) (x: left -1 .. right +1, y: back -1 .. front +1):
    // at radius 0 each input stays on its own speaker, at radius 1 all sit at the direction. Without a speaker
    // behind the listener (|azimuth| > 90) the front-back axis is ignored.
    static void build (double x, double y, const float* azimuths, int n, Matrix& matrix) noexcept;

    // Pairwise sine/cosine gains that place one direction (degrees, 0 ahead, +90 right) between two neighbours.
    static void direction (double angle, const float* azimuths, int n, bool rear, Gains& gains) noexcept;
};
} // namespace nimbrel
