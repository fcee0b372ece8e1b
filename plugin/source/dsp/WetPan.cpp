/*
 * Turns a position in the unit disc into a matrix of speaker gains. build() converts the position
 * to a radius and an angle, has direction() find the gains of that angle between two neighbouring
 * speakers, then blends them with each input's own speaker according to the radius. Each blended
 * column is scaled to unit power. Both functions keep no state and clamp the speaker count to the
 * array size.
 */
#include "dsp/WetPan.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
}

void WetPan::direction (double angle, const float* az, int n, bool rear, Gains& gains) noexcept
{
    gains.fill (0.0);
    n = std::clamp (n, 0, kMaxSpeakers);
    if (n <= 0)
        return;

    std::array<int, kMaxSpeakers> order {};
    for (int i = 0; i < n; ++i)
        order[(size_t) i] = i;
    std::sort (order.begin(), order.begin() + n, [az] (int a, int b) { return az[a] < az[b]; });

    if (! rear)
    {
        // Directions outside the span of the speakers go to the outermost one.
        if ((double) az[order[0]] >= angle)
        {
            gains[(size_t) order[0]] = 1.0;
            return;
        }
        if (angle >= (double) az[order[(size_t) n - 1]])
        {
            gains[(size_t) order[(size_t) n - 1]] = 1.0;
            return;
        }
    }

    // With rear speakers the pairs close into a ring, so the last speaker is also paired with the
    // first.
    const int pairsToWalk = rear ? n : n - 1;
    for (int i = 0; i < pairsToWalk; ++i)
    {
        const int a = order[(size_t) i];
        const int b = order[(size_t) ((i + 1) % n)];
        double span = (double) az[b] - (double) az[a];
        // The closing pair crosses 180 degrees: from 110 to -110 the difference is -220, and
        // adding 360 gives the real gap of 140.
        if (i == n - 1)
            span += 360.0;
        double offset = angle - (double) az[a];
        if (offset < 0.0)
            offset += 360.0;
        if (span >= offset)
        {
            const double phi = (span > 0.0 ? offset / span : 0.0) * kPi / 2.0;
            gains[(size_t) a] = std::cos (phi);
            gains[(size_t) b] = std::sin (phi);
            return;
        }
    }
}

void WetPan::build (double x, double y, const float* az, int n, Matrix& m) noexcept
{
    n = std::clamp (n, 0, kMaxSpeakers);
    for (auto& row : m)
        row.fill (0.0);
    for (int i = 0; i < n; ++i)
        m[(size_t) i][(size_t) i] = 1.0;

    bool rear = false;
    for (int i = 0; i < n; ++i)
        rear = rear || std::abs (az[i]) > 90.0f;

    const double yUsed = rear ? y : 0.0;
    const double r = std::min (std::hypot (x, yUsed), 1.0);
    if (! (r > 0.0))
        return;

    const double angle = std::atan2 (x, yUsed) * 180.0 / kPi;
    Gains g;
    direction (angle, az, n, rear, g);

    const double s = std::sin (r * kPi / 2.0);
    const double q = std::cos (r * kPi / 2.0);
    for (int k = 0; k < n; ++k)
    {
        std::array<double, kMaxSpeakers> e {};
        double power = 0.0;
        for (int l = 0; l < n; ++l)
        {
            e[(size_t) l] = g[(size_t) l] * s + (l == k ? q : 0.0);
            power += e[(size_t) l] * e[(size_t) l];
        }
        // An input already at the target would come out too strong: at radius 0.5 with all gain on
        // its own speaker, e is 0.707 + 0.707 = 1.414, and the division brings it back to 1.
        const double norm = std::sqrt (power);
        if (! (norm > 0.0))
            continue; // no direction found (non-finite position): the input keeps its own speaker
        for (int l = 0; l < n; ++l)
            m[(size_t) l][(size_t) k] = e[(size_t) l] / norm;
    }
}
} // namespace nimbrel
